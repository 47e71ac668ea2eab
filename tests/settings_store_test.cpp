// The settings store: the registry and the shared block kept in step, defaults, the three encodings, reset,
// welcome page, user id, the folders of the registered library, readers of a block of the wrong size, and
// concurrent writers.
#include "core/SettingsStore.h"
#include "tests/support/ServerRegistration.h"
#include "tests/support/SettingsText.h"
#include "tests/support/TestProcess.h"

#include "platform/advapi32/registry.h"
#include "platform/kernel32/mappings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using zyntest::BrokenRegistry;
using zyntest::RegText;

namespace {

// Every setting as another process finds it: registry value name, byte offset of its word, default.
struct SettingRow {
  const char16_t* name;
  size_t offset;
  uint32_t defaultValue;
};
// Offsets are spelled out as numbers, so a moved field in the block fails these tests instead of
// being followed silently. The words lie four bytes apart. The gap at 1068, between tideWell and
// hostMender, is the availability word, which is not one of these stored settings. A word of 0
// means unset, 1 disabled and 2 enabled.
constexpr SettingRow kRows[] = {
    {u"dnt", 1040, 1},        {u"dntSocial", 1044, 1},      {u"dntAdTracking", 1048, 1},
    {u"dntWebAnalytics", 1052, 1}, {u"dntOthers", 1056, 1}, {u"phishing", 1060, 2},
    {u"tideWell", 1064, 2},   {u"hostMender", 1072, 2},     {u"hostMenderAuto", 1076, 1},
    {u"crowdLens", 1080, 2},  {u"bazarKit", 1084, 2},       {u"serp", 1088, 2},
    {u"serpPopup", 1092, 2},
};
constexpr size_t kTidewellAvailable = 1068;
constexpr size_t kWelcomePageShown = 1096;
// Each path field holds 260 two-byte units, or 520 bytes. The data path therefore starts at 520
// and the first setting word at 520 + 520 = 1040.
constexpr size_t kProgramPath = 0;
constexpr size_t kDataPath = 520;


// A view of the block of its own, as a tab process has one; raw bytes by offset.
class RawBlock {
 public:
  // Opens the named mapping but does not create it, so a store must already have mapped the block.
  // A length of 0 maps the whole section. If either step fails, m_view stays null, and the
  // accessors below do not check for that.
  explicit RawBlock(DWORD access = FILE_MAP_READ) {
    m_mapping = OpenFileMappingW(access, FALSE, kSettingsFileMappingName);
    if (m_mapping != nullptr) m_view = static_cast<uint8_t*>(MapViewOfFile(m_mapping, access, 0, 0, 0));
  }
  ~RawBlock() {
    if (m_view != nullptr) UnmapViewOfFile(m_view);
    if (m_mapping != nullptr) CloseHandle(m_mapping);
  }
  // A copy would unmap the same view and close the same handle a second time.
  RawBlock(const RawBlock&) = delete;
  RawBlock& operator=(const RawBlock&) = delete;

  bool IsOpen() const { return m_view != nullptr; }
  uint32_t Word(size_t offset) const {
    uint32_t value = 0;
    std::memcpy(&value, m_view + offset, sizeof(value));
    return value;
  }
  void SetWord(size_t offset, uint32_t value) { std::memcpy(m_view + offset, &value, sizeof(value)); }
  // Stops at the first zero or after 260 units, so a field without a terminator is not read on
  // into its neighbour.
  std::u16string Text(size_t offset) const {
    std::u16string text;
    for (size_t i = 0; i < 260; ++i) {
      char16_t unit = 0;
      std::memcpy(&unit, m_view + offset + 2 * i, sizeof(unit));
      if (unit == 0) break;
      text += unit;
    }
    return text;
  }
  // Copies the terminating zero too. The view must have been opened with write access, and the
  // text may have at most 259 units to stay inside its field.
  void SetText(size_t offset, const std::u16string& text) {
    std::memcpy(m_view + offset, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }

 private:
  HANDLE m_mapping = nullptr;
  uint8_t* m_view = nullptr;
};

// Writes past the store, as another program would, so a mapped block does not follow the change. A
// failed ASSERT leaves only this helper; the calling test runs on.
void SetRegText(const char16_t* name, const char16_t* text) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSettingsKeyPath), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(name, text), ERROR_SUCCESS);
}

