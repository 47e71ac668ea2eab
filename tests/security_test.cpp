/*
 * Checks the Win32 token, security descriptor, version and locale calls on a POSIX system, where
 * the session id and the user id appear as SIDs. The logon SID read from the process token goes
 * into descriptor texts; the parsed result is then walked as raw bytes and its SIDs are turned
 * back into text for comparison. The reported version and the locale override belong to the whole
 * process, so the tests that change them set them back at their end.
 */
#include "platform/base/strings.h"
#include "platform/kernel32/process.h"
#include "platform/kernel32/security.h"
#include "platform/kernel32/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The converted text is allocated for the caller, so it is copied and then released with
// LocalFree. A SID that cannot be converted gives a text that matches no real SID, so the
// comparison fails visibly.
std::u16string StringSid(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return u"<invalid>";
  std::u16string out(text);
  LocalFree(text);
  return out;
}

// The logon SID of this process's token, found as the low-integrity attributes find it.
std::u16string LogonSidText() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));
  DWORD needed = 0;
  // The first call has no buffer and must fail, but it reports the size that the later calls need.
  EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The 8-byte elements align the buffer for the pointers in TOKEN_GROUPS. The division rounds
  // down and the extra element makes up for it: 100 bytes need 100 / 8 + 1 = 13 elements, which
  // hold 104.
  std::vector<unsigned long long> buffer(needed / sizeof(unsigned long long) + 1);
  DWORD again = 0;
  // One byte too few must fail as well, and must report the same size as the call without a
  // buffer.
  EXPECT_FALSE(GetTokenInformation(token, TokenGroups, buffer.data(), needed - 1, &again));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(again, needed);
  EXPECT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed));
  // The token can be closed here because the group SIDs lie in the buffer, not in the token.
  CloseHandle(token);
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) return StringSid(groups->Groups[i].Sid);
  }
  return u"";
}

struct DecodedAce {
  BYTE type;
  BYTE flags;
  DWORD mask;
  std::u16string sid;
};

// Walks one ACL of a self-relative descriptor, with `offset` counted from the descriptor's start.
// The ACL must be present: an offset of 0 would read the descriptor's own header as an ACL.
std::vector<DecodedAce> AcesOf(const SECURITY_DESCRIPTOR* sd, DWORD offset) {
  std::vector<DecodedAce> aces;
  const BYTE* acl = reinterpret_cast<const BYTE*>(sd) + offset;
  WORD count;
  std::memcpy(&count, acl + 4, 2);
  // The ACL header takes 8 bytes, with the entry count at byte 4. Each entry has its type, its
  // flags, a 2-byte size, a 4-byte mask and then the SID.
  const BYTE* ace = acl + 8;
  for (WORD i = 0; i < count; ++i) {
    WORD size;
    DWORD mask;
    std::memcpy(&size, ace + 2, 2);
    std::memcpy(&mask, ace + 4, 4);
    aces.push_back({ace[0], ace[1], mask, StringSid(const_cast<BYTE*>(ace + 8))});
    // Entries differ in length, so the stored size leads to the next one. With S-1-1-0 an entry
    // has 8 + 12 = 20 bytes, with a logon SID of three sub-authorities 8 + 20 = 28.
    ace += size;
  }
  return aces;
}

