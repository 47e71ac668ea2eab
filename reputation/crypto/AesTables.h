// The AES (FIPS 197) S-box, inverse S-box and the forward and inverse round tables, built at compile time
// from the field arithmetic of the standard.
#pragma once

#include <array>
#include <cstdint>

namespace aes_tables {

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00)); }

constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = XTime(a);
    b = static_cast<uint8_t>(b >> 1);
  }
  return product;
}

constexpr uint8_t Inverse(uint8_t x) {
  // x^254 is the multiplicative inverse in GF(2^8); 0 maps to 0.
  uint8_t result = 1;
  uint8_t power = x;
  for (int e = 254; e != 0; e >>= 1) {
    if (e & 1) result = Multiply(result, power);
    power = Multiply(power, power);
  }
  return x == 0 ? 0 : result;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) {
    const uint8_t b = Inverse(static_cast<uint8_t>(i));
    s[i] = static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
  }
  return s;
}

inline constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInvSbox() {
  std::array<uint8_t, 256> inv{};
  for (int i = 0; i < 256; ++i) inv[kSbox[i]] = static_cast<uint8_t>(i);
  return inv;
}

inline constexpr std::array<uint8_t, 256> kInvSbox = MakeInvSbox();

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | uint32_t{b3};
}

constexpr uint32_t Rotr32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

// Te[r][x]: SubBytes and MixColumns of byte x in row position r.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTe() {
  std::array<std::array<uint32_t, 256>, 4> te{};
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = kSbox[i];
    const uint32_t w = Word(Multiply(s, 2), s, s, Multiply(s, 3));
    for (int r = 0; r < 4; ++r) te[r][i] = Rotr32(w, 8 * r);
  }
  return te;
}

// Td[r][x]: InvSubBytes and InvMixColumns of byte x in row position r.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTd() {
  std::array<std::array<uint32_t, 256>, 4> td{};
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = kInvSbox[i];
    const uint32_t w = Word(Multiply(s, 0x0e), Multiply(s, 0x09), Multiply(s, 0x0d), Multiply(s, 0x0b));
    for (int r = 0; r < 4; ++r) td[r][i] = Rotr32(w, 8 * r);
  }
  return td;
}

inline constexpr std::array<std::array<uint32_t, 256>, 4> kTe = MakeTe();
inline constexpr std::array<std::array<uint32_t, 256>, 4> kTd = MakeTd();

}  // namespace aes_tables
