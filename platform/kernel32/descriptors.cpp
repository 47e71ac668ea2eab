// Self-relative security descriptors: the SDDL subset, validation, the owner-only test and ATL's holders.
#include "platform/kernel32/security.h"

#include "platform/kernel32/sids.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace zyn {

namespace {

// Also the lowest offset a SID or ACL may have, since the parts follow the header.
constexpr size_t kHeaderSize = sizeof(SECURITY_DESCRIPTOR);
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 8;  // type, flags, size, mask
// Bounds the offsets accepted by validation to 1 MiB; it does not limit what the parser builds.
constexpr size_t kMaxDescriptor = 1u << 20;

// One parsed entry, held apart from its byte layout until AppendAcl writes it; `sid` holds the
// binary SID.
struct Ace {
  BYTE type;
  BYTE flags;
  DWORD mask;
  std::vector<BYTE> sid;
};

// Copies the bytes because the address need not be aligned for a WORD.
WORD ReadWord(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}

// Overwrites bytes in place, so `out` must already reach past the written field.
void PutWord(std::vector<BYTE>& out, size_t at, WORD v) { std::memcpy(out.data() + at, &v, 2); }
void PutDword(std::vector<BYTE>& out, size_t at, DWORD v) { std::memcpy(out.data() + at, &v, 4); }

// Appends one ACL to `out`. Its size and entry count are filled in last, when the entries are
// written. One entry with a 12-byte SID takes 8 + 12 = 20 bytes, which makes the ACL 8 + 20 = 28.
void AppendAcl(std::vector<BYTE>& out, const std::vector<Ace>& aces) {
  size_t start = out.size();
  out.resize(start + kAclHeaderSize);
  out[start] = ACL_REVISION;
  for (const Ace& ace : aces) {
    size_t at = out.size();
    out.resize(at + kAceHeaderSize + ace.sid.size());
    out[at] = ace.type;
    out[at + 1] = ace.flags;
    PutWord(out, at + 2, static_cast<WORD>(kAceHeaderSize + ace.sid.size()));
    PutDword(out, at + 4, ace.mask);
    std::memcpy(out.data() + at + kAceHeaderSize, ace.sid.data(), ace.sid.size());
  }
  PutWord(out, start + 2, static_cast<WORD>(out.size() - start));
  PutWord(out, start + 4, static_cast<WORD>(aces.size()));
}

// ---- the SDDL subset ----

class SddlParser {
 public:
  // Keeps only a view, so the text must outlive the parser.
  explicit SddlParser(std::u16string_view text) : m_text(text) {}

  // Parses the whole text; on failure the last error tells why.
  bool Parse() {
    SkipBlanks();
    // The two sections may come in either order, each at most once. Empty or blank text succeeds
    // with neither, and Build then yields a bare header.
    while (m_pos < m_text.size()) {
      if (Take(u"D:")) {
        if (m_hasDacl) return Fail(ERROR_INVALID_PARAMETER);
        // Set even when no entry follows: "D:" alone gives a DACL that is present and empty, which
        // grants nobody access, whereas a missing DACL means default security.
        m_hasDacl = true;
        if (!ParseAces(false, m_dacl)) return false;
      } else if (Take(u"S:")) {
        if (m_hasSacl) return Fail(ERROR_INVALID_PARAMETER);
        m_hasSacl = true;
        if (!ParseAces(true, m_sacl)) return false;
      } else {
        return Fail(ERROR_INVALID_PARAMETER);
      }
      SkipBlanks();
    }
    return true;
  }

