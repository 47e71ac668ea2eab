// AES-256 with the processor's AES instructions.
#include "reputation/crypto/Aes256Impl.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Turns on the AES and SSE4.1 intrinsics for single functions, so the rest of the program can
// still be built for processors without them.
#define ZYN_AES_TARGET __attribute__((target("aes,sse4.1")))
// The helpers carry the same target as their callers, because the compiler refuses to inline an
// intrinsic or helper into a function that lacks its target features.
#define ZYN_AES_INLINE ZYN_AES_TARGET inline __attribute__((always_inline))

namespace {

// Unaligned access, since key, chain and data arrive as plain byte pointers with no promise of
// 16-byte alignment.
ZYN_AES_INLINE __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZYN_AES_INLINE void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Turns the words (a0, a1, a2, a3) into (a0, a0^a1, a0^a1^a2, a0^a1^a2^a3). This is the key
// schedule's chain w[i] = w[i-8] ^ w[i-1] for four words at once; the caller then XORs the
// transformed last word into all four.
ZYN_AES_INLINE __m128i PrefixXor(__m128i a) {
  a = _mm_xor_si128(a, _mm_slli_si128(a, 4));
  a = _mm_xor_si128(a, _mm_slli_si128(a, 4));
  return _mm_xor_si128(a, _mm_slli_si128(a, 4));
}

// The even round keys: RotWord, SubWord and Rcon of the previous odd key's last word.
ZYN_AES_INLINE __m128i NextEven(__m128i previousEven, __m128i assist) {
  // 0xff copies the top word of assist to all lanes; that is the one holding the rotated,
  // substituted last word with Rcon.
  return _mm_xor_si128(PrefixXor(previousEven), _mm_shuffle_epi32(assist, 0xff));
}

// The odd round keys: SubWord alone of the new even key's last word.
ZYN_AES_INLINE __m128i NextOdd(__m128i previousOdd, __m128i even) {
  // The round constant does not matter here: it enters words 1 and 3 of the result, while 0xaa
  // below picks word 2, the substituted but unrotated last word.
  const __m128i assist = _mm_aeskeygenassist_si128(even, 0x00);
  return _mm_xor_si128(PrefixXor(previousOdd), _mm_shuffle_epi32(assist, 0xaa));
}

// The 32-byte key fills the first two round keys. A later one needs the key two places back and
// the one just before it, so the order is fixed. The steps are written out because the instruction
// takes its round constant as an immediate, which doubles from 0x01 to 0x40.
ZYN_AES_INLINE void Expand(const uint8_t key[AES256_KEY_SIZE], __m128i rk[AES256_ROUNDS + 1]) {
  rk[0] = Load(key);
  rk[1] = Load(key + 16);
  rk[2] = NextEven(rk[0], _mm_aeskeygenassist_si128(rk[1], 0x01));
  rk[3] = NextOdd(rk[1], rk[2]);
  rk[4] = NextEven(rk[2], _mm_aeskeygenassist_si128(rk[3], 0x02));
  rk[5] = NextOdd(rk[3], rk[4]);
  rk[6] = NextEven(rk[4], _mm_aeskeygenassist_si128(rk[5], 0x04));
  rk[7] = NextOdd(rk[5], rk[6]);
  rk[8] = NextEven(rk[6], _mm_aeskeygenassist_si128(rk[7], 0x08));
  rk[9] = NextOdd(rk[7], rk[8]);
  rk[10] = NextEven(rk[8], _mm_aeskeygenassist_si128(rk[9], 0x10));
  rk[11] = NextOdd(rk[9], rk[10]);
  rk[12] = NextEven(rk[10], _mm_aeskeygenassist_si128(rk[11], 0x20));
  rk[13] = NextOdd(rk[11], rk[12]);
  rk[14] = NextEven(rk[12], _mm_aeskeygenassist_si128(rk[13], 0x40));
}

ZYN_AES_INLINE void LoadSchedule(const Aes256Schedule& schedule, __m128i rk[AES256_ROUNDS + 1]) {
  for (int i = 0; i <= AES256_ROUNDS; ++i) rk[i] = Load(schedule.roundKeys + 16 * i);
}

// Blocks decrypted per batch. The unroll counts of 8 on the lane loops match it and should change
// with it; the output does not depend on it.
constexpr int kLanes = 8;

}  // namespace

ZYN_AES_TARGET void Aes256ExpandEncryptKeyAesNi(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule) {
  __m128i rk[AES256_ROUNDS + 1];
  Expand(key, rk);
  for (int i = 0; i <= AES256_ROUNDS; ++i) Store(schedule->roundKeys + 16 * i, rk[i]);
}

