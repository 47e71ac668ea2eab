/*
 * Computes SHA-1 over input that arrives in pieces of any size. Update sends complete blocks to
 * the compression routine, which picks its implementation on each call, and keeps the remainder in
 * the context; Final pads that remainder and emits the digest.
 */
#include "reputation/crypto/Sha1.h"

#include <algorithm>
#include <cstring>

#include "reputation/crypto/CpuFeatures.h"
#include "reputation/crypto/SecureZero.h"
#include "reputation/crypto/Sha1Compress.h"

void Sha1Compress(uint32_t state[5], const uint8_t* blocks, std::size_t blockCount) {
  if (CryptoUseShaInstructions()) {
    Sha1CompressShaNi(state, blocks, blockCount);
  } else {
    Sha1CompressPortable(state, blocks, blockCount);
  }
}

void Sha1Init(Sha1Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
  ctx->bitCount = 0;
  ctx->blockFill = 0;
}

void Sha1Update(Sha1Context* ctx, const void* data, std::size_t length) {
  // Returning here lets an empty input come with a null pointer, which memcpy does not allow.
  if (length == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  ctx->bitCount += static_cast<uint64_t>(length) << 3;
  if (ctx->blockFill != 0) {
    const std::size_t take = std::min<std::size_t>(length, SHA1_BLOCK_SIZE - ctx->blockFill);
    std::memcpy(ctx->block + ctx->blockFill, in, take);
    ctx->blockFill += static_cast<uint32_t>(take);
    in += take;
    length -= take;
    // A block still short of 64 bytes has used up the input. Past this point nothing is pending,
    // so whole blocks can be compressed straight from the input.
    if (ctx->blockFill < SHA1_BLOCK_SIZE) return;
    Sha1Compress(ctx->state, ctx->block, 1);
    ctx->blockFill = 0;
  }
  const std::size_t whole = length / SHA1_BLOCK_SIZE;
  if (whole != 0) {
    Sha1Compress(ctx->state, in, whole);
    in += whole * SHA1_BLOCK_SIZE;
    length -= whole * SHA1_BLOCK_SIZE;
  }
  if (length != 0) {
    std::memcpy(ctx->block, in, length);
    ctx->blockFill = static_cast<uint32_t>(length);
  }
}

void Sha1Final(Sha1Context* ctx, uint8_t digest[SHA1_DIGEST_SIZE]) {
  const uint64_t bits = ctx->bitCount;
  uint32_t fill = ctx->blockFill;
  ctx->block[fill++] = 0x80;
  // The length needs the last 8 bytes. After 55 pending bytes and the 0x80 marker, fill is 56 and
  // it fits; after 56 pending, fill is 57 and a second block is needed.
  if (fill > SHA1_BLOCK_SIZE - 8) {
    std::memset(ctx->block + fill, 0, SHA1_BLOCK_SIZE - fill);
    Sha1Compress(ctx->state, ctx->block, 1);
    fill = 0;
  }
  std::memset(ctx->block + fill, 0, SHA1_BLOCK_SIZE - 8 - fill);
  // Big-endian: i = 0 puts the lowest byte of the bit count in byte 63.
  for (int i = 0; i < 8; ++i) ctx->block[SHA1_BLOCK_SIZE - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  Sha1Compress(ctx->state, ctx->block, 1);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(ctx->state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(ctx->state[i]);
  }
  SecureZero(ctx, sizeof(*ctx));
}

void Sha1(const void* data, std::size_t length, uint8_t digest[SHA1_DIGEST_SIZE]) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, data, length);
  Sha1Final(&ctx, digest);
}
