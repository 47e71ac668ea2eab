// AES-256 in CBC mode (SP 800-38A) with PKCS#7 padding (RFC 5652, 6.3).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/crypto/Aes256.h"

// Encrypts the whole blocks of data in place: C = E(P ^ chain), chain = C. Bytes after the last whole
// block are left alone.
void Aes256CbcEncrypt(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                      std::size_t length);
// Decrypts the whole blocks of data in place: P = D(C) ^ chain, chain = C.
void Aes256CbcDecrypt(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE], uint8_t* data,
                      std::size_t length);

// The padded length of a plaintext: always 1 to 16 bytes longer.
inline constexpr std::size_t Aes256CbcPaddedLength(std::size_t length) {
  return (length / AES_BLOCK_SIZE + 1) * AES_BLOCK_SIZE;
}

// Encrypts in[0, length) with padding into out, which receives Aes256CbcPaddedLength(length) bytes.
// in and out may be the same buffer.
std::size_t Aes256CbcEncryptPadded(const Aes256Schedule& schedule, uint8_t chain[AES_BLOCK_SIZE],
                                   const uint8_t* in, std::size_t length, uint8_t* out);

// Decrypts the whole blocks of in (trailing bytes that do not fill a block are ignored) into out and
// returns the length left after removing as many bytes as the last decrypted byte says. A pad length
// larger than the decrypted bytes, or no whole block, leaves 0. The pad bytes are not otherwise examined.
std::size_t Aes256CbcDecryptUnpadded(const Aes256Schedule& decryptSchedule, uint8_t chain[AES_BLOCK_SIZE],
                                     const uint8_t* in, std::size_t length, uint8_t* out);
