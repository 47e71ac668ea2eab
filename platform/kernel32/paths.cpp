#include "platform/kernel32/paths.h"

#include "platform/base/root.h"
#include "platform/base/strings.h"

#include <vector>

namespace zyn {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool HasUnpairedSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// The root without a trailing slash, except "/" itself.
std::string TrimmedRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root.empty() ? std::string("/") : root;
}

// Joins `root` and the components of `rest`, resolving "." and ".." without going above the root.
std::string JoinRooted(const std::string& root, std::u16string_view rest) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    std::u16string_view part = rest.substr(start, i - start);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = TrimmedRoot(root);
  for (std::u16string_view part : parts) {
    if (out.back() != '/') out += '/';
    out += Utf16ToUtf8(part);
  }
  if (!parts.empty() && !rest.empty() && IsSeparator(rest.back())) out += '/';
  return out;
}

}  // namespace

std::string ToNativePath(const WCHAR* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  return ToNativePath(std::u16string_view(path));
}

std::string ToNativePath(std::u16string_view path) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  if (HasUnpairedSurrogate(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  if (path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\') {
    path.remove_prefix(4);
    if (path.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return {};
    }
  }
  if (path.size() >= 2 && path[0] == u'\\' && IsSeparator(path[1])) {
    SetLastError(ERROR_BAD_PATHNAME);
    return {};
  }
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    bool hostRoot = path[0] == u'Z' || path[0] == u'z';
    return JoinRooted(hostRoot ? std::string("/") : DriveRoot(), path.substr(2));
  }
  if (path[0] == u'\\') return JoinRooted(DriveRoot(), path);
  std::u16string copy(path);
  for (char16_t& c : copy) {
    if (c == u'\\') c = u'/';
  }
  return Utf16ToUtf8(copy);
}

std::u16string ToWindowsPath(std::string_view nativePath) {
  std::u16string out;
  if (nativePath.empty()) return out;
  auto appendBackslashed = [&out](std::string_view s) {
    std::u16string wide = Utf8ToUtf16(s);
    for (char16_t& c : wide) {
      if (c == u'/') c = u'\\';
    }
    out += wide;
  };
  if (nativePath[0] != '/') {
    appendBackslashed(nativePath);
    return out;
  }
  std::string root = TrimmedRoot(DriveRoot());
  std::string_view rest;
  if (root == "/") {
    out = u"C:\\";
    rest = nativePath.substr(1);
  } else if (nativePath == root || (nativePath.size() > root.size() && nativePath.compare(0, root.size(), root) == 0 &&
                                    nativePath[root.size()] == '/')) {
    out = u"C:\\";
    rest = nativePath.substr(root.size());
  } else {
    out = u"Z:\\";
    rest = nativePath.substr(1);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  appendBackslashed(rest);
  return out;
}

}  // namespace zyn