  // Lays out the header, then the SACL, then the DACL, whatever their order in the text. Each
  // offset is the buffer's length just before its ACL is appended. Owner and Group stay 0 from the
  // zeroed buffer, meaning neither is given.
  std::vector<BYTE> Build() const {
    std::vector<BYTE> out(kHeaderSize);
    out[0] = SECURITY_DESCRIPTOR_REVISION;
    WORD control = SE_SELF_RELATIVE;
    if (m_hasSacl) {
      control |= SE_SACL_PRESENT;
      PutDword(out, offsetof(SECURITY_DESCRIPTOR, Sacl), static_cast<DWORD>(out.size()));
      AppendAcl(out, m_sacl);
    }
    if (m_hasDacl) {
      control |= SE_DACL_PRESENT;
      PutDword(out, offsetof(SECURITY_DESCRIPTOR, Dacl), static_cast<DWORD>(out.size()));
      AppendAcl(out, m_dacl);
    }
    // Written last, once the presence bits of both ACLs are known.
    PutWord(out, offsetof(SECURITY_DESCRIPTOR, Control), control);
    return out;
  }

 private:
  static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

  static std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
  }

  bool Fail(DWORD code) {
    SetLastError(code);
    return false;
  }

  void SkipBlanks() {
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
  }

  // Moves forward only on a match, so the caller can try one token after another at the same
  // position.
  bool Take(std::u16string_view token) {
    if (m_text.substr(m_pos, token.size()) != token) return false;
    m_pos += token.size();
    return true;
  }

  // Reads entries until something other than "(" follows and leaves that for Parse to judge, which
  // is how "S:" can come right after a DACL's last entry. `label` is true for the SACL and selects
  // the entry type and rights that are accepted.
  bool ParseAces(bool label, std::vector<Ace>& aces) {
    SkipBlanks();
    while (m_pos < m_text.size() && m_text[m_pos] == u'(') {
      // The first ")" ends the entry, so a field cannot contain one.
      size_t close = m_text.find(u')', m_pos);
      if (close == std::u16string_view::npos) return Fail(ERROR_INVALID_PARAMETER);
      Ace ace{};
      if (!ParseAce(m_text.substr(m_pos + 1, close - m_pos - 1), label, ace)) return false;
      aces.push_back(std::move(ace));
      m_pos = close + 1;
      SkipBlanks();
    }
    return true;
  }

  // "type;flags;rights;object guid;inherited object guid;sid"
  bool ParseAce(std::u16string_view body, bool label, Ace& ace) {
    std::u16string_view fields[6];
    size_t count = 0;
    size_t start = 0;
    for (;;) {
      size_t semicolon = body.find(u';', start);
      // Checked before the store, so a seventh field fails instead of writing past the array. Five
      // semicolons give exactly six fields, as in "A;;FA;;;" followed by a SID.
      if (count == 6) return Fail(ERROR_INVALID_PARAMETER);
      fields[count++] = Trim(body.substr(start, semicolon == std::u16string_view::npos ? std::u16string_view::npos
                                                                                       : semicolon - start));
      if (semicolon == std::u16string_view::npos) break;
      start = semicolon + 1;
    }
    // Both GUID fields must be blank, because the layout written here has no room for object
    // GUIDs.
    if (count != 6 || !fields[3].empty() || !fields[4].empty()) return Fail(ERROR_INVALID_PARAMETER);
    // The DACL takes only allow entries and the SACL only mandatory labels; a deny entry is
    // refused, not ignored.
    if (fields[0] != (label ? u"ML" : u"A")) return Fail(ERROR_INVALID_PARAMETER);
    ace.type = label ? SYSTEM_MANDATORY_LABEL_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE;
    if (!ParseFlags(fields[1], ace.flags) || !ParseRights(fields[2], label, ace.mask)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    if (fields[5] == u"LW") {
      ace.sid = sids::LowIntegrity();
    } else if (!sids::Parse(fields[5], ace.sid)) {
      // A bad SID has its own error code; the other faults in an entry report
      // ERROR_INVALID_PARAMETER.
      return Fail(ERROR_INVALID_SID);
    }
    return true;
  }

  // Reads two-letter tokens without separators, so "OICI" sets both bits and an empty field gives
  // 0.
  static bool ParseFlags(std::u16string_view text, BYTE& flags) {
    flags = 0;
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
      std::u16string_view token = text.substr(i, 2);
      if (token == u"OI") {
        flags |= OBJECT_INHERIT_ACE;
      } else if (token == u"CI") {
        flags |= CONTAINER_INHERIT_ACE;
      } else {
        return false;
      }
    }
    return true;
  }

