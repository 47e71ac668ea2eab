// Bytes written as hexadecimal digits, and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyntest {

// The bytes of `text`, pairs of hexadecimal digits; blanks between them are skipped.
inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

enum class HexCase { kLower, kUpper };

// `bytes` as pairs of hexadecimal digits, one blank between pairs: "08 0a 18".
inline std::string SpacedHex(const std::string& bytes, HexCase letters = HexCase::kLower) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

}  // namespace zyntest
