// The encrypted HTTP bodies of the URL-information exchange: a 16-byte IV, the AES-256-CBC ciphertext
// with PKCS#7 padding, and HMAC-SHA1 of the plaintext (20 bytes), under one 32-byte key.
#pragma once

#include <vector>

#include "platform/base/wintypes.h"

// Encrypts `plaintext` under a fresh IV into `body`. S_OK, or E_FAIL (with `body` empty) for an empty
// plaintext, a key that is not 32 bytes, or a failing step.
HRESULT EncryptBuffer(const std::vector<BYTE>& plaintext, const std::vector<BYTE>& key, std::vector<BYTE>& body);

// Opens `body` into `plaintext`, which is replaced only when the tag matches; a body that fails is S_OK with
// `plaintext` untouched. E_FAIL (output untouched) only when no decryption context can be made, which
// includes a key that is not 32 bytes.
HRESULT DecryptBuffer(const std::vector<BYTE>& body, const std::vector<BYTE>& key, std::vector<BYTE>& plaintext);
