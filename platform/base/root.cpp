#include "platform/base/root.h"

#include "platform/base/base.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace zyn {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != 0) ? std::string(v) : fallback;
}

std::string Root() { return EnvOr("ZYNMQT_ROOT", ""); }

// A folder under which nothing can be created, by anyone: what a refused folder resolves to, so that every
// use of it fails (ENOTDIR) instead of falling back to another place.
constexpr const char* kRefusedDirectory = "/dev/null/zynMqtIEBroker-refused";

// The folder, created 0700 where missing; refused unless it is a real folder (not a link) of this user that
// group and others cannot use, since another user could otherwise create it first and own our objects.
std::string Ensured(std::string dir) {
  if (!EnsureDirectory(dir, 0700)) return kRefusedDirectory;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return kRefusedDirectory;
  }
  return dir;
}

}  // namespace

std::string UncachedObjectDirectory(const std::string& root);

bool EnsureDirectory(const std::string& path, unsigned mode) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno();
      return false;
    }
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

std::string RegistryDirectory() {
  std::string root = Root();
  if (!root.empty()) return Ensured(root + "/.zyn/registry");
  std::string home = EnvOr("HOME", "/tmp");
  return Ensured(EnvOr("XDG_DATA_HOME", home + "/.local/share") + "/zynMqtIEBroker");
}

std::string ObjectDirectory() {
  // Checked once per root value: every named-object call asks for it.
  static std::mutex lock;
  static std::string lastRoot, lastDirectory;
  std::string root = Root();
  std::lock_guard<std::mutex> guard(lock);
  if (!lastDirectory.empty() && root == lastRoot && lastDirectory != kRefusedDirectory) return lastDirectory;
  lastRoot = root;
  lastDirectory = UncachedObjectDirectory(root);
  return lastDirectory;
}

std::string UncachedObjectDirectory(const std::string& root) {
  if (!root.empty()) return Ensured(root + "/.zyn/objects");
  std::string runtime = EnvOr("XDG_RUNTIME_DIR", "");
  if (!runtime.empty()) return Ensured(runtime + "/zynMqtIEBroker");
  return Ensured("/tmp/zynMqtIEBroker-" + std::to_string(getuid()));
}

std::string DriveRoot() {
  std::string root = Root();
  return root.empty() ? std::string("/") : root;
}

}  // namespace zyn
