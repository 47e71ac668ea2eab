#include "toolbar/ImageCache.h"

int32_t ImageCache::Find(int64_t key) {
  auto it = entries.find(key);
  if (it == entries.end()) return -1;
  byUse.erase(it->second.lastUse);
  it->second.lastUse = ++uses;
  byUse.emplace(it->second.lastUse, key);
  return it->second.index;
}

void ImageCache::Insert(int64_t key, int32_t index) {
  Erase(key);
  entries.emplace(key, Entry{index, ++uses});
  byUse.emplace(uses, key);
}

void ImageCache::Erase(int64_t key) {
  auto it = entries.find(key);
  if (it == entries.end()) return;
  byUse.erase(it->second.lastUse);
  entries.erase(it);
}

std::pair<int64_t, int32_t> ImageCache::LeastRecentlyUsed() const {
  const int64_t key = byUse.begin()->second;
  return {key, entries.at(key).index};
}

int32_t ImageCache::LowestKeyIndex() const { return entries.empty() ? -1 : entries.begin()->second.index; }
