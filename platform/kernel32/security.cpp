// The process token and the SID calls.
#include "platform/kernel32/security.h"

#include "platform/kernel32/process.h"
#include "platform/kernel32/sids.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace zyn {

namespace {

struct Group {
  std::vector<BYTE> sid;
  DWORD attributes;
};

class TokenObject : public KernelObject {
 public:
  explicit TokenObject(DWORD access) : m_access(access) {
    m_user = sids::CurrentUser();
    m_groups.push_back({sids::Everyone(), SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED});
    m_groups.push_back({sids::CurrentLogon(), static_cast<DWORD>(SE_GROUP_LOGON_ID) | SE_GROUP_MANDATORY |
                                                  SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED});
    m_groups.push_back({sids::MediumIntegrity(), SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED});
  }

  DWORD Access() const { return m_access; }

  // Writes the structure of `cls` followed by its SIDs; the size needed in *needed.
  bool Fill(TOKEN_INFORMATION_CLASS cls, BYTE* out, DWORD capacity, DWORD* needed) const {
    std::vector<const Group*> entries;
    Group user{m_user, 0};
    size_t header;
    if (cls == TokenUser) {
      entries.push_back(&user);
      header = sizeof(TOKEN_USER);
    } else {
      for (const Group& g : m_groups) entries.push_back(&g);
      header = offsetof(TOKEN_GROUPS, Groups) + entries.size() * sizeof(SID_AND_ATTRIBUTES);
    }
    size_t total = header;
    for (const Group* g : entries) total += g->sid.size();
    *needed = static_cast<DWORD>(total);
    if (out == nullptr || capacity < total) return false;
    std::memset(out, 0, total);
    SID_AND_ATTRIBUTES* table;
    if (cls == TokenUser) {
      table = &reinterpret_cast<TOKEN_USER*>(out)->User;
    } else {
      auto* groups = reinterpret_cast<TOKEN_GROUPS*>(out);
      groups->GroupCount = static_cast<DWORD>(entries.size());
      table = groups->Groups;
    }
    BYTE* sidArea = out + header;
    for (size_t i = 0; i < entries.size(); ++i) {
      std::memcpy(sidArea, entries[i]->sid.data(), entries[i]->sid.size());
      table[i].Sid = sidArea;
      table[i].Attributes = entries[i]->attributes;
      sidArea += entries[i]->sid.size();
    }
    return true;
  }

 private:
  DWORD m_access;
  std::vector<BYTE> m_user;
  std::vector<Group> m_groups;
};

}  // namespace

}  // namespace zyn

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HANDLE handle = zyn::InsertHandle(std::make_shared<zyn::TokenObject>(desiredAccess));
  if (handle == nullptr) return FALSE;
  *token = handle;
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, PDWORD returnLength) {
  if (returnLength == nullptr || (informationClass != TokenUser && informationClass != TokenGroups)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<zyn::TokenObject> object = zyn::LookupHandleAs<zyn::TokenObject>(token);
  if (!object) return FALSE;
  if ((object->Access() & TOKEN_QUERY) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!object->Fill(informationClass, static_cast<BYTE*>(information), informationLength, returnLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

BOOL IsValidSid(PSID sid) { return zyn::sids::IsValid(static_cast<const BYTE*>(sid)) ? TRUE : FALSE; }

DWORD GetLengthSid(PSID sid) {
  if (!zyn::sids::IsValid(static_cast<const BYTE*>(sid))) {
    SetLastError(ERROR_INVALID_SID);
    return 0;
  }
  return static_cast<DWORD>(zyn::sids::Length(static_cast<const BYTE*>(sid)));
}

BOOL EqualSid(PSID a, PSID b) {
  const auto* x = static_cast<const BYTE*>(a);
  const auto* y = static_cast<const BYTE*>(b);
  if (!zyn::sids::IsValid(x) || !zyn::sids::IsValid(y)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  size_t length = zyn::sids::Length(x);
  return length == zyn::sids::Length(y) && std::memcmp(x, y, length) == 0 ? TRUE : FALSE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) {
  if (stringSid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *stringSid = nullptr;
  const auto* bytes = static_cast<const BYTE*>(sid);
  if (!zyn::sids::IsValid(bytes)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  std::u16string text = zyn::sids::ToString(bytes);
  auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
  if (out == nullptr) return FALSE;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *stringSid = out;
  return TRUE;
}