void SetRegDword(const char16_t* name, DWORD value) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSettingsKeyPath), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORDValue(name, value), ERROR_SUCCESS);
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Removes the settings and the class registrations of both roots, since a registration left in
  // either one would give the next store a program folder. It is static and public to the tests so
  // that table-driven ones can also start each case from nothing. Results are ignored because the
  // keys may not exist.
  static void Clean() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKeyPath);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID");
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID");
  }
};

TEST_F(SettingsStoreTest, FreshRegistryGivesTheDefaultsInTheBlockAtTheirOffsets) {
  // The program folder is the registered path up to and including its last backslash, and the data
  // folder is that plus Sorvat\IE\. Without a registration Init would not return S_OK.
  zyntest::RegisterServerPath(HKEY_LOCAL_MACHINE, u"C:\\Program Files\\Nexil\\zynMqtIEBroker32.dll");
  SettingsStore store;
  ASSERT_EQ(store.Init(), S_OK);
  RawBlock block;
  ASSERT_TRUE(block.IsOpen());
  for (const SettingRow& row : kRows) {
    EXPECT_EQ(block.Word(row.offset), row.defaultValue) << std::string(row.name, row.name + 1);
    EXPECT_EQ(store.GetSettingValue(row.name), static_cast<SETTING_VALUE>(row.defaultValue));
  }
  EXPECT_EQ(block.Word(kTidewellAvailable), 1u) << "no local product server: not available";
  EXPECT_EQ(block.Word(kWelcomePageShown), 1u);
  EXPECT_EQ(block.Text(kProgramPath), u"C:\\Program Files\\Nexil\\");
  EXPECT_EQ(block.Text(kDataPath), u"C:\\Program Files\\Nexil\\Sorvat\\IE\\");
  CStringW dataPath;
  EXPECT_EQ(store.GetDataPath(dataPath), S_OK);
  EXPECT_EQ(dataPath, u"C:\\Program Files\\Nexil\\Sorvat\\IE\\");
  EXPECT_EQ(RegText(u"phishing"), u"<no key>") << "loading writes nothing";
}

TEST_F(SettingsStoreTest, RegistryTextsAreParsedExactly) {
  struct Case {
    const char16_t* text;
    SETTING_VALUE expected;
  };
  const Case cases[] = {{u"true", enabled}, {u"false", disabled}, {u"unset", unset}, {u"True", disabled},
                        {u"TRUE", disabled}, {u"1", disabled},     {u"", disabled},    {u"true ", disabled}};
  // Init is not called yet: reading a setting goes straight to the registry and needs no block.
  SettingsStore store;
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsStore::ParseSettingValue(c.text, disabled), c.expected);
    SetRegText(u"dnt", c.text);
    EXPECT_EQ(store.ReadSettingValue(u"dnt", disabled), c.expected);
  }
  SetRegDword(u"dnt", 2);
  EXPECT_EQ(store.ReadSettingValue(u"dnt", enabled), enabled) << "a number is no setting text";
  EXPECT_EQ(store.ReadSettingValue(u"serp", unset), unset) << "missing value";

  // Loaded at start-up the same way.
  SetRegText(u"phishing", u"unset");
  SetRegText(u"serp", u"Yes");
  SetRegText(u"dntOthers", u"true");
  // Each text gives a word that tells its path: phishing goes from its default 2 to 0 and
  // dntOthers from 1 to 2, while serp, with a text that does not parse, keeps its default 2.
  store.Init();
  RawBlock block;
  EXPECT_EQ(block.Word(1060), 0u);
  EXPECT_EQ(block.Word(1088), 2u);
  EXPECT_EQ(block.Word(1056), 2u);
}

