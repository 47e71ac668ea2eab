// Blob layout: "ZDP2", a 12-byte random nonce, the data encrypted with AES-256-GCM under the user's key, and the
// 16-byte GCM tag, which also covers the magic and the nonce (as additional data). Blobs of another layout
// (including this layer's earlier "ZDP1" blobs) do not open.
#include "platform/crypt32/data_protection.h"

#include "platform/advapi32/system_random.h"
#include "platform/base/base.h"
#include "platform/crypt32/data_protection_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr uint8_t kMagic[4] = {'Z', 'D', 'P', '2'};
constexpr size_t kNonce = 12;
constexpr size_t kHeader = sizeof(kMagic) + kNonce;
constexpr size_t kTag = 16;
constexpr size_t kOverhead = kHeader + kTag;
// EVP takes lengths as int: long data goes through in pieces.
constexpr size_t kPiece = size_t{1} << 30;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The user's key, wiped when it goes out of scope.
struct UserKey {
  uint8_t bytes[zyn::kDataProtectionKeySize];
  UserKey() = default;
  UserKey(const UserKey&) = delete;
  UserKey& operator=(const UserKey&) = delete;
  ~UserKey() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

// Local memory that is wiped and freed unless released to the caller.
struct WipedLocal {
  BYTE* data = nullptr;
  size_t length = 0;
  WipedLocal(const WipedLocal&) = delete;
  WipedLocal& operator=(const WipedLocal&) = delete;
  explicit WipedLocal(size_t bytes)
      : data(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, std::max<size_t>(bytes, 1)))), length(bytes) {}
  ~WipedLocal() {
    if (data == nullptr) return;
    OPENSSL_cleanse(data, length);
    LocalFree(data);
  }
  BYTE* Release() { return std::exchange(data, nullptr); }
};

// Runs `length` bytes through the cipher in pieces EVP can take; false when EVP fails.
template <typename Update>
bool UpdateInPieces(Update update, EVP_CIPHER_CTX* context, BYTE* out, const BYTE* in, size_t length) {
  for (size_t done = 0; done < length;) {
    const size_t piece = std::min(kPiece, length - done);
    int written = 0;
    if (update(context, out + done, &written, in + done, static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(written) != piece) {
      return false;
    }
    done += piece;
  }
  return true;
}

// A GCM context keyed for the blob whose header is at `header`, with the header taken in as additional data.
CipherContext StartCipher(bool encrypt, const UserKey& key, const BYTE* header) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (context == nullptr) return nullptr;
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  int ignored = 0;
  if (init(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) != 1 ||
      init(context.get(), nullptr, nullptr, key.bytes, header + sizeof(kMagic)) != 1 ||
      update(context.get(), nullptr, &ignored, header, static_cast<int>(kHeader)) != 1) {
    return nullptr;
  }
  return context;
}

bool ValidBlob(const DATA_BLOB* blob) {
  return blob != nullptr && (blob->cbData == 0 || blob->pbData != nullptr);
}

// What the layer does not offer: descriptions, extra entropy, and flags beyond "no user interface".
bool RefuseUnoffered(bool hasDescription, const DATA_BLOB* entropy, DWORD flags) {
  if ((flags & ~static_cast<DWORD>(CRYPTPROTECT_UI_FORBIDDEN)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return true;
  }
  if (hasDescription || (entropy != nullptr && entropy->cbData != 0)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return true;
  }
  return false;
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, void* /*reserved*/,
                      CRYPTPROTECT_PROMPTSTRUCT* /*prompt*/, DWORD flags, DATA_BLOB* dataOut) {
  if (!ValidBlob(dataIn) || dataOut == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (RefuseUnoffered(description != nullptr && description[0] != 0, optionalEntropy, flags)) return FALSE;
  const size_t length = dataIn->cbData;
  if (length > UINT32_MAX - kOverhead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  UserKey key;
  if (!zyn::LoadDataProtectionKey(key.bytes, true)) return FALSE;
  WipedLocal blob(kOverhead + length);
  if (blob.data == nullptr) return FALSE;
  std::memcpy(blob.data, kMagic, sizeof(kMagic));
  if (!RtlGenRandom(blob.data + sizeof(kMagic), kNonce)) return FALSE;

  const CipherContext context = StartCipher(true, key, blob.data);
  int finalLength = 0;
  if (context == nullptr ||
      !UpdateInPieces(EVP_EncryptUpdate, context.get(), blob.data + kHeader, dataIn->pbData, length) ||
      EVP_EncryptFinal_ex(context.get(), blob.data + kHeader + length, &finalLength) != 1 || finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag),
                          blob.data + kHeader + length) != 1) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  dataOut->cbData = static_cast<DWORD>(blob.length);
  dataOut->pbData = blob.Release();
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, void* /*reserved*/,
                        CRYPTPROTECT_PROMPTSTRUCT* /*prompt*/, DWORD flags, DATA_BLOB* dataOut) {
  if (!ValidBlob(dataIn) || dataOut == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (RefuseUnoffered(false, optionalEntropy, flags)) return FALSE;
  if (description != nullptr) *description = nullptr;

  const BYTE* blob = dataIn->pbData;
  if (dataIn->cbData < kOverhead || std::memcmp(blob, kMagic, sizeof(kMagic)) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const size_t length = dataIn->cbData - kOverhead;
  UserKey key;
  if (!zyn::LoadDataProtectionKey(key.bytes, false)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  WipedLocal plain(length);
  if (plain.data == nullptr) return FALSE;
  uint8_t tag[kTag];
  std::memcpy(tag, blob + kHeader + length, kTag);
  const CipherContext context = StartCipher(false, key, blob);
  int finalLength = 0;
  if (context == nullptr || !UpdateInPieces(EVP_DecryptUpdate, context.get(), plain.data, blob + kHeader, length) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plain.data + length, &finalLength) != 1) {
    SetLastError(ERROR_INVALID_DATA);  // not authentic under this user's key
    return FALSE;
  }
  dataOut->cbData = static_cast<DWORD>(length);
  dataOut->pbData = plain.Release();
  return TRUE;
}
