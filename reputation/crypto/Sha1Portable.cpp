/*
 * Runs the 80 SHA-1 rounds on each 64-byte block in plain integer arithmetic and adds the result
 * into the state, which carries over to the next block.
 */
#include "reputation/crypto/Sha1Compress.h"

namespace {

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  // Widening before the shift keeps a byte of 0x80 or more out of the sign bit of int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

void Sha1CompressPortable(uint32_t state[5], const uint8_t* blocks, std::size_t blockCount) {
  for (std::size_t b = 0; b < blockCount; ++b, blocks += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(blocks + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = state[0], b1 = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b1 & c) | (~b1 & d);
        k = 0x5a827999;
      } else if (t < 40) {
        f = b1 ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (t < 60) {
        f = (b1 & c) | (b1 & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b1 ^ c ^ d;
        k = 0xca62c1d6;
      }
      const uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
      // Order matters: each line reads a variable before the next one overwrites it.
      e = d;
      d = c;
      c = Rotl(b1, 30);
      b1 = a;
      a = temp;
    }
    state[0] += a;
    state[1] += b1;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}
