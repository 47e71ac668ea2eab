// The two implementations of AES-256 and its CBC loops: portable tables and AES-NI.
// The schedules of both have the same layout and are interchangeable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/crypto/Aes256.h"

void Aes256ExpandEncryptKeyPortable(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule);
void Aes256ExpandDecryptKeyPortable(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule);
void Aes256CbcEncryptPortable(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                              std::size_t blockCount);
void Aes256CbcDecryptPortable(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE],
                              uint8_t* data, std::size_t blockCount);

// Only to be called when CryptoCpuHasAes().
void Aes256ExpandEncryptKeyAesNi(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule);
void Aes256ExpandDecryptKeyAesNi(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule);
void Aes256CbcEncryptAesNi(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                           std::size_t blockCount);
void Aes256CbcDecryptAesNi(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                           std::size_t blockCount);
