// Table-driven AES-256 for processors without AES instructions.
#include <cstring>

#include "reputation/crypto/AesTables.h"
#include "reputation/crypto/Aes256Impl.h"
#include "reputation/crypto/SecureZero.h"

using aes_tables::kInvSbox;
using aes_tables::kSbox;
using aes_tables::kTd;
using aes_tables::kTe;

namespace {

// Four words for each of the 15 round keys, 60 in all.
constexpr int kScheduleWords = 4 * (AES256_ROUNDS + 1);

// Puts byte 0 of a column in the top bits, the layout that aes_tables::Word and the round tables
// use. Widening before the shift keeps a high byte out of the sign bit of an int.
inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t SubWord(uint32_t w) {
  return aes_tables::Word(kSbox[w >> 24], kSbox[(w >> 16) & 0xff], kSbox[(w >> 8) & 0xff], kSbox[w & 0xff]);
}

// Moves the first byte to the end: 0x01020304 becomes 0x02030401.
inline uint32_t RotWord(uint32_t w) { return (w << 8) | (w >> 24); }

// Fills the schedule from eight key words. A later word is the word eight places back XOR its
// predecessor, and the predecessor is first transformed at two places in each group of eight.
void ExpandWords(const uint8_t key[AES256_KEY_SIZE], uint32_t w[kScheduleWords]) {
  for (int i = 0; i < 8; ++i) w[i] = LoadBe32(key + 4 * i);
  uint8_t rcon = 0x01;
  for (int i = 8; i < kScheduleWords; ++i) {
    uint32_t temp = w[i - 1];
    // Reached at i = 8, 16, ..., 56, seven times, so rcon is used with the values 0x01 to 0x40. It
    // goes into the top byte, which is the word's first byte.
    if (i % 8 == 0) {
      temp = SubWord(RotWord(temp)) ^ (uint32_t{rcon} << 24);
      rcon = aes_tables::XTime(rcon);
    } else if (i % 8 == 4) {
      // The additional substitution in the middle of a group (i = 12, 20, ...) belongs to the
      // 256-bit schedule; without it the round keys from rk 3 on would differ from the standard.
      temp = SubWord(temp);
    }
    w[i] = w[i - 8] ^ temp;
  }
}

// kTd undoes the S-box before it mixes, so passing the byte through kSbox first cancels that part
// and leaves InvMixColumns alone. Byte 0x00, for example, becomes 0x63 and is turned back to 0x00
// inside the table.
inline uint32_t InvMixColumn(uint32_t w) {
  return kTd[0][kSbox[w >> 24]] ^ kTd[1][kSbox[(w >> 16) & 0xff]] ^ kTd[2][kSbox[(w >> 8) & 0xff]] ^
         kTd[3][kSbox[w & 0xff]];
}

// Holds the state as four big-endian columns. The whole input is read before the first byte of out
// is written, which is what lets both be the same block. rk must point to a full encryption
// schedule, through which it advances 16 bytes a round.
void EncryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = LoadBe32(in) ^ LoadBe32(rk);
  uint32_t s1 = LoadBe32(in + 4) ^ LoadBe32(rk + 4);
  uint32_t s2 = LoadBe32(in + 8) ^ LoadBe32(rk + 8);
  uint32_t s3 = LoadBe32(in + 12) ^ LoadBe32(rk + 12);
  for (int round = 1; round < AES256_ROUNDS; ++round) {
    rk += 16;
    // One lookup per row does SubBytes, ShiftRows and MixColumns together. ShiftRows shows in the
    // choice of columns: row r of new column c comes from old column (c + r) mod 4, so t1 reads
    // s1, s2, s3, s0.
    const uint32_t t0 = kTe[0][s0 >> 24] ^ kTe[1][(s1 >> 16) & 0xff] ^ kTe[2][(s2 >> 8) & 0xff] ^
                        kTe[3][s3 & 0xff] ^ LoadBe32(rk);
    const uint32_t t1 = kTe[0][s1 >> 24] ^ kTe[1][(s2 >> 16) & 0xff] ^ kTe[2][(s3 >> 8) & 0xff] ^
                        kTe[3][s0 & 0xff] ^ LoadBe32(rk + 4);
    const uint32_t t2 = kTe[0][s2 >> 24] ^ kTe[1][(s3 >> 16) & 0xff] ^ kTe[2][(s0 >> 8) & 0xff] ^
                        kTe[3][s1 & 0xff] ^ LoadBe32(rk + 8);
    const uint32_t t3 = kTe[0][s3 >> 24] ^ kTe[1][(s0 >> 16) & 0xff] ^ kTe[2][(s1 >> 8) & 0xff] ^
                        kTe[3][s2 & 0xff] ^ LoadBe32(rk + 12);
    // The state is replaced after all four new columns exist, since each of them reads all four
    // old ones.
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  using aes_tables::Word;
  // The last round has no MixColumns, so it uses the plain S-box instead of kTe, with the same
  // column pattern.
  StoreBe32(out, Word(kSbox[s0 >> 24], kSbox[(s1 >> 16) & 0xff], kSbox[(s2 >> 8) & 0xff], kSbox[s3 & 0xff]) ^
                     LoadBe32(rk));
  StoreBe32(out + 4, Word(kSbox[s1 >> 24], kSbox[(s2 >> 16) & 0xff], kSbox[(s3 >> 8) & 0xff], kSbox[s0 & 0xff]) ^
                         LoadBe32(rk + 4));
  StoreBe32(out + 8, Word(kSbox[s2 >> 24], kSbox[(s3 >> 16) & 0xff], kSbox[(s0 >> 8) & 0xff], kSbox[s1 & 0xff]) ^
                         LoadBe32(rk + 8));
  StoreBe32(out + 12, Word(kSbox[s3 >> 24], kSbox[(s0 >> 16) & 0xff], kSbox[(s1 >> 8) & 0xff], kSbox[s2 & 0xff]) ^
                          LoadBe32(rk + 12));
}

// Mirrors EncryptBlock but needs a decryption schedule: kTd mixes the state before the round key
// is added, so the inner round keys must already have been mixed.
void DecryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = LoadBe32(in) ^ LoadBe32(rk);
  uint32_t s1 = LoadBe32(in + 4) ^ LoadBe32(rk + 4);
  uint32_t s2 = LoadBe32(in + 8) ^ LoadBe32(rk + 8);
  uint32_t s3 = LoadBe32(in + 12) ^ LoadBe32(rk + 12);
  for (int round = 1; round < AES256_ROUNDS; ++round) {
    rk += 16;
    // InvShiftRows moves the rows the other way: row r of new column c comes from old column (c -
    // r) mod 4, so t0 reads s0, s3, s2, s1.
    const uint32_t t0 = kTd[0][s0 >> 24] ^ kTd[1][(s3 >> 16) & 0xff] ^ kTd[2][(s2 >> 8) & 0xff] ^
                        kTd[3][s1 & 0xff] ^ LoadBe32(rk);
    const uint32_t t1 = kTd[0][s1 >> 24] ^ kTd[1][(s0 >> 16) & 0xff] ^ kTd[2][(s3 >> 8) & 0xff] ^
                        kTd[3][s2 & 0xff] ^ LoadBe32(rk + 4);
    const uint32_t t2 = kTd[0][s2 >> 24] ^ kTd[1][(s1 >> 16) & 0xff] ^ kTd[2][(s0 >> 8) & 0xff] ^
                        kTd[3][s3 & 0xff] ^ LoadBe32(rk + 8);
    const uint32_t t3 = kTd[0][s3 >> 24] ^ kTd[1][(s2 >> 16) & 0xff] ^ kTd[2][(s1 >> 8) & 0xff] ^
                        kTd[3][s0 & 0xff] ^ LoadBe32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  using aes_tables::Word;
  // The last round omits InvMixColumns, which is why its round key is stored untransformed.
  StoreBe32(out, Word(kInvSbox[s0 >> 24], kInvSbox[(s3 >> 16) & 0xff], kInvSbox[(s2 >> 8) & 0xff],
                      kInvSbox[s1 & 0xff]) ^
                     LoadBe32(rk));
  StoreBe32(out + 4, Word(kInvSbox[s1 >> 24], kInvSbox[(s0 >> 16) & 0xff], kInvSbox[(s3 >> 8) & 0xff],
                          kInvSbox[s2 & 0xff]) ^
                         LoadBe32(rk + 4));
  StoreBe32(out + 8, Word(kInvSbox[s2 >> 24], kInvSbox[(s1 >> 16) & 0xff], kInvSbox[(s0 >> 8) & 0xff],
                          kInvSbox[s3 & 0xff]) ^
                         LoadBe32(rk + 8));
  StoreBe32(out + 12, Word(kInvSbox[s3 >> 24], kInvSbox[(s2 >> 16) & 0xff], kInvSbox[(s1 >> 8) & 0xff],
                           kInvSbox[s0 & 0xff]) ^
                          LoadBe32(rk + 12));
}

}  // namespace

