// Open registry keys and the table that hands them out as opaque HKEY values.
#pragma once

#include "platform/registry_store.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zyn::registry {

// Where an enumeration through one handle stands: the entry it returned last, so that the next index is found
// from there instead of counting from the first. It starts over when the index is any other, or when the store
// key (or, for the class view, either side's key) is not the one it walked.
struct EnumCursor {
  bool valid = false;
  KeyId key = 0;
  KeyId otherKey = 0;  // the class view's machine side (key is the user side's; 0: none)
  DWORD index = 0;
  int64_t seq = 0;     // values: the entry's place in creation order
  std::string folded;  // subkeys: the entry's folded name

  bool Continues(KeyId at, KeyId otherAt, DWORD next) const {
    return valid && key == at && otherKey == otherAt && index != UINT32_MAX && next == index + 1;
  }
};

// What an HKEY stands for: a key of the store by id, or a key of the merged class view by its path below
// Software\Classes (resolved on each use, so it sees both sides as they are now).
struct KeyObject {
  std::shared_ptr<Store> store;
  KeyId id = 0;
  bool classes = false;
  std::vector<std::u16string> path;
  REGSAM access = 0;

  // The enumerations through this handle, under cursorMu.
  mutable std::mutex cursorMu;
  mutable EnumCursor values;
  mutable EnumCursor subKeys;
};

// Handle values are small multiples of four, never a pointer; a closed value is not handed out again until the
// 32-bit counter wraps.
HKEY InsertHandle(std::shared_ptr<const KeyObject> key);
std::shared_ptr<const KeyObject> FindHandle(HKEY handle);
bool RemoveHandle(HKEY handle);

}  // namespace zyn::registry
