/*
 * Drives the Win32-style registry calls, the CRegKey wrapper and the zynreg tool against a
 * registry stored in a database below the directory named by ZYNMQT_ROOT. The fixture empties the
 * user and machine hives and creates one test key before a case runs, so cases share the storage
 * but not its contents. Helpers turn raw bytes, strings and enumerations into values that compare
 * whole, with failures readable as "<error N>". Later cases move the root, fork writers, share a
 * handle between threads and run the tool, then read the stored result back through the library.
 */
#include "platform/registry.h"
#include "platform/strings.h"
#include "tests/support/RegistryRead.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// SetUp creates this path below HKEY_CURRENT_USER. Cases that need a second handle to the same
// key, or different access rights, reopen it by this path.
const WCHAR kTestKey[] = u"Software\\Nexil Software\\MQTv2";

// Here n counts bytes, not UTF-16 units: Bytes(u"abc", 6) takes three characters and leaves the
// terminator out.
std::vector<BYTE> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const BYTE*>(p);
  return std::vector<BYTE>(b, b + n);
}

// The terminator becomes part of the data, as REG_SZ expects: "true" gives 5 units, or 10 bytes.
// The parameter is a copy, so the caller's string is not changed.
std::vector<BYTE> SzBytes(std::u16string s) {
  s.push_back(u'\0');
  return Bytes(s.data(), s.size() * 2);
}

// The name ends at its first null, whereas the text goes in with an explicit byte count. The code
// is returned unchecked so that callers can also assert on a refusal.
LONG SetSz(HKEY key, LPCWSTR name, const std::u16string& text) {
  auto data = SzBytes(text);
  return RegSetValueExW(key, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
}

// The text of a REG_SZ value, or "<error N>".
std::u16string GetSz(HKEY key, LPCWSTR name) {
  // Room for 512 units including the terminator. A longer value comes back as the text of
  // ERROR_MORE_DATA, not as a cut string.
  WCHAR buffer[512];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (rc != ERROR_SUCCESS) return u"<error " + zyn::Utf8ToUtf16(std::to_string(rc)) + u">";
  // The reported size is in bytes and includes the terminator: 10 bytes for "true" are 5 units,
  // less one gives 4 characters. The test for zero keeps an empty value from wrapping the unsigned
  // length around. A value stored without a terminator would lose its last character here.
  return std::u16string(buffer, size / 2 > 0 ? size / 2 - 1 : 0);
}

// Asks for index 0, 1, 2 and so on until a call fails. Any failure other than the normal end is
// recorded as a test failure, yet the names found so far are still returned.
std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // On entry this is the capacity, on return the length without terminator, so it has to be set
    // again for each index.
    DWORD chars = 256;
    LONG rc = RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      return names;
    }
    // Building from the returned length keeps the name's exact units.
    names.emplace_back(name, chars);
  }
}

// The same walk for subkeys. The order of the result matters to callers: subkeys come sorted
// without regard to case, values in the order they were first written.
std::vector<std::u16string> SubKeyNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    // Enough for the longest permitted key name of 255 characters and its terminator.
    WCHAR name[256];
    DWORD chars = 256;
    LONG rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      return names;
    }
    names.emplace_back(name, chars);
  }
}

using zyntest::KeyExists;

// Every case starts from an empty registry (the test programs share one root when run as a whole).
class Registry : public ::testing::Test {
 protected:
  // The class mode is reset first because it is state of the thread, not of the registry, and
  // would outlast the deletions. A null subkey empties a hive but leaves the root itself usable.
  void SetUp() override {
    ZynSetClassesRootPerUser(false);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(key_.Create(HKEY_CURRENT_USER, kTestKey), ERROR_SUCCESS);
  }
  // A case that stops at a failed ASSERT skips its own reset of the class mode, so it is repeated
  // here.
  void TearDown() override { ZynSetClassesRootPerUser(false); }

  // Open on kTestKey for the whole case. RegDeleteTreeW(key_, nullptr) clears what is below
  // without invalidating this handle.
  CRegKey key_;
};

