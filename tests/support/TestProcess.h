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
// The number of threads of this process.
size_t OpenThreads();
// Waits until `count` gives the same value for a while (workers still ending) and returns it.
size_t Settled(const std::function<size_t()>& count);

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

// Removes everything under ZYNMQT_ROOT but the registry and the named objects, so that a test finds the files of
// the root as a fresh process does, whatever ran before it in this process.
void ClearRoot();

// While alive, ZYNMQT_ROOT is a new, empty folder (removed afterwards): no registry values, no named objects and
// no broker's pipe are seen, whatever this process or another test of it has started.
class EmptyRoot {
 public:
  EmptyRoot();
  ~EmptyRoot();
  EmptyRoot(const EmptyRoot&) = delete;
  EmptyRoot& operator=(const EmptyRoot&) = delete;

 private:
  std::string m_root;
  std::string m_empty;
};

}  // namespace zyntest
