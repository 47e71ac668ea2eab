/*
 * Maps handle values to shared kernel objects through one process-wide table, and closes and waits
 * on them. InsertHandle stores an object, LookupHandle hands out a shared reference, and
 * CloseHandle takes the entry out before it calls the object's Close. The table's mutex covers
 * only the map operations, so Close and Wait run without it. The base Wait, Read, Write and Flush
 * fail with ERROR_INVALID_HANDLE, so a derived type overrides just the ones it supports.
 */
#include "platform/handles.h"

#include "platform/process.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace zyn {

namespace {

constexpr uintptr_t kFirstHandle = 0x100;
constexpr uintptr_t kLastHandle = 0x7FFFFFFC;
constexpr uintptr_t kHandleStep = 4;

class HandleTable {
 public:
  HANDLE Insert(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The cap of 16,777,216 open handles is far below the roughly 536 million values in the range,
    // so the search below finds a free one.
    if (m_objects.size() >= kMaxHandles) return nullptr;
    // Values grow; after a wrap, skip the ones still open.
    do {
      m_next = (m_next >= kLastHandle) ? kFirstHandle : m_next + kHandleStep;
    } while (m_objects.count(m_next) != 0);
    m_objects.emplace(m_next, std::move(object));
    return reinterpret_cast<HANDLE>(m_next);
  }

  std::shared_ptr<KernelObject> Find(HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_objects.end() ? nullptr : it->second;
  }

  std::shared_ptr<KernelObject> Remove(HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == m_objects.end()) return nullptr;
    // Moves the reference out so that the object is not destroyed under the mutex; a destructor
    // that closes another handle would lock it again.
    std::shared_ptr<KernelObject> object = std::move(it->second);
    m_objects.erase(it);
    return object;
  }

  size_t Size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.size();
  }

 private:
  static constexpr size_t kMaxHandles = 1u << 24;
  std::mutex m_mutex;
  // One step below the range: the first Insert adds 4 to 0xFC and returns 0x100.
  uintptr_t m_next = kFirstHandle - kHandleStep;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> m_objects;
};

// Never destroyed: detached threads may close handles while static destructors run.
HandleTable& Table() {
  static HandleTable* table = new HandleTable();
  return *table;
}

bool IsPseudoHandle(HANDLE handle) { return handle == GetCurrentProcess(); }

}  // namespace

DWORD KernelObject::Wait(DWORD /*milliseconds*/) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

BOOL KernelObject::Read(void* /*buffer*/, DWORD /*bytesToRead*/, DWORD* /*bytesRead*/) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL KernelObject::Write(const void* /*buffer*/, DWORD /*bytesToWrite*/, DWORD* /*bytesWritten*/) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL KernelObject::Flush() {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = Table().Insert(std::move(object));
  if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object = handle == nullptr ? nullptr : Table().Find(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

size_t OpenHandleCount() { return Table().Size(); }

}  // namespace zyn

BOOL CloseHandle(HANDLE handle) {
  if (zyn::IsPseudoHandle(handle)) return TRUE;
  std::shared_ptr<zyn::KernelObject> object = handle == nullptr ? nullptr : zyn::Table().Remove(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The entry is already gone, so a second close of the same value fails whatever this returns.
  return object->Close();
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // This reference keeps the object alive if another thread closes the handle during the wait.
  std::shared_ptr<zyn::KernelObject> object = zyn::LookupHandle(handle);
  if (!object) return WAIT_FAILED;
  zyn::ExitCheckpoint();
  DWORD result = object->Wait(milliseconds);
  zyn::ExitCheckpoint();
  return result;
}
