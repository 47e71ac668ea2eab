#include "core/Utilities.h"

#include "platform/kernel32/process.h"
#include "platform/kernel32/security.h"

#include <vector>

namespace {

// The string form of the logon SID of the current process's token; empty (last error set) when unknown.
CStringW LogonSidString() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token)) return CStringW();
  CStringW result;
  DWORD needed = 0;
  // This sizing call is expected to fail; it only fills in needed, so that the second call gets a
  // buffer of the right length.
  GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
  if (needed != 0) {
    std::vector<BYTE> buffer(needed);
    if (GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed)) {
      const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
      for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) == 0) continue;
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(groups->Groups[i].Sid, &text)) {
          result = text;
          LocalFree(text);
        }
        break;
      }
    }
  }
  CloseHandle(token);
  return result;
}

}  // namespace

HRESULT IsVistaOrLater(bool& isVistaOrLater) {
  isVistaOrLater = false;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return zyn::HResultFromLastError();
  isVistaOrLater = info.dwMajorVersion >= 6;
  return S_OK;
}

HRESULT CreateLowIntegritySecurityAttributes(CSecurityAttributes& attributes) {
  bool vista = false;
  // Before major version 6 there are no integrity labels, so the attributes stay as passed in and
  // the result is still S_OK.
  if (FAILED(IsVistaOrLater(vista)) || !vista) return S_OK;
  SetLastError(0);
  CStringW sid = LogonSidString();
  if (sid.IsEmpty()) return zyn::HResultFromLastError();  // E_FAIL when no logon SID left an error
  CStringW sddl;
  sddl.Format(u"S:(ML;;NW;;;LW)D:(A;;FA;;;%s)(A;;FA;;;S-1-15-3-1)(A;OICI;0x1200a9;;; S-1-15-3-4096)",
              sid.GetString());
  CSecurityDesc descriptor;
  if (!descriptor.FromString(sddl)) return zyn::HResultFromLastError();
  attributes.Set(descriptor, false);
  return S_OK;
}

CStringW GetUserCountry() {
  char buffer[10] = {0};
  // Passing 9 for the 10 zeroed bytes leaves the last one as a terminator.
  if (GetLocaleInfoA(GetUserDefaultLCID(), LOCALE_SISO3166CTRYNAME, buffer, 9) == 0) return CStringW();
  WCHAR wide[10] = {0};
  if (MultiByteToWideChar(CP_ACP, 0, buffer, -1, wide, 10) == 0) return CStringW();
  return CStringW(wide);
}
