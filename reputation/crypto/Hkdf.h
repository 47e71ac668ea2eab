// HKDF over HMAC-SHA1 (RFC 5869) and the per-request key derivation built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/crypto/Sha1.h"

// HKDF-Extract: prk = HMAC-SHA1(salt, ikm). Returns 0, or -4 when a pointer is missing.
int32_t HkdfSha1Extract(const uint8_t* salt, std::size_t saltLength, const uint8_t* ikm, std::size_t ikmLength,
                        uint8_t prk[SHA1_DIGEST_SIZE]);

// HKDF-Expand: the first outLength bytes of T(1) || T(2) || ..., at most 255 * 20 bytes.
// info may be null when infoLength is 0. Returns 0, or -4 for a missing pointer or a length beyond the limit.
int32_t SecExpandKey(const uint8_t* prk, std::size_t prkLength, const uint8_t* info, std::size_t infoLength,
                     uint8_t* out, std::size_t outLength);

// Derives the 32-byte key of request n from a 32-byte key: HKDF-SHA1 with the salt n (8 bytes, most
// significant first), the key as input keying material, empty info and 32 output bytes.
// Returns 0, or -4 when a pointer is missing.
int32_t SecDeriveKey(const uint8_t key[32], uint64_t n, uint8_t out[32]);
