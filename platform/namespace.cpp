#include "platform/namespace.h"

#include "platform/Root.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/strings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zyn {

namespace {

constexpr uint32_t kObjectMagic = 0x4F4E595A;  // "ZYNO"
constexpr size_t kMaxNameChars = MAX_PATH;
// Escaping can triple the length of a name. This limit keeps file names below the usual 255-byte
// maximum.
constexpr size_t kMaxPlainFileName = 200;

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

int FlockRetry(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int OpenRetry(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the
    // lock; O_NOFOLLOW makes a symbolic link at the path an error.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The object's file name: the UTF-8 name with every byte outside [A-Za-z0-9._-] written as %XX, or a hash of it
// when that would be long.
bool ObjectFileName(const WCHAR* name, std::string* file) {
  size_t length = wcslen16(name);
  if (length == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (length > kMaxNameChars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::string utf8 = Utf16ToUtf8(std::u16string_view(name, length));
  // '#' is escaped in plain names, so none can equal an "obj#" hash name.
  std::string plain = "obj.";
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      plain += static_cast<char>(c);
    } else {
      char escaped[4];
      // A backslash becomes %5C, so "Local\Queue" gives "obj.Local%5CQueue". '/' is escaped too,
      // which keeps the file in the directory, and so is '%', which keeps different names apart.
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      plain += escaped;
    }
  }
  *file = plain.size() <= kMaxPlainFileName ? plain : "obj#" + HashName(utf8);
  return true;
}

enum class Probe { kHeld, kStale, kFailed };

// Whether any open file description holds a lock on the file of `fd` (ours holds none yet). Run under the
// namespace lock, so nobody takes a lock meanwhile.
Probe ProbeHolders(int fd) {
  // An exclusive lock is granted only when no other open description holds a lock, shared or
  // exclusive.
  if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
    FlockRetry(fd, LOCK_UN);
    return Probe::kStale;
  }
  if (errno == EWOULDBLOCK) return Probe::kHeld;
  SetLastErrorFromErrno();
  return Probe::kFailed;
}

void* MapHeader(int fd, size_t bytes, bool writable) {
  void* header = ::mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (header == MAP_FAILED) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  return header;
}

// Joins the holders of a live object file open as `fd`.
std::shared_ptr<NamedObject> Adopt(const std::string& directory, const std::string& path, UniqueFd fd,
                                   NamedObjectKind kind, bool writable) {
  // The lock belongs to the open file description and lasts as long as the descriptor that is
  // moved into the NamedObject.
  if (FlockRetry(fd.Get(), LOCK_SH) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  ObjectHeader header{};
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  // The header is checked before its numbers are used. Testing dataSize against UINT64_MAX -
  // dataOffset keeps the sum from wrapping, and the file must reach that sum, because touching a
  // mapped page beyond its end raises SIGBUS.
  if (::pread(fd.Get(), &header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header)) ||
      header.magic != kObjectMagic || header.dataOffset < kObjectStateOffset + kObjectStateBytes ||
      header.dataOffset % PageSize() != 0 || header.dataSize > UINT64_MAX - header.dataOffset ||
      static_cast<uint64_t>(st.st_size) < header.dataOffset + header.dataSize) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (header.kind != static_cast<uint32_t>(kind)) {
    SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to another kind of object
    return nullptr;
  }
  void* mapped = MapHeader(fd.Get(), header.dataOffset, writable);
  if (mapped == nullptr) return nullptr;
  return std::make_shared<NamedObject>(directory, path, std::move(fd), mapped, header.dataOffset, writable);
}

std::shared_ptr<NamedObject> CreateFresh(const std::string& directory, const std::string& path,
                                         NamedObjectKind kind, uint64_t dataSize, const void* initialState) {
  // Rounded up to whole pages so that the data can be mapped on its own: with 4096-byte pages,
  // 4096 bytes stay 4096 and 4097 become 8192.
  const size_t headerBytes = (kObjectStateOffset + kObjectStateBytes + PageSize() - 1) / PageSize() * PageSize();
  if (dataSize > static_cast<uint64_t>(INT64_MAX) - headerBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The caller holds the namespace lock and has removed any stale file, so O_EXCL fails only if
  // something else put a file there.
  UniqueFd fd(OpenRetry(path, O_RDWR | O_CREAT | O_EXCL, 0600));
  if (!fd.Valid()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  // For failures after the file exists. The error code is saved first because removing the file
  // may change it.
  auto fail = [&path]() -> std::shared_ptr<NamedObject> {
    DWORD code = GetLastError();
    ::unlink(path.c_str());
    SetLastErrorNonZero(code);
    return nullptr;
  };
  ObjectHeader header{kObjectMagic, static_cast<uint32_t>(kind), headerBytes, dataSize};
  unsigned char page[kObjectStateOffset + kObjectStateBytes] = {};
  std::memcpy(page, &header, sizeof(header));
  if (initialState != nullptr) std::memcpy(page + kObjectStateOffset, initialState, kObjectStateBytes);
  // fchmod sets the exact mode whatever the umask. ftruncate extends the file with zeros, which is
  // why new data reads as zero.
  if (::fchmod(fd.Get(), 0600) != 0 || ::ftruncate(fd.Get(), static_cast<off_t>(headerBytes + dataSize)) != 0 ||
      ::pwrite(fd.Get(), page, sizeof(page), 0) != static_cast<ssize_t>(sizeof(page))) {
    SetLastErrorFromErrno();
    return fail();
  }
  // Must be held before the caller releases the namespace lock, or another process would take the
  // new file for a leftover and remove it.
  if (FlockRetry(fd.Get(), LOCK_SH) != 0) {
    SetLastErrorFromErrno();
    return fail();
  }
  void* mapped = MapHeader(fd.Get(), headerBytes, true);
  if (mapped == nullptr) return fail();
  return std::make_shared<NamedObject>(directory, path, std::move(fd), mapped, headerBytes, true);
}

// The holds of this process, so that a clean exit can give them up: at exit each one's lock is dropped (its
// descriptor and mapping stay, since other threads may still use them) and the file is removed when no other
// process holds it. Never destroyed: threads may close handles during exit.
class LiveObjects {
 public:
  static LiveObjects& Get() {
    static LiveObjects* live = [] {
      auto* created = new LiveObjects();
      RegisterCleanExitWork([] { Get().ReleaseAll(); });
      return created;
    }();
    return *live;
  }

  void Add(NamedObject* object) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_objects.insert(object);
  }
  void Remove(NamedObject* object) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_objects.erase(object);
  }

 private:
  // Folder by folder, under its namespace lock (taken before this list's mutex, as creation does).
  void ReleaseAll() {
    std::vector<std::string> directories;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      for (NamedObject* object : m_objects) directories.push_back(object->Directory());
    }
    for (const std::string& directory : std::set<std::string>(directories.begin(), directories.end())) {
      NamespaceLock lock(directory);
      if (!lock.Valid()) continue;
      std::lock_guard<std::mutex> guard(m_mutex);
      for (NamedObject* object : m_objects) {
        if (object->Directory() == directory) object->ReleaseHoldLocked();
      }
    }
  }

  std::mutex m_mutex;
  std::set<NamedObject*> m_objects;
};

// Under the namespace lock, with this process's own hold already gone: removes the file at `path` when nobody
// holds it. A fresh description is probed, so a descriptor that a forked child shares still counts.
void RemoveWhenUnheld(const std::string& path) {
  UniqueFd probe(OpenRetry(path, O_RDONLY));
  if (probe.Valid() && ProbeHolders(probe.Get()) == Probe::kStale) ::unlink(path.c_str());
}

}  // namespace

