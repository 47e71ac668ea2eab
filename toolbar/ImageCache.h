// The images drawn for one command band: the image index of each icon state, by the state's key. At most
// kCapacity states are kept; once the cache is full, a new state takes the slots of the least recently used one,
// so the band's image lists stop growing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

class ImageCache {
 public:
  static constexpr size_t kCapacity = 1024;

  // The state's image index, the state now being the most recently used; -1 when it has none.
  int32_t Find(int64_t key);
  // Records the state's image index as the most recently used state.
  void Insert(int64_t key, int32_t index);
  void Erase(int64_t key);
  bool Full() const { return entries.size() >= kCapacity; }
  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  // The least recently used state and its index; the cache must not be empty.
  std::pair<int64_t, int32_t> LeastRecentlyUsed() const;
  // The index of the state with the lowest key; -1 when empty.
  int32_t LowestKeyIndex() const;

 private:
  struct Entry {
    int32_t index;
    uint64_t lastUse;
  };
  std::map<int64_t, Entry> entries;
  // Last use to key, the least recent first.
  std::map<uint64_t, int64_t> byUse;
  uint64_t uses = 0;
};
