// Security attributes, the process token, SIDs and the SDDL subset that the low-integrity attributes use.
//
// The token models this process's user: its user SID is "S-1-5-21-0-0-0-<uid>", its groups are Everyone
// ("S-1-1-0"), the logon SID of its session "S-1-5-5-0-<getsid(0)>" (attributes with SE_GROUP_LOGON_ID) and the
// medium integrity label. Security descriptors are self-relative blobs in the platform's binary layout
// (header, SACL, DACL, ACEs, SIDs). Nothing here enforces a DACL: named objects of the layer are owner-only
// (0600 in a 0700 folder, and a peer user check on pipes), which zyn::IsOwnerOnly tells a descriptor's creator
// stands for. Integrity labels and capability SIDs are kept but have no counterpart.
#pragma once

#include "platform/kernel32/handles.h"

#include <vector>

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* PSECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// The self-relative header; the ACLs and SIDs follow it at the given offsets (0: absent).
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
typedef void* PSECURITY_DESCRIPTOR;
typedef void* PSID;
typedef ULONG* PULONG;
typedef DWORD* PDWORD;

#define SECURITY_DESCRIPTOR_REVISION 1
#define SE_DACL_PRESENT 0x0004
#define SE_SACL_PRESENT 0x0010
#define SE_SELF_RELATIVE 0x8000
#define SDDL_REVISION_1 1

#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0x00
#define SYSTEM_MANDATORY_LABEL_ACE_TYPE 0x11
#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define SYSTEM_MANDATORY_LABEL_NO_WRITE_UP 0x1
#define SYSTEM_MANDATORY_LABEL_NO_READ_UP 0x2
#define SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP 0x4
#define FILE_ALL_ACCESS 0x001F01FFUL

#define TOKEN_QUERY 0x0008
#define TOKEN_READ (STANDARD_RIGHTS_READ | TOKEN_QUERY)

#define SE_GROUP_MANDATORY 0x00000001L
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002L
#define SE_GROUP_ENABLED 0x00000004L
#define SE_GROUP_INTEGRITY 0x00000020L
#define SE_GROUP_INTEGRITY_ENABLED 0x00000040L
#define SE_GROUP_LOGON_ID 0xC0000000L

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
typedef TOKEN_USER* PTOKEN_USER;

struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];  // GroupCount entries
};
typedef TOKEN_GROUPS* PTOKEN_GROUPS;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2 };

// The token of GetCurrentProcess() (other processes: ERROR_INVALID_HANDLE). Close it with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);

// TokenUser or TokenGroups (others: ERROR_INVALID_PARAMETER), laid out as the platform does: the structure
// followed by the SIDs it points to. With a too small buffer: FALSE, ERROR_INSUFFICIENT_BUFFER and the size
// needed in *returnLength. Needs TOKEN_QUERY access (else ERROR_ACCESS_DENIED).
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, PDWORD returnLength);

BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
// "S-1-5-5-0-1234": *stringSid is released with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid);

// Parses the SDDL subset of the layer: an "S:" part of mandatory-label ACEs ("ML"; rights NW, NR, NX; the SID
// "LW" or a string SID) and a "D:" part of allow ACEs ("A"; flags OI and CI; rights FA or a number such as
// 0x1200a9; a string SID); object GUIDs empty. Blanks between the parts are allowed. *descriptor is a
// self-relative descriptor released with LocalFree, *size (optional) its length. Text outside the subset fails
// with ERROR_INVALID_PARAMETER, a malformed SID with ERROR_INVALID_SID.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR stringDescriptor, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size);

// Both fail (FALSE, 0) with ERROR_INVALID_SECURITY_DESCR for anything but a well-formed self-relative descriptor.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);

namespace zyn {

// True when an object created with `attributes` may be made owner-only by the layer: no attributes or no
// descriptor (the default security), or a DACL whose allow ACEs grant only this user's SID, this session's
// logon SID or capability SIDs ("S-1-15-3-..."). False for a descriptor without a DACL (access for everyone), a
// DACL that grants any other SID, or an invalid descriptor.
bool IsOwnerOnly(const SECURITY_ATTRIBUTES* attributes);

}  // namespace zyn

// ATL's holder of a self-relative security descriptor (its own copy). Copying a descriptor that is not valid
// throws CAtlException(HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)); out of memory throws E_OUTOFMEMORY.
class CSecurityDesc {
 public:
  CSecurityDesc() = default;
  explicit CSecurityDesc(const SECURITY_DESCRIPTOR& descriptor);
  CSecurityDesc& operator=(const SECURITY_DESCRIPTOR& descriptor);

  // Replaces the descriptor with the parsed SDDL text; false (last error set) when it does not parse.
  bool FromString(LPCWSTR sddl);
  // Null while empty.
  const SECURITY_DESCRIPTOR* GetPSECURITY_DESCRIPTOR() const;
  operator const SECURITY_DESCRIPTOR*() const { return GetPSECURITY_DESCRIPTOR(); }  // NOLINT
  DWORD GetLength() const { return static_cast<DWORD>(m_bytes.size()); }

 private:
  void Assign(const SECURITY_DESCRIPTOR& descriptor);
  std::vector<BYTE> m_bytes;
};

// ATL's SECURITY_ATTRIBUTES with its own descriptor: nLength sizeof(SECURITY_ATTRIBUTES) once set; pass it where
// an LPSECURITY_ATTRIBUTES is taken.
class CSecurityAttributes : public SECURITY_ATTRIBUTES {
 public:
  CSecurityAttributes();
  explicit CSecurityAttributes(const CSecurityDesc& descriptor, bool inheritHandle = false);
  CSecurityAttributes(const CSecurityAttributes& other);
  CSecurityAttributes& operator=(const CSecurityAttributes& other);

  void Set(const CSecurityDesc& descriptor, bool inheritHandle = false);

 private:
  CSecurityDesc m_descriptor;
};
