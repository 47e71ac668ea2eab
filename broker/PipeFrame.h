// The frame of the broker's pipe, the same in both directions: a 4-byte little-endian byte count N, then N
// bytes of body.
#pragma once

#include <array>
#include <cstdint>

constexpr uint32_t kFrameLengthBytes = 4;

inline std::array<uint8_t, kFrameLengthBytes> EncodeFrameLength(uint32_t length) {
  return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 24)};
}

inline uint32_t DecodeFrameLength(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
