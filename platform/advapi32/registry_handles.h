// Open registry keys and the table that hands them out as opaque HKEY values.
#pragma once

#include "platform/advapi32/registry_store.h"

#include <memory>
#include <string>
#include <vector>

namespace zyn::registry {

// What an HKEY stands for: a key of the store by id, or a key of the merged class view by its path below
// Software\Classes (resolved on each use, so it sees both sides as they are now).
struct KeyObject {
  std::shared_ptr<Store> store;
  KeyId id = 0;
  bool classes = false;
  std::vector<std::u16string> path;
  REGSAM access = 0;
};

// Handle values are small multiples of four, never a pointer; a closed value is not handed out again until the
// 32-bit counter wraps.
HKEY InsertHandle(std::shared_ptr<const KeyObject> key);
std::shared_ptr<const KeyObject> FindHandle(HKEY handle);
bool RemoveHandle(HKEY handle);

}  // namespace zyn::registry
