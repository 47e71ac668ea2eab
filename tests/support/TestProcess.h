// Helpers for tests that fork, count descriptors or break the registry on purpose.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace zyntest {

// Runs `body` in a forked child, which ends with its result (and runs no destructors).
pid_t Spawn(const std::function<int()>& body);
// The child's exit status, or 128 + the signal that ended it.
int Reap(pid_t pid);
// The number of open file descriptors of this process.
size_t OpenFds();

// While alive, registry calls of this process fail: the registry's folder cannot be made.
class BrokenRegistry {
 public:
  BrokenRegistry();
  ~BrokenRegistry();
  BrokenRegistry(const BrokenRegistry&) = delete;
  BrokenRegistry& operator=(const BrokenRegistry&) = delete;

 private:
  std::string m_root;
};

}  // namespace zyntest
