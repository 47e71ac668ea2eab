#include "platform/base/strings.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Arguments reach FormatV unchecked, so each must have exactly the type its conversion expects;
// that is why the 64-bit values in the table are cast.
CStringW Fmt(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  CStringW s;
  s.FormatV(format, args);
  va_end(args);
  return s;
}

// Each row pairs a formatted result with the expected text. The value -9007199254740993 is -(2^53
// + 1), which a double cannot hold, so a detour through floating point would change its last
// digit. The %hs row with bytes c3 a9 shows that narrow arguments are decoded as UTF-8 rather than
// widened byte by byte.
TEST(Formatter, PlatformFormatStrings) {
  const char narrow[] = "narrow";
  struct Case {
    CStringW got;
    const char16_t* want;
  } cases[] = {
      {Fmt(u"%s/%s", u"a", u"bc"), u"a/bc"},
      {Fmt(u"[%hs]", narrow), u"[narrow]"},
      {Fmt(u"[%S]", narrow), u"[narrow]"},
      {Fmt(u"[%ls]", u"wide"), u"[wide]"},
      {Fmt(u"%s/%s/%I64d", u"/urlinfo/v3/_MD", u"AB01", static_cast<int64_t>(-9007199254740993LL)),
       u"/urlinfo/v3/_MD/AB01/-9007199254740993"},
      {Fmt(u"%I64u", static_cast<uint64_t>(18446744073709551615ULL)), u"18446744073709551615"},
      {Fmt(u"%04d-%02d-%02d %02d:%02d.%02d", 2026, 1, 2, 3, 4, 5), u"2026-01-02 03:04.05"},
      {Fmt(u"[%04d]", 7), u"[0007]"},
      {Fmt(u"%#x", 0x1200a9u), u"0x1200a9"},
      {Fmt(u"0x%x", 0x80070002u), u"0x80070002"},
      {Fmt(u"%X", 0xabcdu), u"ABCD"},
      {Fmt(u"%08X", 0xabcu), u"00000ABC"},
      {Fmt(u"%d", -2147483647 - 1), u"-2147483648"},
      {Fmt(u"%u", 4294967295u), u"4294967295"},
      {Fmt(u"%ld", static_cast<int32_t>(-5)), u"-5"},
      {Fmt(u"%s.%d", u"zynMqtIEBroker.NotificationEvent", 12), u"zynMqtIEBroker.NotificationEvent.12"},
      {Fmt(u"%-5s|%5s", u"ab", u"cd"), u"ab   |   cd"},
      {Fmt(u"%.2s", u"abcdef"), u"ab"},
      {Fmt(u"%*d", 4, 42), u"  42"},
      {Fmt(u"100%%"), u"100%"},
      {Fmt(u"%c%c", u'x', u'\u00e9'), u"x\u00e9"},
      {Fmt(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {Fmt(u"%.3f", 1.5), u"1.500"},
      {Fmt(u"%hs", "\xc3\xa9t\xc3\xa9"), u"\u00e9t\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Formatter, NarrowFormatAndNIsRefused) {
  CStringA a;
  int n = 7;
  a.Format("%s=%d %ls", "k", 3, u"w\u00e9");
  EXPECT_EQ(a, "k=3 w\xc3\xa9");
  // The %n conversion prints nothing and leaves its target alone: n is still 7, where a standard
  // printf would have stored 1.
  a.Format("x%ny", &n);
  EXPECT_EQ(a, "xy");
  EXPECT_EQ(n, 7);
}

TEST(Formatter, BoundedBufferIsAlwaysTerminated) {
  // Six units hold five characters and the terminator. "abc" fits and returns 3, the length
  // without terminator; "abcdefgh" is cut to "abcde" and returns -1.
  WCHAR buf[6];
  EXPECT_EQ(_snwprintf_s(buf, 6, _TRUNCATE, u"%s", u"abc"), 3);
  EXPECT_EQ(CStringW(buf), u"abc");
  EXPECT_EQ(_snwprintf_s(buf, 6, _TRUNCATE, u"%s", u"abcdefgh"), -1);
  EXPECT_EQ(CStringW(buf), u"abcde");
}

struct Utf8Case {
  const char* utf8;
  std::u16string utf16;
};

TEST(Utf, RoundTrips) {
  const Utf8Case cases[] = {
      {"", u""},
      {"plain ascii", u"plain ascii"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},  // surrogate pair <-> 4 bytes
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zyn::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(zyn::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Utf, InvalidInputIsReplacedOrRefused) {
  const std::u16string lone = {u'a', 0xD800, u'b'};
  // The literal is split because a hex escape takes every hex digit that follows, so "\xbdb" would
  // read the b as part of the escape.
  EXPECT_EQ(zyn::Utf16ToUtf8(lone), "a\xef\xbf\xbd" "b");
  const std::u16string trail = {0xDC00};
  EXPECT_EQ(zyn::Utf16ToUtf8(trail), "\xef\xbf\xbd");
  // In order: a byte UTF-8 never uses, an overlong form of '/', an encoded surrogate, a sequence
  // cut short, and a value above U+10FFFF. Only the presence of U+FFFD is checked, not how many
  // replacements appear.
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8", "\xf5\x80\x80\x80"}) {
    std::u16string w = zyn::Utf8ToUtf16(bad);
    EXPECT_FALSE(w.empty()) << bad;
    EXPECT_NE(w.find(char16_t(0xFFFD)), std::u16string::npos) << bad;
  }
  SetLastError(0);
  WCHAR out[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", -1, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  char narrow[8];
  // With the strict flag, the lone surrogate that Utf16ToUtf8 replaced above makes the whole
  // conversion fail.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.c_str(), -1, narrow, 8, nullptr, nullptr), 0);
}

TEST(Utf, MeasureIncludesTerminatorAndSmallBufferFails) {
  // A length of -1 means the input is terminated, and the terminator is counted: a surrogate pair
  // gives 2 + 1 units, and the two bytes of U+00E9 give 2 + 1.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xf0\x9f\x98\x80", -1, nullptr, 0), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
  WCHAR out[2];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // With an explicit length of 1 no terminator is counted or added. Byte 80 becomes the euro sign,
  // as in code page 1252.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80", 1, out, 2), 1);
  EXPECT_EQ(out[0], u'\u20ac');
}

TEST(CString, EditingAndSearching) {
  CStringW s(u"Hello, World");
  EXPECT_EQ(s.Find(u','), 5);
  EXPECT_EQ(s.Find(u"World"), 7);
  EXPECT_EQ(s.FindOneOf(u":/?&#,"), 5);
  EXPECT_EQ(s.ReverseFind(u'o'), 8);
  EXPECT_EQ(s.Left(5), u"Hello");
  EXPECT_EQ(s.Mid(7), u"World");
  EXPECT_EQ(s.Mid(7, 2), u"Wo");
  EXPECT_EQ(s.Left(-1), u"");
  EXPECT_EQ(s.Mid(99), u"");
  CStringW u = s;
  EXPECT_EQ(u.MakeUpper(), u"HELLO, WORLD");
  EXPECT_EQ(CStringW(u"\u00e9a").MakeUpper(), u"\u00c9A");
  EXPECT_EQ(s.CompareNoCase(u"hello, world"), 0);
  EXPECT_EQ(_wcsicmp(u"InProcServer32", u"INPROCSERVER32"), 0);
  // Letters are compared after case folding; by raw code, 'a' (0x61) would sort after 'B' (0x42).
  EXPECT_LT(_wcsicmp(u"a", u"B"), 0);
  CStringW t(u"  x y  ");
  EXPECT_EQ(t.Trim(), u"x y");
  // Tokenize keeps its place in pos, which must start at 0 and be passed back unchanged. The empty
  // field between the two semicolons is skipped, and pos becomes -1 once no token is left.
  int pos = 0;
  CStringW list(u"a;;b;c");
  EXPECT_EQ(list.Tokenize(u";", pos), u"a");
  EXPECT_EQ(list.Tokenize(u";", pos), u"b");
  EXPECT_EQ(list.Tokenize(u";", pos), u"c");
  EXPECT_EQ(list.Tokenize(u";", pos), u"");
  EXPECT_EQ(pos, -1);
  CStringW b;
  WCHAR* raw = b.GetBuffer(10);
  raw[0] = u'o';
  raw[1] = u'k';
  // The terminator must be in place before ReleaseBuffer, which takes the new length from it, here
  // 2.
  raw[2] = 0;
  b.ReleaseBuffer();
  EXPECT_EQ(b, u"ok");
}

// Parsing stops at the first character that is not a digit, and text without leading digits gives
// 0, the same as a real zero.
TEST(CString, StrToIntW) {
  EXPECT_EQ(StrToIntW(u"8.0.7601"), 8);
  EXPECT_EQ(StrToIntW(u"-12x"), -12);
  EXPECT_EQ(StrToIntW(u"+3"), 3);
  EXPECT_EQ(StrToIntW(u"x1"), 0);
  EXPECT_EQ(StrToIntW(u""), 0);
}

TEST(Errors, FormatMessageHasTextOrFails) {
  WCHAR buf[256];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0, buf, 256, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(CStringW(buf), u"The system cannot find the file specified.\r\n");
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x1234567u, 0, buf, 256, nullptr), 0u);
  EXPECT_NE(GetLastError(), 0u);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer that
  // receives the text, hence the cast. The caller owns that memory and releases it with LocalFree.
  LPWSTR allocated = nullptr;
  n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                     static_cast<DWORD>(E_INVALIDARG), 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(CStringW(allocated), u"The parameter is incorrect.\r\n");
  LocalFree(allocated);
}

TEST(Errors, HresultFromWin32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  // A last error of 0 still yields E_FAIL, so a failure path that finds no error code cannot
  // report success.
  SetLastError(0);
  EXPECT_EQ(zyn::HResultFromLastError(), E_FAIL);
}

}  // namespace