  static bool ParseRights(std::u16string_view text, bool label, DWORD& mask) {
    mask = 0;
    // A bare "0x" is too short for this branch and fails below as an unknown token. For "0x1F" the
    // loop computes 1 and then 1 * 16 + 15 = 31.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
      uint64_t value = 0;
      for (char16_t c : text.substr(2)) {
        int digit = (c >= u'0' && c <= u'9')   ? c - u'0'
                    : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                    : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                               : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Checked after each digit, so `value` stays within 32 bits before the next multiplication
        // and cannot overflow, however long the text is.
        if (value > 0xFFFFFFFFu) return false;
      }
      mask = static_cast<DWORD>(value);
      return true;
    }
    if (text.size() % 2 != 0) return false;
    // Tokens combine, so "NWNR" in a label sets two bits. File rights are refused in a label and
    // label rights in a DACL entry; an empty field gives a mask of 0.
    for (size_t i = 0; i < text.size(); i += 2) {
      std::u16string_view token = text.substr(i, 2);
      if (!label && token == u"FA") {
        mask |= FILE_ALL_ACCESS;
      } else if (label && token == u"NW") {
        mask |= SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
      } else if (label && token == u"NR") {
        mask |= SYSTEM_MANDATORY_LABEL_NO_READ_UP;
      } else if (label && token == u"NX") {
        mask |= SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP;
      } else {
        return false;
      }
    }
    return true;
  }

  std::u16string_view m_text;
  size_t m_pos = 0;
  bool m_hasDacl = false;
  bool m_hasSacl = false;
  std::vector<Ace> m_dacl;
  std::vector<Ace> m_sacl;
};

// ---- validation ----

// The ACL at `offset` of `sd`: its end (offset + size) in *end; false when malformed.
bool ValidAcl(const BYTE* sd, DWORD offset, size_t* end) {
  if (offset < kHeaderSize || offset > kMaxDescriptor) return false;
  const BYTE* acl = sd + offset;
  if (acl[0] != ACL_REVISION && acl[0] != 4) return false;
  WORD size = ReadWord(acl + 2);
  WORD count = ReadWord(acl + 4);
  if (size < kAclHeaderSize) return false;
  size_t at = kAclHeaderSize;
  for (WORD i = 0; i < count; ++i) {
    // The entry's header must fit before its size is read. In an ACL of 28 bytes an entry of 20 at
    // offset 8 ends exactly at 28; a second one would need 28 + 8 = 36 and fails.
    if (at + kAceHeaderSize > size) return false;
    WORD aceSize = ReadWord(acl + at + 2);
    // The lower bound keeps the subtraction below from going negative and makes each step move
    // forward.
    if (aceSize < kAceHeaderSize || at + aceSize > size) return false;
    if (!sids::IsValid(acl + at + kAceHeaderSize, aceSize - kAceHeaderSize)) return false;
    at += aceSize;
  }
  *end = offset + size;
  return true;
}

bool ValidSid(const BYTE* sd, DWORD offset, size_t* end) {
  if (offset < kHeaderSize || offset > kMaxDescriptor || !sids::IsValid(sd + offset)) return false;
  *end = offset + sids::Length(sd + offset);
  return true;
}

