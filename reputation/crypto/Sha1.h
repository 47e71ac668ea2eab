// SHA-1 (FIPS 180-4).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t SHA1_DIGEST_SIZE = 20;
inline constexpr std::size_t SHA1_BLOCK_SIZE = 64;

// A running SHA-1 computation.
struct Sha1Context {
  uint32_t state[5];        // chaining words
  uint64_t bitCount;        // message length so far, in bits
  uint8_t block[SHA1_BLOCK_SIZE];  // pending input
  uint32_t blockFill;       // bytes in block
};

void Sha1Init(Sha1Context* ctx);
void Sha1Update(Sha1Context* ctx, const void* data, std::size_t length);
// Writes the 20-byte digest. The context must be initialised again before further use.
void Sha1Final(Sha1Context* ctx, uint8_t digest[SHA1_DIGEST_SIZE]);

// One-shot digest of one buffer.
void Sha1(const void* data, std::size_t length, uint8_t digest[SHA1_DIGEST_SIZE]);