TEST_F(SettingsStoreTest, StoredValueReachesRegistryTextAndBlockWordOfThatSettingOnly) {
  SettingsStore store;
  // The result is not checked here or in several tests below. With no library registered Init
  // returns "file not found", yet the block is mapped and the settings are loaded, which is all
  // these tests need.
  store.Init();
  RawBlock block;
  const struct {
    SETTING_VALUE value;
    const char16_t* text;
  } encodings[] = {{unset, u"unset"}, {disabled, u"false"}, {enabled, u"true"}};
  for (const SettingRow& row : kRows) {
    for (const auto& e : encodings) {
      ASSERT_EQ(store.StoreSettingValue(row.name, e.value), S_OK);
      EXPECT_EQ(RegText(row.name), e.text);
      EXPECT_EQ(block.Word(row.offset), static_cast<uint32_t>(e.value));
      EXPECT_EQ(store.GetSettingValue(row.name), e.value);
      // 7 is none of the three values, so a read that fell back to its default would show.
      EXPECT_EQ(store.ReadSettingValue(row.name, static_cast<SETTING_VALUE>(7)), e.value);
    }
    // Leave a value no other setting has, so a wrong offset shows below.
    ASSERT_EQ(store.StoreSettingValue(row.name, row.defaultValue == 2 ? disabled : enabled), S_OK);
  }
  // Checked only after all rows are written, so a store that also hit a neighbour's word is
  // caught. Each word now holds the opposite of its default: 2 became 1 and 1 became 2.
  for (const SettingRow& row : kRows) EXPECT_EQ(block.Word(row.offset), row.defaultValue == 2 ? 1u : 2u);
  EXPECT_EQ(block.Word(kTidewellAvailable), 0u) << "not asked: the folders were not found";

  // Names are matched exactly; other names reach the registry only.
  EXPECT_EQ(store.GetSettingValue(u"DNT"), unset);
  EXPECT_EQ(store.GetSettingValue(u"tidewell"), unset);
  // A name without a word in the block still succeeds, because the registry write alone decides
  // the result.
  EXPECT_EQ(store.StoreSettingValue(u"other", enabled), S_OK);
  EXPECT_EQ(RegText(u"other"), u"true");
}

TEST_F(SettingsStoreTest, WithoutBlockNothingIsWritten) {
  SettingsStore store;
  // This store was never initialised, so it has no block. The setters must find that out before
  // they touch the registry; otherwise the two copies would differ, and the last two checks would
  // find a value.
  EXPECT_EQ(store.GetSettingValue(u"phishing"), unset);
  EXPECT_EQ(store.StoreSettingValue(u"phishing", enabled), E_FAIL);
  EXPECT_EQ(store.ResetSettings(), E_FAIL);
  EXPECT_EQ(store.SetWelcomePageShown(true), E_FAIL);
  CStringW path(u"before");
  EXPECT_EQ(store.GetDataPath(path), E_FAIL);
  EXPECT_EQ(path, u"before");
  EXPECT_EQ(RegText(u"phishing"), u"<no key>");
  EXPECT_EQ(RegText(u"welcomePageShown"), u"<no key>");
}

TEST_F(SettingsStoreTest, FailedRegistryWriteIsReturnedAndTheBlockWordIsUpdatedAnyway) {
  SettingsStore store;
  store.Init();
  RawBlock block;
  {
    // Registry writes fail while this object lives. The inner scope ends it before the registry is
    // read again below.
    BrokenRegistry broken;
    HRESULT hr = store.StoreSettingValue(u"phishing", disabled);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(block.Word(1060), 1u);
    // A reset stops at its first setting, phishing.
    ASSERT_EQ(store.ResetSettings(), hr);
    // The failed store left 1 here. The reset puts the default 2 in the word even though its own
    // registry write fails, and only then returns the error.
    EXPECT_EQ(block.Word(1060), 2u);
    EXPECT_EQ(block.Word(1072), 2u);
  }
  EXPECT_EQ(RegText(u"phishing"), u"<no key>");
}

