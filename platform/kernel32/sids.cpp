#include "platform/kernel32/sids.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace zyn::sids {

namespace {

constexpr size_t kHeader = 8;  // revision, count, 6 authority bytes

uint64_t AuthorityOf(const BYTE* sid) {
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | sid[2 + i];
  return authority;
}

DWORD SubAuthority(const BYTE* sid, size_t index) {
  DWORD value;
  std::memcpy(&value, sid + kHeader + index * 4, 4);
  return value;
}

bool ParseNumber(std::u16string_view text, bool allowHex, uint64_t limit, uint64_t& out) {
  if (text.empty()) return false;
  int base = 10;
  if (allowHex && text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  for (char16_t c : text) {
    int digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return false;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > limit) return false;
  }
  out = value;
  return true;
}

}  // namespace

std::vector<BYTE> Make(uint64_t authority, std::initializer_list<DWORD> subAuthorities) {
  std::vector<BYTE> sid(kHeader + subAuthorities.size() * 4);
  sid[0] = 1;
  sid[1] = static_cast<BYTE>(subAuthorities.size());
  for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
  size_t offset = kHeader;
  for (DWORD sub : subAuthorities) {
    std::memcpy(sid.data() + offset, &sub, 4);
    offset += 4;
  }
  return sid;
}

bool IsValid(const BYTE* sid, size_t available) {
  if (sid == nullptr || available < kHeader) return false;
  if (sid[0] != 1 || sid[1] > kMaxSubAuthorities) return false;
  return Length(sid) <= available;
}

size_t Length(const BYTE* sid) { return kHeader + static_cast<size_t>(sid[1]) * 4; }

std::u16string ToString(const BYTE* sid) {
  std::string text = "S-1-";
  uint64_t authority = AuthorityOf(sid);
  if (authority < (uint64_t{1} << 32)) {
    text += std::to_string(authority);
  } else {
    char hex[24];
    std::snprintf(hex, sizeof(hex), "0x%012llX", static_cast<unsigned long long>(authority));
    text += hex;
  }
  for (size_t i = 0; i < sid[1]; ++i) text += "-" + std::to_string(SubAuthority(sid, i));
  return std::u16string(text.begin(), text.end());
}

bool Parse(std::u16string_view text, std::vector<BYTE>& sid) {
  if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text.substr(1, 3) != u"-1-") return false;
  text.remove_prefix(4);
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dash = text.find(u'-', start);
    parts.push_back(text.substr(start, dash == std::u16string_view::npos ? std::u16string_view::npos : dash - start));
    if (dash == std::u16string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() > kMaxSubAuthorities + 1) return false;
  uint64_t authority = 0;
  if (!ParseNumber(parts[0], true, (uint64_t{1} << 48) - 1, authority)) return false;
  std::vector<BYTE> out(kHeader + (parts.size() - 1) * 4);
  out[0] = 1;
  out[1] = static_cast<BYTE>(parts.size() - 1);
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
  for (size_t i = 1; i < parts.size(); ++i) {
    uint64_t sub = 0;
    if (!ParseNumber(parts[i], false, 0xFFFFFFFFu, sub)) return false;
    DWORD value = static_cast<DWORD>(sub);
    std::memcpy(out.data() + kHeader + (i - 1) * 4, &value, 4);
  }
  sid = std::move(out);
  return true;
}

std::vector<BYTE> CurrentUser() { return Make(5, {21, 0, 0, 0, static_cast<DWORD>(::getuid())}); }

std::vector<BYTE> CurrentLogon() {
  pid_t session = ::getsid(0);
  return Make(5, {5, 0, static_cast<DWORD>(session < 0 ? 0 : session)});
}

std::vector<BYTE> Everyone() { return Make(1, {0}); }
std::vector<BYTE> MediumIntegrity() { return Make(16, {8192}); }
std::vector<BYTE> LowIntegrity() { return Make(16, {4096}); }

bool IsCapability(const BYTE* sid) { return AuthorityOf(sid) == 15 && sid[1] >= 1 && SubAuthority(sid, 0) == 3; }

}  // namespace zyn::sids
