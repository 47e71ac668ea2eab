// Status codes of the crypto unit: 0 for success, small negative numbers for failures.
#pragma once

#include <cstdint>

inline constexpr int32_t SEC_SUCCESS = 0;
// A required argument of the encryption block update is missing; a generator context without its magic
// was asked for output.
inline constexpr int32_t SEC_ERR_INVALID_INPUT = -1;
// Out of memory (or no system randomness for a fresh IV).
inline constexpr int32_t SEC_ERR_NO_MEMORY = -2;
// Too few bytes held back at the end of a decryption stream to contain a tag.
inline constexpr int32_t SEC_ERR_SHORT_STREAM = -3;
// A required argument is missing; the generator's pool position is out of range.
inline constexpr int32_t SEC_ERR_NULL_ARGUMENT = -4;
// The tag does not match.
inline constexpr int32_t SEC_ERR_TAG_MISMATCH = -6;
// A generator context without its magic was stirred.
inline constexpr int32_t SEC_ERR_BAD_GENERATOR = -7;
