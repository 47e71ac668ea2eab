// The printf formatter with the platform's rules (see strings.h).
#include "platform/base/strings.h"

#include <cstdio>
#include <cstring>

namespace {

// Copies unit by unit without decoding, so it is right only for ASCII such as numbers; text
// arguments are converted in AppendString.
template <typename CharT>
std::basic_string<CharT> Widen(const std::string& s) {
  if constexpr (sizeof(CharT) == 1) {
    return s;
  } else {
    return std::u16string(s.begin(), s.end());  // ASCII output of snprintf
  }
}

// Converts one text argument to the encoding of `out` and pads it. Precision counts units of the
// argument before conversion, width counts units of the converted text: width 5 and precision 2
// turn "abc" into three spaces and "ab".
template <typename CharT>
void AppendString(std::basic_string<CharT>& out, const void* arg, bool wideArg, bool leftAlign, int width,
                  int precision) {
  std::basic_string<CharT> text;
  // A null pointer prints a marker, which is padded like other text but not shortened by the
  // precision.
  if (arg == nullptr) {
    text = Widen<CharT>("(null)");
  } else if (wideArg) {
    const char16_t* w = static_cast<const char16_t*>(arg);
    size_t n = 0;
    while (w[n] && (precision < 0 || n < static_cast<size_t>(precision))) ++n;
    if constexpr (sizeof(CharT) == 1) {
      text = zyn::Utf16ToUtf8(std::u16string_view(w, n));
    } else {
      text.assign(w, n);
    }
  } else {
    const char* a = static_cast<const char*>(arg);
    size_t n = 0;
    while (a[n] && (precision < 0 || n < static_cast<size_t>(precision))) ++n;
    if constexpr (sizeof(CharT) == 1) {
      text.assign(a, n);
    } else {
      text = zyn::Utf8ToUtf16(std::string_view(a, n));
    }
  }
  // Width only adds spaces and never cuts; -1 stands for no width.
  size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? static_cast<size_t>(width) - text.size() : 0;
  if (!leftAlign) out.append(pad, CharT(' '));
  out += text;
  if (leftAlign) out.append(pad, CharT(' '));
}

// How wide an integer argument is. Long32 exists because `l` means 32 bits on Windows, whatever
// size long has on the machine that runs this.
enum class Length { Default, Char, Short, Long32, Int64, Size };

// Copies plain text and handles one directive per round. Flags, width and precision are rebuilt in
// the narrow `spec` for snprintf, while the length modifier is kept apart and decides how the
// argument is read. Arguments are taken in the order star width, star precision, value; taking one
// too many or too few would shift those that follow.
template <typename CharT>
std::basic_string<CharT> FormatImpl(const CharT* fmt, va_list args) {
  std::basic_string<CharT> out;
  if (fmt == nullptr) return out;
  constexpr bool kWideFormat = sizeof(CharT) == 2;
  for (const CharT* p = fmt; *p;) {
    if (*p != CharT('%')) {
      out += *p++;
      continue;
    }
    // Remembers the percent sign, so that an unfinished or unknown directive can be copied out as
    // written.
    const CharT* start = p++;
    if (*p == CharT('%')) {
      out += CharT('%');
      ++p;
      continue;
    }
    std::string spec = "%";
    bool leftAlign = false;
    while (*p == CharT('-') || *p == CharT('+') || *p == CharT(' ') || *p == CharT('#') || *p == CharT('0')) {
      if (*p == CharT('-')) leftAlign = true;
      spec += static_cast<char>(*p++);
    }
    int width = -1;
    if (*p == CharT('*')) {
      width = va_arg(args, int);
      // A negative star width asks for left alignment: -8 becomes the flag '-' and width 8.
      if (width < 0) {
        leftAlign = true;
        spec += '-';
        width = -width;
      }
      ++p;
    } else if (*p >= CharT('0') && *p <= CharT('9')) {
      width = 0;
      while (*p >= CharT('0') && *p <= CharT('9')) width = width * 10 + (*p++ - CharT('0'));
    }
    if (width >= 0) spec += std::to_string(width);
    int precision = -1;
    if (*p == CharT('.')) {
      ++p;
      // A lone "." means precision 0. A negative star precision counts as none: it stays out of
      // `spec`, and AppendString then sets no limit.
      precision = 0;
      if (*p == CharT('*')) {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= CharT('0') && *p <= CharT('9')) precision = precision * 10 + (*p++ - CharT('0'));
      }
      if (precision >= 0) spec += "." + std::to_string(precision);
    }
    Length length = Length::Default;
    int stringWidth = 0;  // -1 narrow, +1 wide, 0 the format's own
    // `h` and `l` have two meanings: the size for an integer conversion and narrow or wide for a
    // text conversion. Both are noted, and the conversion letter picks one.
    if (*p == CharT('h')) {
      ++p;
      length = Length::Short;
      stringWidth = -1;
      if (*p == CharT('h')) {
        ++p;
        length = Length::Char;
      }
    } else if (*p == CharT('l')) {
      ++p;
      length = Length::Long32;
      stringWidth = 1;
      if (*p == CharT('l')) {
        ++p;
        length = Length::Int64;
      }
    } else if (*p == CharT('w')) {
      ++p;
      stringWidth = 1;
    } else if (*p == CharT('I')) {
      ++p;
      // p[1] is read only when p[0] matched, so a format ending right after `I` is not read past
      // its terminator.
      if (p[0] == CharT('6') && p[1] == CharT('4')) {
        p += 2;
        length = Length::Int64;
      } else if (p[0] == CharT('3') && p[1] == CharT('2')) {
        p += 2;
        length = Length::Long32;
      } else {
        length = Length::Size;
      }
    } else if (*p == CharT('z') || *p == CharT('j') || *p == CharT('t')) {
      ++p;
      length = Length::Size;
    } else if (*p == CharT('L')) {
      ++p;
    }
    CharT conv = *p;
    // The format ended inside the directive: "50%" prints as it is. The loop must stop here,
    // because the step below would move past the terminator.
    if (conv == 0) {
      out.append(start, p);
      break;
    }
    ++p;
    char buf[512];
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        bool isSigned = conv == 'd' || conv == 'i';
        long long sv = 0;
        unsigned long long uv = 0;
        switch (length) {
          case Length::Int64:
            sv = va_arg(args, long long);
            uv = static_cast<unsigned long long>(sv);
            break;
          case Length::Size:
            uv = va_arg(args, size_t);
            sv = static_cast<long long>(static_cast<ptrdiff_t>(uv));
            break;
          default: {
            // Short and char arguments arrive promoted to int, so they are read as 32 bits and
            // then cut: 0x1FFFF under %hd gives -1, under %hu 65535.
            unsigned int raw = va_arg(args, unsigned int);
            if (length == Length::Short) raw &= 0xFFFFu;
            if (length == Length::Char) raw &= 0xFFu;
            uv = raw;
            if (length == Length::Short) {
              sv = static_cast<int16_t>(raw);
            } else if (length == Length::Char) {
              sv = static_cast<int8_t>(raw);
            } else {
              sv = static_cast<int>(raw);
            }
            break;
          }
        }
        // The value is 64 bits wide by now whatever its source, so "ll" fits every case: "%08lX"
        // becomes "%08llX".
        std::string s = spec + "ll" + static_cast<char>(conv);
        if (isSigned) {
          std::snprintf(buf, sizeof buf, s.c_str(), sv);
        } else {
          std::snprintf(buf, sizeof buf, s.c_str(), uv);
        }
        out += Widen<CharT>(buf);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        double v = va_arg(args, double);
        std::string s = spec + static_cast<char>(conv);
        std::snprintf(buf, sizeof buf, s.c_str(), v);
        out += Widen<CharT>(buf);
        break;
      }
      // Prints a fixed number of uppercase digits without a prefix, 16 on a 64-bit machine; flags,
      // width and precision are ignored.
      case 'p': {
        void* v = va_arg(args, void*);
        std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
        out += Widen<CharT>(buf);
        break;
      }
      case 'c':
      case 'C': {
        int v = va_arg(args, int);
        // Without a modifier the lowercase letter follows the format's own width and the capital
        // takes the opposite, so %S in a wide format reads narrow text.
        bool wideArg = stringWidth == 0 ? (kWideFormat != (conv == 'C')) : stringWidth > 0;
        // The character becomes a string of one unit, so a value of 0 adds only padding.
        char16_t w[2] = {static_cast<char16_t>(v), 0};
        char a[2] = {static_cast<char>(v), 0};
        AppendString(out, wideArg ? static_cast<const void*>(w) : a, wideArg, leftAlign, width, -1);
        break;
      }
      case 's':
      case 'S': {
        const void* v = va_arg(args, const void*);
        bool wideArg = stringWidth == 0 ? (kWideFormat != (conv == 'S')) : stringWidth > 0;
        AppendString(out, v, wideArg, leftAlign, width, precision);
        break;
      }
      // The pointer is still taken from the list, so the following directives get their own
      // arguments.
      case 'n':
        (void)va_arg(args, void*);  // refused: writes nothing anywhere
        break;
      // An unknown letter is echoed with its whole directive and takes no value argument.
      default:
        out.append(start, p);
        break;
    }
  }
  return out;
}

