#include "reputation/crypto/Sha1Compress.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

#define ZYN_SHA_TARGET __attribute__((target("sha,sse4.1")))

namespace {

// The running values of one block: ABCD (A in the highest lane), the E operand of the next four rounds,
// the ABCD value before the last four rounds, and the last four message vectors.
struct Sha1NiState {
  __m128i abcd;
  __m128i e;
  __m128i previous;
  __m128i w[4];
};

// Rounds 4*I .. 4*I+3. Message vector I is loaded for I < 4 and computed from the four before it later.
template <int I>
ZYN_SHA_TARGET inline __attribute__((always_inline)) void Sha1NiRounds(Sha1NiState& s, const uint8_t* block,
                                                                       __m128i byteSwap) {
  __m128i& wi = s.w[I % 4];
  if constexpr (I < 4) {
    wi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * I)), byteSwap);
  } else {
    wi = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(wi, s.w[(I + 1) % 4]), s.w[(I + 2) % 4]),
                            s.w[(I + 3) % 4]);
  }
  if constexpr (I == 0) {
    s.e = _mm_add_epi32(s.e, wi);
  } else {
    s.e = _mm_sha1nexte_epu32(s.previous, wi);
  }
  s.previous = s.abcd;
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, s.e, I / 5);
}

template <std::size_t... I>
ZYN_SHA_TARGET inline __attribute__((always_inline)) void Sha1NiAllRounds(Sha1NiState& s, const uint8_t* block,
                                                                          __m128i byteSwap,
                                                                          std::index_sequence<I...>) {
  (Sha1NiRounds<static_cast<int>(I)>(s, block, byteSwap), ...);
}

}  // namespace

ZYN_SHA_TARGET void Sha1CompressShaNi(uint32_t state[5], const uint8_t* blocks, std::size_t blockCount) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (std::size_t b = 0; b < blockCount; ++b, blocks += 64) {
    Sha1NiState s;
    s.abcd = abcd;
    s.e = e0;
    Sha1NiAllRounds(s, blocks, byteSwap, std::make_index_sequence<20>{});
    e0 = _mm_sha1nexte_epu32(s.previous, e0);
    abcd = _mm_add_epi32(s.abcd, abcd);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#else

void Sha1CompressShaNi(uint32_t state[5], const uint8_t* blocks, std::size_t blockCount) {
  Sha1CompressPortable(state, blocks, blockCount);
}

#endif
