// The settings class of a tab (reads the shared block by name, read-only) and the settings task: its request
// bytes on the tab side and its work on the broker side, against the module's settings store.
#include "com/Settings.h"
#include "com/StoreSettingsValueTask.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/ServerRegistration.h"
#include "tests/support/SettingsText.h"
#include "tests/support/TaskExchange.h"
#include "tests/support/TestProcess.h"

#include "broker/Messages.h"
#include "core/SettingsStore.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/mappings.h"
#include "platform/registry.h"
#include "platform/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using zyntest::BrokenRegistry;
using zyntest::RegText;

namespace {

using remote::task::Settings;
using remote::task::Task;
using Bytes = std::vector<uint8_t>;
using Getter = decltype(&ISettings::get_dnt);

// A tab-side task whose request can be looked at.
using TabTask = zyntest::Tab<StoreSettingsValueTask>;

// The request a tab sends for (id, value).
Task Request(uint32_t id, uint32_t value) {
  // Runs the tab's own SetupTask instead of filling a message by hand, so the broker tests below
  // work on what a tab really sends.
  TabTask task;
  task.SetSetting(id, value);
  EXPECT_EQ(task.SetupTask(), S_OK);
  return task.m_task;
}

// The broker's work on `task`: its result and reply bytes.
HRESULT Execute(const Task& task, Bytes& reply) {
  // Calls the broker side directly, with a new task object and no pipe. Errors therefore come from
  // the work itself and not from the transport.
  StoreSettingsValueTask broker;
  return broker.Execute(task, &reply);
}

// A writable view of the block, standing in for a process that writes where it should not.
class WritableBlock {
 public:
  // If the mapping cannot be opened both members stay null and Bytes() gives null, which the tests
  // assert against before writing. A length of 0 maps the whole block.
  WritableBlock() {
    m_mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kSettingsFileMappingName);
    if (m_mapping != nullptr) m_view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  }
  // The view goes first and then the handle, each only if it was obtained.
  ~WritableBlock() {
    if (m_view != nullptr) UnmapViewOfFile(m_view);
    if (m_mapping != nullptr) CloseHandle(m_mapping);
  }
  // A copy would unmap the same view and close the same handle a second time.
  WritableBlock(const WritableBlock&) = delete;
  WritableBlock& operator=(const WritableBlock&) = delete;
  uint8_t* Bytes() const { return static_cast<uint8_t*>(m_view); }

 private:
  HANDLE m_mapping = nullptr;
  void* m_view = nullptr;
};

// CreateInstance hands out an object without a reference; the CComPtr takes the first one and so
// owns it. When creation fails the result is a null pointer, which callers check with ASSERT_TRUE.
CComPtr<ISettings> NewTab() {
  CComObject<CSettings>* object = nullptr;
  EXPECT_EQ(CComObject<CSettings>::CreateInstance(&object), S_OK);
  return CComPtr<ISettings>(object);
}

SETTING_VALUE Get(ISettings* settings, Getter getter) {
  // Starts at -1, so a getter that returns S_OK without writing does not look like a real value.
  SETTING_VALUE value = static_cast<SETTING_VALUE>(-1);
  EXPECT_EQ((settings->*getter)(&value), S_OK);
  return value;
}

// The thirteen settings by id: registry value name and getter.
struct SettingRow {
  const char16_t* name;
  Getter get;
};
// The tests index this table with the setting id, so the position of a row is its id. Moving a row
// would compare one setting with the registry value of another.
const SettingRow kSettings[] = {
    {u"dnt", &ISettings::get_dnt},
    {u"dntSocial", &ISettings::get_dntSocial},
    {u"dntAdTracking", &ISettings::get_dntAdTracking},
    {u"dntWebAnalytics", &ISettings::get_dntWebAnalytics},
    {u"dntOthers", &ISettings::get_dntOthers},
    {u"phishing", &ISettings::get_phishing},
    {u"tideWell", &ISettings::get_tidewell},
    {u"hostMender", &ISettings::get_hostmender},
    {u"hostMenderAuto", &ISettings::get_hostmenderAutoRedirect},
    {u"crowdLens", &ISettings::get_community},
    {u"bazarKit", &ISettings::get_bazarkit},
    {u"serp", &ISettings::get_serp},
    {u"serpPopup", &ISettings::get_serpPopup},
};

