// The namespace of named kernel objects (events, file mappings) shared by this user's processes.
//
// A named object is one file in the object folder (zyn::ObjectDirectory(), 0700), created 0600. Every handle
// to it holds its own open file description with flock(LOCK_SH), so the object exists exactly while some
// process holds a handle: the kernel drops the locks of a process that dies. Creating, opening and closing are
// serialised by the namespace lock (an exclusive flock on ".namespace.lock" in the same folder). Under it, a
// file that nobody holds (LOCK_EX|LOCK_NB succeeds) is stale: open treats the name as missing and create
// replaces the file by a fresh one. The last handle to close removes the file.
//
// Layout of an object file: the header page (ObjectHeader, then the kind's own state at kObjectStateOffset),
// then a mapping's bytes from `dataOffset` (a page boundary), zero-filled at creation.
#pragma once

#include "platform/base.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <memory>
#include <string>

struct SECURITY_ATTRIBUTES;

namespace zyn {

enum class NamedObjectKind : uint32_t { kEvent = 1, kMapping = 2 };

struct ObjectHeader {
  uint32_t magic;
  uint32_t kind;  // NamedObjectKind
  uint64_t dataOffset;
  uint64_t dataSize;
};

inline constexpr size_t kObjectStateOffset = 64;
inline constexpr size_t kObjectStateBytes = 256;

// One handle's hold on a named object. Its destructor releases the hold under the namespace lock and removes the
// object's file when it was the last one in any process. A clean exit of the process does the same for every hold
// still open (the descriptors and mappings stay until the process ends).
class NamedObject {
 public:
  NamedObject(std::string directory, std::string path, UniqueFd fd, void* header, size_t headerBytes,
              bool writable);
  ~NamedObject();
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;

  int Fd() const { return m_fd.Get(); }
  bool Writable() const { return m_writable; }
  const ObjectHeader& Header() const { return *static_cast<const ObjectHeader*>(m_header); }
  // The kind's state in the header page, shared by every holder (writable when the hold is).
  void* State() const { return static_cast<char*>(m_header) + kObjectStateOffset; }
  const std::string& Directory() const { return m_directory; }
  // At exit, under the namespace lock: gives up this process's hold and removes the file when it was the last.
  void ReleaseHoldLocked();

 private:
  std::string m_directory;
  std::string m_path;
  UniqueFd m_fd;
  void* m_header;
  size_t m_headerBytes;
  bool m_writable;
  int m_owner;  // the process that took the hold
  bool m_released = false;
};

// Creates the object `name` of `kind` with `dataSize` data bytes, or opens it when it exists (its own size then
// holds, and *existed becomes true). `initialState` (kObjectStateBytes, or null for zeros) fills a new object's
// state. null with the last error: ERROR_INVALID_HANDLE when the name belongs to another kind of object,
// ERROR_INVALID_NAME / ERROR_FILENAME_EXCED_RANGE for a bad name, or the system's error.
std::shared_ptr<NamedObject> CreateNamedObject(const WCHAR* name, NamedObjectKind kind, uint64_t dataSize,
                                               const void* initialState, bool* existed);

// Opens the existing object `name` of `kind`, read-only unless `writable`. null with ERROR_FILE_NOT_FOUND when no
// process holds an object of that name, ERROR_INVALID_HANDLE when it is another kind.
std::shared_ptr<NamedObject> OpenNamedObject(const WCHAR* name, NamedObjectKind kind, bool writable);

// Holds the namespace lock of `directory` for its scope (across processes and threads). Valid() is false (with
// the last error set) when the lock file could not be opened.
class NamespaceLock {
 public:
  explicit NamespaceLock(const std::string& directory);
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;
  bool Valid() const { return m_fd.Valid(); }

 private:
  UniqueFd m_fd;
};

// A stable 64-bit hash (FNV-1a) of `bytes`, as 16 hex digits.
std::string HashName(const std::string& bytes);

// Security attributes of a named object: the layer makes every object owner-only, which stands for the
// descriptors the library builds. A descriptor that is not well formed fails (ERROR_INVALID_SECURITY_DESCR).
bool CheckObjectSecurity(const SECURITY_ATTRIBUTES* attributes);

}  // namespace zyn
