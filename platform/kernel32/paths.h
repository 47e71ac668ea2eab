// Windows-form paths inside the library and their native form at open.
//
// Windows form to native (ToNativePath):
//   "C:\dir\f.txt", "c:/dir", "C:dir"  ->  <drive root>/dir/f.txt   (any drive letter but Z:)
//   "\dir\f.txt"                       ->  <drive root>/dir/f.txt
//   "Z:\usr\lib\x.so"                  ->  /usr/lib/x.so             (Z: is the host's own root)
//   "/usr/lib/x.so"                    ->  /usr/lib/x.so             (already native)
//   "dir\f.txt"                        ->  dir/f.txt                 (relative to the working directory)
//   "\\?\C:\dir"                       ->  as "C:\dir"
// The drive root is zyn::DriveRoot() (ZYNMQT_ROOT, "/" when unset). In rooted forms "." and ".." are resolved
// as the platform does, never above the root. Other UNC forms ("\\server\share") fail with
// ERROR_BAD_PATHNAME; unpaired surrogates fail with ERROR_INVALID_NAME; an empty path with
// ERROR_PATH_NOT_FOUND.
//
// Native to Windows form (ToWindowsPath): a path under the drive root becomes "C:\...", any other absolute
// path "Z:\...", a relative one keeps its form with backslashes. ToNativePath(ToWindowsPath(p)) == p.
#pragma once

#include "platform/base/base.h"

#include <string>
#include <string_view>

namespace zyn {

// The native (UTF-8) path of a Windows-form path; empty with the last error set on failure.
std::string ToNativePath(const WCHAR* path);
std::string ToNativePath(std::u16string_view path);

// The Windows form of a native path (see above).
std::u16string ToWindowsPath(std::string_view nativePath);

}  // namespace zyn
