#include "platform/kernel32/handles.h"

#include "platform/kernel32/process.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace zyn {

namespace {

constexpr uintptr_t kFirstHandle = 0x100;
constexpr uintptr_t kLastHandle = 0x7FFFFFFC;
constexpr uintptr_t kHandleStep = 4;

// Handles are spread over shards by value, so threads working on different handles rarely meet on a lock.
class HandleTable {
 public:
  HANDLE Insert(std::shared_ptr<KernelObject> object) {
    if (m_count.fetch_add(1, std::memory_order_relaxed) >= kMaxHandles) {
      m_count.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    // Values grow; after a wrap, skip the ones still open.
    for (;;) {
      const uintptr_t value = NextValue();
      Shard& shard = ShardOf(value);
      std::lock_guard<std::mutex> lock(shard.mutex);
      if (shard.objects.emplace(value, object).second) return reinterpret_cast<HANDLE>(value);
    }
  }

  std::shared_ptr<KernelObject> Find(HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = ShardOf(value);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.objects.find(value);
    return it == shard.objects.end() ? nullptr : it->second;
  }

  std::shared_ptr<KernelObject> Remove(HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = ShardOf(value);
    std::shared_ptr<KernelObject> object;
    {
      std::lock_guard<std::mutex> lock(shard.mutex);
      auto it = shard.objects.find(value);
      if (it == shard.objects.end()) return nullptr;
      object = std::move(it->second);
      shard.objects.erase(it);
    }
    m_count.fetch_sub(1, std::memory_order_relaxed);
    return object;
  }

  size_t Size() const { return m_count.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t kMaxHandles = 1u << 24;
  static constexpr size_t kShards = 16;

  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  };

  uintptr_t NextValue() {
    uintptr_t current = m_next.load(std::memory_order_relaxed);
    uintptr_t next;
    do {
      next = (current >= kLastHandle) ? kFirstHandle : current + kHandleStep;
    } while (!m_next.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
  }

  Shard& ShardOf(uintptr_t value) { return m_shards[(value / kHandleStep) % kShards]; }

  std::atomic<uintptr_t> m_next{kFirstHandle - kHandleStep};
  std::atomic<size_t> m_count{0};
  Shard m_shards[kShards];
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
  return object->Close();
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<zyn::KernelObject> object = zyn::LookupHandle(handle);
  if (!object) return WAIT_FAILED;
  zyn::ExitCheckpoint();
  DWORD result = object->Wait(milliseconds);
  zyn::ExitCheckpoint();
  return result;
}
