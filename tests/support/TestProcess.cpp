#include "tests/support/TestProcess.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace zyntest {

pid_t Spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t OpenFds() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    // The iterator's own descriptor on the folder is counted too, so compare two results instead
    // of relying on one.
    ++count;
  }
  return count;
}

size_t OpenThreads() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

size_t Settled(const std::function<size_t()>& count) {
  size_t value = count();
  for (int same = 0; same < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t now = count();
    same = now == value ? same + 1 : 0;
    value = now;
  }
  return value;
}

BrokenRegistry::BrokenRegistry() : m_root(std::getenv("ZYNMQT_ROOT")) {
  const std::string file = m_root + "/not-a-folder";
  std::ofstream(file) << "x";
  setenv("ZYNMQT_ROOT", file.c_str(), 1);
}

BrokenRegistry::~BrokenRegistry() { setenv("ZYNMQT_ROOT", m_root.c_str(), 1); }

void ClearRoot() {
  for (const auto& entry : std::filesystem::directory_iterator(std::getenv("ZYNMQT_ROOT"))) {
    if (entry.path().filename() != ".zyn") std::filesystem::remove_all(entry.path());
  }
}

EmptyRoot::EmptyRoot() : m_root(std::getenv("ZYNMQT_ROOT")) {
  std::string templ = m_root + "/empty-XXXXXX";
  if (mkdtemp(templ.data()) != nullptr) m_empty = templ;
  setenv("ZYNMQT_ROOT", m_empty.empty() ? (m_root + "/no-empty-root").c_str() : m_empty.c_str(), 1);
}

EmptyRoot::~EmptyRoot() {
  setenv("ZYNMQT_ROOT", m_root.c_str(), 1);
  std::error_code ec;
  if (!m_empty.empty()) std::filesystem::remove_all(m_empty, ec);
}

}  // namespace zyntest