TEST_F(SettingsStoreTest, ResetWritesEveryDefaultAndLeavesUserIdAndWelcomePage) {
  SettingsStore store;
  store.Init();
  RawBlock block;
  // Unset is 0 and no row has 0 as its default, so a setting that the reset skipped could not pass
  // for a reset one.
  for (const SettingRow& row : kRows) ASSERT_EQ(store.StoreSettingValue(row.name, unset), S_OK);
  ASSERT_EQ(store.SetUserId(u"user-1"), S_OK);
  ASSERT_EQ(store.SetWelcomePageShown(true), S_OK);

  ASSERT_EQ(store.ResetSettings(), S_OK);
  for (const SettingRow& row : kRows) {
    EXPECT_EQ(RegText(row.name), row.defaultValue == 2 ? u"true" : u"false");
    EXPECT_EQ(block.Word(row.offset), row.defaultValue);
  }
  EXPECT_EQ(RegText(u"userID"), u"user-1");
  EXPECT_EQ(block.Word(kWelcomePageShown), 2u);
  // The welcome page state is stored as a number, not as one of the setting texts, so it is read
  // back with ReadDword.
  DWORD mark = 0;
  EXPECT_EQ(store.ReadDword(u"welcomePageShown", mark), S_OK);
  EXPECT_EQ(mark, 4010u);
}

TEST_F(SettingsStoreTest, WelcomePageIsShownOnlyForTheMark) {
  struct Case {
    const char* what;
    void (*prepare)();
    uint32_t word;
  };
  // Only a number equal to 4010 counts as shown. Another number, or the same digits stored as
  // text, reads as not shown, which is word 1.
  const Case cases[] = {
      {"missing", [] {}, 1},
      {"4010", [] { SetRegDword(u"welcomePageShown", 4010); }, 2},
      {"1", [] { SetRegDword(u"welcomePageShown", 1); }, 1},
      {"text 4010", [] { SetRegText(u"welcomePageShown", u"4010"); }, 1},
  };
  // The state is loaded by Init, so each case needs a store of its own, created after the registry
  // has been prepared.
  for (const Case& c : cases) {
    Clean();
    c.prepare();
    SettingsStore store;
    store.Init();
    RawBlock block;
    EXPECT_EQ(block.Word(kWelcomePageShown), c.word) << c.what;
  }

  Clean();
  SettingsStore store;
  store.Init();
  RawBlock block;
  // False changes only the block word. The registry keeps no entry for it, and a missing entry
  // loads as not shown again.
  EXPECT_EQ(store.SetWelcomePageShown(false), S_OK);
  EXPECT_EQ(block.Word(kWelcomePageShown), 1u);
  EXPECT_EQ(RegText(u"welcomePageShown"), u"<no key>") << "not shown cannot be written";
  EXPECT_EQ(store.SetWelcomePageShown(true), S_OK);
  EXPECT_EQ(block.Word(kWelcomePageShown), 2u);
  bool shown = false;
  EXPECT_EQ(store.IsWelcomePageShown(shown), S_OK);
  EXPECT_TRUE(shown);
}

TEST_F(SettingsStoreTest, UserIdIsReadAgainOnEveryCall) {
  // No Init here: the user id lives in the registry and in the store's cache, so it works without
  // the block.
  SettingsStore store;
  CStringW id(u"untouched");
  EXPECT_EQ(store.GetUserId(id), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(id, u"untouched");

  ASSERT_EQ(store.SetUserId(u"first"), S_OK);
  ASSERT_EQ(store.GetUserId(id), S_OK);
  EXPECT_EQ(id, u"first");
  // Changed behind the store's back. An answer from the cache would still be "first".
  SetRegText(u"userID", u"changed elsewhere");
  ASSERT_EQ(store.GetUserId(id), S_OK);
  EXPECT_EQ(id, u"changed elsewhere");

  // A failed read hands out the cached id once, then forgets it.
  RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKeyPath);
  // The values x and y are markers: the first failed read overwrites x with the cached id, and the
  // second leaves y alone because the cache has been emptied.
  id = u"x";
  EXPECT_TRUE(FAILED(store.GetUserId(id)));
  EXPECT_EQ(id, u"changed elsewhere");
  id = u"y";
  EXPECT_TRUE(FAILED(store.GetUserId(id)));
  EXPECT_EQ(id, u"y");

  // A failed write keeps the cached id.
  ASSERT_EQ(store.SetUserId(u"kept"), S_OK);
  // Stays in force to the end of the test, so the read after the failed write fails too and has to
  // answer from the cache. "kept" was never read back, so it was SetUserId that cached it. The
  // object is gone before TearDown cleans the registry.
  BrokenRegistry broken;
  EXPECT_TRUE(FAILED(store.SetUserId(u"lost")));
  EXPECT_TRUE(FAILED(store.GetUserId(id)));
  EXPECT_EQ(id, u"kept");
}

