// A text file opened as the platform's C run time opens one with _wfopen, for writing logs: each Write is one
// write() of the whole text, so lines that several processes append to one file never interleave.
#pragma once

#include "platform/base/base.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zyn {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile() { Close(); }
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens `path` (Windows or native form) with a _wfopen mode: "a", "a+", "w" or "w+", optionally "b"
  // (binary) or "t", optionally followed by ", ccs=UTF-8". Files are created 0600 and a symbolic link in
  // the last component is never followed. Wide text is written as UTF-8; in text mode every "\n" becomes
  // "\r\n"; with ccs=UTF-8 a file that this call creates (or truncates) starts with the UTF-8 byte order mark, as
  // the run time writes it; a new file appears with its mark already in it, so racing writers never put one
  // between lines. The folder is not created. False with the last error set (ERROR_PATH_NOT_FOUND for a
  // missing folder).
  bool Open(const WCHAR* path, const WCHAR* mode);
  bool IsOpen() const { return m_fd >= 0; }

  // Current size of the file in bytes (what fseek to the end and ftell give); -1 with the last error.
  LONGLONG Size() const;

  // The size, when the path it was opened by still names this open file (a regular file, not a link, the same
  // file); -1 when it was deleted, replaced or renamed since, so that the caller opens the path anew.
  LONGLONG SizeIfStillNamed() const;

  // Writes `text` with one write(); false with the last error set.
  bool Write(std::u16string_view text);
  // The bytes that Write puts in a file of the given mode for `text`; WriteEncoded writes them with one write().
  // Lets a caller encode before it takes a lock that only the write needs.
  static std::string Encode(std::u16string_view text, bool textMode);
  bool WriteEncoded(std::string_view bytes);
  bool IsTextMode() const { return m_text; }
  // Formats with the layer's printf rules (platform/base/strings.h) and writes the result with one write().
  bool Print(const WCHAR* format, ...);

  bool Close();

 private:
  bool WriteAll(std::string_view bytes);

  int m_fd = -1;
  bool m_text = true;
  std::string m_native;  // the path it was opened by, and the file it named then
  uint64_t m_device = 0;
  uint64_t m_inode = 0;
};

}  // namespace zyn
