/*
 * Encrypts and decrypts buffers with AES-256 in CBC mode, picking AES instructions or portable
 * code anew on each call. The padded functions first place their input in out and then work there
 * in place through the two whole-block functions. The caller's chain block carries the state, so
 * it must hold the IV before the first call and is advanced by each one that processes a block.
 */
#include "reputation/crypto/Cbc.h"

#include <cstring>

#include "reputation/crypto/Aes256Impl.h"
#include "reputation/crypto/CpuFeatures.h"

void Aes256CbcEncrypt(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                      std::size_t length) {
  const std::size_t blocks = length / AES_BLOCK_SIZE;
  if (blocks == 0) return;
  if (CryptoUseAesInstructions()) {
    Aes256CbcEncryptAesNi(schedule, chain, data, blocks);
  } else {
    Aes256CbcEncryptPortable(schedule, chain, data, blocks);
  }
}

void Aes256CbcDecrypt(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                      std::size_t length) {
  const std::size_t blocks = length / AES_BLOCK_SIZE;
  if (blocks == 0) return;
  if (CryptoUseAesInstructions()) {
    Aes256CbcDecryptAesNi(decryptSchedule, chain, data, blocks);
  } else {
    Aes256CbcDecryptPortable(decryptSchedule, chain, data, blocks);
  }
}

std::size_t Aes256CbcEncryptPadded(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE],
                                   const uint8_t* in, std::size_t length, uint8_t* out) {
  const std::size_t whole = length - length % AES_BLOCK_SIZE;
  const std::size_t rest = length - whole;
  if (whole != 0 && out != in) std::memmove(out, in, whole);
  uint8_t last[AES_BLOCK_SIZE];
  if (rest != 0) std::memcpy(last, in + whole, rest);
  // Each pad byte holds the pad length. For length 20, whole is 16 and rest is 4, so twelve bytes
  // of 0x0c follow; for length 32 a full block of sixteen 0x10 is added.
  std::memset(last + rest, static_cast<int>(AES_BLOCK_SIZE - rest), AES_BLOCK_SIZE - rest);
  std::memcpy(out + whole, last, AES_BLOCK_SIZE);
  Aes256CbcEncrypt(schedule, chain, out, whole + AES_BLOCK_SIZE);
  return whole + AES_BLOCK_SIZE;
}

std::size_t Aes256CbcDecryptUnpadded(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE],
                                     const uint8_t* in, std::size_t length, uint8_t* out) {
  const std::size_t whole = length - length % AES_BLOCK_SIZE;
  if (whole == 0) return 0;
  if (out != in) std::memmove(out, in, whole);
  Aes256CbcDecrypt(decryptSchedule, chain, out, whole);
  const std::size_t pad = out[whole - 1];
  // With 32 decrypted bytes and a last byte of 12, 20 bytes remain.
  return pad > whole ? 0 : whole - pad;
}