// _mm_aesdec_si128 applies InvMixColumns before it XORs the round key, so the inner keys must have
// gone through InvMixColumns as well. The two outer keys meet no such step and are stored as they
// are. For example, slot 1 receives the transformed rk[13] and slot 14 the plain rk[0].
ZYN_AES_TARGET void Aes256ExpandDecryptKeyAesNi(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule) {
  __m128i rk[AES256_ROUNDS + 1];
  Expand(key, rk);
  Store(schedule->roundKeys, rk[AES256_ROUNDS]);
  for (int i = 1; i < AES256_ROUNDS; ++i) Store(schedule->roundKeys + 16 * i, _mm_aesimc_si128(rk[AES256_ROUNDS - i]));
  Store(schedule->roundKeys + 16 * AES256_ROUNDS, rk[0]);
}

ZYN_AES_TARGET void Aes256CbcEncryptAesNi(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE],
                                          uint8_t* data, std::size_t blockCount) {
  __m128i rk[AES256_ROUNDS + 1];
  LoadSchedule(schedule, rk);
  __m128i c = Load(chain);
  // Blocks run strictly one after another, because the ciphertext in c feeds the next block.
  for (std::size_t b = 0; b < blockCount; ++b, data += AES_BLOCK_SIZE) {
    // The plaintext and the first round key are combined apart from the chain (the barrier keeps the
    // compiler from reassociating), so that the chained value waits for one XOR only.
    __m128i whitened = _mm_xor_si128(Load(data), rk[0]);
    __asm__("" : "+x"(whitened));
    c = _mm_xor_si128(c, whitened);
#pragma GCC unroll 13
    for (int r = 1; r < AES256_ROUNDS; ++r) c = _mm_aesenc_si128(c, rk[r]);
    c = _mm_aesenclast_si128(c, rk[AES256_ROUNDS]);
    Store(data, c);
  }
  // Leaves the last ciphertext block in chain, so a following call continues the same CBC stream;
  // with no blocks the chain stays as it was.
  Store(chain, c);
}

ZYN_AES_TARGET void Aes256CbcDecryptAesNi(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE],
                                          uint8_t* data, std::size_t blockCount) {
  __m128i rk[AES256_ROUNDS + 1];
  LoadSchedule(decryptSchedule, rk);
  __m128i previous = Load(chain);
  // With 19 blocks, two batches cover 16 and the loop after them handles the other 3 singly.
  std::size_t b = 0;
  // Blocks are independent when decrypting: kLanes at a time keep the AES units busy.
  for (; b + kLanes <= blockCount; b += kLanes, data += kLanes * AES_BLOCK_SIZE) {
    // The ciphertexts are kept because the plaintext overwrites them in data, while lane i still
    // needs ciphertext i - 1.
    __m128i cipher[kLanes];
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
      cipher[i] = Load(data + 16 * i);
      x[i] = _mm_xor_si128(cipher[i], rk[0]);
    }
#pragma GCC unroll 13
    for (int r = 1; r < AES256_ROUNDS; ++r) {
#pragma GCC unroll 8
      for (int i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], rk[r]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) x[i] = _mm_aesdeclast_si128(x[i], rk[AES256_ROUNDS]);
    // Lane 0 is chained to the last ciphertext of the batch before, or to the caller's chain in
    // the first batch.
    Store(data, _mm_xor_si128(x[0], previous));
#pragma GCC unroll 8
    for (int i = 1; i < kLanes; ++i) Store(data + 16 * i, _mm_xor_si128(x[i], cipher[i - 1]));
    previous = cipher[kLanes - 1];
  }
  for (; b < blockCount; ++b, data += AES_BLOCK_SIZE) {
    const __m128i cipher = Load(data);
    __m128i x = _mm_xor_si128(cipher, rk[0]);
#pragma GCC unroll 13
    for (int r = 1; r < AES256_ROUNDS; ++r) x = _mm_aesdec_si128(x, rk[r]);
    x = _mm_aesdeclast_si128(x, rk[AES256_ROUNDS]);
    Store(data, _mm_xor_si128(x, previous));
    previous = cipher;
  }
  Store(chain, previous);
}

#else

// On other processors the same four names forward to the portable code, so callers link unchanged.
// Detect() reports no AES there, so the dispatch in Cbc.cpp does not come this way.
void Aes256ExpandEncryptKeyAesNi(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule) {
  Aes256ExpandEncryptKeyPortable(key, schedule);
}
void Aes256ExpandDecryptKeyAesNi(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule) {
  Aes256ExpandDecryptKeyPortable(key, schedule);
}
void Aes256CbcEncryptAesNi(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                           std::size_t blockCount) {
  Aes256CbcEncryptPortable(schedule, chain, data, blockCount);
}
void Aes256CbcDecryptAesNi(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                           std::size_t blockCount) {
  Aes256CbcDecryptPortable(decryptSchedule, chain, data, blockCount);
}

#endif