// `size` counts characters, including the terminator. With size 5 and _TRUNCATE, "abcdef" leaves
// "abcd" and returns -1; with count 2 it leaves "ab" and -1.
template <typename CharT>
int FormatInto(CharT* buffer, size_t size, size_t count, const CharT* format, va_list args) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::basic_string<CharT> text = FormatImpl(format, args);
  size_t limit = count == _TRUNCATE ? size - 1 : std::min(count, size - 1);
  bool cut = text.size() > limit;
  size_t n = cut ? limit : text.size();
  std::memcpy(buffer, text.data(), n * sizeof(CharT));
  buffer[n] = 0;
  return cut ? -1 : static_cast<int>(n);
}

}  // namespace

namespace zyn {

// Works on a copy because reading arguments uses a va_list up; the caller can format with `args`
// again.
std::u16string FormatV(const char16_t* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  auto s = FormatImpl(format, copy);
  va_end(copy);
  return s;
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  auto s = FormatImpl(format, copy);
  va_end(copy);
  return s;
}

}  // namespace zyn

// -1 means either a rejected buffer or a cut text; in the second case the buffer holds the
// terminated beginning.
int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatInto(buffer, size, count, format, args);
  va_end(args);
  return n;
}

int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatInto(buffer, size, count, format, args);
  va_end(args);
  return n;
}
