// The per-user key of the data-protection layer: 32 bytes from the system's random source, in a 0600 file
// beside the registry database (its folder 0700), created once (atomically, the first writer wins).
#pragma once

#include <cstdint>
#include <string>

namespace zyn {

inline constexpr size_t kDataProtectionKeySize = 32;

// The key file's path (its folder created 0700 on demand); empty with the last error set on failure.
std::string DataProtectionKeyPath();

// Reads the key, creating the file first when `create` is set and it does not exist. A key file or folder
// that another user could read or that is not the current user's is refused (ERROR_ACCESS_DENIED).
// false with the last error set on failure.
bool LoadDataProtectionKey(uint8_t key[kDataProtectionKeySize], bool create);

}  // namespace zyn
