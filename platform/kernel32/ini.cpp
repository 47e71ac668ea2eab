#include "platform/kernel32/ini.h"

#include "platform/base/strings.h"
#include "platform/kernel32/files.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxIniBytes = 16u << 20;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (zyn::ToLower(a[i]) != zyn::ToLower(b[i])) return false;
  }
  return true;
}

std::u16string DecodeIniText(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return text;
  }
  std::string_view utf8(bytes);
  if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  return zyn::Utf8ToUtf16(utf8);
}

// Finds the value of `key` in `section`; false with ERROR_FILE_NOT_FOUND (or the read's error) when absent.
bool LookupValue(const WCHAR* section, const WCHAR* key, const WCHAR* fileName, std::u16string& value) {
  std::string bytes;
  if (fileName == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (!zyn::ReadWholeFile(fileName, bytes, kMaxIniBytes)) {
    if (GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const std::u16string text = DecodeIniText(bytes);
  const std::u16string_view wantSection = Trim(section);
  const std::u16string_view wantKey = Trim(key);
  std::u16string_view rest(text);
  bool inSection = false;
  while (!rest.empty()) {
    size_t end = rest.find_first_of(u"\r\n");
    std::u16string_view line = rest.substr(0, end);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    line = Trim(line);
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      size_t close = line.find(u']');
      std::u16string_view name = line.substr(1, close == std::u16string_view::npos ? line.size() - 1 : close - 1);
      inSection = EqualsNoCase(Trim(name), wantSection);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    if (!EqualsNoCase(Trim(line.substr(0, eq)), wantKey)) continue;
    std::u16string_view v = Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    value.assign(v);
    return true;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

}  // namespace

UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName) {
  if (appName == nullptr || keyName == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<UINT>(defaultValue);
  }
  std::u16string value;
  if (!LookupValue(appName, keyName, fileName, value)) return static_cast<UINT>(defaultValue);
  const char16_t* p = value.c_str();
  // What is left after the zero of an embedded U+0000 does not count.
  if (*p == 0) return static_cast<UINT>(defaultValue);
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') {
    negative = *p == u'-';
    ++p;
  }
  uint32_t number = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) number = number * 10u + static_cast<uint32_t>(*p - u'0');
  return negative ? 0u - number : number;
}

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returnedString,
                               DWORD size, LPCWSTR fileName) {
  if (returnedString == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string value;
  bool found = false;
  if (appName == nullptr || keyName == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
  } else {
    found = LookupValue(appName, keyName, fileName, value);
  }
  if (!found) {
    std::u16string_view fallback = defaultValue ? std::u16string_view(defaultValue) : std::u16string_view();
    while (!fallback.empty() && IsBlank(fallback.back())) fallback.remove_suffix(1);
    value.assign(fallback);
  }
  const size_t zero = value.find(u'\0');
  if (zero != std::u16string::npos) value.resize(zero);
  const size_t copied = value.size() < size ? value.size() : size - 1;
  if (copied < value.size()) SetLastError(ERROR_MORE_DATA);
  value.copy(returnedString, copied);
  returnedString[copied] = 0;
  return static_cast<DWORD>(copied);
}
