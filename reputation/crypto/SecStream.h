// Streaming authenticated encryption and decryption. A stream is a 16-byte IV, the plaintext under
// AES-256-CBC with PKCS#7 padding, then HMAC-SHA1 of the plaintext (20 bytes), all under one 32-byte key.
//
// Calling order: Init once, then the block update one or more times, then Final once. Final releases the
// context on every path, so a caller that gives up after a failed update still calls Final. Output buffers
// must not overlap the input. Their sizes:
//   encryption update: 16 (the IV, first call only) + held-back count + input length, rounded down to 16;
//     at most 32 + input length will always do;
//   encryption final: 52 bytes;
//   decryption update: input length + 16 (a short update may release a block held back earlier);
//   decryption final: 32 bytes.
// Each block update that has a context prints "SecEecryptBlockUpdate %d \n" or "SecDecryptBlockUpdate %d \n"
// on stdout with the held-back count after the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/crypto/Hmac.h"

inline constexpr std::size_t SEC_KEY_SIZE = 32;
inline constexpr std::size_t SEC_IV_SIZE = 16;
inline constexpr std::size_t SEC_TAG_SIZE = 20;
inline constexpr std::size_t SEC_HELD_BACK_SIZE = 160;
inline constexpr std::size_t SEC_ENCRYPT_FINAL_MAX = 2 * 16 + SEC_TAG_SIZE;

struct SecStreamContext {
  uint8_t chain[16];        // the IV, then the last ciphertext block
  uint8_t key[SEC_KEY_SIZE];  // raw AES-256 key; the schedule is expanded afresh by each call
  HmacSha1Context mac;      // keyed with the same 32 bytes
  uint32_t started;         // 1 once the IV was written (encryption) or completely taken (decryption)
  uint8_t heldBack[SEC_HELD_BACK_SIZE];
  int32_t heldBackCount;
};

// Null when the key or IV is missing or memory runs out.
SecStreamContext* SecEncryptInit(const uint8_t key[SEC_KEY_SIZE], const uint8_t iv[SEC_IV_SIZE]);
// 0; -1 for a missing argument or an output length that cannot be represented in 32 bits.
int32_t SecEncryptBlockUpdate(SecStreamContext* ctx, const uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t* outLength);
// Writes the padded last blocks and the tag. 0; -4 for a missing argument. Releases the context.
int32_t SecEncryptFinal(SecStreamContext* ctx, uint8_t* out, uint32_t* outLength);

// Null when the key is missing or memory runs out.
SecStreamContext* SecDecryptInit(const uint8_t key[SEC_KEY_SIZE]);
// 0; -4 for a missing argument or an output length that cannot be represented in 32 bits.
int32_t SecDecryptBlockUpdate(SecStreamContext* ctx, const uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t* outLength);
// Writes the rest of the plaintext and checks the tag: 0; -3 when fewer than 20 bytes followed the IV;
// -4 for a missing argument; -6 when the tag does not match. Releases the context.
int32_t SecDecryptFinal(SecStreamContext* ctx, uint8_t* out, uint32_t* outLength);

// Zeroes and frees a stream context: the release step of both Final functions.
void SecReleaseStreamContext(SecStreamContext* ctx);
