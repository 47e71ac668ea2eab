// The Windows version and the user's locale as the layer reports them.
#include "platform/kernel32/process.h"
#include "platform/kernel32/test_hooks.h"

#include "platform/base/strings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace {

std::atomic<DWORD> g_major{10};
std::atomic<DWORD> g_minor{0};
constexpr DWORD kBuildNumber = 19045;

std::mutex g_localeMutex;
std::optional<std::string> g_localeOverride;

thread_local LCID t_threadLocale = LOCALE_USER_DEFAULT;

std::string UserLocaleName() {
  {
    std::lock_guard<std::mutex> lock(g_localeMutex);
    if (g_localeOverride) return *g_localeOverride;
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) return value;
  }
  return {};
}

// The ISO 3166 territory of a locale name such as "de_DE.UTF-8@euro"; empty when it has none.
std::string TerritoryOf(const std::string& locale) {
  size_t underscore = locale.find('_');
  if (underscore == std::string::npos) return {};
  size_t end = locale.find_first_of(".@", underscore + 1);
  std::string territory = locale.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
  if (territory.size() != 2) return {};
  for (char& c : territory) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return {};
  }
  return territory;
}

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  info->dwMajorVersion = g_major.load();
  info->dwMinorVersion = g_minor.load();
  info->dwBuildNumber = kBuildNumber;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (size == sizeof(OSVERSIONINFOEXW)) reinterpret_cast<LPOSVERSIONINFOEXW>(info)->wProductType = VER_NT_WORKSTATION;
  return TRUE;
}

namespace zyn {

void SetReportedWindowsVersion(DWORD major, DWORD minor) {
  g_major.store(major);
  g_minor.store(minor);
}

void SetUserLocaleOverride(const char* localeName) {
  std::lock_guard<std::mutex> lock(g_localeMutex);
  if (localeName == nullptr) {
    g_localeOverride.reset();
  } else {
    g_localeOverride = localeName;
  }
}

}  // namespace zyn

LCID GetUserDefaultLCID() { return LOCALE_USER_DEFAULT; }

LCID GetThreadLocale() { return t_threadLocale; }

BOOL SetThreadLocale(LCID locale) {
  if (locale == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_threadLocale = locale;
  return TRUE;
}

int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int chars) {
  if ((locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT && locale != GetUserDefaultLCID()) ||
      type != LOCALE_SISO3166CTRYNAME || chars < 0 || (chars > 0 && data == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string country = TerritoryOf(UserLocaleName());
  if (country.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(country.size()) + 1;
  if (chars == 0) return needed;
  if (chars < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, country.c_str(), static_cast<size_t>(needed));
  return needed;
}