TEST_F(Registry, KeyNamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  CRegKey other;
  DWORD disposition = 0;
  // The parents already exist in another spelling from SetUp, so the disposition speaks of the
  // last component alone: Settings is new although its path was found by folding case.
  ASSERT_EQ(other.Create(HKEY_CURRENT_USER, u"SOFTWARE\\nexil software\\mqtv2\\Settings", nullptr,
                         REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(other.Create(HKEY_CURRENT_USER, u"software\\NEXIL SOFTWARE\\MQTV2\\settings", nullptr,
                         REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  CRegKey software;
  ASSERT_EQ(software.Open(HKEY_CURRENT_USER, u"software", KEY_READ), ERROR_SUCCESS);
  // Had the later spellings created keys of their own, more than one name would be listed here and
  // in the next check.
  EXPECT_EQ(SubKeyNames(software), std::vector<std::u16string>{u"Nexil Software"});
  EXPECT_EQ(SubKeyNames(key_), std::vector<std::u16string>{u"Settings"});
}

TEST_F(Registry, ValueNamesFoldCaseBeyondAscii) {
  struct Case {
    std::u16string stored, lookup;
    bool same;
  };
  const Case cases[] = {
      {u"Example.com", u"example.COM", true},
      {u"\u00c4rger.de", u"\u00e4RGER.DE", true},       // Latin-1
      {u"\u0394\u03a9MEGA", u"\u03b4\u03c9mega", true},  // Greek
      {u"\u0414\u043e\u043c.\u0440\u0444", u"\u0434\u041e\u041c.\u0420\u0424", true},  // Cyrillic
      {u"a.test", u"\u00e1.test", false},
      {u"x\\y", u"X\\Y", true},  // a backslash is an ordinary character in a value name
      {u"x\\y", u"x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zyn::Utf16ToUtf8(c.stored) + " / " + zyn::Utf16ToUtf8(c.lookup));
    // Emptying the key for each row lets the expected list below hold just that row's names.
    ASSERT_EQ(RegDeleteTreeW(key_, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(key_, c.stored.c_str(), u"allowed"), ERROR_SUCCESS);
    // Error 2 is ERROR_FILE_NOT_FOUND: the lookup spelling is a different name and nothing has
    // been stored under it yet.
    EXPECT_EQ(GetSz(key_, c.lookup.c_str()), c.same ? u"allowed" : u"<error 2>");
    // Writing under the other spelling overwrites the same value and keeps the first spelling.
    ASSERT_EQ(SetSz(key_, c.lookup.c_str(), u"second"), ERROR_SUCCESS);
    // For "Example.com" and "example.COM" one value remains, spelled the first way and holding
    // "second". For "a.test" and its accented form there are two values in writing order, and the
    // first still holds "allowed".
    std::vector<std::u16string> expected{c.stored};
    if (!c.same) expected.push_back(c.lookup);
    EXPECT_EQ(ValueNames(key_), expected);
    EXPECT_EQ(GetSz(key_, c.stored.c_str()), c.same ? u"second" : u"allowed");
  }
}

TEST_F(Registry, NamesAreStoredAsTheirExactUnits) {
  // An unpaired surrogate has no valid UTF-8 form. A store that replaced such units on conversion
  // would turn this name and the next one into the same name.
  const std::u16string loneHigh{u'a', static_cast<char16_t>(0xD800), u'b'};
  const std::u16string loneLow{u'a', static_cast<char16_t>(0xDC00), u'b'};
  const std::u16string pair = u"a\U0001F600b";
  const std::u16string hostile = u"'; DROP TABLE keys; --\"%_";
  // The name doubles as the data, so one lookup shows that neither was altered and that no two
  // names were mixed up.
  for (const auto* name : {&loneHigh, &loneLow, &pair, &hostile}) ASSERT_EQ(SetSz(key_, name->c_str(), *name), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key_), (std::vector<std::u16string>{loneHigh, loneLow, pair, hostile}));
  for (const auto* name : {&loneHigh, &loneLow, &pair, &hostile}) EXPECT_EQ(GetSz(key_, name->c_str()), *name);

  CRegKey sub;
  // The text has quotes and wildcard characters but no backslash, so as a key name it is a single
  // component.
  ASSERT_EQ(sub.Create(key_, hostile.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(sub.Create(key_, loneHigh.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(key_).size(), 2u);
  EXPECT_TRUE(KeyExists(key_, loneHigh.c_str()));
  // The low-surrogate name exists as a value but not as a key. Finding it here would mean that it
  // was confused with the high-surrogate key.
  EXPECT_FALSE(KeyExists(key_, loneLow.c_str()));
}

TEST_F(Registry, ClassesRootWritesToTheMachineAndReadsTheUserFirst) {
  const WCHAR server[] = u"CLSID\\{0A1B2C3D-0000-4000-8000-00000000A001}\\InprocServer32";
  CRegKey written;
  // With the per-user mode off, a key created through the class view belongs to the machine's
  // Software\Classes, which the lookup below confirms with a different spelling of the path.
  ASSERT_EQ(written.Create(HKEY_CLASSES_ROOT, server), ERROR_SUCCESS);
  ASSERT_EQ(written.SetStringValue(nullptr, u"/opt/machine.so"), ERROR_SUCCESS);
  ASSERT_EQ(written.SetStringValue(u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);

  CRegKey machine;
  ASSERT_EQ(machine.Open(HKEY_LOCAL_MACHINE,
                         u"SOFTWARE\\Classes\\CLSID\\{0a1b2c3d-0000-4000-8000-00000000a001}\\InProcServer32", KEY_READ),
            ERROR_SUCCESS);
  EXPECT_EQ(GetSz(machine, nullptr), u"/opt/machine.so");
  // Nothing may appear on the user's side, or later reads would see that copy first.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID"));

  // A per-user registration writes to the user's side, which reads then see first.
  ZynSetClassesRootPerUser(true);
  CRegKey user;
  ASSERT_EQ(user.Create(HKEY_CLASSES_ROOT, server), ERROR_SUCCESS);
  ASSERT_EQ(user.SetStringValue(nullptr, u"/home/user.so"), ERROR_SUCCESS);
  // Switching back before the merged read shows that the mode steers writes, while reads prefer
  // the user's side in either mode.
  ZynSetClassesRootPerUser(false);
  EXPECT_EQ(GetSz(machine, nullptr), u"/opt/machine.so");
  CRegKey merged;
  ASSERT_EQ(merged.Open(HKEY_CLASSES_ROOT, server, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(merged, nullptr), u"/home/user.so");
  CRegKey userSide;
  ASSERT_EQ(userSide.Open(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{0A1B2C3D-0000-4000-8000-00000000A001}\\"
                                             u"InprocServer32", KEY_READ),
            ERROR_SUCCESS);
  EXPECT_EQ(GetSz(userSide, nullptr), u"/home/user.so");

  // The switch belongs to the thread that set it.
  ZynSetClassesRootPerUser(true);
  // The new thread starts in machine mode although its creator is in per-user mode. Joining at
  // once makes sure its key exists before the checks.
  std::thread([] {
    CRegKey other;
    ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, u"OtherThread.Class"), ERROR_SUCCESS);
  }).join();
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\OtherThread.Class"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\OtherThread.Class"));

  // Deleting through the class view removes the side of the current mode only.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{0A1B2C3D-0000-4000-8000-00000000A001}"), ERROR_SUCCESS);
  // The deletion above ran in per-user mode, so the machine's registration must have survived it.
  ZynSetClassesRootPerUser(false);
  // This handle was opened while both sides existed. With the user's key gone it falls back to the
  // machine's value without being reopened.
  EXPECT_EQ(GetSz(merged, nullptr), u"/opt/machine.so");
  // Below HKEY_CLASSES_ROOT a leading backslash is tolerated. Under HKEY_CURRENT_USER the same
  // form gives ERROR_BAD_PATHNAME.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"\\CLSID\\{0A1B2C3D-0000-4000-8000-00000000A001}"));
}

TEST_F(Registry, ClassesRootEnumeratesBothSidesMerged) {
  // The shared name is spelled differently on the two sides, so the merge has to fold case to see
  // that it is one key.
  for (auto name : {u"CLSID\\{B}", u"CLSID\\{a}", u"CLSID\\{Shared}"}) {
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, (std::u16string(u"Software\\Classes\\") + name).c_str()), ERROR_SUCCESS);
  }
  for (auto name : {u"CLSID\\{c}", u"CLSID\\{SHARED}"}) {
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, (std::u16string(u"Software\\Classes\\") + name).c_str()), ERROR_SUCCESS);
  }
  CRegKey clsid;
  ASSERT_EQ(clsid.Open(HKEY_CLASSES_ROOT, u"clsid", KEY_READ), ERROR_SUCCESS);
  // Sorting ignores case, which puts {a} before {B}. The name present on both sides appears once,
  // in the user's spelling.
  EXPECT_EQ(SubKeyNames(clsid), (std::vector<std::u16string>{u"{a}", u"{B}", u"{c}", u"{SHARED}"}));
  DWORD subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(clsid, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Three machine keys and two user keys with one in common: 3 + 2 - 1 = 4. The count has to agree
  // with what enumeration yields.
  EXPECT_EQ(subKeys, 4u);
  EXPECT_EQ(SubKeyNames(HKEY_CLASSES_ROOT), std::vector<std::u16string>{u"CLSID"});
}

TEST_F(Registry, ValueTypesKeepTheirBytesAndSizeRules) {
  const DWORD dword = 0x12345678;
  const ULONGLONG qword = 0x0102030405060708ull;
  // The explicit length is needed because construction from a plain literal stops at the first
  // null. The 9 units are 3 + 1 for "one", 3 + 1 for "two" and 1 for the null that ends the list.
  const std::u16string multi(u"one\0two\0\0", 9);
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  const Case cases[] = {
      {u"sz", REG_SZ, SzBytes(u"true")},
      {u"unterminated", REG_SZ, Bytes(u"abc", 6)},
      {u"expand", REG_EXPAND_SZ, SzBytes(u"%HOME%\\x")},
      {u"multi", REG_MULTI_SZ, Bytes(multi.data(), multi.size() * 2)},
      {u"dword", REG_DWORD, Bytes(&dword, 4)},
      {u"qword", REG_QWORD, Bytes(&qword, 8)},
      {u"binary", REG_BINARY, {0x00, 0xff, 0x00, 0x7f, 0x80}},
      {u"empty", REG_BINARY, {}},
      {u"", REG_SZ, SzBytes(u"default value")},
  };
  // All values are written before any is read, so a write that disturbed a neighbour would show up
  // in the second loop.
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueExW(key_, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(zyn::Utf16ToUtf8(c.name));
    const auto size = static_cast<DWORD>(c.data.size());
    DWORD type = 0, got = 0;
    // Without a buffer the call succeeds and reports type and size, which is how a caller learns
    // how much to allocate.
    ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, &got), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(got, size);
    // Four spare bytes make capacity and stored size differ. After the resize the comparison fails
    // if the call reported the capacity, added a terminator or left part of the 0xCC filling in
    // place.
    std::vector<BYTE> buffer(size + 4, 0xCC);
    got = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, buffer.data(), &got), ERROR_SUCCESS);
    buffer.resize(got);
    EXPECT_EQ(buffer, c.data);
    if (size > 0) {
      // One byte too few: for the DWORD, 3 is passed in and 4 must come back. The type is cleared
      // first so that the value left by the previous call cannot satisfy the check.
      got = size - 1;
      type = 0;
      EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, buffer.data(), &got), ERROR_MORE_DATA);
      EXPECT_EQ(got, size);
      EXPECT_EQ(type, c.type);
    }
  }
  // The null value name and the empty one are the same default value.
  EXPECT_EQ(GetSz(key_, nullptr), u"default value");
  DWORD got = 0;
  // The failure is both returned and left as the thread's last error, which the next line reads.
  EXPECT_EQ(RegQueryValueExW(key_, u"missing", nullptr, nullptr, nullptr, &got), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key_, u"Missing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  // A failed open leaves no handle behind that a caller might try to use or close.
  EXPECT_EQ(missing, nullptr);
}

