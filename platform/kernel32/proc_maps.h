// The calling process's memory map (/proc/self/maps) and fault-free reads of its own memory, for the
// structured-exception handler and the dump writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyn {

struct MemoryMapping {
  uint64_t start = 0;
  uint64_t end = 0;
  bool readable = false;
  bool executable = false;
  uint64_t offset = 0;
  uint64_t inode = 0;
  std::string path;  // empty for anonymous mappings; "[stack]", "[vdso]", ... for special ones
};

// The mappings of the calling process in address order; empty when /proc/self/maps cannot be read.
std::vector<MemoryMapping> ReadMemoryMappings();

// The mapping that contains `address`; false when there is none.
bool FindMapping(uint64_t address, MemoryMapping* found);

// Copies `size` bytes of this process's memory at `address` into `out` without faulting; returns the
// number of bytes copied (less than `size` when the range reaches unreadable memory). Async-signal-safe.
size_t ReadOwnMemory(uint64_t address, void* out, size_t size);

// Copies the readable tail of [address, address + size): reads page-sized pieces from the top down and
// stops at the first unreadable one. Returns the start of the copied range and sets *copied (the bytes
// then sit at out + (start - address)). Async-signal-safe.
uint64_t ReadOwnMemoryTail(uint64_t address, void* out, size_t size, size_t* copied);

}  // namespace zyn