// ---- tab side, without a broker ----
// (Under an empty root: the fixture below creates the module's block for the rest of the process.)

TEST(SettingsWithoutBroker, CreationAndPutsFailAtOnceWithFileNotFound) {
  zyntest::EmptyRoot noBroker;
  CComObject<CSettings>* object = nullptr;
  EXPECT_EQ(CComObject<CSettings>::CreateInstance(&object), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SendSettingTask(0, enabled), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "no pipe";
}

TEST(SettingsWithoutBroker, MappingOfTheWrongSizeIsNoBlock) {
  zyntest::EmptyRoot noBroker;
  HANDLE squatter =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, kSettingsFileMappingName);
  ASSERT_NE(squatter, nullptr);
  CComObject<CSettings>* object = nullptr;
  EXPECT_EQ(CComObject<CSettings>::CreateInstance(&object), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  CloseHandle(squatter);
}

// ---- the request ----

TEST(SettingsTaskRequest, SetupTaskBytes) {
  struct Case {
    uint32_t id;
    uint32_t value;
    // The last two bytes are the field key and the value. The key is (id + 1) * 8: id 5 gives 48,
    // which is 0x30, and id 11 gives 96, which is 0x60. Values other than enabled and disabled
    // travel as 1, the code for unset.
    Bytes bytes;
  };
  // Task{type: Settings (08 02), settings (1a, length)} with the one field of the id.
  const Case cases[] = {
      {0, enabled, {0x08, 0x02, 0x1a, 0x02, 0x08, 0x02}},         // dnt enabled
      {5, disabled, {0x08, 0x02, 0x1a, 0x02, 0x30, 0x03}},        // phishing: disabled travels as 3
      {11, unset, {0x08, 0x02, 0x1a, 0x02, 0x60, 0x01}},          // serp: unset travels as 1
      {12, 7, {0x08, 0x02, 0x1a, 0x02, 0x68, 0x01}},              // serpPopup: 7 travels as unset
      {6, 0xFFFFFFFFu, {0x08, 0x02, 0x1a, 0x02, 0x38, 0x01}},     // tidewell
      {13, 2, {0x08, 0x02, 0x1a, 0x02, 0x70, 0x01}},              // reset, whatever the value
      {14, 0, {0x08, 0x02, 0x1a, 0x02, 0x78, 0x01}},              // welcomePageShown, whatever the value
      {15, enabled, {0x08, 0x02, 0x1a, 0x00}},                    // unknown id: the message is still there
  };
  for (const Case& c : cases) EXPECT_EQ(SerializeToBuffer(Request(c.id, c.value)), c.bytes) << c.id;

  // Every setting id fills the field numbered id + 1.
  for (uint32_t id = 0; id < 13; ++id) {
    // Taken as a copy, since the task it comes from is a temporary that ends with this statement.
    const Settings settings = Request(id, enabled).settings();
    const auto* field = Settings::descriptor()->FindFieldByNumber(static_cast<int>(id) + 1);
    EXPECT_TRUE(settings.GetReflection()->HasField(settings, field)) << id;
    // One key byte and one value byte: the size shows that no second field was filled along with
    // the expected one.
    EXPECT_EQ(settings.ByteSizeLong(), 2u) << id;
  }
}

TEST(SettingsTaskRequest, OnlyAReplyOfSuccessSucceeds) {
  struct Case {
    const char* what;
    Bytes reply;
    HRESULT result;
  };
  const Case cases[] = {
      {"no reply", {}, E_FAIL},
      {"success false", {0x08, 0x00}, E_FAIL},
      {"no success", {0x10, 0x01}, E_FAIL},
      {"not a response", {0xff}, E_FAIL},
      {"success", {0x08, 0x01}, S_OK},
  };
  for (const Case& c : cases) {
    TabTask task;
    task.m_reply = c.reply;
    EXPECT_EQ(task.ProcessTaskResonse(), c.result) << c.what;
  }
}

// ---- with the module's block ----

class SettingsWithBroker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(zyntest::RegisterServerPath());
    ASSERT_EQ(_AtlModule.GetSettingsStore().Init(), S_OK);
  }
  // Each test starts with the defaults and a welcome page never shown (the store loads the mark again).
  void SetUp() override {
    CRegKey settings;
    if (settings.Open(HKEY_CURRENT_USER, kSettingsKeyPath) == ERROR_SUCCESS) settings.DeleteValue(u"welcomePageShown");
    ASSERT_EQ(_AtlModule.GetSettingsStore().Init(), S_OK);
    ASSERT_EQ(_AtlModule.GetSettingsStore().ResetSettings(), S_OK);
  }
};

