// Wiping of secrets that the compiler may not optimise away.
#pragma once

#include <cstddef>
#include <cstring>

inline void SecureZero(void* data, std::size_t length) {
  if (data == nullptr || length == 0) return;
  std::memset(data, 0, length);
  // The barrier tells the compiler that the zeroed memory is read afterwards.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// Compares two buffers in time that depends only on the length.
inline bool ConstantTimeEqual(const void* a, const void* b, std::size_t length) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < length; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}
