#include "platform/kernel32/files.h"

#include "platform/base/strings.h"
#include "platform/kernel32/paths.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zyn {

namespace {

std::atomic<PipeOpener> g_pipeOpener{nullptr};

class FileObject : public KernelObject {
 public:
  FileObject(int fd, bool canRead, bool canWrite) : m_fd(fd), m_canRead(canRead), m_canWrite(canWrite) {}
  ~FileObject() override { ::close(m_fd); }

  BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead) override {
    if (!m_canRead) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    DWORD done = 0;
    while (done < bytesToRead) {
      ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, bytesToRead - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        SetLastErrorFromErrno();
        if (bytesRead) *bytesRead = done;
        return FALSE;
      }
      if (n == 0) break;
      done += static_cast<DWORD>(n);
    }
    if (bytesRead) *bytesRead = done;
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) override {
    if (!m_canWrite) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    DWORD done = 0;
    while (done < bytesToWrite) {
      ssize_t n = ::write(m_fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        SetLastErrorFromErrno();
        if (bytesWritten) *bytesWritten = done;
        return FALSE;
      }
      done += static_cast<DWORD>(n);
    }
    if (bytesWritten) *bytesWritten = done;
    return TRUE;
  }

  BOOL Flush() override {
    if (::fsync(m_fd) != 0 && errno != EINVAL) {
      zyn::SetLastErrorFromErrno();
      return FALSE;
    }
    return TRUE;
  }

  bool Size(ULONGLONG* size) const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
      zyn::SetLastErrorFromErrno();
      return false;
    }
    *size = static_cast<ULONGLONG>(st.st_size);
    return true;
  }

 private:
  int m_fd;
  bool m_canRead;
  bool m_canWrite;
};

bool IsPipeName(const WCHAR* name) {
  static const char16_t kPrefix[] = u"\\\\.\\pipe\\";
  return _wcsnicmp(name, kPrefix, sizeof(kPrefix) / sizeof(kPrefix[0]) - 1) == 0;
}

bool IsDirectory(const std::string& nativePath) {
  struct stat st {};
  return ::stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenNoFollowExclusive(const std::string& path, int accessFlags) {
  int fd;
  do {
    fd = ::open(path.c_str(), accessFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

DWORD SetLastErrorForPath(int err, const std::string& nativePath) {
  DWORD code = Win32ErrorFromErrno(err);
  if (err == ENOENT || err == ENOTDIR) {
    // A missing file, or a missing folder on the way to it.
    size_t slash = nativePath.find_last_of('/');
    std::string parent = slash == std::string::npos ? std::string(".")
                                                    : (slash == 0 ? std::string("/") : nativePath.substr(0, slash));
    code = IsDirectory(parent) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  SetLastError(code);
  return code;
}

void SetPipeOpener(PipeOpener opener) { g_pipeOpener.store(opener); }

bool GetFileSizeByPath(const WCHAR* path, ULONGLONG* size) {
  std::string native = ToNativePath(path);
  if (native.empty()) return false;
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    SetLastErrorForPath(errno, native);
    return false;
  }
  *size = static_cast<ULONGLONG>(st.st_size);
  return true;
}

bool ReadWholeFile(const WCHAR* path, std::string& contents, size_t maxBytes) {
  std::string native = ToNativePath(path);
  if (native.empty()) return false;
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorForPath(errno, native);
    return false;
  }
  std::string data;
  bool ok = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    ok = false;
  }
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      zyn::SetLastErrorFromErrno();
      ok = false;
      break;
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > maxBytes) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      ok = false;
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (ok) contents = std::move(data);
  return ok;
}

}  // namespace zyn

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  if (fileName == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (zyn::IsPipeName(fileName)) {
    zyn::PipeOpener opener = zyn::g_pipeOpener.load();
    if (opener == nullptr) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return opener(fileName + 9, desiredAccess, flagsAndAttributes);
  }
  std::string native = zyn::ToNativePath(fileName);
  if (native.empty()) return INVALID_HANDLE_VALUE;

  const bool canRead = (desiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
  const bool canWrite = (desiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  const int access = canRead && canWrite ? O_RDWR : (canWrite ? O_WRONLY : O_RDONLY);
  if (zyn::IsDirectory(native)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  int fd = -1;
  bool existed = false;
  switch (creationDisposition) {
    case CREATE_NEW:
      fd = zyn::OpenNoFollowExclusive(native, access);
      if (fd < 0 && errno == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case CREATE_ALWAYS:
      fd = zyn::OpenNoFollowExclusive(native, access);
      if (fd < 0 && errno == EEXIST) {
        existed = true;
        if (::unlink(native.c_str()) != 0 && errno != ENOENT) {
          zyn::SetLastErrorForPath(errno, native);
          return INVALID_HANDLE_VALUE;
        }
        fd = zyn::OpenNoFollowExclusive(native, access);
      }
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      if (creationDisposition == TRUNCATE_EXISTING && !canWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      do {
        fd = ::open(native.c_str(), access | O_CLOEXEC | (creationDisposition == TRUNCATE_EXISTING ? O_TRUNC : 0));
      } while (fd < 0 && errno == EINTR);
      break;
    case OPEN_ALWAYS:
      fd = zyn::OpenNoFollowExclusive(native, access);
      if (fd < 0 && errno == EEXIST) {
        existed = true;
        do {
          fd = ::open(native.c_str(), access | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
      }
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    zyn::SetLastErrorForPath(errno, native);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = zyn::InsertHandle(std::make_shared<zyn::FileObject>(fd, canRead, canWrite));
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  const bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  if (overlapped != nullptr || (buffer == nullptr && bytesToRead != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<zyn::KernelObject> object = zyn::LookupHandle(file);
  if (!object) return FALSE;
  return object->Read(buffer, bytesToRead, bytesRead);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  if (overlapped != nullptr || (buffer == nullptr && bytesToWrite != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<zyn::KernelObject> object = zyn::LookupHandle(file);
  if (!object) return FALSE;
  return object->Write(buffer, bytesToWrite, bytesWritten);
}

BOOL FlushFileBuffers(HANDLE file) {
  std::shared_ptr<zyn::KernelObject> object = zyn::LookupHandle(file);
  if (!object) return FALSE;
  return object->Flush();
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  std::shared_ptr<zyn::FileObject> object = zyn::LookupHandleAs<zyn::FileObject>(file);
  ULONGLONG size = 0;
  if (!object || !object->Size(&size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL DeleteFileW(LPCWSTR fileName) {
  std::string native = zyn::ToNativePath(fileName);
  if (native.empty()) return FALSE;
  if (zyn::IsDirectory(native)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(native.c_str()) != 0) {
    zyn::SetLastErrorForPath(errno, native);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES /*security*/) {
  std::string native = zyn::ToNativePath(pathName);
  if (native.empty()) return FALSE;
  if (::mkdir(native.c_str(), 0700) != 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else if (errno == ENOENT || errno == ENOTDIR) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      zyn::SetLastErrorFromErrno();
    }
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  std::string native = zyn::ToNativePath(fileName);
  if (native.empty()) return INVALID_FILE_ATTRIBUTES;
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    zyn::SetLastErrorForPath(errno, native);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (::access(native.c_str(), W_OK) != 0 && !S_ISDIR(st.st_mode)) attributes = FILE_ATTRIBUTE_READONLY;
  return attributes;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}
