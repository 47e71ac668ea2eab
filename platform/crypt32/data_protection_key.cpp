#include "platform/crypt32/data_protection_key.h"

#include "platform/advapi32/system_random.h"
#include "platform/base/base.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/root.h"

namespace zyn {

namespace {

constexpr const char* kKeyFileName = "dataprotection.key";

// A folder that only the current user may use: created 0700 where missing, refused when it is a link,
// not a folder, someone else's, or open to group or others.
bool PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno();
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// The key lives beside the registry database whose protected values it opens, so it persists as long as they do.
std::string KeyFolder() {
  const std::string folder = RegistryDirectory();
  return PrivateFolder(folder) ? folder : std::string();
}

bool ReadAll(int fd, uint8_t* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = read(fd, out + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t put = write(fd, data + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

enum class ReadResult { kRead, kMissing, kFailed };

ReadResult ReadKeyFile(const std::string& path, uint8_t key[kDataProtectionKeySize]) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    SetLastErrorFromErrno();
    return ReadResult::kFailed;
  }
  struct stat st {};
  ReadResult result = ReadResult::kRead;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    result = ReadResult::kFailed;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    result = ReadResult::kFailed;
  } else if (st.st_size != static_cast<off_t>(kDataProtectionKeySize) ||
             !ReadAll(fd, key, kDataProtectionKeySize)) {
    SetLastError(ERROR_INVALID_DATA);
    result = ReadResult::kFailed;
  }
  close(fd);
  return result;
}

// Writes a fresh key under a temporary name and links it into place, so that readers never see a partial
// file and a concurrent creator's key is kept when it got there first.
bool CreateKeyFile(const std::string& path) {
  uint8_t key[kDataProtectionKeySize];
  uint8_t suffix[8];
  if (!RtlGenRandom(key, sizeof(key)) || !RtlGenRandom(suffix, sizeof(suffix))) return false;
  char name[32];
  std::snprintf(name, sizeof(name), ".%02x%02x%02x%02x%02x%02x%02x%02x", suffix[0], suffix[1], suffix[2], suffix[3],
                suffix[4], suffix[5], suffix[6], suffix[7]);
  const std::string temporary = path + name;
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    OPENSSL_cleanse(key, sizeof(key));
    SetLastErrorFromErrno();
    return false;
  }
  const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, key, sizeof(key)) && fsync(fd) == 0;
  const int writeErrno = errno;
  OPENSSL_cleanse(key, sizeof(key));
  close(fd);
  bool ok = written;
  if (!written) {
    errno = writeErrno;
    SetLastErrorFromErrno();
  } else if (link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno();
    ok = false;
  }
  unlink(temporary.c_str());
  return ok;
}

}  // namespace

std::string DataProtectionKeyPath() {
  const std::string root = KeyFolder();
  return root.empty() ? root : root + "/" + kKeyFileName;
}

bool LoadDataProtectionKey(uint8_t key[kDataProtectionKeySize], bool create) {
  const std::string path = DataProtectionKeyPath();
  if (path.empty()) return false;
  switch (ReadKeyFile(path, key)) {
    case ReadResult::kRead:
      return true;
    case ReadResult::kFailed:
      return false;
    case ReadResult::kMissing:
      break;
  }
  if (!create) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (!CreateKeyFile(path)) return false;
  if (ReadKeyFile(path, key) == ReadResult::kRead) return true;
  SetLastErrorNonZero(GetLastError());
  return false;
}

}  // namespace zyn
