#include "platform/kernel32/globalmem.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

struct Blocks {
  std::mutex lock;
  std::unordered_map<void*, SIZE_T> sizes;  // live blocks by address
};

Blocks& TheBlocks() {
  static Blocks* blocks = new Blocks;  // never destroyed: blocks may be freed during static destruction
  return *blocks;
}

// The size of the live block `mem`, or false with ERROR_INVALID_HANDLE.
bool Find(HGLOBAL mem, SIZE_T& size) {
  Blocks& blocks = TheBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  auto found = blocks.sizes.find(mem);
  if (found == blocks.sizes.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  size = found->second;
  return true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~static_cast<UINT>(GMEM_ZEROINIT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const SIZE_T allocated = bytes != 0 ? bytes : 1;
  void* mem = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, allocated) : std::malloc(allocated);
  if (mem == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Blocks& blocks = TheBlocks();
  try {
    std::lock_guard<std::mutex> guard(blocks.lock);
    blocks.sizes.emplace(mem, bytes);
  } catch (const std::bad_alloc&) {
    std::free(mem);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return mem;
}

LPVOID GlobalLock(HGLOBAL mem) {
  SIZE_T size = 0;
  return Find(mem, size) ? mem : nullptr;
}

BOOL GlobalUnlock(HGLOBAL mem) {
  SIZE_T size = 0;
  if (Find(mem, size)) SetLastError(NO_ERROR);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  SIZE_T size = 0;
  return Find(mem, size) ? size : 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  if (mem == nullptr) return nullptr;
  Blocks& blocks = TheBlocks();
  {
    std::lock_guard<std::mutex> guard(blocks.lock);
    if (blocks.sizes.erase(mem) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return mem;
    }
  }
  std::free(mem);
  return nullptr;
}