NamedObject::NamedObject(std::string directory, std::string path, UniqueFd fd, void* header, size_t headerBytes,
                         bool writable)
    : m_directory(std::move(directory)),
      m_path(std::move(path)),
      m_fd(std::move(fd)),
      m_header(header),
      m_headerBytes(headerBytes),
      m_writable(writable),
      m_owner(::getpid()) {
  LiveObjects::Get().Add(this);
}

NamedObject::~NamedObject() {
  LiveObjects::Get().Remove(this);
  ::munmap(m_header, m_headerBytes);
  NamespaceLock lock(m_directory);
  m_fd.Reset();
  // The last holder in any process removes the file.
  if (lock.Valid()) RemoveWhenUnheld(m_path);
}

void NamedObject::ReleaseHoldLocked() {
  // A forked child shares its parent's descriptions: their locks are the parent's to drop.
  if (m_owner != ::getpid() || m_released) return;
  m_released = true;
  FlockRetry(m_fd.Get(), LOCK_UN);
  RemoveWhenUnheld(m_path);
}

// When a live object is joined, dataSize and initialState are ignored and `*existed` becomes true.
// It is false on every failure.
std::shared_ptr<NamedObject> CreateNamedObject(const WCHAR* name, NamedObjectKind kind, uint64_t dataSize,
                                               const void* initialState, bool* existed) {
  *existed = false;
  std::string file;
  if (!ObjectFileName(name, &file)) return nullptr;
  const std::string directory = ObjectDirectory();
  NamespaceLock lock(directory);
  if (!lock.Valid()) return nullptr;
  const std::string path = directory + "/" + file;
  UniqueFd fd(OpenRetry(path, O_RDWR));
  if (fd.Valid()) {
    switch (ProbeHolders(fd.Get())) {
      case Probe::kHeld: {
        std::shared_ptr<NamedObject> object = Adopt(directory, path, std::move(fd), kind, true);
        if (object) *existed = true;
        return object;
      }
      case Probe::kStale:
        fd.Reset();
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
          SetLastErrorFromErrno();
          return nullptr;
        }
        break;
      case Probe::kFailed:
        return nullptr;
    }
  } else if (errno != ENOENT) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  return CreateFresh(directory, path, kind, dataSize, initialState);
}