TEST_F(SettingsWithBroker, GettersCopyTheirWordsUnchanged) {
  struct Row {
    Getter get;
    // Byte offset in the block: two path fields of 520 bytes each come first, so the words begin
    // at 1040. Fifteen words of 4 bytes follow, the last at 1096.
    size_t offset;
  };
  const Row rows[] = {
      {&ISettings::get_dnt, 1040},           {&ISettings::get_dntSocial, 1044},
      {&ISettings::get_dntAdTracking, 1048}, {&ISettings::get_dntWebAnalytics, 1052},
      {&ISettings::get_dntOthers, 1056},     {&ISettings::get_phishing, 1060},
      {&ISettings::get_tidewell, 1064},      {&ISettings::get_tidewellAvailable, 1068},
      {&ISettings::get_hostmender, 1072},    {&ISettings::get_hostmenderAutoRedirect, 1076},
      {&ISettings::get_community, 1080},     {&ISettings::get_bazarkit, 1084},
      {&ISettings::get_serp, 1088},          {&ISettings::get_serpPopup, 1092},
      {&ISettings::get_welcomePageShown, 1096},
  };
  CComPtr<ISettings> tab = NewTab();
  ASSERT_TRUE(tab);
  EXPECT_EQ(Get(tab, &ISettings::get_tidewellAvailable), disabled) << "no local product server";
  EXPECT_EQ(Get(tab, &ISettings::get_welcomePageShown), disabled);

  WritableBlock writer;
  ASSERT_NE(writer.Bytes(), nullptr);
  // 1100 bytes cover both paths and the fifteen words. They are written back at the end, as later
  // tests read the same block.
  std::vector<uint8_t> saved(writer.Bytes(), writer.Bytes() + 1100);
  // Different numbers expose a getter that reads its neighbour: dnt must give 100, dntSocial 101
  // and the welcome page 114. None of them is a regular setting value, so a getter that corrected
  // odd values would show up too.
  uint32_t word = 100;  // a different value in each word
  for (const Row& row : rows) {
    std::memcpy(writer.Bytes() + row.offset, &word, sizeof(word));
    ++word;
  }
  word = 100;
  for (const Row& row : rows) {
    EXPECT_EQ(Get(tab, row.get), static_cast<SETTING_VALUE>(word++)) << row.offset;
    EXPECT_EQ((tab->*row.get)(nullptr), E_INVALIDARG) << row.offset;
  }
  std::memcpy(writer.Bytes(), saved.data(), saved.size());
}