void Aes256ExpandEncryptKeyPortable(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule) {
  uint32_t w[kScheduleWords];
  ExpandWords(key, w);
  // Big-endian storage gives the byte order that the AES-NI code loads directly, so either
  // implementation can use this schedule.
  for (int i = 0; i < kScheduleWords; ++i) StoreBe32(schedule->roundKeys + 4 * i, w[i]);
  // The first eight words are the key itself, so the working copy is wiped before returning.
  SecureZero(w, sizeof(w));
}

void Aes256ExpandDecryptKeyPortable(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule) {
  uint32_t w[kScheduleWords];
  ExpandWords(key, w);
  for (int round = 0; round <= AES256_ROUNDS; ++round) {
    // Takes the round keys from the back: round 0 gets words 56 to 59, round 1 gets 52 to 55 and
    // round 14 gets 0 to 3.
    const uint32_t* from = w + 4 * (AES256_ROUNDS - round);
    for (int c = 0; c < 4; ++c) {
      const bool inner = round != 0 && round != AES256_ROUNDS;
      StoreBe32(schedule->roundKeys + 16 * round + 4 * c, inner ? InvMixColumn(from[c]) : from[c]);
    }
  }
  SecureZero(w, sizeof(w));
}

void Aes256CbcEncryptPortable(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                              std::size_t blockCount) {
  for (std::size_t b = 0; b < blockCount; ++b, data += AES_BLOCK_SIZE) {
    for (std::size_t i = 0; i < AES_BLOCK_SIZE; ++i) data[i] ^= chain[i];
    EncryptBlock(schedule.roundKeys, data, data);
    // The fresh ciphertext becomes the chain for the next block, and after the last block for the
    // next call.
    std::memcpy(chain, data, AES_BLOCK_SIZE);
  }
}

void Aes256CbcDecryptPortable(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE],
                              uint8_t* data, std::size_t blockCount) {
  for (std::size_t b = 0; b < blockCount; ++b, data += AES_BLOCK_SIZE) {
    // Decryption overwrites the ciphertext in place, so a copy is saved to become the next chain
    // value.
    uint8_t cipher[AES_BLOCK_SIZE];
    std::memcpy(cipher, data, AES_BLOCK_SIZE);
    DecryptBlock(decryptSchedule.roundKeys, data, data);
    for (std::size_t i = 0; i < AES_BLOCK_SIZE; ++i) data[i] ^= chain[i];
    std::memcpy(chain, cipher, AES_BLOCK_SIZE);
  }
}
