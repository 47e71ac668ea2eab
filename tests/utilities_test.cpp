#include "core/Utilities.h"

#include "Urlinfo.pb.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/bstr.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"

#include <gtest/gtest.h>

namespace {

struct DomainCase {
  const char16_t* url;
  HRESULT hr;
  // Outputs start as "unchanged", so that text here means the call must not write its output,
  // while an empty string means the call must clear it.
  const char16_t* host;
};

TEST(GetDomainFromUrl, Table) {
  const DomainCase cases[] = {
      {u"http://www.example.com/path/page?q=1", S_OK, u"example.com"},
      {u"https://www2.example.com:8443/", S_OK, u"example.com"},
      {u"www.example.com", S_OK, u"example.com"},
      {u"http://www.www.example.com/", S_OK, u"www.example.com"},
      {u"example.com#frag", S_OK, u"example.com"},
      {u"example.com&x=1", S_OK, u"example.com"},
      {u"http://Example.COM/", S_OK, u"Example.COM"},  // nothing is lower-cased
      // Any scheme is removed whatever its case.
      {u"HTTP://Example.com/", S_OK, u"Example.com"},
      {u"ftp://Example.com/", S_OK, u"Example.com"},
      // User information is not part of the host.
      {u"http://a.com:1@b.test/", S_OK, u"b.test"},
      {u"http://user@www.b.test/x@y", S_OK, u"b.test"},
      {u"http://b.test/?next=a@c.com", S_OK, u"b.test"},
      // A backslash ends the authority as a slash does, for the user information and for the host.
      {u"http://evil.test\\@good.com/", S_OK, u"evil.test"},
      {u"http://user@evil.test\\@good.com/", S_OK, u"evil.test"},
      {u"http://a.com:80\\@b.test/", S_OK, u"a.com"},
      {u"https://www.evil.test\\good.com", S_OK, u"evil.test"},
      {u"a\\b.com/x", S_OK, u"a"},
      {u"http://\\good.com/", E_FAIL, u""},
      {u"http://", E_FAIL, u""},
      {u"http:///path", E_FAIL, u""},
      {u"", E_INVALIDARG, u"unchanged"},
  };
  for (const auto& c : cases) {
    CStringW host = u"unchanged";
    EXPECT_EQ(GetDomainFromUrl(c.url, host), c.hr) << CStringA(WideToUtf8(c.url)).GetString();
    EXPECT_EQ(host, c.host) << CStringA(WideToUtf8(c.url)).GetString();
  }
}

TEST(GetSecondLevelDomain, Table) {
  const DomainCase cases[] = {
      {u"http://example.com/", S_OK, u"example.com"},
      {u"http://a.b.shop.co.uk/", S_OK, u"co.uk"},
      {u"http://10.1.2.3/", S_OK, u"2.3"},
      {u"http://localhost/", E_FAIL, u""},
      {u"http://.com/", E_FAIL, u""},
      {u"http://com./", E_FAIL, u""},
      {u"http://a..com/", E_FAIL, u""},
      {u"http://evil.test\\@www.good.com/", S_OK, u"evil.test"},
      {u"http:///", E_INVALIDARG, u""},
      {u"", E_INVALIDARG, u"unchanged"},
  };
  for (const auto& c : cases) {
    CStringW domain = u"unchanged";
    EXPECT_EQ(GetSecondLevelDomain(c.url, domain), c.hr) << CStringA(WideToUtf8(c.url)).GetString();
    EXPECT_EQ(domain, c.host) << CStringA(WideToUtf8(c.url)).GetString();
  }
}

TEST(TextConversion, WideAndUtf8) {
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(WideToUtf8(u"caf\u00e9 \U0001F600"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8ToWide("caf\xc3\xa9 \xf0\x9f\x98\x80"), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(Utf8ToWide(""), u"");
  // Invalid input is replaced, not refused.
  EXPECT_EQ(Utf8ToWide("a\xff"), u"a\ufffd");
  const char16_t lone[] = {u'x', 0xDC00, 0};
  EXPECT_EQ(WideToUtf8(lone), "x\xef\xbf\xbd");
}

TEST(TextConversion, Utf8ToBstr) {
  EXPECT_EQ(Utf8ToBstr(nullptr), nullptr);
  BSTR empty = Utf8ToBstr("");
  // SysStringLen returns 0 for a null BSTR too, so only this check tells an allocated empty string
  // from the null returned for null input.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  BSTR text = Utf8ToBstr("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80");
  ASSERT_NE(text, nullptr);
  // The length counts UTF-16 units: g, r, ü, ß and the space make five, and the emoji's surrogate
  // pair adds two.
  EXPECT_EQ(SysStringLen(text), 7u);
  EXPECT_EQ(CStringW(text), u"gr\u00fc\u00df \U0001F600");
  SysFreeString(text);
  // A failed allocation has to surface as an exception, since a null result already stands for
  // null input. The countdown must be reset straight after, or later BSTR allocations could fail
  // as well.
  zyn::com::SetAllocationFailureCountdown(0);
  EXPECT_THROW(Utf8ToBstr("x"), CAtlException);
  zyn::com::SetAllocationFailureCountdown(-1);
}

TEST(BytesToHex, UpperCaseTwoDigitsPerByte) {
  CStringW hex = u"kept";
  // Empty input is an error and must not touch the output.
  EXPECT_EQ(BytesToHex({}, hex), E_INVALIDARG);
  EXPECT_EQ(hex, u"kept");
  EXPECT_EQ(BytesToHex({0x00, 0xAB, 0x7F}, hex), S_OK);
  EXPECT_EQ(hex, u"00AB7F");
}

// The value is compared, not tested for being nonzero: 1 and 3 both count as off.
TEST(IsSettingEnabled, OnlyEnabled) {
  EXPECT_FALSE(IsSettingEnabled(0));
  EXPECT_FALSE(IsSettingEnabled(1));
  EXPECT_TRUE(IsSettingEnabled(2));
  EXPECT_FALSE(IsSettingEnabled(3));
}

TEST(Versions, VistaOrLaterFollowsTheReportedVersion) {
  bool flag = false;
  EXPECT_EQ(IsVistaOrLater(flag), S_OK);
  EXPECT_TRUE(flag);
  // The flag is still true from the first call, so the false below proves that the call writes it.
  // An older version is an answer, not an error.
  zyn::SetReportedWindowsVersion(5, 1);
  EXPECT_EQ(IsVistaOrLater(flag), S_OK);
  EXPECT_FALSE(flag);
  zyn::SetReportedWindowsVersion(10, 0);
}

TEST(SecurityAttributes, LowIntegrityDescriptor) {
  CSecurityAttributes attributes;
  ASSERT_EQ(CreateLowIntegritySecurityAttributes(attributes), S_OK);
  EXPECT_EQ(attributes.nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(attributes.bInheritHandle);
  ASSERT_NE(attributes.lpSecurityDescriptor, nullptr);
  EXPECT_TRUE(IsValidSecurityDescriptor(attributes.lpSecurityDescriptor));
  EXPECT_TRUE(zyn::IsOwnerOnly(&attributes));

  // Before version 6 the attributes are left as they were (default security).
  zyn::SetReportedWindowsVersion(5, 1);
  // A fresh object is needed because the first one already holds a descriptor. S_OK alone does not
  // tell a caller that a descriptor was set.
  CSecurityAttributes untouched;
  EXPECT_EQ(CreateLowIntegritySecurityAttributes(untouched), S_OK);
  EXPECT_EQ(untouched.lpSecurityDescriptor, nullptr);
  zyn::SetReportedWindowsVersion(10, 0);
}

TEST(GetUserCountry, FromTheUserLocale) {
  zyn::SetUserLocaleOverride("de_DE.UTF-8");
  EXPECT_EQ(GetUserCountry(), u"DE");
  zyn::SetUserLocaleOverride("C");
  EXPECT_EQ(GetUserCountry(), u"");
  zyn::SetUserLocaleOverride(nullptr);
}

// The ASSERT macros need a function returning void, and a failure here leaves only this helper,
// not the test that called it.
void SetIEVersion(const char16_t* version) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"Version", version), ERROR_SUCCESS);
}

TEST(IsIE8, FromRegistryVersion) {
  bool flag = true;
  EXPECT_EQ(IsIE8(flag), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(flag);
  struct Case {
    const char16_t* version;
    HRESULT hr;
    bool isIE8;
  } cases[] = {
      {u"8.0.7601.17514", S_OK, true},
      {u"9.11.9600", S_OK, false},
      {u"11.0", S_OK, false},
      {u"11", E_FAIL, false},
      {u".8", E_FAIL, false},
      {u"0123456789012345678901234567890123456789", HRESULT_FROM_WIN32(ERROR_MORE_DATA), false},
  };
  for (const auto& c : cases) {
    SetIEVersion(c.version);
    flag = !c.isIE8;
    EXPECT_EQ(IsIE8(flag), c.hr) << CStringA(WideToUtf8(c.version)).GetString();
    EXPECT_EQ(flag, c.isIE8);
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer");
}

TEST(FillIdentity, OnlyKnownFields) {
  using com::nexil::cloud::sorvat::proto::Identity;
  FillIdentity(nullptr);
  Identity bare;
  FillIdentity(&bare);
  EXPECT_EQ(bare.SerializeAsString(), std::string("\x28\x02", 2));

  _AtlModule.SetGuid(u"{G\u00fcid}");
  _AtlModule.SetXuid(u"XUID-1");
  ASSERT_EQ(_AtlModule.GetSettingsStore().SetUserId(u"user-7"), S_OK);
  Identity full;
  FillIdentity(&full);
  EXPECT_EQ(full.browsertype(), Identity::IE);
  EXPECT_EQ(full.guid(), "{G\xc3\xbcid}");
  EXPECT_EQ(full.nuid(), "XUID-1");
  EXPECT_EQ(full.userid(), "user-7");
  EXPECT_FALSE(full.has_uuid());
  EXPECT_FALSE(full.has_token());
  EXPECT_FALSE(full.has_token_verified());
  EXPECT_FALSE(full.has_ip_address());
  EXPECT_FALSE(full.has_product());
  EXPECT_FALSE(full.has_version());
  _AtlModule.SetGuid(u"");
  _AtlModule.SetXuid(u"");
  CRegKey settings;
  if (settings.Open(HKEY_CURRENT_USER, kSettingsKeyPath) == ERROR_SUCCESS) settings.DeleteValue(u"userID");
}

}  // namespace