TEST_F(SettingsWithBroker, PathsAreCopiedUpToTheirZeroAndNeverBeyondTheirField) {
  CComPtr<ISettings> tab = NewTab();
  ASSERT_TRUE(tab);
  CComBSTR program;
  CComBSTR data;
  ASSERT_EQ(tab->get_programPath(&program), S_OK);
  ASSERT_EQ(tab->get_dataPath(&data), S_OK);
  // Built with the BSTR's own length, so characters copied past the terminator would make the
  // comparison fail.
  EXPECT_EQ(std::u16string(program, SysStringLen(program)), u"C:\\Nexil\\");
  EXPECT_EQ(std::u16string(data, SysStringLen(data)), u"C:\\Nexil\\Sorvat\\IE\\");
  EXPECT_EQ(tab->get_programPath(nullptr), E_INVALIDARG);
  EXPECT_EQ(tab->get_dataPath(nullptr), E_INVALIDARG);

  // Both fields full, without a terminator: each copy ends at its field (the data field ends at the words).
  WritableBlock writer;
  ASSERT_NE(writer.Bytes(), nullptr);
  std::vector<uint8_t> saved(writer.Bytes(), writer.Bytes() + 1040);
  // 520 characters are 1040 bytes, exactly the two path fields together, with no zero anywhere.
  // Each getter must stop after 260 characters: the program path would otherwise run into the data
  // path, and the data path into the setting words.
  const std::u16string full(520, u'x');
  std::memcpy(writer.Bytes(), full.data(), 1040);
  CComBSTR fullProgram;
  CComBSTR fullData;
  EXPECT_EQ(tab->get_programPath(&fullProgram), S_OK);
  EXPECT_EQ(tab->get_dataPath(&fullData), S_OK);
  EXPECT_EQ(SysStringLen(fullProgram), 260u);
  EXPECT_EQ(SysStringLen(fullData), 260u);
  std::memcpy(writer.Bytes(), saved.data(), saved.size());
}

TEST_F(SettingsWithBroker, EachSettingIsAppliedAndSeenByAnotherTab) {
  // One value as it is put, as registry text and as the word in the block. The 7 shows that an
  // unknown number is stored as unset in both places.
  struct Encoding {
    uint32_t put;
    const char16_t* text;
    SETTING_VALUE stored;
  };
  const Encoding encodings[] = {
      {enabled, u"true", enabled}, {disabled, u"false", disabled}, {unset, u"unset", unset}, {7, u"unset", unset}};
  for (uint32_t id = 0; id < 13; ++id) {
    for (const Encoding& e : encodings) {
      Bytes reply;
      ASSERT_EQ(Execute(Request(id, e.put), reply), S_OK);
      // Field 1 with the value 1, the broker's report of success.
      EXPECT_EQ(reply, (Bytes{0x08, 0x01}));
      EXPECT_EQ(RegText(kSettings[id].name), e.text) << id;
      // A new object for each round, so the value comes from the shared block and not from
      // anything a tab has kept.
      CComPtr<ISettings> otherTab = NewTab();
      ASSERT_TRUE(otherTab);
      EXPECT_EQ(Get(otherTab, kSettings[id].get), e.stored) << id << " put " << e.put;
    }
  }
}

TEST_F(SettingsWithBroker, SettingsMessageRequiredAndAnEmptyOneChangesNothing) {
  Task task;
  task.set_type(Task::Settings);
  Bytes reply;
  // Without the settings message there is no work to report on, so the task fails and leaves the
  // reply empty.
  EXPECT_EQ(Execute(task, reply), E_FAIL);
  EXPECT_TRUE(reply.empty());

  // Moves serp away from its default, so that an empty message treated as a reset would be
  // noticed.
  ASSERT_EQ(_AtlModule.GetSettingsStore().StoreSettingValue(u"serp", unset), S_OK);
  CComPtr<ISettings> tab = NewTab();
  std::vector<SETTING_VALUE> before;
  for (const SettingRow& row : kSettings) before.push_back(Get(tab, row.get));
  // Asking for the mutable message creates it: it is now present with no field set, which is
  // enough for success.
  task.mutable_settings();
  EXPECT_EQ(Execute(task, reply), S_OK);
  EXPECT_EQ(reply, (Bytes{0x08, 0x01}));
  for (size_t i = 0; i < std::size(kSettings); ++i) EXPECT_EQ(Get(tab, kSettings[i].get), before[i]) << i;
  EXPECT_EQ(RegText(u"serp"), u"unset");
  EXPECT_EQ(Get(tab, &ISettings::get_welcomePageShown), disabled);
}

