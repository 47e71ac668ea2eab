// Strings of the platform layer: CStringW (UTF-16, char16_t) and CStringA (bytes), the printf formatter with
// the platform's rules, the code-page conversions and case-insensitive comparison.
#pragma once

#include "platform/base/base.h"

#include <cstdarg>
#include <string>
#include <string_view>

#define CP_ACP 0
#define CP_UTF8 65001
#define CP_1252 1252
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// Converts between a multi-byte code page (CP_UTF8, CP_ACP = Windows-1252) and UTF-16 as the platform does:
// a length of -1 includes the terminating zero; a destination size of 0 measures; invalid input is replaced
// by U+FFFD (or '?' in CP_ACP) unless MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS asks for a failure
// (ERROR_NO_UNICODE_TRANSLATION). Returns the number of units written or needed, 0 on failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

// Length of a zero-terminated wide string.
size_t wcslen16(const WCHAR* s);
// Case-insensitive comparison of wide strings (simple Unicode case folding).
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
// An optional sign and the leading decimal digits; 0 when there are none.
int StrToIntW(const WCHAR* s);
WCHAR CharUpperW16(WCHAR c);
WCHAR CharLowerW16(WCHAR c);

namespace zyn {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The formatter: %s is the string of the format's own width, %hs narrow, %ls/%ws wide, %S the other width;
// %c/%hc/%lc/%C likewise; d i u o x X with flags "-+ #0", width, precision and '*'; length h, hh, l (32-bit,
// as on the platform), ll, I64, I32, I, z; e E f g G a; p; %%. %n is refused (written as nothing).
std::u16string FormatV(const char16_t* format, va_list args);
std::string FormatV(const char* format, va_list args);

// Simple case mapping of one UTF-16 unit (BMP).
char16_t ToUpper(char16_t c);
char16_t ToLower(char16_t c);

}  // namespace zyn

template <typename CharT>
class CStringT {
 public:
  using XCHAR = CharT;
  using PCXSTR = const CharT*;
  using string_type = std::basic_string<CharT>;

