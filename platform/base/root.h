// Where the machine-like state of the layer lives. ZYNMQT_ROOT, when set, is the one root of the
// registry database, the named objects and the drive root; it is read at each call, so a process
// (or test) may set it before first use.
#pragma once

#include <string>

namespace zyn {

// The folder of the registry database and of the data-protection key, created on demand (0700).
std::string RegistryDirectory();
// The folder of named objects (pipes, events, mappings, clipboard), created on demand (0700).
std::string ObjectDirectory();
// The folder that a drive letter or a leading backslash of a Windows path maps to ("/" when unset).
std::string DriveRoot();

// Creates `path` and its parents with `mode` where missing; false (with last error) on failure.
bool EnsureDirectory(const std::string& path, unsigned mode);

}  // namespace zyn
