// The generator of initialisation vectors: a pool of 160 bytes stirred with time-stamp counter samples and
// bytes from the system's random source, read out through SHA-1 with a counter.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t IV_GENERATOR_MAGIC = 0x45454545;  // "EEEE"
inline constexpr std::size_t IV_POOL_SIZE = 160;
inline constexpr std::size_t IV_SIZE = 16;

struct IvGeneratorContext {
  uint32_t magic;     // IV_GENERATOR_MAGIC; a context without it is refused
  uint32_t filled;    // leading pool bytes mixed so far (highest position reached plus one)
  uint32_t position;  // the pool byte that the next input byte is mixed into
  uint32_t counter;   // output blocks so far
  uint8_t pool[IV_POOL_SIZE];  // eight blocks of 20 bytes
};

// Mixes bytes into the pool, re-mixing it each time the position wraps.
// 0; -4 for a missing pointer or a position out of range; -7 without the magic.
int32_t IvGeneratorMix(IvGeneratorContext* ctx, const uint8_t* bytes, std::size_t length);

// Eight passes, each mixing the low 32 bits of readCounter() (least significant byte first).
// Before each pass: -7 without the magic, -4 for a position out of range.
int32_t IvGeneratorStir(IvGeneratorContext* ctx, uint64_t (*readCounter)());

// Mixes 32 bytes of the system's random source. -2 when the source fails.
int32_t IvGeneratorSeed(IvGeneratorContext* ctx);

// Output: for each 20 bytes wanted, counter += 1 and SHA-1 of the mixed pool bytes followed by the counter
// (4 bytes, least significant first). -4 for a missing pointer or a corrupt position or fill, -1 without the magic.
int32_t IvGenerator(IvGeneratorContext* ctx, uint8_t* out, std::size_t length);

// Writes a 16-byte IV. Without a context a fresh one is made, stirred and seeded for this IV alone;
// a caller's context only produces output, continuing its counter. -4 for a missing output.
int32_t SecGenerateIv(uint8_t out[IV_SIZE], IvGeneratorContext* ctx);
