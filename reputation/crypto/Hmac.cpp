/*
 * Computes HMAC-SHA1 as SHA-1(outer key, SHA-1(inner key, message)). Init absorbs the inner key
 * and keeps the outer one, Update feeds the message in as many pieces as wanted, and Final runs
 * the outer hash. Init must come first, and again after Final, which wipes the context.
 */
#include "reputation/crypto/Hmac.h"

#include <cstring>

#include "reputation/crypto/SecStatus.h"
#include "reputation/crypto/SecureZero.h"

int32_t HmacSha1Init(HmacSha1Context* ctx, const uint8_t* key, std::size_t keyLength) {
  if (ctx == nullptr || key == nullptr) return SEC_ERR_NULL_ARGUMENT;
  uint8_t padded[SHA1_BLOCK_SIZE] = {};
  // A key longer than a SHA-1 block is replaced by its digest; the rest of padded stays zero, as
  // it does behind a shorter key.
  if (keyLength > SHA1_BLOCK_SIZE) {
    Sha1(key, keyLength, padded);
  } else {
    std::memcpy(padded, key, keyLength);
  }
  // The inner key is absorbed right away and need not be kept, unlike the outer key, which waits
  // for Final.
  uint8_t innerKey[SHA1_BLOCK_SIZE];
  for (std::size_t i = 0; i < SHA1_BLOCK_SIZE; ++i) {
    ctx->outerKey[i] = static_cast<uint8_t>(padded[i] ^ 0x5c);
    innerKey[i] = static_cast<uint8_t>(padded[i] ^ 0x36);
  }
  Sha1Init(&ctx->inner);
  Sha1Update(&ctx->inner, innerKey, sizeof(innerKey));
  SecureZero(padded, sizeof(padded));
  SecureZero(innerKey, sizeof(innerKey));
  return SEC_SUCCESS;
}

int32_t HmacSha1Update(HmacSha1Context* ctx, const uint8_t* data, std::size_t length) {
  if (ctx == nullptr || data == nullptr) return SEC_ERR_NULL_ARGUMENT;
  Sha1Update(&ctx->inner, data, length);
  return SEC_SUCCESS;
}

int32_t HmacSha1Final(HmacSha1Context* ctx, uint8_t tag[SHA1_DIGEST_SIZE]) {
  if (ctx == nullptr || tag == nullptr) return SEC_ERR_NULL_ARGUMENT;
  uint8_t innerDigest[SHA1_DIGEST_SIZE];
  Sha1Final(&ctx->inner, innerDigest);
  Sha1Context outer;
  Sha1Init(&outer);
  Sha1Update(&outer, ctx->outerKey, sizeof(ctx->outerKey));
  Sha1Update(&outer, innerDigest, sizeof(innerDigest));
  Sha1Final(&outer, tag);
  SecureZero(innerDigest, sizeof(innerDigest));
  SecureZero(ctx, sizeof(*ctx));
  return SEC_SUCCESS;
}

int32_t HmacSha1(const uint8_t* key, std::size_t keyLength, const uint8_t* data, std::size_t length,
                 uint8_t tag[SHA1_DIGEST_SIZE]) {
  if (tag == nullptr) return SEC_ERR_NULL_ARGUMENT;
  HmacSha1Context ctx;
  int32_t status = HmacSha1Init(&ctx, key, keyLength);
  if (status == SEC_SUCCESS) status = HmacSha1Update(&ctx, data, length);
  // Final wipes ctx itself, so the wipe below serves the paths on which it was not reached.
  if (status == SEC_SUCCESS) return HmacSha1Final(&ctx, tag);
  SecureZero(&ctx, sizeof(ctx));
  return status;
}
