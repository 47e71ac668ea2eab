/*
 * Expands AES-256 keys with either the AES-instruction or the portable code, as the processor
 * check decides, and handles single blocks through the CBC routines. A caller first expands the
 * key for the direction it needs, then passes that schedule to the matching block function.
 */
#include "reputation/crypto/Aes256.h"

#include <cstring>

#include "reputation/crypto/Aes256Impl.h"
#include "reputation/crypto/Cbc.h"
#include "reputation/crypto/CpuFeatures.h"

void Aes256ExpandEncryptKey(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule) {
  if (CryptoUseAesInstructions()) {
    Aes256ExpandEncryptKeyAesNi(key, schedule);
  } else {
    Aes256ExpandEncryptKeyPortable(key, schedule);
  }
}

void Aes256ExpandDecryptKey(const uint8_t key[AES256_KEY_SIZE], Aes256Schedule* schedule) {
  if (CryptoUseAesInstructions()) {
    Aes256ExpandDecryptKeyAesNi(key, schedule);
  } else {
    Aes256ExpandDecryptKeyPortable(key, schedule);
  }
}

// A single block is CBC with a zero chaining block.
void Aes256EncryptBlock(const Aes256Schedule& schedule, const uint8_t in[AES_BLOCK_SIZE],
                        uint8_t out[AES_BLOCK_SIZE]) {
  uint8_t chain[AES_BLOCK_SIZE] = {};
  // The CBC routine works in place on `out`; memmove allows `in` and `out` to overlap.
  std::memmove(out, in, AES_BLOCK_SIZE);
  Aes256CbcEncrypt(schedule, chain, out, AES_BLOCK_SIZE);
}

// Needs a schedule from Aes256ExpandDecryptKey. CBC XORs the deciphered block with the chaining
// block, and zeros leave it unchanged.
void Aes256DecryptBlock(const Aes256Schedule& decryptSchedule, const uint8_t in[AES_BLOCK_SIZE],
                        uint8_t out[AES_BLOCK_SIZE]) {
  uint8_t chain[AES_BLOCK_SIZE] = {};
  std::memmove(out, in, AES_BLOCK_SIZE);
  Aes256CbcDecrypt(decryptSchedule, chain, out, AES_BLOCK_SIZE);
}
