#include "platform/user32/clipboard.h"

#include "platform/base/base.h"
#include "platform/base/root.h"
#include "platform/base/strings.h"
#include "platform/base/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLockName[] = "lock";
constexpr char kTemporaryPrefix[] = ".";

// The calling thread's hold on the clipboard and the blocks GetClipboardData handed it.
struct ThreadClipboard {
  zyn::UniqueFd hold;
  std::vector<HGLOBAL> handedOut;

  void FreeHandedOut() {
    for (HGLOBAL block : handedOut) GlobalFree(block);
    handedOut.clear();
  }
  ~ThreadClipboard() { FreeHandedOut(); }
};

thread_local ThreadClipboard t_clipboard;

bool Held() {
  if (t_clipboard.hold.Valid()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

std::string FormatPath(const std::string& directory, UINT format) { return directory + "/" + std::to_string(format); }

bool ReadAll(const std::string& path, std::string& bytes) {
  zyn::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) {
      SetLastError(ERROR_NOT_FOUND);
    } else {
      zyn::SetLastErrorFromErrno();
    }
    return false;
  }
  bytes.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      zyn::SetLastErrorFromErrno();
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Writes `bytes` as the data of `format`: a temporary file renamed over the format's file, so a reader sees
// the old data or the new, never a part.
bool WriteFormat(const std::string& directory, UINT format, const void* bytes, size_t size) {
  const std::string path = FormatPath(directory, format);
  const std::string temporary = directory + "/" + kTemporaryPrefix + std::to_string(format);
  zyn::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    zyn::SetLastErrorFromErrno();
    return false;
  }
  const char* at = static_cast<const char*>(bytes);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd.Get(), at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      zyn::SetLastErrorFromErrno();
      ::unlink(temporary.c_str());
      return false;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd.Release()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    zyn::SetLastErrorFromErrno();
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Text of the ANSI code page (up to its first zero) as UTF-16, and back.
std::u16string AnsiToWide(const std::string& ansi) {
  const int chars = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  if (chars <= 1) return std::u16string();
  std::u16string wide(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), chars);
  wide.resize(static_cast<size_t>(chars - 1));
  return wide;
}

std::string WideToAnsi(const std::u16string& wide) {
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), bytes, nullptr, nullptr);
  ansi.resize(static_cast<size_t>(bytes - 1));
  return ansi;
}

// The text formats made from each other: CF_UNICODETEXT from CF_TEXT and back, through the ANSI code page.
bool Synthesize(const std::string& directory, UINT format, std::string& bytes) {
  std::string source;
  if (format == CF_UNICODETEXT && ReadAll(FormatPath(directory, CF_TEXT), source)) {
    const std::u16string wide = AnsiToWide(source);
    bytes.assign(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(char16_t));
    return true;
  }
  if (format == CF_TEXT && ReadAll(FormatPath(directory, CF_UNICODETEXT), source)) {
    std::u16string wide(source.size() / sizeof(char16_t), u'\0');
    std::memcpy(wide.data(), source.data(), wide.size() * sizeof(char16_t));
    const std::string ansi = WideToAnsi(std::u16string(wide.c_str()));
    bytes.assign(ansi.c_str(), ansi.size() + 1);
    return true;
  }
  SetLastError(ERROR_NOT_FOUND);
  return false;
}

bool Available(const std::string& directory, UINT format) {
  struct stat st {};
  return ::lstat(FormatPath(directory, format).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace zyn {

std::string ClipboardDirectory() {
  const std::string directory = ObjectDirectory() + "/clipboard";
  EnsureDirectory(directory, 0700);
  return directory;
}

}  // namespace zyn

BOOL OpenClipboard(HWND /*newOwner*/) {
  if (t_clipboard.hold.Valid()) return TRUE;
  const std::string lockPath = zyn::ClipboardDirectory() + "/" + kLockName;
  zyn::UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    zyn::SetLastErrorFromErrno();
    return FALSE;
  }
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      zyn::SetLastErrorFromErrno();
    }
    return FALSE;
  }
  t_clipboard.hold = std::move(fd);
  return TRUE;
}

BOOL CloseClipboard() {
  if (!Held()) return FALSE;
  t_clipboard.FreeHandedOut();
  t_clipboard.hold.Reset();  // closing the descriptor lets go of the lock
  return TRUE;
}

BOOL EmptyClipboard() {
  if (!Held()) return FALSE;
  t_clipboard.FreeHandedOut();
  const std::string directory = zyn::ClipboardDirectory();
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    zyn::SetLastErrorFromErrno();
    return FALSE;
  }
  std::vector<std::string> formats;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] >= '0' && name[0] <= '9') formats.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : formats) {
    if (::unlink((directory + "/" + name).c_str()) != 0 && errno != ENOENT) {
      zyn::SetLastErrorFromErrno();
      return FALSE;
    }
  }
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE mem) {
  if (!Held()) return nullptr;
  if (format == 0 || mem == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const void* bytes = GlobalLock(mem);
  if (bytes == nullptr) return nullptr;
  const SIZE_T size = GlobalSize(mem);
  GlobalUnlock(mem);
  if (!WriteFormat(zyn::ClipboardDirectory(), format, bytes, size)) return nullptr;
  GlobalFree(mem);  // the clipboard's now; its bytes live on in the store
  return mem;
}

HANDLE GetClipboardData(UINT format) {
  if (!Held()) return nullptr;
  const std::string directory = zyn::ClipboardDirectory();
  std::string bytes;
  if (!ReadAll(FormatPath(directory, format), bytes)) {
    if (GetLastError() != ERROR_NOT_FOUND || !Synthesize(directory, format, bytes)) return nullptr;
  }
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes.size());
  if (block == nullptr) return nullptr;
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  try {
    t_clipboard.handedOut.push_back(block);
  } catch (const std::bad_alloc&) {
    GlobalFree(block);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return block;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  const std::string directory = zyn::ClipboardDirectory();
  if (Available(directory, format)) return TRUE;
  if (format == CF_UNICODETEXT) return Available(directory, CF_TEXT) ? TRUE : FALSE;
  if (format == CF_TEXT) return Available(directory, CF_UNICODETEXT) ? TRUE : FALSE;
  return FALSE;
}