// The length of a valid self-relative descriptor, 0 when it is not one.
size_t DescriptorLength(const void* descriptor) {
  if (descriptor == nullptr) return 0;
  const auto* sd = static_cast<const BYTE*>(descriptor);
  SECURITY_DESCRIPTOR header;
  // Works on a copy of the header, so the descriptor itself need not be aligned.
  std::memcpy(&header, sd, sizeof(header));
  if (header.Revision != SECURITY_DESCRIPTOR_REVISION || (header.Control & SE_SELF_RELATIVE) == 0) return 0;
  // The result is the furthest end of any part, since parts may lie in any order with gaps between
  // them. Starting at the header size keeps a valid descriptor without parts apart from 0, the
  // failure value.
  size_t length = kHeaderSize;
  size_t end = 0;
  if (header.Owner != 0) {
    if (!ValidSid(sd, header.Owner, &end)) return 0;
    length = std::max(length, end);
  }
  if (header.Group != 0) {
    if (!ValidSid(sd, header.Group, &end)) return 0;
    length = std::max(length, end);
  }
  // A present ACL with offset 0 is a NULL ACL: valid, but without bytes to count.
  if ((header.Control & SE_SACL_PRESENT) && header.Sacl != 0) {
    if (!ValidAcl(sd, header.Sacl, &end)) return 0;
    length = std::max(length, end);
  }
  if ((header.Control & SE_DACL_PRESENT) && header.Dacl != 0) {
    if (!ValidAcl(sd, header.Dacl, &end)) return 0;
    length = std::max(length, end);
  }
  return length;
}

}  // namespace

// Tells whether the attributes keep access to the current user. An allow entry must name the
// user's SID, the logon SID or a capability SID; one for anybody else gives false. An empty DACL
// gives true, as it allows nobody.
bool IsOwnerOnly(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return true;
  const void* descriptor = attributes->lpSecurityDescriptor;
  // Must come before the walk below, which relies on the checked offsets, entry sizes and SIDs and
  // tests no bounds itself.
  if (DescriptorLength(descriptor) == 0) return false;
  const auto* sd = static_cast<const BYTE*>(descriptor);
  SECURITY_DESCRIPTOR header;
  std::memcpy(&header, sd, sizeof(header));
  if ((header.Control & SE_DACL_PRESENT) == 0) return true;  // no DACL given: the default security
  if (header.Dacl == 0) return false;                        // a NULL DACL: access for everyone
  const std::vector<BYTE> user = sids::CurrentUser();
  const std::vector<BYTE> logon = sids::CurrentLogon();
  const BYTE* acl = sd + header.Dacl;
  size_t at = kAclHeaderSize;
  for (WORD i = 0, count = ReadWord(acl + 4); i < count; ++i) {
    const BYTE* ace = acl + at;
    const BYTE* sid = ace + kAceHeaderSize;
    if (ace[0] == ACCESS_ALLOWED_ACE_TYPE) {
      size_t length = sids::Length(sid);
      bool mine = (length == user.size() && std::memcmp(sid, user.data(), length) == 0) ||
                  (length == logon.size() && std::memcmp(sid, logon.data(), length) == 0) || sids::IsCapability(sid);
      if (!mine) return false;
    }
    at += ReadWord(ace + 2);
  }
  return true;
}

}  // namespace zyn

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR stringDescriptor, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  // Cleared before any check, so a failed call leaves null and not a stale pointer.
  if (descriptor != nullptr) *descriptor = nullptr;
  if (stringDescriptor == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  zyn::SddlParser parser(stringDescriptor);
  if (!parser.Parse()) return FALSE;
  std::vector<BYTE> bytes = parser.Build();
  // The block passes to the caller, who releases it with LocalFree, as FromString does.
  void* out = LocalAlloc(LMEM_FIXED, bytes.size());
  if (out == nullptr) return FALSE;
  std::memcpy(out, bytes.data(), bytes.size());
  *descriptor = out;
  if (size != nullptr) *size = static_cast<ULONG>(bytes.size());
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  if (zyn::DescriptorLength(descriptor) == 0) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  return TRUE;
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  size_t length = zyn::DescriptorLength(descriptor);
  // Only a zero result sets the last error, because a valid descriptor is at least as long as its
  // header.
  if (length == 0) SetLastError(ERROR_INVALID_SECURITY_DESCR);
  return static_cast<DWORD>(length);
}

