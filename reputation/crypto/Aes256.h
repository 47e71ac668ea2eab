// AES-256 (FIPS 197: Nk 8, 14 rounds): key schedule and single blocks.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t AES_BLOCK_SIZE = 16;
inline constexpr std::size_t AES256_KEY_SIZE = 32;
inline constexpr int AES256_ROUNDS = 14;

// Expanded round keys, each 16 bytes in the standard's byte order. A decryption schedule holds the round
// keys of the equivalent inverse cipher (reversed, InvMixColumns applied to rounds 1 to 13).
struct Aes256Schedule {
  alignas(16) uint8_t roundKeys[(AES256_ROUNDS + 1) * AES_BLOCK_SIZE];
};

void Aes256ExpandEncryptKey(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule);
void Aes256ExpandDecryptKey(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule);

// in and out may be the same block.
void Aes256EncryptBlock(const Aes256Schedule& schedule, const uint8_t in[AES_BLOCK_SIZE],
                        uint8_t out[AES_BLOCK_SIZE]);
void Aes256DecryptBlock(const Aes256Schedule& decryptSchedule, const uint8_t in[AES_BLOCK_SIZE],
                        uint8_t out[AES_BLOCK_SIZE]);