TEST_F(Registry, CRegKeyStringAndNumberQueries) {
  ASSERT_EQ(key_.SetStringValue(u"sz", u"true"), ERROR_SUCCESS);
  ASSERT_EQ(key_.SetStringValue(u"expand", u"x", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(key_.SetDWORDValue(u"dword", 7), ERROR_SUCCESS);
  ASSERT_EQ(key_.SetQWORDValue(u"qword", 1ull << 40), ERROR_SUCCESS);
  // Four bytes are the two letters without a terminator. QueryStringValue refuses such data, while
  // RegGetValueW further down repairs it.
  ASSERT_EQ(key_.SetValue(u"unterminated", REG_SZ, u"ab", 4), ERROR_SUCCESS);
  // Two bytes hold just the terminator: a valid empty string, used below as something that is not
  // a number.
  ASSERT_EQ(key_.SetValue(u"short", REG_SZ, u"", 2), ERROR_SUCCESS);

  struct Case {
    const char16_t* name;
    ULONG chars;
    LONG rc;
    ULONG charsAfter;
    std::u16string text;
  };
  // Counts are in characters and include the terminator. "true" needs 5, so a count of 4 fails
  // with ERROR_MORE_DATA and, as on the other failures, the count is set to 0 and not to the size
  // needed.
  const Case cases[] = {
      {u"sz", 5, ERROR_SUCCESS, 5, u"true"},  // the count includes the terminator
      {u"sz", 4, ERROR_MORE_DATA, 0, u""},
      {u"expand", 2, ERROR_SUCCESS, 2, u"x"},
      {u"dword", 8, ERROR_INVALID_DATA, 0, u""},
      {u"unterminated", 8, ERROR_INVALID_DATA, 0, u""},
      {u"missing", 8, ERROR_FILE_NOT_FOUND, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zyn::Utf16ToUtf8(c.name) + " " + std::to_string(c.chars));
    WCHAR buffer[16] = {};
    ULONG chars = c.chars;
    EXPECT_EQ(key_.QueryStringValue(c.name, buffer, &chars), c.rc);
    EXPECT_EQ(chars, c.charsAfter);
    if (c.rc == ERROR_SUCCESS) {
      EXPECT_EQ(std::u16string(buffer), c.text);
    }
  }
  ULONG chars = 0;
  // A null buffer turns the call into a size query, so a count of 0 is not an error here.
  EXPECT_EQ(key_.QueryStringValue(u"sz", nullptr, &chars), ERROR_SUCCESS);
  EXPECT_EQ(chars, 5u);

  DWORD d = 0;
  ULONGLONG q = 0;
  EXPECT_EQ(key_.QueryDWORDValue(u"dword", d), ERROR_SUCCESS);
  EXPECT_EQ(d, 7u);
  // The number queries check what is stored instead of converting it: a string is no DWORD, and
  // below, a DWORD is not widened to a QWORD.
  EXPECT_EQ(key_.QueryDWORDValue(u"short", d), ERROR_INVALID_DATA);
  EXPECT_EQ(key_.QueryQWORDValue(u"qword", q), ERROR_SUCCESS);
  EXPECT_EQ(q, 1ull << 40);
  EXPECT_EQ(key_.QueryQWORDValue(u"dword", q), ERROR_INVALID_DATA);

  // RegGetValueW filters by type and always terminates strings.
  WCHAR text[8];
  DWORD size = sizeof(text), type = 0;
  EXPECT_EQ(RegGetValueW(key_, nullptr, u"unterminated", RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
  // The 4 stored bytes plus 2 for the terminator that the call adds.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::u16string(text), u"ab");
  // The size is overwritten by each call, so the buffer's capacity has to be given again.
  size = sizeof(text);
  EXPECT_EQ(RegGetValueW(key_, nullptr, u"dword", RRF_RT_REG_SZ, &type, text, &size), ERROR_UNSUPPORTED_TYPE);
  size = sizeof(d);
  // Here the key is named by a path below the hive, where the calls above passed an open key and
  // no subkey.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kTestKey, u"dword", RRF_RT_REG_DWORD, nullptr, &d, &size), ERROR_SUCCESS);
}

TEST_F(Registry, TrailingBackslashesAndEmptySubkeys) {
  CRegKey a;
  ASSERT_EQ(a.Create(key_, u"a\\b\\"), ERROR_SUCCESS);
  ASSERT_EQ(a.SetDWORDValue(u"v", 1), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(key_, u"a\\b"));
  EXPECT_TRUE(KeyExists(key_, u"A\\B\\\\"));
  // Had a trailing backslash counted as an empty component, the create would have made more than
  // this one chain of keys.
  EXPECT_EQ(SubKeyNames(key_), std::vector<std::u16string>{u"a"});

  // An empty or null subkey opens (or creates) the same key again.
  for (const WCHAR* empty : {static_cast<const WCHAR*>(nullptr), u""}) {
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(a, empty, 0, KEY_READ, &again), ERROR_SUCCESS);
    DWORD v = 0;
    // The temporary CRegKey takes over the handle and closes it at the end of the statement.
    EXPECT_EQ(CRegKey(again).QueryDWORDValue(u"v", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
  }
  DWORD disposition = 0;
  CRegKey same;
  // Even a create with an empty subkey must report that the key existed.
  ASSERT_EQ(same.Create(a, u"", nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  HKEY h = nullptr;
  // Paths are relative to the given key, so outside the class view a leading backslash is refused
  // for both open and create.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &h), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExW(key_, u"\\lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_BAD_PATHNAME);

  // Component length: 255 characters are fine, 256 are refused and nothing is made.
  const std::u16string longest(ZYN_REG_MAX_KEY_NAME, u'k');
  const std::u16string tooLong = longest + u"k";
  CRegKey k;
  // The whole path is longer than 255 characters and still accepted, because the limit applies to
  // a component.
  EXPECT_EQ(k.Create(key_, (u"x\\" + longest).c_str()), ERROR_SUCCESS);
  // The path is checked before anything is created. Otherwise the valid first component "y" would
  // remain after the refusal.
  EXPECT_EQ(RegCreateKeyExW(key_, (u"y\\" + tooLong).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(KeyExists(key_, u"y"));
  // An open reports the bad name as such, not as a missing key.
  EXPECT_EQ(RegOpenKeyExW(key_, tooLong.c_str(), 0, KEY_READ, &h), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, DeletingKeysTreesAndValues) {
  CRegKey leaf;
  ASSERT_EQ(leaf.Create(key_, u"a\\b\\c"), ERROR_SUCCESS);
  ASSERT_EQ(leaf.SetDWORDValue(u"v", 1), ERROR_SUCCESS);
  leaf.Close();

  // RegDeleteKeyW: only a key without subkeys; a path names the last component only; an empty name is refused.
  EXPECT_EQ(RegDeleteKeyW(key_, u"a"), ERROR_ACCESS_DENIED);
  // Refusing the empty name matters: elsewhere it means the key itself, so a missing argument
  // could otherwise delete the key behind the handle.
  EXPECT_EQ(RegDeleteKeyW(key_, u""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(key_, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(key_, u"a\\missing"), ERROR_FILE_NOT_FOUND);
  // None of the four refused calls may have removed any part of the chain.
  EXPECT_TRUE(KeyExists(key_, u"a\\b\\c"));
  // Deletes "c" alone and finds it without regard to case. Its parents stay even though "b" is now
  // empty.
  EXPECT_EQ(RegDeleteKeyW(key_, u"A\\B\\C"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(key_, u"a\\b\\c"));
  EXPECT_TRUE(KeyExists(key_, u"a\\b"));

  // RegDeleteTreeW with a name removes that key and all below; without one, only the contents.
  ASSERT_EQ(leaf.Create(key_, u"a\\b\\c\\d"), ERROR_SUCCESS);
  ASSERT_EQ(key_.SetDWORDValue(u"top", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(key_, u"a"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(key_, u"a"));
  // With a name the tree call needs an existing key. A repeated deletion is reported, not silently
  // accepted.
  EXPECT_EQ(RegDeleteTreeW(key_, u"a"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(leaf.Create(key_, u"z"), ERROR_SUCCESS);
  // SetUp relies on this form: contents go, the key stays. Both kinds of content are present, the
  // subkey "z" and the value "top".
  EXPECT_EQ(RegDeleteTreeW(key_, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kTestKey));
  EXPECT_TRUE(SubKeyNames(key_).empty());
  EXPECT_TRUE(ValueNames(key_).empty());

  // A value name with a backslash is one value; deleting it leaves the others.
  ASSERT_EQ(key_.SetDWORDValue(u"a\\b", 1), ERROR_SUCCESS);
  ASSERT_EQ(key_.SetDWORDValue(u"a", 2), ERROR_SUCCESS);
  ASSERT_EQ(key_.SetDWORDValue(u"b", 3), ERROR_SUCCESS);
  // If the backslash were read as a path, this call would look for a value "B" in a subkey "A".
  // The second attempt finds nothing, and "a" and "b" keep their order.
  EXPECT_EQ(RegDeleteValueW(key_, u"A\\B"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, u"a\\b"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ValueNames(key_), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(Registry, AKeyDeletedUnderAnOpenHandle) {
  CRegKey doomed;
  ASSERT_EQ(doomed.Create(key_, u"Doomed"), ERROR_SUCCESS);
  ASSERT_EQ(doomed.SetDWORDValue(u"v", 1), ERROR_SUCCESS);
  // The deletion goes through another handle on another thread and is finished before the checks,
  // so the old handle has to discover it from the stored state.
  std::thread([this] { EXPECT_EQ(RegDeleteTreeW(key_, u"Doomed"), ERROR_SUCCESS); }).join();

  DWORD v = 0;
  // A dead key has its own error. ERROR_FILE_NOT_FOUND would suggest that the key exists and just
  // lacks this value.
  EXPECT_EQ(doomed.QueryDWORDValue(u"v", v), ERROR_KEY_DELETED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_KEY_DELETED));
  EXPECT_EQ(doomed.SetDWORDValue(u"v", 2), ERROR_KEY_DELETED);
  CRegKey child;
  // Creating below a deleted key must not bring the parent back into existence.
  EXPECT_EQ(child.Create(doomed, u"child"), ERROR_KEY_DELETED);
  WCHAR name[16];
  DWORD chars = 16;
  EXPECT_EQ(RegEnumValueW(doomed, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // A new key of the same name is another key: the old handle stays dead.
  CRegKey reborn;
  ASSERT_EQ(reborn.Create(key_, u"Doomed"), ERROR_SUCCESS);
  // The handle is bound to the deleted key and not to its path. If it were resolved by name, this
  // write would land in the new key, which the next check finds empty.
  EXPECT_EQ(doomed.SetDWORDValue(u"v", 3), ERROR_KEY_DELETED);
  EXPECT_TRUE(ValueNames(reborn).empty());
}

TEST_F(Registry, EnumerationOrderAndCounts) {
  // The data "12345" is 6 units with its terminator, so 12 bytes. The size checks at the end of
  // this case depend on that.
  for (auto name : {u"zeta", u"Alpha", u"mid"}) ASSERT_EQ(key_.SetStringValue(name, u"12345"), ERROR_SUCCESS);
  ASSERT_EQ(key_.SetStringValue(u"ALPHA", u"1"), ERROR_SUCCESS);  // overwriting keeps the place
  EXPECT_EQ(ValueNames(key_), (std::vector<std::u16string>{u"zeta", u"Alpha", u"mid"}));
  for (auto name : {u"Zulu", u"alpha", u"Mike"}) {
    CRegKey k;
    ASSERT_EQ(k.Create(key_, name), ERROR_SUCCESS);
  }
  // Subkeys are sorted ignoring case, unlike values: creation order would put "Zulu" first.
  EXPECT_EQ(SubKeyNames(key_), (std::vector<std::u16string>{u"alpha", u"Mike", u"Zulu"}));

  // Four units hold the letters of "zeta" but not the terminator, so the name does not fit. The
  // first subkey, "alpha", is longer still.
  WCHAR small[4];
  DWORD chars = 4;
  EXPECT_EQ(RegEnumValueW(key_, 0, small, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  chars = 4;
  EXPECT_EQ(RegEnumKeyExW(key_, 0, small, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  chars = 4;
  // Index 3 is past the three subkeys. The end of the list is reported even though the buffer is
  // too small for any of the names.
  EXPECT_EQ(RegEnumKeyExW(key_, 3, small, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  WCHAR name[8];
  BYTE data[4];
  DWORD type = 0, size = sizeof(data);
  chars = 8;
  // The name fits this time, but 4 bytes cannot take 12 bytes of data. The size needed is reported
  // so that the caller can retry the same index.
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  // The longest names are counted in characters without a terminator ("alpha" is 5), while the
  // largest data is counted in bytes with it (12).
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSubKey, 5u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 12u);
}

// One handle asked for indexes in any order, with changes after its last answer made meanwhile through another
// handle: each answer is the entry at that index now. In the merged class view a side that appears meanwhile
// starts the walk over.
TEST_F(Registry, EnumerationAnswersEveryIndexOrderThroughOneHandle) {
  // Created in an order that is neither the names' order nor its reverse.
  const std::u16string created[] = {u"m", u"c", u"x", u"a", u"q", u"e", u"z", u"b"};
  // Each letter becomes both a value and a subkey, so one index has two different right answers:
  // the values run m c x a q e z b and the subkeys a b c e m q x z.
  for (const auto& name : created) {
    ASSERT_EQ(key_.SetDWORDValue(name.c_str(), 1), ERROR_SUCCESS);
    CRegKey sub;
    ASSERT_EQ(sub.Create(key_, name.c_str()), ERROR_SUCCESS);
  }
  // Makes a single call per index through the fixture's handle, and turns a failure into text so
  // that an expected end can sit in the table like any name. Error 259 is ERROR_NO_MORE_ITEMS.
  auto valueAt = [&](DWORD index) {
    WCHAR name[16];
    DWORD chars = 16;
    LONG rc = RegEnumValueW(key_, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS ? std::u16string(name, chars) : u"<error " + zyn::Utf8ToUtf16(std::to_string(rc)) + u">";
  };
  // Takes the key as a parameter because the merged class view at the end is walked with it too.
  auto subKeyAt = [&](HKEY key, DWORD index) {
    WCHAR name[16];
    DWORD chars = 16;
    LONG rc = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS ? std::u16string(name, chars) : u"<error " + zyn::Utf8ToUtf16(std::to_string(rc)) + u">";
  };
  struct Step {
    DWORD index;
    std::u16string value, subKey;  // the answers at that index
    // Runs after both answers of its step have been checked, so the change falls between two calls
    // of the walk.
    std::function<void()> thenChange;
  };
  // Changes go through this second handle, so the one being enumerated has to notice them by
  // itself.
  CRegKey other;
  ASSERT_EQ(other.Open(HKEY_CURRENT_USER, kTestKey), ERROR_SUCCESS);
  const Step steps[] = {
      {0, u"m", u"a", nullptr},
      {1, u"c", u"b", nullptr},
      {2, u"x", u"c", nullptr},
      {2, u"x", u"c", nullptr},  // the same index again (a retry with a larger buffer)
      {5, u"e", u"q", nullptr},
      {6, u"z", u"x", nullptr},
      {3, u"a", u"e", nullptr},
      {4, u"q", u"m",
       [&] {  // after the last answer: one entry goes, one comes
         // One entry leaves and one arrives on each side, so the counts stay at 8 and cannot
         // reveal the change. Values become m c x a q z b n, making index 5 "z"; subkeys become a
         // b c e m p x z, making index 5 "p".
         ASSERT_EQ(other.DeleteValue(u"e"), ERROR_SUCCESS);
         ASSERT_EQ(other.RecurseDeleteKey(u"q"), ERROR_SUCCESS);
         ASSERT_EQ(other.SetDWORDValue(u"n", 1), ERROR_SUCCESS);
         CRegKey sub;
         ASSERT_EQ(sub.Create(other, u"p"), ERROR_SUCCESS);
       }},
      {5, u"z", u"p", nullptr},
      {6, u"b", u"x", nullptr},
      {7, u"n", u"z", nullptr},
      {8, u"<error 259>", u"<error 259>", nullptr},
      {0, u"m", u"a", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.index);
    EXPECT_EQ(valueAt(step.index), step.value);
    EXPECT_EQ(subKeyAt(key_, step.index), step.subKey);
    // Most steps hold a null function, and calling an empty std::function would throw.
    if (step.thenChange) step.thenChange();
  }

  // The merged class view: a side that appears meanwhile is merged in.
  for (auto name : {u"{a}", u"{c}", u"{e}"}) {
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, (std::u16string(u"Software\\Classes\\CLSID\\") + name).c_str()),
              ERROR_SUCCESS);
  }
  CRegKey clsid;
  ASSERT_EQ(clsid.Open(HKEY_CLASSES_ROOT, u"CLSID", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(subKeyAt(clsid, 0), u"{a}");
  EXPECT_EQ(subKeyAt(clsid, 1), u"{c}");
  {
    // The first user-side key appears after two answers. The merged list is now {a} {B} {c} {e},
    // so index 2 is {c} again. Carrying on from the old position would give {e}.
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{B}"), ERROR_SUCCESS);
  }
  EXPECT_EQ(subKeyAt(clsid, 2), u"{c}") << "a new side starts the walk over";
  {
    CRegKey k;
    // This key folds to the machine's {e}, so the list keeps four entries and index 4 is the end.
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{E}"), ERROR_SUCCESS);
  }
  EXPECT_EQ(subKeyAt(clsid, 3), u"{E}") << "the user's spelling of a name on both sides";
  EXPECT_EQ(subKeyAt(clsid, 4), u"<error 259>");
}

TEST_F(Registry, BadInputFailsAndChangesNothing) {
  ASSERT_EQ(key_.SetStringValue(u"kept", u"old"), ERROR_SUCCESS);
  // One byte above the limit, to show the exact edge. The same buffer is cut back below to the
  // largest size accepted.
  std::vector<BYTE> huge(ZYN_REG_MAX_VALUE_DATA + 1, 0x41);
  EXPECT_EQ(RegSetValueExW(key_, u"kept", 0, REG_BINARY, huge.data(), static_cast<DWORD>(huge.size())),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The refused write used the existing name with another type, so neither its type nor its data
  // may have been touched.
  EXPECT_EQ(GetSz(key_, u"kept"), u"old");
  huge.resize(ZYN_REG_MAX_VALUE_DATA);
  EXPECT_EQ(RegSetValueExW(key_, u"largest", 0, REG_BINARY, huge.data(), static_cast<DWORD>(huge.size())),
            ERROR_SUCCESS);

  const std::u16string longName(ZYN_REG_MAX_VALUE_NAME + 1, u'n');
  EXPECT_EQ(key_.SetDWORDValue(longName.c_str(), 1), ERROR_INVALID_PARAMETER);
  // Dropping the first character leaves a name of exactly the maximum length.
  EXPECT_EQ(key_.SetDWORDValue(longName.substr(1).c_str(), 1), ERROR_SUCCESS);
  DWORD d = 0;
  // A query with an overlong name just finds nothing, as no such value can exist. Opening a key
  // with an overlong name gives ERROR_INVALID_PARAMETER instead.
  EXPECT_EQ(key_.QueryDWORDValue(longName.c_str(), d), ERROR_FILE_NOT_FOUND);
  // The null pointer is refused because the size says that 4 bytes should be read.
  EXPECT_EQ(RegSetValueExW(key_, u"null", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);

  // A value set through a handle opened for queries only is refused, and the other way round.
  CRegKey readOnly, writeOnly;
  // The extra view flag is accepted and grants nothing: the write and the deletion below are still
  // denied.
  ASSERT_EQ(readOnly.Open(HKEY_CURRENT_USER, kTestKey, KEY_QUERY_VALUE | KEY_WOW64_32KEY), ERROR_SUCCESS);
  EXPECT_EQ(readOnly.SetDWORDValue(u"kept", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(readOnly.DeleteValue(u"kept"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(writeOnly.Open(HKEY_CURRENT_USER, kTestKey, KEY_SET_VALUE), ERROR_SUCCESS);
  // Error 5 is ERROR_ACCESS_DENIED: the right to set values does not include reading them.
  EXPECT_EQ(GetSz(writeOnly, u"kept"), u"<error 5>");
  EXPECT_EQ(GetSz(readOnly, u"kept"), u"old");

  // Handles: closed, never issued, null.
  HKEY stale = readOnly.Detach();
  // The handle was detached, so the wrapper no longer closes it and this is its first close. The
  // second close has to be refused.
  EXPECT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(stale), ERROR_INVALID_HANDLE);
  // Error 6 is ERROR_INVALID_HANDLE. A closed handle must not go on reading, and the two made-up
  // ones below must be rejected without being followed as pointers.
  EXPECT_EQ(GetSz(stale, u"kept"), u"<error 6>");
  EXPECT_EQ(GetSz(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x12345)), u"kept"), u"<error 6>");
  EXPECT_EQ(GetSz(nullptr, u"kept"), u"<error 6>");
  HKEY out = nullptr;
  // This predefined root is not served and counts as an invalid handle.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

// For cases that point ZYNMQT_ROOT elsewhere. The variable belongs to the whole process, so the
// original value is put back even after a failed assertion, and before the base class cleans up.
class RegistryRoot : public Registry {
 protected:
  void TearDown() override {
    setenv("ZYNMQT_ROOT", saved_.c_str(), 1);
    Registry::TearDown();
  }
  // Read while the fixture is being constructed, so before a case can change it. The variable has
  // to be set when the program starts, since a string cannot be built from a null pointer.
  std::string saved_ = std::getenv("ZYNMQT_ROOT");
};

TEST_F(RegistryRoot, AMissingDirectoryIsMadeAndAnUnusableOneIsAnError) {
  // Neither level exists yet, so more than one directory has to be created on first use.
  const std::filesystem::path root = std::filesystem::path(saved_) / "fresh" / "nested";
  setenv("ZYNMQT_ROOT", root.c_str(), 1);
  CRegKey k;
  ASSERT_EQ(k.Create(HKEY_CURRENT_USER, u"Software\\Fresh"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(root / ".zyn" / "registry" / "registry.db"));
  // The changed variable takes effect for the next call in the same process, so the key made by
  // SetUp is out of sight.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kTestKey));  // a different database
  // Closed while its own root is still the current one.
  k.Close();

  const std::filesystem::path file = std::filesystem::path(saved_) / "plain-file";
  // A regular file where a directory is expected: nothing can be created below it. The temporary
  // stream is closed, and the file written, at the end of the statement.
  std::ofstream(file) << "x";
  setenv("ZYNMQT_ROOT", file.c_str(), 1);
  HKEY h = nullptr;
  // The plain call is used so that the returned code, the last error and the output handle can be
  // checked separately.
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  EXPECT_NE(rc, ERROR_SUCCESS);
  EXPECT_NE(rc, ERROR_FILE_NOT_FOUND);  // not to be taken for a missing key
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(rc));
  EXPECT_EQ(h, nullptr);

  setenv("ZYNMQT_ROOT", saved_.c_str(), 1);
  // Back at the first root, the key from SetUp is still there.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kTestKey));
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerProcess = 1000;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    // The parent has already used the registry in SetUp, so the children inherit whatever state
    // the process holds and have to write correctly in spite of it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      CRegKey k;
      // The child opens its own handle after the fork. It answers by exit status, because test
      // results recorded in the child would not reach the parent: 2 means no key, 1 a failed
      // write, 0 success. Leaving with _exit skips the cleanup that belongs to the parent.
      if (k.Create(HKEY_CURRENT_USER, u"Software\\Nexil Software\\MQTv2\\Phishing") != ERROR_SUCCESS) _exit(2);
      for (int i = 0; i < kPerProcess; ++i) {
        CStringW name;
        // The process number keeps the two sets of names apart, from "p0-0000.example" to
        // "p1-0999.example".
        name.Format(u"p%d-%04d.example", p, i);
        if (k.SetStringValue(name, u"allowed") != ERROR_SUCCESS) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal fails here too, because it has no exit status of its own.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  CRegKey list;
  ASSERT_EQ(list.Open(HKEY_CURRENT_USER, u"Software\\Nexil Software\\MQTv2\\Phishing", KEY_READ), ERROR_SUCCESS);
  const auto names = ValueNames(list);
  // The set drops repeated names, so the size is 2000 only if all names of both processes are
  // there.
  EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()).size(), 2u * kPerProcess);
  // The last name of the second process, looked up in capitals.
  EXPECT_EQ(GetSz(list, u"P1-0999.EXAMPLE"), u"allowed");
}

TEST_F(Registry, ThreadsSharingAHandleLoseNothing) {
  constexpr int kThreads = 4, kPerThread = 250;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        CStringW name;
        name.Format(u"t%d-%d", t, i);
        // The names are private to a thread, so reading back anything but i would mean that calls
        // on the shared handle got mixed up.
        if (key_.SetDWORDValue(name, static_cast<DWORD>(i)) != ERROR_SUCCESS) ++failures;
        DWORD back = 0;
        if (key_.QueryDWORDValue(name, back) != ERROR_SUCCESS || back != static_cast<DWORD>(i)) ++failures;
        // Goes out of scope at the end of the pass, so handles are issued and released while the
        // other threads use theirs.
        CRegKey own;  // handles opened and closed meanwhile
        if (own.Open(HKEY_CURRENT_USER, kTestKey, KEY_READ) != ERROR_SUCCESS) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Failures are counted in an atomic and judged once after all threads are joined.
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ValueNames(key_).size(), static_cast<size_t>(kThreads * kPerThread));
}

// The tool next to the test programs' build folder.
struct ToolResult {
  // Stays -1 when the tool could not be started or did not exit normally, which no exit code can
  // be mistaken for.
  int status = -1;
  // Standard output and standard error in one text, since the command joins them.
  std::string output;
};

ToolResult RunZynreg(const std::string& root, const std::string& args) {
  // Goes from the running program to its folder and then to the parent: build/tests/name leads to
  // build/zynreg.
  const auto tool = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "zynreg";
  // The variable is set for this one command and the test process keeps its own root. The root is
  // wrapped in single quotes, so it must not contain one, while args reaches the shell as written
  // and callers quote their paths. Input from /dev/null means a prompt meets end of file instead
  // of waiting.
  const std::string command = "ZYNMQT_ROOT='" + root + "' '" + tool.string() + "' " + args + " 2>&1 </dev/null";
  ToolResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  // Waits for the tool to finish. All output has been read by then, so the tool cannot be stuck on
  // a full pipe.
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(Registry, ZynregAddsQueriesDeletesAndExports) {
  const std::string root = std::getenv("ZYNMQT_ROOT");
  // Single quotes keep the shell from splitting the path at the space or treating the backslashes
  // as escapes.
  const std::string settings = "'HKCU\\Software\\Nexil Software\\MQTv2\\Settings'";
  ToolResult r = RunZynreg(root, "add " + settings + " /v phishing /t REG_SZ /d true");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "The operation completed successfully.\n");
  r = RunZynreg(root, "add 'HKEY_CURRENT_USER\\Software\\Nexil Software\\MQTv2\\Settings' /v welcomePageShown "
                      "/t REG_DWORD /d 0x1F /f");
  EXPECT_EQ(r.status, 0) << r.output;

  // The verb, the hive and the path are all spelled differently from the add commands and must
  // still lead to the same key.
  r = RunZynreg(root, "QUERY 'hkcu\\SOFTWARE\\nexil software\\mqtv2\\SETTINGS'");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("    phishing    REG_SZ    true\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("    welcomePageShown    REG_DWORD    0x1f\n"), std::string::npos) << r.output;
  r = RunZynreg(root, "query " + settings + " /v PHISHING");
  // The whole output is compared: the value is shown in its stored spelling although it was asked
  // for in capitals.
  EXPECT_EQ(r.output, "\nHKEY_CURRENT_USER\\Software\\Nexil Software\\MQTv2\\Settings\n    phishing    REG_SZ    true\n\n");

  // What the tool wrote is what the library reads.
  CRegKey k;
  ASSERT_EQ(k.Open(HKEY_CURRENT_USER, u"Software\\Nexil Software\\MQTv2\\Settings", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"phishing"), u"true");

  const std::string file = root + "/export.reg";
  r = RunZynreg(root, "export 'HKCU\\Software\\Nexil Software' '" + file + "' /y");
  EXPECT_EQ(r.status, 0) << r.output;
  std::stringstream text;
  // The temporary stream is enough, as its buffer is copied before the statement ends.
  text << std::ifstream(file).rdbuf();
  // Parents come before their children, a key without values still gets a heading, and lines end
  // in CR LF. The number 0x1F is written as eight hex digits, 0000001f.
  EXPECT_EQ(text.str(),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Nexil Software]\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Nexil Software\\MQTv2]\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Nexil Software\\MQTv2\\Settings]\r\n"
            "\"phishing\"=\"true\"\r\n"
            "\"welcomePageShown\"=dword:0000001f\r\n\r\n");

  r = RunZynreg(root, "delete " + settings + " /v phishing /f");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "The operation completed successfully.\n");
  r = RunZynreg(root, "query " + settings + " /v phishing");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "ERROR: The system was unable to find the specified registry key or value.\n");
  r = RunZynreg(root, "delete 'HKCU\\Software\\Nexil Software' /f");
  EXPECT_EQ(r.status, 0);
  // The tool deleted the key in its own process, and this process has to see that on its next
  // call.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Nexil Software"));
  r = RunZynreg(root, "query 'HKCU\\Software\\Nexil Software'");
  EXPECT_EQ(r.status, 1);
  // An unknown hive name is an error with status 1, the same status as for a key that is not
  // there.
  EXPECT_EQ(RunZynreg(root, "query 'HKXX\\Software'").status, 1);
  r = RunZynreg(root, "add 'HKCU\\Software\\X' /t REG_DWORD /d nonsense /f");
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and allows more text after it.
  EXPECT_EQ(r.output.rfind("ERROR: Invalid syntax.", 0), 0u) << r.output;

  // Another root holds its own registry, under that root only.
  const std::string other = root + "/other-root";
  r = RunZynreg(other, "add 'HKLM\\Software\\Elsewhere' /v x /d y /f");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(other + "/.zyn/registry/registry.db"));
  // The other root's folder lies inside this one, yet its key must not show up here.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Elsewhere"));
  // Querying the same root again proves that the key was kept there; the value is found as "X"
  // though it was added as "x".
  EXPECT_EQ(RunZynreg(other, "query 'HKLM\\Software\\Elsewhere' /v X").status, 0);
}

}  // namespace
