// UTF-8, Windows-1252 and UTF-16 conversions with the platform's measuring and replacement rules.
#include "platform/base/strings.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i..n); returns the code point or -1 for an invalid maximal subpart,
// advancing i past what was consumed.
int32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i) {
  unsigned char c = s[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int need;
  int32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return -1;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= n) return -1;
    unsigned char d = s[i];
    if (d < lo || d > hi) return -1;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (d & 0x3F);
    ++i;
  }
  return cp;
}

constexpr char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

bool IsAnsi(UINT cp) { return cp == CP_ACP || cp == CP_1252; }

// Converts into `out` (appending); false when strict and the input is invalid.
bool ToWide(UINT cp, bool strict, const unsigned char* s, size_t n, std::u16string& out) {
  if (IsAnsi(cp)) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = s[i];
      out += (c >= 0x80 && c < 0xA0) ? k1252High[c - 0x80] : static_cast<char16_t>(c);
    }
    return true;
  }
  for (size_t i = 0; i < n;) {
    int32_t cp32 = DecodeUtf8(s, n, i);
    if (cp32 < 0) {
      if (strict) return false;
      out += kReplacement;
    } else if (cp32 >= 0x10000) {
      cp32 -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp32 >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp32 & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp32);
    }
  }
  return true;
}

bool ToMulti(UINT cp, bool strict, const char16_t* s, size_t n, const char* defChar, bool& usedDefault,
             std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    bool valid = true;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        valid = false;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      valid = false;
    }
    if (IsAnsi(cp)) {
      if (valid && (c < 0x80 || (c >= 0xA0 && c < 0x100))) {
        out += static_cast<char>(c);
        continue;
      }
      bool found = false;
      for (int k = 0; valid && k < 32; ++k) {
        if (k1252High[k] == c) {
          out += static_cast<char>(0x80 + k);
          found = true;
          break;
        }
      }
      if (!found) {
        if (strict) return false;
        usedDefault = true;
        out += defChar ? defChar : "?";
      }
      continue;
    }
    if (!valid) {
      if (strict) return false;
      c = kReplacement;
    }
    char buf[4];
    out.append(buf, EncodeUtf8(c, buf));
  }
  return true;
}

locale_t CaseLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
  if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dst == nullptr && dstLen != 0) ||
      (!IsAnsi(codePage) && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  std::u16string out;
  if (!ToWide(codePage, (flags & MB_ERR_INVALID_CHARS) != 0, reinterpret_cast<const unsigned char*>(src), n, out)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dst == nullptr && dstLen != 0) ||
      (!IsAnsi(codePage) && codePage != CP_UTF8) ||
      (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = srcLen == -1 ? wcslen16(src) + 1 : static_cast<size_t>(srcLen);
  std::string out;
  bool usedDefault = false;
  if (!ToMulti(codePage, (flags & WC_ERR_INVALID_CHARS) != 0, src, n, defaultChar, usedDefault, out)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

size_t wcslen16(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char16_t x = zyn::ToLower(a[i]), y = zyn::ToLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, static_cast<size_t>(-1)); }

int StrToIntW(const WCHAR* s) {
  if (s == nullptr) return 0;
  bool negative = false;
  if (*s == u'-' || *s == u'+') negative = *s++ == u'-';
  uint32_t value = 0;
  while (*s >= u'0' && *s <= u'9') value = value * 10u + static_cast<uint32_t>(*s++ - u'0');
  return static_cast<int>(negative ? 0u - value : value);
}

WCHAR CharUpperW16(WCHAR c) { return zyn::ToUpper(c); }
WCHAR CharLowerW16(WCHAR c) { return zyn::ToLower(c); }

namespace zyn {

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  ToWide(CP_UTF8, false, reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  bool unused = false;
  ToMulti(CP_UTF8, false, utf16.data(), utf16.size(), nullptr, unused, out);
  return out;
}

char16_t ToUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t loc = CaseLocale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  wint_t u = towupper_l(static_cast<wint_t>(c), loc);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t ToLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t loc = CaseLocale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  wint_t l = towlower_l(static_cast<wint_t>(c), loc);
  return l <= 0xFFFF ? static_cast<char16_t>(l) : c;
}

}  // namespace zyn
