#include "platform/msvcrt/textfile.h"

#include "platform/base/strings.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/paths.h"

#include <cerrno>
#include <cstdarg>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zyn {

namespace {

struct Mode {
  int flags = 0;
  bool text = true;
  bool utf8Bom = false;
};

bool ParseMode(std::u16string_view mode, Mode& out) {
  if (mode.empty()) return false;
  bool plus = false;
  char16_t kind = mode[0];
  if (kind != u'a' && kind != u'w') return false;
  size_t i = 1;
  for (; i < mode.size() && mode[i] != u','; ++i) {
    switch (mode[i]) {
      case u'+': plus = true; break;
      case u'b': out.text = false; break;
      case u't': out.text = true; break;
      case u' ': break;
      default: return false;
    }
  }
  if (i < mode.size()) {
    std::u16string rest(mode.substr(i + 1));
    std::u16string compact;
    for (char16_t c : rest) {
      if (c != u' ') compact += c;
    }
    if (_wcsicmp(compact.c_str(), u"ccs=UTF-8") != 0) return false;
    out.utf8Bom = true;
  }
  out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (kind == u'a' ? O_APPEND : O_TRUNC);
  return true;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Opens `path` for appending. A missing file appears whole with its byte order mark already in it (written to a
// private file that is then linked into place), so that writers racing to create the file never put a mark
// between lines. An existing file gets no mark.
int OpenAppendWithBom(const std::string& path, int flags) {
  const int existingOnly = flags & ~O_CREAT;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd;
    do {
      fd = ::open(path.c_str(), existingOnly);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENOENT) return fd;

    std::string temp = path + ".XXXXXX";
    int tempFd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600
    if (tempFd < 0) return -1;
    const bool written = ::write(tempFd, kBom.data(), kBom.size()) == static_cast<ssize_t>(kBom.size());
    ::close(tempFd);
    const int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!written) {
      errno = linkError;
      return -1;
    }
    if (linked != 0 && linkError != EEXIST) {
      // A file system without hard links: create it here and mark it at once.
      do {
        fd = ::open(path.c_str(), flags | O_EXCL, 0600);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        if (::write(fd, kBom.data(), kBom.size()) != static_cast<ssize_t>(kBom.size())) {
          ::close(fd);
          return -1;
        }
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
  }
  errno = ENOENT;
  return -1;
}

}  // namespace

TextFile::TextFile(TextFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_text(other.m_text),
      m_native(std::move(other.m_native)),
      m_device(other.m_device),
      m_inode(other.m_inode) {}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_text = other.m_text;
    m_native = std::move(other.m_native);
    m_device = other.m_device;
    m_inode = other.m_inode;
  }
  return *this;
}

bool TextFile::Open(const WCHAR* path, const WCHAR* mode) {
  Close();
  Mode parsed;
  if (path == nullptr || mode == nullptr || !ParseMode(mode, parsed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string native = ToNativePath(path);
  if (native.empty()) return false;
  const bool append = (parsed.flags & O_APPEND) != 0;
  int fd;
  if (parsed.utf8Bom && append) {
    fd = OpenAppendWithBom(native, parsed.flags);
  } else {
    do {
      fd = ::open(native.c_str(), parsed.flags, 0600);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    SetLastErrorForPath(errno, native);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  m_fd = fd;
  m_text = parsed.text;
  m_native = native;
  m_device = static_cast<uint64_t>(st.st_dev);
  m_inode = static_cast<uint64_t>(st.st_ino);
  if (parsed.utf8Bom && !append && !WriteAll(kBom)) {
    Close();
    return false;
  }
  return true;
}

LONGLONG TextFile::SizeIfStillNamed() const {
  if (m_fd < 0) return -1;
  struct stat named {};
  if (::lstat(m_native.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
  if (static_cast<uint64_t>(named.st_dev) != m_device || static_cast<uint64_t>(named.st_ino) != m_inode) return -1;
  return static_cast<LONGLONG>(named.st_size);
}

LONGLONG TextFile::Size() const {
  if (m_fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  return static_cast<LONGLONG>(st.st_size);
}

std::string TextFile::Encode(std::u16string_view text, bool textMode) {
  std::string utf8 = Utf16ToUtf8(text);
  if (!textMode) return utf8;
  std::string bytes;
  bytes.reserve(utf8.size() + 16);
  for (char c : utf8) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

bool TextFile::Write(std::u16string_view text) { return WriteEncoded(Encode(text, m_text)); }

bool TextFile::WriteEncoded(std::string_view bytes) {
  if (m_fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return WriteAll(bytes);
}

bool TextFile::WriteAll(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastErrorFromErrno();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TextFile::Print(const WCHAR* format, ...) {
  if (format == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  va_list args;
  va_start(args, format);
  std::u16string text = FormatV(format, args);
  va_end(args);
  return Write(text);
}

bool TextFile::Close() {
  if (m_fd < 0) return true;
  int fd = std::exchange(m_fd, -1);
  if (::close(fd) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace zyn
