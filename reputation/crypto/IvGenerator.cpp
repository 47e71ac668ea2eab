#include "reputation/crypto/IvGenerator.h"

#include <algorithm>
#include <cstring>

#include "platform/advapi32/system_random.h"
#include "reputation/crypto/SecStatus.h"
#include "reputation/crypto/SecureZero.h"
#include "reputation/crypto/Sha1.h"

namespace {

constexpr std::size_t kPoolBlock = SHA1_DIGEST_SIZE;
constexpr std::size_t kPoolBlocks = IV_POOL_SIZE / kPoolBlock;
constexpr int kStirPasses = 8;
constexpr std::size_t kSeedBytes = 32;

// Block 0 = SHA-1(block 0); block i = SHA-1(block i-1, already re-mixed, followed by block i).
void Remix(IvGeneratorContext* ctx) {
  Sha1(ctx->pool, kPoolBlock, ctx->pool);
  for (std::size_t i = 1; i < kPoolBlocks; ++i) {
    uint8_t* block = ctx->pool + i * kPoolBlock;
    // The digest goes through a temporary because its destination is the second half of the input
    // being hashed.
    uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1(block - kPoolBlock, 2 * kPoolBlock, digest);
    std::memcpy(block, digest, kPoolBlock);
    SecureZero(digest, sizeof(digest));
  }
}

}  // namespace

int32_t IvGeneratorMix(IvGeneratorContext* ctx, const uint8_t* bytes, std::size_t length) {
  if (ctx == nullptr || (bytes == nullptr && length != 0)) return SEC_ERR_NULL_ARGUMENT;
  if (ctx->magic != IV_GENERATOR_MAGIC) return SEC_ERR_BAD_GENERATOR;
  if (ctx->position >= IV_POOL_SIZE) return SEC_ERR_NULL_ARGUMENT;
  for (std::size_t i = 0; i < length; ++i) {
    ctx->pool[ctx->position] ^= bytes[i];
    // High-water mark of the bytes written so far. It stays at IV_POOL_SIZE once the pool has been
    // filled, although position starts again at 0.
    ctx->filled = std::max(ctx->filled, ctx->position + 1);
    if (++ctx->position == IV_POOL_SIZE) {
      Remix(ctx);
      ctx->position = 0;
    }
  }
  return SEC_SUCCESS;
}

int32_t IvGeneratorStir(IvGeneratorContext* ctx, uint64_t (*readCounter)()) {
  if (ctx == nullptr || readCounter == nullptr) return SEC_ERR_NULL_ARGUMENT;
  for (int pass = 0; pass < kStirPasses; ++pass) {
    // These checks repeat those of IvGeneratorMix, which is why its status can be dropped below.
    if (ctx->magic != IV_GENERATOR_MAGIC) return SEC_ERR_BAD_GENERATOR;
    if (ctx->position >= IV_POOL_SIZE) return SEC_ERR_NULL_ARGUMENT;
    // The low 32 bits of the counter are used, so the eight passes mix in 32 bytes.
    const auto sample = static_cast<uint32_t>(readCounter());
    const uint8_t bytes[4] = {static_cast<uint8_t>(sample), static_cast<uint8_t>(sample >> 8),
                              static_cast<uint8_t>(sample >> 16), static_cast<uint8_t>(sample >> 24)};
    IvGeneratorMix(ctx, bytes, sizeof(bytes));
  }
  return SEC_SUCCESS;
}

int32_t IvGeneratorSeed(IvGeneratorContext* ctx) {
  uint8_t seed[kSeedBytes];
  if (!RtlGenRandom(seed, sizeof(seed))) return SEC_ERR_NO_MEMORY;
  const int32_t status = IvGeneratorMix(ctx, seed, sizeof(seed));
  SecureZero(seed, sizeof(seed));
  return status;
}

int32_t IvGenerator(IvGeneratorContext* ctx, uint8_t* out, std::size_t length) {
  if (ctx == nullptr || out == nullptr) return SEC_ERR_NULL_ARGUMENT;
  if (ctx->magic != IV_GENERATOR_MAGIC) return SEC_ERR_INVALID_INPUT;
  // filled is the number of pool bytes hashed below, so a value beyond the pool would read past
  // its end.
  if (ctx->filled > IV_POOL_SIZE || ctx->position >= IV_POOL_SIZE) return SEC_ERR_NULL_ARGUMENT;
  while (length != 0) {
    // The pool does not change while output is drawn; the counter is what makes successive digests
    // differ, within a call and across calls on the same context.
    ctx->counter += 1;
    const uint8_t counter[4] = {static_cast<uint8_t>(ctx->counter), static_cast<uint8_t>(ctx->counter >> 8),
                                static_cast<uint8_t>(ctx->counter >> 16), static_cast<uint8_t>(ctx->counter >> 24)};
    Sha1Context sha;
    Sha1Init(&sha);
    Sha1Update(&sha, ctx->pool, ctx->filled);
    Sha1Update(&sha, counter, sizeof(counter));
    uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1Final(&sha, digest);
    // Output comes in pieces of up to 20 bytes, and the unused end of the last digest is
    // discarded.
    const std::size_t take = std::min(length, sizeof(digest));
    std::memcpy(out, digest, take);
    SecureZero(digest, sizeof(digest));
    out += take;
    length -= take;
  }
  return SEC_SUCCESS;
}

int32_t SecGenerateIv(uint8_t out[IV_SIZE], IvGeneratorContext* ctx) {
  if (out == nullptr) return SEC_ERR_NULL_ARGUMENT;
  if (ctx != nullptr) return IvGenerator(ctx, out, IV_SIZE);

  IvGeneratorContext fresh;
  std::memset(&fresh, 0, sizeof(fresh));
  // Has to be set before stirring and seeding, since IvGeneratorMix refuses a context without it.
  fresh.magic = IV_GENERATOR_MAGIC;
  IvGeneratorStir(&fresh, zyn::ReadTimeStampCounter);  // its status is not looked at
  int32_t status = IvGeneratorSeed(&fresh);
  // If seeding fails, out is left unwritten and the error is returned after the wipe.
  if (status == SEC_SUCCESS) status = IvGenerator(&fresh, out, IV_SIZE);
  SecureZero(&fresh, sizeof(fresh));
  return status;
}