TEST_F(SettingsStoreTest, FoldersComeFromTheRegisteredLibrary) {
  // 254 units: the library's path fits its 260-unit buffer, the data folder does not fit its field.
  const std::u16string longFolder = u"C:\\" + std::u16string(250, u'd') + u"\\";
  struct Case {
    const char* what;
    HKEY root;  // null: nothing registered
    std::u16string serverPath;
    HRESULT result;
    std::u16string programPath;
    bool asked;  // whether the local product server was asked
  };
  const Case cases[] = {
      {"machine", HKEY_LOCAL_MACHINE, u"C:\\a\\b\\zynMqtIEBroker32.dll", S_OK, u"C:\\a\\b\\", true},
      {"per user", HKEY_CURRENT_USER, u"Z:\\home\\u\\lib\\zynMqtIEBroker32.dll", S_OK, u"Z:\\home\\u\\lib\\", true},
      {"no backslash", HKEY_LOCAL_MACHINE, u"zynMqtIEBroker32.dll", S_OK, u"", true},
      {"ends with backslash", HKEY_LOCAL_MACHINE, u"C:\\a\\", S_OK, u"", true},
      {"too long for the data folder", HKEY_LOCAL_MACHINE, longFolder + u"x.dll",
       HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), u"", false},
      {"not registered", nullptr, u"", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"", false},
  };
  for (const Case& c : cases) {
    Clean();
    if (c.root != nullptr) zyntest::RegisterServerPath(c.root, c.serverPath);
    SettingsStore store;
    bool asked = false;
    // Must be set before Init, which is the call that asks. The flag shows whether it did.
    store.SetAvailabilityQuery([&asked](bool& available) {
      asked = true;
      available = true;
      return S_OK;
    });
    EXPECT_EQ(store.Init(), c.result) << c.what;
    RawBlock block;
    // An empty program folder gives an empty data folder, not the relative path Sorvat\IE\.
    const std::u16string dataPath = c.programPath.empty() ? u"" : c.programPath + u"Sorvat\\IE\\";
    EXPECT_EQ(block.Text(kProgramPath), c.programPath) << c.what;
    EXPECT_EQ(block.Text(kDataPath), dataPath) << c.what;
    CStringW path;
    // Succeeds even where Init returned an error, because the block is mapped; the path is then
    // just empty.
    EXPECT_EQ(store.GetDataPath(path), S_OK);
    EXPECT_EQ(path.str(), dataPath) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(block.Word(kTidewellAvailable), c.asked ? 2u : 0u) << c.what;
    EXPECT_EQ(block.Word(1040), 1u) << c.what << ": the words after the paths are intact";
  }
}

TEST_F(SettingsStoreTest, BrokerKeepsItsOwnDataFolder) {
  zyntest::RegisterServerPath(HKEY_LOCAL_MACHINE, u"C:\\a\\lib.dll");
  SettingsStore store;
  ASSERT_EQ(store.Init(), S_OK);
  RawBlock writable(FILE_MAP_ALL_ACCESS);
  ASSERT_TRUE(writable.IsOpen());
  // Overwrites the folder in the shared block through a second, writable view. GetDataPath must
  // still answer with the folder the store worked out itself, not with what others put into the
  // block.
  writable.SetText(kDataPath, u"\\\\elsewhere\\share\\");
  CStringW path;
  ASSERT_EQ(store.GetDataPath(path), S_OK);
  EXPECT_EQ(path, u"C:\\a\\Sorvat\\IE\\");
}

TEST_F(SettingsStoreTest, AvailabilityAnswerOrFailureOfTheLocalServer) {
  zyntest::RegisterServerPath(HKEY_LOCAL_MACHINE, u"C:\\a\\lib.dll");
  {
    SettingsStore store;
    store.SetAvailabilityQuery([](bool& available) {
      available = false;
      return S_OK;
    });
    EXPECT_EQ(store.Init(), S_OK);
    // The temporary view lives until the end of this statement, while the store that keeps the
    // block mapped is still in scope.
    EXPECT_EQ(RawBlock().Word(kTidewellAvailable), 1u);
  }
  {
    SettingsStore store;
    // The query's error becomes the result of Init, although the folders were found.
    store.SetAvailabilityQuery([](bool&) { return E_FAIL; });
    EXPECT_EQ(store.Init(), E_FAIL);
    EXPECT_EQ(RawBlock().Word(kTidewellAvailable), 0u) << "unset: the server did not answer";
  }
}

