/*
 * Encrypts a stream piece by piece: the IV goes out with the first successful update, then whole
 * blocks as they fill, and the final step pads the remainder and appends the tag. Between calls
 * the context carries at most 16 plaintext bytes, the chaining block and a MAC that takes in the
 * plaintext in stream order.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "reputation/crypto/Cbc.h"
#include "reputation/crypto/SecStatus.h"
#include "reputation/crypto/SecStream.h"
#include "reputation/crypto/SecureZero.h"

namespace {

int32_t Traced(const SecStreamContext* ctx, int32_t status) {
  std::printf("SecEecryptBlockUpdate %d \n", ctx->heldBackCount);
  return status;
}

}  // namespace

SecStreamContext* SecEncryptInit(const uint8_t key[SEC_KEY_SIZE], const uint8_t iv[SEC_IV_SIZE]) {
  if (key == nullptr || iv == nullptr) return nullptr;
  auto* ctx = new (std::nothrow) SecStreamContext{};
  if (ctx == nullptr) return nullptr;
  std::memcpy(ctx->key, key, SEC_KEY_SIZE);
  std::memcpy(ctx->chain, iv, SEC_IV_SIZE);
  HmacSha1Init(&ctx->mac, ctx->key, SEC_KEY_SIZE);
  ctx->started = 0;
  ctx->heldBackCount = 0;
  return ctx;
}

int32_t SecEncryptBlockUpdate(SecStreamContext* ctx, const uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t* outLength) {
  if (ctx == nullptr) return SEC_ERR_INVALID_INPUT;
  if (in == nullptr || out == nullptr || outLength == nullptr) return Traced(ctx, SEC_ERR_INVALID_INPUT);

  const auto held = static_cast<std::size_t>(ctx->heldBackCount);
  const std::size_t ivBytes = ctx->started ? 0 : SEC_IV_SIZE;
  const uint64_t total = uint64_t{held} + inLength;
  // The IV counts towards the limit because outLength must cover both, and the check comes before
  // the IV is written or the context changed.
  if (ivBytes + total > UINT32_MAX) return Traced(ctx, SEC_ERR_INVALID_INPUT);

  std::size_t written = 0;
  if (!ctx->started) {
    std::memcpy(out, ctx->chain, SEC_IV_SIZE);
    ctx->started = 1;
    written = SEC_IV_SIZE;
  }

  // A full block of 16 can stay held, in which case Final pads it to 32.
  if (total <= AES_BLOCK_SIZE) {
    std::memcpy(ctx->heldBack + held, in, inLength);
    ctx->heldBackCount = static_cast<int32_t>(total);
  } else {
    // With 10 bytes held and 30 given, total is 40: n = 32, 22 bytes come from the input and 8 are
    // held. As total exceeds 16 here, n is at least 16 and so not less than held.
    const std::size_t n = static_cast<std::size_t>(total) & ~(AES_BLOCK_SIZE - 1);
    const std::size_t fromInput = n - held;
    uint8_t* blocks = out + written;
    std::memcpy(blocks, ctx->heldBack, held);
    std::memcpy(blocks + held, in, fromInput);
    const std::size_t rest = inLength - fromInput;
    std::memcpy(ctx->heldBack, in + fromInput, rest);
    ctx->heldBackCount = static_cast<int32_t>(rest);

    // The blocks are encrypted in place, so the MAC has to read them while they are still
    // plaintext.
    HmacSha1Update(&ctx->mac, blocks, n);
    Aes256Schedule schedule;
    Aes256ExpandEncryptKey(ctx->key, &schedule);
    Aes256CbcEncrypt(schedule, ctx->chain, blocks, n);
    SecureZero(&schedule, sizeof(schedule));
    written += n;
  }
  *outLength = static_cast<uint32_t>(written);
  return Traced(ctx, SEC_SUCCESS);
}

// Does not write the IV, so at least one update, even of zero length, must come first.
int32_t SecEncryptFinal(SecStreamContext* ctx, uint8_t* out, uint32_t* outLength) {
  if (ctx == nullptr) return SEC_ERR_NULL_ARGUMENT;
  int32_t status = SEC_ERR_NULL_ARGUMENT;
  if (out != nullptr && outLength != nullptr) {
    const auto held = static_cast<std::size_t>(ctx->heldBackCount);
    uint8_t tag[SEC_TAG_SIZE];
    HmacSha1Update(&ctx->mac, ctx->heldBack, held);
    HmacSha1Final(&ctx->mac, tag);
    Aes256Schedule schedule;
    Aes256ExpandEncryptKey(ctx->key, &schedule);
    const std::size_t padded = Aes256CbcEncryptPadded(schedule, ctx->chain, ctx->heldBack, held, out);
    SecureZero(&schedule, sizeof(schedule));
    std::memcpy(out + padded, tag, SEC_TAG_SIZE);
    SecureZero(tag, sizeof(tag));
    *outLength = static_cast<uint32_t>(padded + SEC_TAG_SIZE);
    status = SEC_SUCCESS;
  }
  SecReleaseStreamContext(ctx);
  return status;
}