TEST_F(SettingsWithBroker, SettingsThenResetThenWelcomePage) {
  Task task;
  task.set_type(Task::Settings);
  task.mutable_settings()->set_dnt(Settings::enabled);
  task.mutable_settings()->set_serp(Settings::disabled);
  task.mutable_settings()->set_reset(false);  // present: its value is not looked at
  Bytes reply;
  ASSERT_EQ(Execute(task, reply), S_OK);
  CComPtr<ISettings> tab = NewTab();
  EXPECT_EQ(Get(tab, &ISettings::get_dnt), disabled) << "the reset came after the setting";
  EXPECT_EQ(Get(tab, &ISettings::get_serp), enabled);
  EXPECT_EQ(RegText(u"dnt"), u"false");
  EXPECT_EQ(Get(tab, &ISettings::get_welcomePageShown), disabled) << "a reset leaves the welcome page";

  // welcomePageShown false marks nothing: the page is not shown yet.
  Task notShown;
  notShown.set_type(Task::Settings);
  notShown.mutable_settings()->set_welcomepageshown(false);
  ASSERT_EQ(Execute(notShown, reply), S_OK);
  EXPECT_EQ(Get(tab, &ISettings::get_welcomePageShown), disabled);
  bool shown = true;
  EXPECT_EQ(_AtlModule.GetSettingsStore().IsWelcomePageShown(shown), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(shown);

  ASSERT_EQ(Execute(Request(kSettingIdWelcomePageShown, 0), reply), S_OK);
  EXPECT_EQ(Get(tab, &ISettings::get_welcomePageShown), enabled);
  EXPECT_EQ(_AtlModule.GetSettingsStore().IsWelcomePageShown(shown), S_OK);
  EXPECT_TRUE(shown);

  // Nor does it clear a page already shown.
  ASSERT_EQ(Execute(notShown, reply), S_OK);
  EXPECT_EQ(Get(tab, &ISettings::get_welcomePageShown), enabled);
}

TEST_F(SettingsWithBroker, FirstFailureStopsTheLaterStepsAndIsReported) {
  // Differs from the default of enabled, so a reset that ran in spite of the failure would change
  // it.
  ASSERT_EQ(_AtlModule.GetSettingsStore().StoreSettingValue(u"serp", disabled), S_OK);
  Task task;
  task.set_type(Task::Settings);
  task.mutable_settings()->set_dnt(Settings::enabled);
  task.mutable_settings()->set_phishing(Settings::disabled);
  task.mutable_settings()->set_reset(true);
  Bytes reply;
  HRESULT hr = S_OK;
  {
    // Broken during Execute alone; the registry text is read further down and needs a working
    // registry.
    BrokenRegistry broken;
    hr = Execute(task, reply);
  }
  EXPECT_TRUE(FAILED(hr));
  // Field 1 with the value 0: unlike a task without its message, a failed store does send a reply.
  EXPECT_EQ(reply, (Bytes{0x08, 0x00}));
  CComPtr<ISettings> tab = NewTab();
  EXPECT_EQ(Get(tab, &ISettings::get_dnt), enabled) << "the block is written even when the registry is not";
  EXPECT_EQ(Get(tab, &ISettings::get_phishing), enabled) << "not applied after the failure";
  EXPECT_EQ(Get(tab, &ISettings::get_serp), disabled) << "no reset after the failure";
  // The text is still the one written by the reset in SetUp, so block and registry differ after
  // this failure.
  EXPECT_EQ(RegText(u"dnt"), u"false");
}

// ---- through a broker in this process ----

// Each of the thirteen puts sends its own setting id: that one registry value and block word change, no other.
TEST_F(SettingsWithBroker, EachPutChangesItsOwnSettingOnly) {
  using Putter = decltype(&ISettings::put_dnt);
  struct Put {
    const char* method;
    Putter put;
    const char16_t* name;
  };
  const Put puts[] = {
      {"put_dnt", &ISettings::put_dnt, u"dnt"},
      {"put_dntSocial", &ISettings::put_dntSocial, u"dntSocial"},
      {"put_dntAdTracking", &ISettings::put_dntAdTracking, u"dntAdTracking"},
      {"put_dntWebAnalytics", &ISettings::put_dntWebAnalytics, u"dntWebAnalytics"},
      {"put_dntOthers", &ISettings::put_dntOthers, u"dntOthers"},
      {"put_phishing", &ISettings::put_phishing, u"phishing"},
      {"put_tidewell", &ISettings::put_tidewell, u"tideWell"},
      {"put_hostmender", &ISettings::put_hostmender, u"hostMender"},
      {"put_hostmenderAutoRedirect", &ISettings::put_hostmenderAutoRedirect, u"hostMenderAuto"},
      {"put_community", &ISettings::put_community, u"crowdLens"},
      {"put_bazarkit", &ISettings::put_bazarkit, u"bazarKit"},
      {"put_serp", &ISettings::put_serp, u"serp"},
      {"put_serpPopup", &ISettings::put_serpPopup, u"serpPopup"},
  };
  ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  CComPtr<ISettings> tab = NewTab();
  ASSERT_TRUE(tab);
  ASSERT_EQ(zyntest::Eventually([&] { return tab->put_dnt(unset); }), S_OK);
  for (const Put& p : puts) {
    const size_t row = static_cast<size_t>(&p - puts);
    ASSERT_EQ(std::u16string(kSettings[row].name), p.name) << "the tables are in setting-id order";
    for (const SETTING_VALUE value : {enabled, disabled}) {
      // Every other setting is unset, so a put that lands elsewhere shows.
      for (const SettingRow& other : kSettings) {
        ASSERT_EQ(_AtlModule.GetSettingsStore().StoreSettingValue(other.name, unset), S_OK);
      }
      EXPECT_EQ((tab->*p.put)(value), S_OK) << p.method;
      CComPtr<ISettings> otherTab = NewTab();
      for (const SettingRow& other : kSettings) {
        const bool own = &other == &kSettings[row];
        EXPECT_EQ(RegText(other.name), own ? (value == enabled ? u"true" : u"false") : u"unset")
            << p.method << " " << value << ": " << zyn::Utf16ToUtf8(other.name);
        EXPECT_EQ(Get(otherTab, other.get), own ? value : unset) << p.method << " " << value;
      }
    }
  }
}

TEST_F(SettingsWithBroker, PutsAndResetTravelThroughTheBrokersPipe) {
  // The broker runs in this process and works on the same module object, so its registry values
  // and its store can be checked directly after a call returns.
  ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  CComPtr<ISettings> tab = NewTab();
  ASSERT_TRUE(tab);
  // Repeated until it succeeds, as the pipe may not be ready at once. The later calls are made
  // once.
  ASSERT_EQ(zyntest::Eventually([&] { return tab->put_dnt(enabled); }), S_OK);
  EXPECT_EQ(RegText(u"dnt"), u"true");
  EXPECT_EQ(Get(NewTab(), &ISettings::get_dnt), enabled) << "another tab sees the change at once";

  EXPECT_EQ(tab->put_phishing(disabled), S_OK);
  EXPECT_EQ(RegText(u"phishing"), u"false");
  EXPECT_EQ(Get(tab, &ISettings::get_phishing), disabled);
  EXPECT_EQ(tab->put_serp(static_cast<SETTING_VALUE>(7)), S_OK);
  EXPECT_EQ(RegText(u"serp"), u"unset");
  EXPECT_EQ(Get(tab, &ISettings::get_serp), unset);

  // Read and not assumed, because an earlier test may have marked the page already. The reset must
  // leave it as it was.
  const SETTING_VALUE welcome = Get(tab, &ISettings::get_welcomePageShown);
  EXPECT_EQ(tab->Reset(), S_OK);
  // serp was just stored as unset, so its text shows that the reset writes the registry as well as
  // the block.
  for (const SettingRow& row : kSettings) EXPECT_NE(RegText(row.name), u"unset");
  EXPECT_EQ(Get(tab, &ISettings::get_dnt), disabled);
  EXPECT_EQ(Get(tab, &ISettings::get_phishing), enabled);
  EXPECT_EQ(Get(tab, &ISettings::get_welcomePageShown), welcome);

  // Sends the id straight through the pipe instead of through a put method of the tab. The mark
  // must appear both in the block and in the module's store.
  EXPECT_EQ(SendSettingTask(kSettingIdWelcomePageShown, enabled), S_OK);
  EXPECT_EQ(Get(tab, &ISettings::get_welcomePageShown), enabled);
  bool shown = false;
  EXPECT_EQ(_AtlModule.GetSettingsStore().IsWelcomePageShown(shown), S_OK);
  EXPECT_TRUE(shown);
}

}  // namespace