TEST_F(SettingsStoreTest, BlockOfTheWrongSizeIsRefused) {
  // One size is too small and one too large. The block needs 1096 + 4 = 1100 bytes, and a reader
  // refuses a section of either size.
  for (DWORD size : {512u, 4096u}) {
    HANDLE squatter =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, kSettingsFileMappingName);
    ASSERT_NE(squatter, nullptr);
    SettingsBlockMapping reader;
    EXPECT_EQ(reader.OpenReadOnly(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << size;
    EXPECT_EQ(reader.Block(), nullptr);
    // Only the small section makes the broker's own mapping fail, so the store is tried with that
    // one alone.
    if (size < 1100) {
      SettingsStore store;
      EXPECT_TRUE(FAILED(store.Init())) << "the broker cannot map a block in it";
      EXPECT_EQ(store.StoreSettingValue(u"dnt", enabled), E_FAIL);
    }
    // A named mapping lasts while something holds it open. Closing the last handle frees the name
    // for the next round and for the store below.
    CloseHandle(squatter);
  }
  SettingsBlockMapping reader;
  EXPECT_EQ(reader.OpenReadOnly(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "the squatter's mapping is gone";
  SettingsStore store;
  ASSERT_EQ(store.Init(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "mapped; no registration";
  EXPECT_EQ(reader.OpenReadOnly(), S_OK);
  EXPECT_EQ(LoadSettingWord(reader.Block()->phishing), 2u);
}

TEST_F(SettingsStoreTest, ReadersViewCannotBeWritten) {
  SettingsStore store;
  store.Init();
  SettingsBlockMapping reader;
  ASSERT_EQ(reader.OpenReadOnly(), S_OK);
  // Volatile keeps the compiler from dropping the read or the write, which have no other visible
  // effect.
  volatile uint32_t* word = &reader.Block()->phishing;
  EXPECT_EQ(*word, 2u);
  // The write runs in a child process, so the access fault ends the child and not the test run.
  // The empty pattern accepts whatever it prints.
  EXPECT_DEATH(*word = 1, "");
}

TEST_F(SettingsStoreTest, ConcurrentWritersKeepRegistryAndBlockEqual) {
  SettingsStore store;
  store.Init();
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Neighbouring threads are one step apart in the cycle of three values, so in the same
        // round they write different values to the same row.
        const SETTING_VALUE value = static_cast<SETTING_VALUE>((t + i) % 3);
        if (t == 0 && i % 10 == 0) {
          EXPECT_EQ(store.ResetSettings(), S_OK);
        } else if (t == 1) {
          EXPECT_EQ(store.SetUserId(CStringW(u"user-") + static_cast<char16_t>(u'a' + i % 26)), S_OK);
          CStringW id;
          EXPECT_EQ(store.GetUserId(id), S_OK);
        } else {
          // All writers fight over phishing and, round by round, over one further row. The 13 is
          // the number of rows in kRows and has to follow the table.
          EXPECT_EQ(store.StoreSettingValue(u"phishing", value), S_OK);
          EXPECT_EQ(store.StoreSettingValue(kRows[static_cast<size_t>(i) % 13].name, value), S_OK);
        }
        (void)store.GetSettingValue(u"phishing");
      }
    });
  }
  // Every writer must be done first, or a store could fall between the two reads compared below.
  for (std::thread& thread : threads) thread.join();
  RawBlock block;
  for (const SettingRow& row : kRows) {
    // Which value wins is left to chance, so only agreement is checked. 9 is never a word in the
    // block, so a registry text that does not parse cannot match.
    EXPECT_EQ(SettingsStore::ParseSettingValue(RegText(row.name).c_str(), static_cast<SETTING_VALUE>(9)),
              static_cast<SETTING_VALUE>(block.Word(row.offset)));
  }
}

}  // namespace