std::shared_ptr<NamedObject> OpenNamedObject(const WCHAR* name, NamedObjectKind kind, bool writable) {
  std::string file;
  if (!ObjectFileName(name, &file)) return nullptr;
  const std::string directory = ObjectDirectory();
  NamespaceLock lock(directory);
  if (!lock.Valid()) return nullptr;
  const std::string path = directory + "/" + file;
  // A read-only descriptor is enough for probing and joining, since flock does not depend on the
  // open mode.
  UniqueFd fd(OpenRetry(path, writable ? O_RDWR : O_RDONLY));
  if (!fd.Valid()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  switch (ProbeHolders(fd.Get())) {
    case Probe::kHeld:
      return Adopt(directory, path, std::move(fd), kind, writable);
    case Probe::kStale:
      fd.Reset();
      ::unlink(path.c_str());  // left by a process that died
      // Set after the removal, so that the caller sees this code whatever unlink did.
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    case Probe::kFailed:
      break;
  }
  return nullptr;
}

// Waits until the lock is free. On failure m_fd stays unset and the last error is set, so callers
// must test Valid(). The file's leading dot keeps it apart from object files, which start with
// "obj".
NamespaceLock::NamespaceLock(const std::string& directory) {
  UniqueFd fd(OpenRetry(directory + "/.namespace.lock", O_RDWR | O_CREAT, 0600));
  if (!fd.Valid() || FlockRetry(fd.Get(), LOCK_EX) != 0) {
    SetLastErrorFromErrno();
    return;
  }
  m_fd = std::move(fd);
}

std::string HashName(const std::string& bytes) {
  // 64-bit FNV-1a, written as 16 hex digits. The result is part of file names, so processes must
  // compute it identically to find the same object.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Only checks that a given descriptor is well formed; its contents are not applied. Null
// attributes or a null descriptor pass.
bool CheckObjectSecurity(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return true;
  if (!IsValidSecurityDescriptor(attributes->lpSecurityDescriptor)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  return true;
}

}  // namespace zyn