// ---- ATL holders ----

CSecurityDesc::CSecurityDesc(const SECURITY_DESCRIPTOR& descriptor) { Assign(descriptor); }

CSecurityDesc& CSecurityDesc::operator=(const SECURITY_DESCRIPTOR& descriptor) {
  Assign(descriptor);
  return *this;
}

// Copies the whole descriptor, not just the struct: the SIDs and ACLs lie behind the header, so
// the reference must point at the start of the full block. An invalid descriptor throws before
// m_bytes is touched, so the old content survives.
void CSecurityDesc::Assign(const SECURITY_DESCRIPTOR& descriptor) {
  size_t length = zyn::DescriptorLength(&descriptor);
  if (length == 0) AtlThrow(HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR));
  const auto* bytes = reinterpret_cast<const BYTE*>(&descriptor);
  try {
    m_bytes.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    AtlThrow(E_OUTOFMEMORY);
  }
}

// Returns false when the conversion fails, with the last error set, but lets exceptions from
// Assign through.
bool CSecurityDesc::FromString(LPCWSTR sddl) {
  PSECURITY_DESCRIPTOR parsed = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &parsed, nullptr)) return false;
  try {
    Assign(*static_cast<const SECURITY_DESCRIPTOR*>(parsed));
  } catch (...) {
    // Assign may throw, and the parsed block has no owner that would free it.
    LocalFree(parsed);
    throw;
  }
  LocalFree(parsed);
  return true;
}

// The pointer leads into m_bytes, so it is valid only until the next assignment or the end of this
// object.
const SECURITY_DESCRIPTOR* CSecurityDesc::GetPSECURITY_DESCRIPTOR() const {
  return m_bytes.empty() ? nullptr : reinterpret_cast<const SECURITY_DESCRIPTOR*>(m_bytes.data());
}

CSecurityAttributes::CSecurityAttributes() : SECURITY_ATTRIBUTES{0, nullptr, FALSE} {}

CSecurityAttributes::CSecurityAttributes(const CSecurityDesc& descriptor, bool inheritHandle)
    : SECURITY_ATTRIBUTES{0, nullptr, FALSE} {
  Set(descriptor, inheritHandle);
}

// Points lpSecurityDescriptor at this object's own copy; taking over the other's pointer would
// leave it dangling once `other` is gone.
CSecurityAttributes::CSecurityAttributes(const CSecurityAttributes& other)
    : SECURITY_ATTRIBUTES{other.nLength, nullptr, other.bInheritHandle}, m_descriptor(other.m_descriptor) {
  lpSecurityDescriptor = const_cast<SECURITY_DESCRIPTOR*>(m_descriptor.GetPSECURITY_DESCRIPTOR());
}

CSecurityAttributes& CSecurityAttributes::operator=(const CSecurityAttributes& other) {
  if (this != &other) {
    m_descriptor = other.m_descriptor;
    nLength = other.nLength;
    bInheritHandle = other.bInheritHandle;
    // Read again after the copy, because assigning the descriptor may move its bytes to a new
    // buffer.
    lpSecurityDescriptor = const_cast<SECURITY_DESCRIPTOR*>(m_descriptor.GetPSECURITY_DESCRIPTOR());
  }
  return *this;
}

void CSecurityAttributes::Set(const CSecurityDesc& descriptor, bool inheritHandle) {
  m_descriptor = descriptor;
  nLength = sizeof(SECURITY_ATTRIBUTES);
  bInheritHandle = inheritHandle ? TRUE : FALSE;
  lpSecurityDescriptor = const_cast<SECURITY_DESCRIPTOR*>(m_descriptor.GetPSECURITY_DESCRIPTOR());
}