TEST(Token, GroupsHoldTheSessionsLogonSidAndTheUserIsTheUid) {
  std::u16string logon = LogonSidText();
  // The last part is the POSIX session id: in session 1234 the SID is S-1-5-5-0-1234.
  EXPECT_EQ(logon, u"S-1-5-5-0-" + zyn::Utf8ToUtf16(std::to_string(getsid(0))));

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned long long buffer[16];
  DWORD needed = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &needed));
  const auto* user = reinterpret_cast<const TOKEN_USER*>(static_cast<const void*>(buffer));
  EXPECT_EQ(StringSid(user->User.Sid),
            u"S-1-5-21-0-0-0-" + zyn::Utf8ToUtf16(std::to_string(getuid())));
  CloseHandle(token);

  // Opening with no access rights succeeds; the missing right is noticed only when the token is
  // queried.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &token));
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "no TOKEN_QUERY access";
  CloseHandle(token);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_READ, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Sddl, TheLowIntegrityTextFromTheTokenParsesIntoLabelAndAces) {
  // Taken before LogonSidText opens its first token, so the comparison at the end covers both
  // calls of it.
  const size_t handlesBefore = zyn::OpenHandleCount();
  CStringW sddl;
  // The blank before the last SID must be accepted: dacl[2] below reads back without it. OICI
  // stands for the two inherit flags, 1 | 2 = 3.
  sddl.Format(u"S:(ML;;NW;;;LW)D:(A;;FA;;;%s)(A;;FA;;;S-1-15-3-1)(A;OICI;0x1200a9;;; S-1-15-3-4096)",
              LogonSidText().c_str());
  PSECURITY_DESCRIPTOR parsed = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &parsed, &size));
  EXPECT_TRUE(IsValidSecurityDescriptor(parsed));
  EXPECT_EQ(GetSecurityDescriptorLength(parsed), size);

  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(parsed);
  EXPECT_EQ(sd->Control & (SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT),
            SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT);
  std::vector<DecodedAce> label = AcesOf(sd, sd->Sacl);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(label[0].type, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(label[0].mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
  EXPECT_EQ(label[0].sid, u"S-1-16-4096");
  std::vector<DecodedAce> dacl = AcesOf(sd, sd->Dacl);
  ASSERT_EQ(dacl.size(), 3u);
  EXPECT_EQ(dacl[0].sid, LogonSidText());
  EXPECT_EQ(dacl[0].mask, FILE_ALL_ACCESS);
  EXPECT_EQ(dacl[1].sid, u"S-1-15-3-1");
  EXPECT_EQ(dacl[2].sid, u"S-1-15-3-4096");
  EXPECT_EQ(dacl[2].mask, 0x1200a9u);
  EXPECT_EQ(dacl[2].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  for (const DecodedAce& ace : dacl) EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);

  CSecurityAttributes sa;
  EXPECT_EQ(sa.nLength, 0u);
  sa.Set(CSecurityDesc(*sd));
  LocalFree(parsed);  // the attributes hold their own copy
  EXPECT_EQ(sa.nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(sa.bInheritHandle, FALSE);
  ASSERT_NE(sa.lpSecurityDescriptor, nullptr);
  EXPECT_EQ(GetSecurityDescriptorLength(sa.lpSecurityDescriptor), size);
  CSecurityAttributes copy = sa;
  // Copying the attributes duplicates the descriptor, so the two objects do not share one block of
  // memory.
  EXPECT_NE(copy.lpSecurityDescriptor, sa.lpSecurityDescriptor);
  EXPECT_TRUE(zyn::IsOwnerOnly(&copy));
  EXPECT_EQ(zyn::OpenHandleCount(), handlesBefore) << "token handles were closed";
}

TEST(Sddl, TextOutsideTheSubsetFails) {
  struct Case {
    const char16_t* text;
    DWORD revision;
    // A malformed SID has an error of its own; the other rows report an invalid parameter. The
    // third row has five fields where an entry needs six. "O:BA" before "D:" is an owner in full
    // SDDL, but owners are outside the subset accepted here.
    DWORD error;
  } cases[] = {
      {u"D:(A;;FA;;;S-1-5-x)", SDDL_REVISION_1, ERROR_INVALID_SID},
      {u"D:(X;;FA;;;S-1-1-0)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;FA;;S-1-1-0)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;FA;;;S-1-1-0", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;FA;x;;S-1-1-0)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(A;XX;FA;;;S-1-1-0)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;ZZ;;;S-1-1-0)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;0x1x;;;S-1-1-0)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(ML;;NW;;;LW)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;FA;;;S-1-1-0)D:(A;;FA;;;S-1-1-0)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"O:BAD:(A;;FA;;;S-1-1-0)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"S:(ML;;NW;;;LW) junk", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;FA;;;S-1-1-0)", 2, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Starts as a pointer that is not null, so the check below proves that a failed call clears
    // it. The last error is zeroed for the same reason: a code from the previous row cannot pass
    // for this one.
    PSECURITY_DESCRIPTOR sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(1);
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text, c.revision, &sd, nullptr))
        << zyn::Utf16ToUtf8(c.text);
    EXPECT_EQ(sd, nullptr);
    EXPECT_EQ(GetLastError(), c.error) << zyn::Utf16ToUtf8(c.text);
  }
  CSecurityDesc desc;
  EXPECT_FALSE(desc.FromString(u"D:(A;;FA;;;S-1-5-x)"));
  EXPECT_EQ(desc.GetPSECURITY_DESCRIPTOR(), nullptr);

  SECURITY_DESCRIPTOR garbage{};
  garbage.Revision = 7;
  try {
    CSecurityDesc bad(garbage);
    // Reached only if the constructor accepts revision 7 and does not throw.
    ADD_FAILURE() << "an invalid descriptor was copied";
  } catch (const CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR));
  }
}

