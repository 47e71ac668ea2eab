#include "platform/kernel32/proc_maps.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zyn {

namespace {

constexpr uint64_t kPage = 4096;

bool ParseLine(const char* line, MemoryMapping* m) {
  char perms[8] = {};
  unsigned long long start = 0, end = 0, offset = 0, inode = 0;
  int pathAt = 0;
  if (std::sscanf(line, "%llx-%llx %7s %llx %*x:%*x %llu %n", &start, &end, perms, &offset, &inode, &pathAt) < 5) {
    return false;
  }
  m->start = start;
  m->end = end;
  m->readable = perms[0] == 'r';
  m->executable = perms[2] == 'x';
  m->offset = offset;
  m->inode = inode;
  m->path.clear();
  if (pathAt > 0) {
    m->path = line + pathAt;
    while (!m->path.empty() && (m->path.back() == '\n' || m->path.back() == ' ')) m->path.pop_back();
  }
  return true;
}

}  // namespace

std::vector<MemoryMapping> ReadMemoryMappings() {
  std::vector<MemoryMapping> out;
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (f == nullptr) return out;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) > 0) {
    MemoryMapping m;
    if (ParseLine(line, &m)) out.push_back(std::move(m));
  }
  std::free(line);
  std::fclose(f);
  return out;
}

bool FindMapping(uint64_t address, MemoryMapping* found) {
  for (MemoryMapping& m : ReadMemoryMappings()) {
    if (address >= m.start && address < m.end) {
      *found = std::move(m);
      return true;
    }
  }
  return false;
}

size_t ReadOwnMemory(uint64_t address, void* out, size_t size) {
  if (size == 0) return 0;
  const int saved = errno;
  struct iovec local = {out, size};
  struct iovec remote = {reinterpret_cast<void*>(address), size};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  size_t copied = 0;
  if (n >= 0) {
    copied = static_cast<size_t>(n);
  } else if (errno == ENOSYS || errno == EPERM) {
    // No process_vm_readv (seccomp): /proc/self/mem reads fail on unmapped memory instead of faulting.
    int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t r = pread(fd, out, size, static_cast<off_t>(address));
      if (r > 0) copied = static_cast<size_t>(r);
      close(fd);
    }
  }
  errno = saved;
  return copied;
}

uint64_t ReadOwnMemoryTail(uint64_t address, void* out, size_t size, size_t* copied) {
  uint64_t top = address + size;
  uint64_t low = top;
  while (low > address) {
    uint64_t pieceStart = (low - 1) & ~(kPage - 1);
    if (pieceStart < address) pieceStart = address;
    size_t len = static_cast<size_t>(low - pieceStart);
    if (ReadOwnMemory(pieceStart, static_cast<uint8_t*>(out) + (pieceStart - address), len) != len) break;
    low = pieceStart;
  }
  *copied = static_cast<size_t>(top - low);
  return low;
}

}  // namespace zyn
