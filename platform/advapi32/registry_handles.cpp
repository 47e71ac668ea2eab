#include "platform/advapi32/registry_handles.h"

#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

namespace zyn::registry {

namespace {

constexpr uint32_t kFirstHandle = 0x1000;
constexpr uint32_t kLastHandle = 0x7FFFFFFC;  // below the predefined keys' values

struct HandleTable {
  std::shared_mutex mu;
  std::unordered_map<uint32_t, std::shared_ptr<const KeyObject>> keys;
  uint32_t next = kFirstHandle;
};

// Never destroyed: threads still running at exit may close their keys.
HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

bool ToSlot(HKEY handle, uint32_t& slot) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if (value < kFirstHandle || value > kLastHandle || (value & 3) != 0) return false;
  slot = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

HKEY InsertHandle(std::shared_ptr<const KeyObject> key) {
  HandleTable& table = Table();
  std::unique_lock<std::shared_mutex> lock(table.mu);
  uint32_t slot;
  do {
    slot = table.next;
    table.next = table.next >= kLastHandle ? kFirstHandle : table.next + 4;
  } while (table.keys.count(slot) != 0);
  table.keys.emplace(slot, std::move(key));
  return reinterpret_cast<HKEY>(static_cast<uintptr_t>(slot));
}

std::shared_ptr<const KeyObject> FindHandle(HKEY handle) {
  uint32_t slot;
  if (!ToSlot(handle, slot)) return nullptr;
  HandleTable& table = Table();
  std::shared_lock<std::shared_mutex> lock(table.mu);
  auto it = table.keys.find(slot);
  return it != table.keys.end() ? it->second : nullptr;
}

bool RemoveHandle(HKEY handle) {
  uint32_t slot;
  if (!ToSlot(handle, slot)) return false;
  std::shared_ptr<const KeyObject> removed;  // released outside the lock
  HandleTable& table = Table();
  std::unique_lock<std::shared_mutex> lock(table.mu);
  auto it = table.keys.find(slot);
  if (it == table.keys.end()) return false;
  removed = std::move(it->second);
  table.keys.erase(it);
  lock.unlock();
  return true;
}

}  // namespace zyn::registry
