/*
 * Turns a ciphertext stream back into plaintext in pieces of any size and checks the tag at the
 * end. Updates first fill the chaining block with the IV, then release whole decrypted blocks
 * while holding back the tail, because the tag and the padded last block can be told from ordinary
 * data only when the stream ends. The final step decrypts what was held back, completes the MAC
 * over the plaintext and compares.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "reputation/crypto/Cbc.h"
#include "reputation/crypto/SecStatus.h"
#include "reputation/crypto/SecStream.h"
#include "reputation/crypto/SecureZero.h"

namespace {

// Bytes that stay held back after each update: one block and the tag.
constexpr std::size_t kKeepBack = AES_BLOCK_SIZE + SEC_TAG_SIZE;

// Callers pass a context known to be non-null, and on success call this after updating it, so the
// printed count is the new one.
int32_t Traced(const SecStreamContext* ctx, int32_t status) {
  std::printf("SecDecryptBlockUpdate %d \n", ctx->heldBackCount);
  return status;
}

}  // namespace

SecStreamContext* SecDecryptInit(const uint8_t key[SEC_KEY_SIZE]) {
  if (key == nullptr) return nullptr;
  auto* ctx = new (std::nothrow) SecStreamContext{};
  if (ctx == nullptr) return nullptr;
  std::memcpy(ctx->key, key, SEC_KEY_SIZE);
  HmacSha1Init(&ctx->mac, ctx->key, SEC_KEY_SIZE);
  ctx->started = 0;
  ctx->heldBackCount = 0;
  return ctx;
}

int32_t SecDecryptBlockUpdate(SecStreamContext* ctx, const uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t* outLength) {
  if (ctx == nullptr) return SEC_ERR_NULL_ARGUMENT;
  if (in == nullptr || out == nullptr || outLength == nullptr) return Traced(ctx, SEC_ERR_NULL_ARGUMENT);

  // Until the IV is complete, the held-back count is the number of IV bytes in the chaining block.
  const auto held = static_cast<std::size_t>(ctx->heldBackCount);
  const std::size_t ivTake = ctx->started ? 0 : std::min<std::size_t>(inLength, SEC_IV_SIZE - held);
  const bool started = ctx->started || held + ivTake == SEC_IV_SIZE;
  const std::size_t heldData = ctx->started ? held : 0;
  const std::size_t fresh = inLength - ivTake;
  const uint64_t total = uint64_t{heldData} + fresh;
  // At least 36 bytes stay behind and only whole blocks go out. With 40 held and 20 fresh bytes
  // the total is 60, so 24 / 16 gives one block, n = 16, and 44 bytes remain held.
  const uint64_t n = (started && total > kKeepBack) ? (total - kKeepBack) / AES_BLOCK_SIZE * AES_BLOCK_SIZE : 0;
  // Rejected before any field of the context changes, so the stream stands where it did before the
  // call.
  if (n > UINT32_MAX) return Traced(ctx, SEC_ERR_NULL_ARGUMENT);

  if (!ctx->started) {
    std::memcpy(ctx->chain + held, in, ivTake);
    ctx->heldBackCount = static_cast<int32_t>(held + ivTake);
    if (!started) {
      *outLength = 0;
      return Traced(ctx, SEC_SUCCESS);
    }
    ctx->started = 1;
    ctx->heldBackCount = 0;
  }
  in += ivTake;

  // Nothing to release means at most 36 + 15 = 51 bytes, which heldBack can store.
  if (n == 0) {
    std::memcpy(ctx->heldBack + heldData, in, fresh);
    ctx->heldBackCount = static_cast<int32_t>(total);
    *outLength = 0;
    return Traced(ctx, SEC_SUCCESS);
  }

  const std::size_t released = static_cast<std::size_t>(n);
  const std::size_t fromHeld = std::min(released, heldData);
  const std::size_t fromFresh = released - fromHeld;
  std::memcpy(out, ctx->heldBack, fromHeld);
  std::memcpy(out + fromHeld, in, fromFresh);
  const std::size_t stillHeld = heldData - fromHeld;
  // Source and destination can overlap: with 51 held and 16 released, bytes 16 to 50 move down to
  // 0.
  std::memmove(ctx->heldBack, ctx->heldBack + fromHeld, stillHeld);
  std::memcpy(ctx->heldBack + stillHeld, in + fromFresh, fresh - fromFresh);
  ctx->heldBackCount = static_cast<int32_t>(stillHeld + fresh - fromFresh);

  Aes256Schedule schedule;
  Aes256ExpandDecryptKey(ctx->key, &schedule);
  Aes256CbcDecrypt(schedule, ctx->chain, out, released);
  SecureZero(&schedule, sizeof(schedule));
  // The MAC covers plaintext, so it can run only after the in-place decryption.
  HmacSha1Update(&ctx->mac, out, released);
  *outLength = static_cast<uint32_t>(released);
  return Traced(ctx, SEC_SUCCESS);
}

int32_t SecDecryptFinal(SecStreamContext* ctx, uint8_t* out, uint32_t* outLength) {
  if (ctx == nullptr) return SEC_ERR_NULL_ARGUMENT;
  int32_t status;
  if (out == nullptr || outLength == nullptr) {
    status = SEC_ERR_NULL_ARGUMENT;
  } else if (!ctx->started || ctx->heldBackCount < static_cast<int32_t>(SEC_TAG_SIZE)) {
    status = SEC_ERR_SHORT_STREAM;
  } else {
    // The last 20 held bytes are the tag and those before them ciphertext: with 36 held, data is
    // 16.
    const std::size_t data = static_cast<std::size_t>(ctx->heldBackCount) - SEC_TAG_SIZE;
    Aes256Schedule schedule;
    Aes256ExpandDecryptKey(ctx->key, &schedule);
    const std::size_t plain = Aes256CbcDecryptUnpadded(schedule, ctx->chain, ctx->heldBack, data, out);
    SecureZero(&schedule, sizeof(schedule));
    uint8_t tag[SEC_TAG_SIZE];
    HmacSha1Update(&ctx->mac, out, plain);
    HmacSha1Final(&ctx->mac, tag);
    *outLength = static_cast<uint32_t>(plain);
    status = ConstantTimeEqual(tag, ctx->heldBack + data, SEC_TAG_SIZE) ? SEC_SUCCESS : SEC_ERR_TAG_MISMATCH;
    SecureZero(tag, sizeof(tag));
  }
  SecReleaseStreamContext(ctx);
  return status;
}
