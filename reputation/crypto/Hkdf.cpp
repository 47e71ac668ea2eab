/*
 * Derives keys with HKDF over HMAC-SHA1. SecDeriveKey runs the whole path: the request number
 * becomes the salt, extraction condenses the key into a 20-byte prk, and expansion stretches that
 * to 32 bytes. Errors from the HMAC calls are passed up, and the intermediate secrets are wiped on
 * success and failure alike.
 */
#include "reputation/crypto/Hkdf.h"

#include <algorithm>
#include <cstring>

#include "reputation/crypto/Hmac.h"
#include "reputation/crypto/SecStatus.h"
#include "reputation/crypto/SecureZero.h"

int32_t HkdfSha1Extract(const uint8_t* salt, std::size_t saltLength, const uint8_t* ikm, std::size_t ikmLength,
                        uint8_t prk[SHA1_DIGEST_SIZE]) {
  // RFC 5869: a missing salt is a string of HashLen zeros.
  const uint8_t zeroSalt[SHA1_DIGEST_SIZE] = {};
  if (salt == nullptr) {
    if (saltLength != 0) return SEC_ERR_NULL_ARGUMENT;
    salt = zeroSalt;
    saltLength = sizeof(zeroSalt);
  }
  return HmacSha1(salt, saltLength, ikm, ikmLength, prk);
}

int32_t SecExpandKey(const uint8_t* prk, std::size_t prkLength, const uint8_t* info, std::size_t infoLength,
                     uint8_t* out, std::size_t outLength) {
  // HmacSha1Update rejects a null pointer even for length 0, so empty info is given a valid
  // address.
  static const uint8_t kNoInfo = 0;
  if (prk == nullptr || out == nullptr || (info == nullptr && infoLength != 0)) return SEC_ERR_NULL_ARGUMENT;
  // The block counter is a single byte starting at 1, so at most 255 blocks can be numbered.
  if (outLength > 255 * SHA1_DIGEST_SIZE) return SEC_ERR_NULL_ARGUMENT;
  if (info == nullptr) info = &kNoInfo;

  uint8_t t[SHA1_DIGEST_SIZE];
  std::size_t tLength = 0;
  int32_t status = SEC_SUCCESS;
  for (uint8_t counter = 1; outLength != 0 && status == SEC_SUCCESS; ++counter) {
    HmacSha1Context ctx;
    status = HmacSha1Init(&ctx, prk, prkLength);
    // T(1) has no predecessor, so t is skipped in the first pass.
    if (status == SEC_SUCCESS && tLength != 0) status = HmacSha1Update(&ctx, t, tLength);
    if (status == SEC_SUCCESS) status = HmacSha1Update(&ctx, info, infoLength);
    if (status == SEC_SUCCESS) status = HmacSha1Update(&ctx, &counter, 1);
    if (status == SEC_SUCCESS) status = HmacSha1Final(&ctx, t);
    SecureZero(&ctx, sizeof(ctx));
    if (status != SEC_SUCCESS) break;
    tLength = SHA1_DIGEST_SIZE;
    // The last block may be cut short: 32 bytes take 20 from T(1) and 12 from T(2).
    const std::size_t take = std::min(outLength, tLength);
    std::memcpy(out, t, take);
    out += take;
    outLength -= take;
  }
  SecureZero(t, sizeof(t));
  return status;
}

int32_t SecDeriveKey(const uint8_t key[32], uint64_t n, uint8_t out[32]) {
  if (key == nullptr || out == nullptr) return SEC_ERR_NULL_ARGUMENT;
  uint8_t salt[8];
  for (int i = 0; i < 8; ++i) salt[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  uint8_t prk[SHA1_DIGEST_SIZE];
  int32_t status = HkdfSha1Extract(salt, sizeof(salt), key, 32, prk);
  if (status == SEC_SUCCESS) status = SecExpandKey(prk, sizeof(prk), nullptr, 0, out, 32);
  SecureZero(prk, sizeof(prk));
  return status;
}