  CStringT() = default;
  CStringT(const CharT* s) : m_s(s ? s : EmptyLiteral()) {}  // NOLINT(google-explicit-constructor)
  CStringT(const CharT* s, int length) : m_s(s ? string_type(s, length > 0 ? length : 0) : string_type()) {}
  CStringT(CharT ch, int repeat = 1) : m_s(repeat > 0 ? repeat : 0, ch) {}
  CStringT(string_type s) : m_s(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  CStringT(std::basic_string_view<CharT> s) : m_s(s) {}  // NOLINT(google-explicit-constructor)

  int GetLength() const { return static_cast<int>(m_s.size()); }
  bool IsEmpty() const { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  const CharT* GetString() const { return m_s.c_str(); }
  operator const CharT*() const { return m_s.c_str(); }  // NOLINT(google-explicit-constructor)
  const string_type& str() const { return m_s; }
  std::basic_string_view<CharT> view() const { return m_s; }

  CharT GetAt(int i) const { return m_s.at(static_cast<size_t>(i)); }
  void SetAt(int i, CharT c) { m_s.at(static_cast<size_t>(i)) = c; }

  CStringT& operator=(const CharT* s) {
    m_s = s ? s : EmptyLiteral();
    return *this;
  }
  CStringT& operator+=(const CStringT& o) {
    m_s += o.m_s;
    return *this;
  }
  CStringT& operator+=(const CharT* s) {
    if (s) m_s += s;
    return *this;
  }
  CStringT& operator+=(CharT c) {
    m_s += c;
    return *this;
  }
  void Append(const CharT* s, int n) { m_s.append(s, n > 0 ? n : 0); }
  void AppendChar(CharT c) { m_s += c; }

  friend CStringT operator+(const CStringT& a, const CStringT& b) { return CStringT(a.m_s + b.m_s); }
  friend CStringT operator+(const CStringT& a, const CharT* b) { return CStringT(a.m_s + (b ? b : EmptyLiteral())); }
  friend CStringT operator+(const CharT* a, const CStringT& b) { return CStringT((a ? a : EmptyLiteral()) + b.m_s); }
  friend CStringT operator+(const CStringT& a, CharT b) { return CStringT(a.m_s + b); }
  friend bool operator==(const CStringT& a, const CStringT& b) { return a.m_s == b.m_s; }
  friend bool operator==(const CStringT& a, const CharT* b) { return a.m_s == (b ? b : EmptyLiteral()); }
  friend auto operator<=>(const CStringT& a, const CStringT& b) { return a.m_s <=> b.m_s; }

  int Compare(const CharT* s) const { return m_s.compare(s ? s : EmptyLiteral()); }
  int CompareNoCase(const CharT* s) const;

  int Find(CharT ch, int start = 0) const { return ToIndex(m_s.find(ch, Start(start))); }
  int Find(const CharT* sub, int start = 0) const {
    return ToIndex(m_s.find(sub ? sub : EmptyLiteral(), Start(start)));
  }
  int FindOneOf(const CharT* set) const { return ToIndex(m_s.find_first_of(set ? set : EmptyLiteral())); }
  int ReverseFind(CharT ch) const { return ToIndex(m_s.rfind(ch)); }

  CStringT Left(int n) const { return CStringT(m_s.substr(0, Clamp(n))); }
  CStringT Right(int n) const {
    size_t c = Clamp(n);
    return CStringT(m_s.substr(m_s.size() - c));
  }
  CStringT Mid(int first) const { return CStringT(m_s.substr(Clamp(first))); }
  CStringT Mid(int first, int count) const { return CStringT(m_s.substr(Clamp(first), count > 0 ? count : 0)); }

  CStringT& MakeUpper();
  CStringT& MakeLower();
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  CStringT& TrimLeft();
  CStringT& TrimRight();
  CStringT& TrimLeft(CharT ch);
  CStringT& TrimRight(CharT ch);
  int Replace(CharT from, CharT to);
  int Replace(const CharT* from, const CharT* to);
  int Remove(CharT ch);
  int Delete(int index, int count = 1);
  int Insert(int index, CharT ch);
  int Insert(int index, const CharT* s);
  void Truncate(int length) { m_s.resize(Clamp(length)); }
  CStringT Tokenize(const CharT* tokens, int& start) const;

  // Raw buffer access as ATL gives it: GetBuffer(n) makes room for n characters and a zero;
  // ReleaseBuffer(-1) takes the length up to the first zero.
  CharT* GetBuffer(int minLength);
  CharT* GetBuffer() { return m_s.data(); }
  CharT* GetBufferSetLength(int length) {
    m_s.resize(Clamp(length));
    return m_s.data();
  }
  void ReleaseBuffer(int newLength = -1);

  void Format(const CharT* format, ...);
  void AppendFormat(const CharT* format, ...);
  void FormatV(const CharT* format, va_list args) { m_s = zyn::FormatV(format, args); }

 private:
  static const CharT* EmptyLiteral() {
    static const CharT empty[1] = {0};
    return empty;
  }
  static int ToIndex(size_t pos) { return pos == string_type::npos ? -1 : static_cast<int>(pos); }
  size_t Start(int start) const { return start < 0 ? 0 : static_cast<size_t>(start); }
  size_t Clamp(int n) const {
    if (n < 0) return 0;
    return static_cast<size_t>(n) > m_s.size() ? m_s.size() : static_cast<size_t>(n);
  }

  string_type m_s;
};

using CStringW = CStringT<char16_t>;
using CStringA = CStringT<char>;
using CString = CStringW;

extern template class CStringT<char16_t>;
extern template class CStringT<char>;

template <typename CharT>
void CStringT<CharT>::Format(const CharT* format, ...) {
  va_list args;
  va_start(args, format);
  m_s = zyn::FormatV(format, args);
  va_end(args);
}

template <typename CharT>
void CStringT<CharT>::AppendFormat(const CharT* format, ...) {
  va_list args;
  va_start(args, format);
  m_s += zyn::FormatV(format, args);
  va_end(args);
}

// Plain C-style formatting into a caller's buffer: the result is always terminated; returns the
// number of characters written, or -1 when the text was cut to fit.
int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, ...);
int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, ...);
#define _TRUNCATE ((size_t)-1)
