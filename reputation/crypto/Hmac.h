// HMAC-SHA1 (RFC 2104).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/crypto/Sha1.h"

// The state of one HMAC-SHA1 computation.
struct HmacSha1Context {
  uint8_t outerKey[SHA1_BLOCK_SIZE];  // the zero-padded key XOR 0x5c
  Sha1Context inner;                  // started over the zero-padded key XOR 0x36
};

// Each returns 0, or -4 when a pointer is missing.
int32_t HmacSha1Init(HmacSha1Context* ctx, const uint8_t* key, std::size_t keyLength);
int32_t HmacSha1Update(HmacSha1Context* ctx, const uint8_t* data, std::size_t length);
// Writes the 20-byte tag and wipes the context.
int32_t HmacSha1Final(HmacSha1Context* ctx, uint8_t tag[SHA1_DIGEST_SIZE]);

// One-shot tag of one message.
int32_t HmacSha1(const uint8_t* key, std::size_t keyLength, const uint8_t* data, std::size_t length,
                 uint8_t tag[SHA1_DIGEST_SIZE]);
