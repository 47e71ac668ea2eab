// Blob layout: "ZDP1", a 16-byte IV, AES-256-CBC with PKCS#7 padding of the data, and HMAC-SHA1 over all
// that precedes it. The cipher and MAC keys are derived from the user's key with HKDF-SHA1.
#include "platform/crypt32/data_protection.h"

#include "platform/crypt32/data_protection_key.h"
#include "platform/advapi32/system_random.h"
#include "platform/base/base.h"

#include <cstring>

#include "reputation/crypto/Cbc.h"
#include "reputation/crypto/Hkdf.h"
#include "reputation/crypto/Hmac.h"
#include "reputation/crypto/SecStatus.h"
#include "reputation/crypto/SecureZero.h"

namespace {

constexpr uint8_t kMagic[4] = {'Z', 'D', 'P', '1'};
constexpr size_t kHeader = sizeof(kMagic) + AES_BLOCK_SIZE;
constexpr size_t kTag = SHA1_DIGEST_SIZE;
constexpr size_t kSmallestBlob = kHeader + AES_BLOCK_SIZE + kTag;

// The cipher and MAC keys, wiped when they go out of scope.
struct BlobKeys {
  uint8_t cipher[32];
  uint8_t mac[32];
  BlobKeys() = default;
  BlobKeys(const BlobKeys&) = delete;
  BlobKeys& operator=(const BlobKeys&) = delete;
  ~BlobKeys() { SecureZero(this, sizeof(*this)); }
};

bool DeriveBlobKeys(bool create, BlobKeys* keys) {
  static const char kSalt[] = "zynMqtIEBroker data protection";
  static const char kCipherInfo[] = "cipher";
  static const char kMacInfo[] = "mac";
  uint8_t userKey[zyn::kDataProtectionKeySize];
  if (!zyn::LoadDataProtectionKey(userKey, create)) return false;
  uint8_t prk[SHA1_DIGEST_SIZE];
  const bool ok =
      HkdfSha1Extract(reinterpret_cast<const uint8_t*>(kSalt), sizeof(kSalt) - 1, userKey, sizeof(userKey), prk) ==
          SEC_SUCCESS &&
      SecExpandKey(prk, sizeof(prk), reinterpret_cast<const uint8_t*>(kCipherInfo), sizeof(kCipherInfo) - 1,
                   keys->cipher, sizeof(keys->cipher)) == SEC_SUCCESS &&
      SecExpandKey(prk, sizeof(prk), reinterpret_cast<const uint8_t*>(kMacInfo), sizeof(kMacInfo) - 1, keys->mac,
                   sizeof(keys->mac)) == SEC_SUCCESS;
  SecureZero(userKey, sizeof(userKey));
  SecureZero(prk, sizeof(prk));
  if (!ok) SetLastError(ERROR_INVALID_DATA);
  return ok;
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
  const size_t padded = Aes256CbcPaddedLength(dataIn->cbData);
  const size_t total = kHeader + padded + kTag;
  if (total > UINT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  BlobKeys keys;
  if (!DeriveBlobKeys(true, &keys)) return FALSE;
  auto* blob = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, total));
  if (blob == nullptr) return FALSE;

  std::memcpy(blob, kMagic, sizeof(kMagic));
  uint8_t* iv = blob + sizeof(kMagic);
  if (!RtlGenRandom(iv, AES_BLOCK_SIZE)) {
    LocalFree(blob);
    return FALSE;
  }
  uint8_t chain[AES_BLOCK_SIZE];
  std::memcpy(chain, iv, sizeof(chain));
  Aes256Schedule schedule;
  Aes256ExpandEncryptKey(keys.cipher, &schedule);
  static const BYTE kNothing = 0;
  const BYTE* plain = dataIn->cbData != 0 ? dataIn->pbData : &kNothing;
  Aes256CbcEncryptPadded(schedule, chain, plain, dataIn->cbData, blob + kHeader);
  SecureZero(&schedule, sizeof(schedule));
  HmacSha1(keys.mac, sizeof(keys.mac), blob, kHeader + padded, blob + kHeader + padded);

  dataOut->cbData = static_cast<DWORD>(total);
  dataOut->pbData = blob;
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

  const size_t length = dataIn->cbData;
  const BYTE* blob = dataIn->pbData;
  if (length < kSmallestBlob || (length - kHeader - kTag) % AES_BLOCK_SIZE != 0 ||
      std::memcmp(blob, kMagic, sizeof(kMagic)) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  BlobKeys keys;
  if (!DeriveBlobKeys(false, &keys)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const size_t cipherLength = length - kHeader - kTag;
  uint8_t tag[kTag];
  HmacSha1(keys.mac, sizeof(keys.mac), blob, kHeader + cipherLength, tag);
  if (!ConstantTimeEqual(tag, blob + kHeader + cipherLength, kTag)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }

  auto* plain = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, cipherLength));
  if (plain == nullptr) return FALSE;
  uint8_t chain[AES_BLOCK_SIZE];
  std::memcpy(chain, blob + sizeof(kMagic), sizeof(chain));
  std::memcpy(plain, blob + kHeader, cipherLength);
  Aes256Schedule schedule;
  Aes256ExpandDecryptKey(keys.cipher, &schedule);
  Aes256CbcDecrypt(schedule, chain, plain, cipherLength);
  SecureZero(&schedule, sizeof(schedule));

  // The tag already vouches for the bytes; the padding is checked whole all the same.
  const size_t pad = plain[cipherLength - 1];
  bool padOk = pad >= 1 && pad <= AES_BLOCK_SIZE;
  for (size_t i = 0; padOk && i < pad; ++i) padOk = plain[cipherLength - 1 - i] == pad;
  if (!padOk) {
    SecureZero(plain, cipherLength);
    LocalFree(plain);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  dataOut->cbData = static_cast<DWORD>(cipherLength - pad);
  dataOut->pbData = plain;
  return TRUE;
}