TEST(Sddl, OwnerOnlyTellsDescriptorsThatGrantOnlyThisUser) {
  const std::u16string user = u"S-1-5-21-0-0-0-" + zyn::Utf8ToUtf16(std::to_string(getuid()));
  struct Case {
    std::u16string text;
    bool ownerOnly;
  } cases[] = {
      {u"D:(A;;FA;;;" + user + u")", true},
      {u"D:(A;;FA;;;" + LogonSidText() + u")(A;OICI;0x1200a9;;;S-1-15-3-4096)", true},
      {u"S:(ML;;NW;;;LW)", true},
      {u"D:", true},
      {u"D:(A;;FA;;;S-1-1-0)", false},
      {u"D:(A;;FA;;;" + user + u")(A;;FA;;;S-1-5-21-0-0-0-999999)", false},
      {u"D:(A;;FA;;;S-1-5-5-0-999999999)", false},
  };
  for (const auto& c : cases) {
    CSecurityDesc desc;
    ASSERT_TRUE(desc.FromString(c.text.c_str())) << zyn::Utf16ToUtf8(c.text);
    CSecurityAttributes sa(desc);
    EXPECT_EQ(zyn::IsOwnerOnly(&sa), c.ownerOnly) << zyn::Utf16ToUtf8(c.text);
  }
  EXPECT_TRUE(zyn::IsOwnerOnly(nullptr));
  SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  EXPECT_TRUE(zyn::IsOwnerOnly(&plain));
}

// ---- version and locale ----

TEST(Version, ReportsTenByDefaultAndTheTestHooksVersion) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  // 5 DWORDs, 128 two-byte characters, 3 WORDs and 2 BYTEs: 20 + 256 + 6 + 2 = 284. The caller's
  // size tells the call which structure it was given, so 283 below is refused.
  EXPECT_EQ(info.dwOSVersionInfoSize, 284u);

  zyn::SetReportedWindowsVersion(5, 1);
  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof(basic);
  ASSERT_TRUE(GetVersionExW(&basic));
  EXPECT_EQ(basic.dwMajorVersion, 5u);
  EXPECT_EQ(basic.dwMinorVersion, 1u);
  zyn::SetReportedWindowsVersion(10, 0);

  info.dwOSVersionInfoSize = 283;
  EXPECT_FALSE(GetVersionExW(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

std::optional<std::string> Country() {
  char buffer[10] = {};
  // Passing 9 of the 10 zeroed bytes leaves a closing zero whatever the call writes. A return of 0
  // is its failure.
  if (GetLocaleInfoA(GetUserDefaultLCID(), LOCALE_SISO3166CTRYNAME, buffer, 9) == 0) return std::nullopt;
  return std::string(buffer);
}

TEST(Locale, CountryComesFromTheLocalesTerritory) {
  struct Case {
    const char* locale;
    std::optional<std::string> country;
  } cases[] = {
      {"de_DE.UTF-8", "DE"}, {"en_us", "US"}, {"fr_CA@euro", "CA"}, {"pt_BR", "BR"},
      {"C", std::nullopt},   {"POSIX", std::nullopt}, {"C.UTF-8", std::nullopt}, {"", std::nullopt},
      {"en", std::nullopt},  {"es_419", std::nullopt},
  };
  for (const auto& c : cases) {
    zyn::SetUserLocaleOverride(c.locale);
    SetLastError(0);
    EXPECT_EQ(Country(), c.country) << c.locale;
    if (!c.country) {
      EXPECT_NE(GetLastError(), 0u);
    }
  }
  zyn::SetUserLocaleOverride("de_DE");
  // With no buffer the call returns the length it needs, 3 for "DE" and its closing zero. That is
  // why two bytes are too few below.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, nullptr, 0), 3);
  char tiny[2];
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, tiny, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  zyn::SetUserLocaleOverride(nullptr);
}

TEST(Locale, EnvironmentOrderIsLcAllThenLcCtypeThenLang) {
  // An override would hide the environment, so it has to be off before the variables are tried.
  zyn::SetUserLocaleOverride(nullptr);
  // An empty LC_ALL counts as not set, so LC_CTYPE decides.
  setenv("LC_ALL", "", 1);
  setenv("LC_CTYPE", "it_IT.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(Country(), "IT");
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  EXPECT_EQ(Country(), "FR");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(Country(), std::nullopt) << "a set LC_ALL wins even when it has no country";
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  // LANG has held de_DE since the start and is used only now that both variables before it are
  // gone.
  EXPECT_EQ(Country(), "DE");
  unsetenv("LANG");
  EXPECT_EQ(Country(), std::nullopt);
}

}  // namespace
