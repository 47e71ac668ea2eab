// The shared log: settings from the ini file, the data folder, the line format, the size limit, DEBUG lines
// and scope traces, error texts, and a log that cannot be written.
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/kernel32/process.h"
#include "platform/kernel32/threads.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const WCHAR kDataFolderKey[] = u"Software\\NEXIL Software\\Nexil";
const std::string kBom = "\xEF\xBB\xBF";

// The root stands for drive C: as the module sees it, so C:\data is Root()/data. ZYNMQT_ROOT has
// to be set before the first call, because a path cannot be built from a null pointer.
fs::path Root() { return fs::path(std::getenv("ZYNMQT_ROOT")); }

using zyntest::LogLine;
using zyntest::ParseLogLine;
using zyntest::SplitLines;

// A failed ASSERT in a helper ends just the helper. When SetUp is the caller, the recorded fatal
// failure still keeps the test body from running.
void SetDataFolderValue(const std::u16string& value) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kDataFolderKey), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"DataFolder", value.c_str()), ERROR_SUCCESS);
}

// Binary mode keeps the CR LF pairs and the byte order mark as they are on disk. A missing file
// gives an empty string and no error, so a test that must tell the two apart asks fs::exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every *.log file anywhere under the root (to prove nothing was written).
std::vector<fs::path> LogFilesUnderRoot() {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(Root())) {
    if (e.path().extension() == ".log") found.push_back(e.path());
  }
  return found;
}

// Each test starts as in a fresh process: the module has no data folder cached and no log settings loaded, the
// registry names no data folder, and the root holds nothing but the registry.
class FreshLogState : public ::testing::Test {
 protected:
  void SetUp() override {
    _AtlModule.ResetStateForTests();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDataFolderKey);
    zyntest::ClearRoot();
  }
  void TearDown() override { _AtlModule.ResetStateForTests(); }
};

// The data folder C:\data (ZYNMQT_ROOT/data) with its "log" folder.
class LogTest : public FreshLogState {
 protected:
  void SetUp() override {
    FreshLogState::SetUp();
    fs::create_directories(DataDir() / "log");
    SetDataFolderValue(u"C:\\data");
  }
  static fs::path DataDir() { return Root() / "data"; }
  static fs::path LogFile() { return DataDir() / "log" / "mqtBrokerx32.log"; }
  static fs::path IniFile() { return DataDir() / "nexil5.ini"; }
  static std::string LogText() { return ReadFile(LogFile()); }

  // Writes the ini and has the module read it again.
  static void UseIni(const std::string& common) {
    WriteFile(IniFile(), "[Common]\r\n" + common);
    CStringW folder;
    ASSERT_EQ(_AtlModule.GetDataFolder(folder), S_OK);
    _AtlModule.LoadLogSettings();
  }

  static std::vector<std::string> LogLines() { return SplitLines(LogText()); }

  // The prefix for the local time `t`, built here from the C library's own clock.
  static std::string Prefix(std::time_t t, const char* level) {
    std::tm local{};
    localtime_r(&t, &local);
    char buf[128];
    // Minutes and seconds are parted by a dot, and the thread id has at least four digits: thread
    // 42 logging 9 seconds after 7:08 gives "07:08.09 :" after the date, then the level, "[0042]"
    // and the message, each behind a tab. The id is the calling thread's, so the prefix fits lines
    // logged by that same thread.
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d.%02d :\t%s\t[%04d]\t", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, level,
                  static_cast<int>(GetCurrentThreadId()));
    return buf;
  }
};

TEST_F(LogTest, IniSettingsFollowTheirRules) {
  struct Case {
    const char* ini;  // lines of [Common]
    int32_t maxSize;
    bool debug;
  };
  // Sizes are given in KiB and turned into bytes in 32 bits; a result from 4096 to 104857600 is
  // taken, and anything else becomes 2097152 (2 MiB). So 4 gives 4096, 3 gives 3072 and falls
  // back, and 4194305 * 1024 wraps past 2^32 to 1024 and falls back too. DebugLogging is on for a
  // number other than 0; "yes" is not a number and leaves it off.
  const Case cases[] = {
      {"LogMaxSize=3\r\n", 2097152, false},
      {"LogMaxSize=4\r\n", 4096, false},
      {"LogMaxSize=102400\r\n", 104857600, false},
      {"LogMaxSize=102401\r\n", 2097152, false},
      {"LogMaxSize=0\r\n", 2097152, false},
      {"LogMaxSize=-1\r\n", 2097152, false},
      {"Other=1\r\n", 2097152, false},                // key missing: the default KiB wrap to a negative size
      {"LogMaxSize=4194305\r\n", 2097152, false},     // wraps to 1024 bytes
      {"LogMaxSize=2048\r\nDebugLogging=1\r\n", 2097152, true},
      {"DebugLogging=-7\r\n", 2097152, true},
      {"DebugLogging=2\r\n", 2097152, true},
      {"DebugLogging=0\r\n", 2097152, false},
      {"DebugLogging=yes\r\n", 2097152, false},
      {"LogMaxSize=8\r\nDebugLogging=1\r\n", 8192, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    UseIni(c.ini);
    EXPECT_EQ(_AtlModule.GetMaxLogSize(), c.maxSize);
    EXPECT_EQ(_AtlModule.IsDebugLogging(), c.debug);
  }
}

TEST_F(LogTest, MissingOrUnreadableIniGivesDefaults) {
  // Settings that differ from the defaults are loaded first; without them the checks would also
  // pass if the reload did nothing.
  UseIni("LogMaxSize=4\r\nDebugLogging=1\r\n");
  fs::remove(IniFile());
  _AtlModule.LoadLogSettings();
  EXPECT_EQ(_AtlModule.GetMaxLogSize(), 2097152);
  EXPECT_FALSE(_AtlModule.IsDebugLogging());

  UseIni("LogMaxSize=4\r\nDebugLogging=1\r\n");
  fs::remove(IniFile());
  fs::create_directory(IniFile());  // not readable as a file
  _AtlModule.LoadLogSettings();
  EXPECT_EQ(_AtlModule.GetMaxLogSize(), 2097152);
  EXPECT_FALSE(_AtlModule.IsDebugLogging());
}

// The settings are read with the first line that is written.
TEST_F(LogTest, SettingsAreReadWithTheFirstWrittenLine) {
  WriteFile(IniFile(), "[Common]\r\nDebugLogging=1\r\n");
  EXPECT_FALSE(IsDebugLogging());
  { ScopeTrace early(Utf8ToWide("Early::Operation")); }
  EXPECT_FALSE(fs::exists(LogFile()));
  Log(u"first", kLogInfo);
  EXPECT_TRUE(IsDebugLogging());
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(zyntest::CountLines(LogText(), "INFO", "first"), 1);
}

TEST_F(LogTest, LineHasTheExactPrefixAndTheMessageUnchanged) {
  // The POSIX sign is turned round: -05:30 means ahead of UTC, so 12:00 UTC is 17:30 here. The
  // variable stays set for the rest of the process, and tzset makes the C library take it up.
  setenv("TZ", "ZYN-05:30", 1);  // local time apart from UTC, by minutes too
  tzset();
  UseIni("");
  struct Case {
    const char* level;
    std::function<void(const WCHAR* level)> log;
    std::string expected;  // UTF-8
  };
  // The second case passes percent signs as an argument, and they must come out untouched, since
  // just the format string is interpreted. The third holds U+1F600, a surrogate pair in UTF-16
  // that must become one four-byte UTF-8 sequence; converting each half by itself would give other
  // bytes.
  const Case cases[] = {
      {"INFO", [](const WCHAR* level) { Log(u"value %d and %s", level, 42, u"text"); }, "value 42 and text"},
      {"ERROR", [](const WCHAR* level) { Log(u"%s", level, u"100% done, %s %d %n"); }, "100% done, %s %d %n"},
      {"DEBUG", [](const WCHAR* level) { Log(u"%s", level, u"caf\u00e9 \U0001F600"); },
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The byte order mark is written when the file is new, so each case starts without one. The
    // parse loop after the cases therefore sees the last case's line alone.
    fs::remove(LogFile());
    const std::time_t before = std::time(nullptr);
    c.log(Utf8ToWide(c.level));
    const std::time_t after = std::time(nullptr);
    const std::string text = LogText();
    ASSERT_EQ(text.rfind(kBom, 0), 0u) << "a new file starts with the UTF-8 byte order mark";
    const std::string line = text.substr(kBom.size());
    const std::string tail = c.expected + "\r\n";
    bool matched = false;  // the clock may pass more than one second boundary on a loaded machine
    // The line was stamped somewhere between the two clock readings, so each second of that span
    // is tried until one prefix fits.
    for (std::time_t t = before; t <= after && !matched; ++t) matched = line == Prefix(t, c.level) + tail;
    EXPECT_TRUE(matched) << line;
  }
  LogLine parsed;
  for (const std::string& line : LogLines()) EXPECT_TRUE(ParseLogLine(line, &parsed)) << line;
}

TEST_F(LogTest, LinesOfSeveralThreadsStayWhole) {
  // The default limit of 2 MiB matters here: 1600 lines of under 100 bytes stay far below it, so
  // the size rule deletes nothing and the count can be exact.
  UseIni("");
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Log(u"thread %d line %d %s", kLogInfo, t, i, u"0123456789abcdef");
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> count(kThreads, 0);
  for (const std::string& line : lines) {
    LogLine parsed;
    ASSERT_TRUE(ParseLogLine(line, &parsed)) << line;
    EXPECT_EQ(parsed.level, "INFO");
    int t = -1, i = -1;
    char rest[32] = {};
    ASSERT_EQ(std::sscanf(parsed.message.c_str(), "thread %d line %d %31s", &t, &i, rest), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // count[t] is the number that the next line of thread t must carry. Together with the total of
    // 1600 this proves that no line is missing or doubled, while the threads may mix in any order.
    EXPECT_EQ(i, count[t]++) << "lines of one thread in order";
    EXPECT_STREQ(rest, "0123456789abcdef");
  }
}

TEST_F(LogTest, FileAboveTheMaximumIsDeletedBeforeTheNextLine) {
  UseIni("LogMaxSize=4\r\n");
  ASSERT_EQ(_AtlModule.GetMaxLogSize(), 4096);
  struct Case {
    size_t existing;
    bool kept;
  };
  for (const Case c : {Case{4095, true}, Case{4096, true}, Case{4097, false}}) {
    SCOPED_TRACE(c.existing);
    const std::string old(c.existing, 'x');
    WriteFile(LogFile(), old);
    Log(u"next", kLogInfo);
    const std::string text = LogText();
    if (c.kept) {
      ASSERT_GT(text.size(), old.size());
      EXPECT_EQ(text.substr(0, old.size()), old);
      const std::string added = text.substr(old.size());
      LogLine parsed;
      ASSERT_EQ(added.substr(added.size() - 2), "\r\n");
      EXPECT_TRUE(ParseLogLine(added.substr(0, added.size() - 2), &parsed)) << added;
      EXPECT_EQ(parsed.message, "next");
    } else {
      EXPECT_EQ(text.rfind(kBom, 0), 0u);
      ASSERT_EQ(LogLines().size(), 1u);
      EXPECT_EQ(zyntest::CountLines(LogText(), "INFO", "next"), 1);
    }
  }

  // A busy process keeps at most the maximum plus one line.
  fs::remove(LogFile());
  size_t longestLine = 0, largest = 0;
  for (int i = 0; i < 400; ++i) {
    Log(u"busy line %d of a process that logs a lot", kLogInfo, i);
    largest = std::max<size_t>(largest, fs::file_size(LogFile()));
    longestLine = std::max(longestLine, LogLines().back().size() + 2);
  }
  EXPECT_LE(largest, 4096 + longestLine);
  EXPECT_GT(largest, 4096u);
}

TEST_F(LogTest, ScopeTraceWritesBeginAndEndOnlyWithDebugLogging) {
  UseIni("DebugLogging=0\r\n");
  { ScopeTrace trace(Utf8ToWide("CTest::Quiet")); }
  EXPECT_FALSE(fs::exists(LogFile()));

  UseIni("DebugLogging=1\r\n");
  {
    // The end line is written when the trace is destroyed, so this block has to close before the
    // log is read.
    ScopeTrace trace(Utf8ToWide("CTest::Traced"));
    Sleep(30);
  }
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\tDEBUG\t"), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].rfind('\t') + 1), ">> CTest::Traced begin");
  const std::string end = lines[1].substr(lines[1].rfind('\t') + 1);
  int ms = -1;
  char close[8] = {};
  // A result of 2 means that both the number and the text behind it were read. %7s takes what
  // follows "ms", so an extra character after the bracket would show up in close, and 7 leaves
  // room there for the ending zero.
  ASSERT_EQ(std::sscanf(end.c_str(), "<< CTest::Traced end (in %d ms%7s", &ms, close), 2) << end;
  EXPECT_STREQ(close, ")");
  // The bound lies a little under the 30 ms slept, to allow for coarse clocks.
  EXPECT_GE(ms, 25);
  EXPECT_NE(lines[1].find("\tDEBUG\t"), std::string::npos);
}

TEST_F(LogTest, ErrorTextsAndTheFailureLine) {
  WCHAR* text87 = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to memory it allocates, hence
  // the cast of the pointer's address and the LocalFree below. 87 is the low 16 bits of
  // E_INVALIDARG, 0x80070057.
  ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 87, 0,
                           reinterpret_cast<LPWSTR>(&text87), 0, nullptr),
            0u);
  EXPECT_EQ(GetErrorText(E_INVALIDARG), CStringW(text87));
  LocalFree(text87);
  // 0x80080005 and the HRESULT of Win32 error 5 differ in their facility and share the low 16
  // bits, and they must give the same text. The code after it has no description and gets the
  // fallback, which carries its own line break.
  EXPECT_EQ(GetErrorText(static_cast<HRESULT>(0x80080005)), GetErrorText(HRESULT_FROM_WIN32(5)));
  EXPECT_EQ(GetErrorText(static_cast<HRESULT>(0x8123ABCD)),
            CStringW(u"[Could not find a description for error # 0x8123abcd.]\n"));

  UseIni("");
  const HRESULT hr = E_INVALIDARG;
  Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
  char id[16];
  std::snprintf(id, sizeof(id), "[%04d]", static_cast<int>(GetCurrentThreadId()));
  const std::string expected = "\tERROR\t" + std::string(id) + "\t0x80070057 - " + WideToUtf8(GetErrorText(hr)).GetString();
  std::string text = LogText();
  // Text mode: each "\n" of the line is written as CR LF.
  std::string stored;
  for (char ch : expected) {
    if (ch == '\n') stored += '\r';
    stored += ch;
  }
  EXPECT_NE(text.find(stored + "\r\n"), std::string::npos) << text;
}

TEST_F(LogTest, UnwritableLogIsDroppedSilently) {
  UseIni("");
  fs::create_directory(LogFile());  // the file's name is taken by a folder
  Log(u"dropped", kLogError);
  EXPECT_TRUE(fs::is_directory(LogFile()));

  // Removing a folder this way works while it is empty, so this step also shows that the log put
  // nothing inside.
  fs::remove(LogFile());
  fs::remove(DataDir() / "log");  // no log folder: it is never created
  Log(u"dropped", kLogError);
  EXPECT_FALSE(fs::exists(DataDir() / "log"));

  // A symbolic link in the log's place is not followed.
  fs::create_directory(DataDir() / "log");
  WriteFile(Root() / "target.txt", "");
  fs::create_symlink(Root() / "target.txt", LogFile());
  Log(u"dropped", kLogError);
  EXPECT_EQ(ReadFile(Root() / "target.txt"), "");
  // This removes the link and leaves its target. The next line then creates a real file, which
  // shows that the dropped lines did not switch the log off; the file is readable and writable for
  // its owner alone.
  fs::remove(LogFile());

  Log(u"written", kLogError);
  struct stat st {};
  ASSERT_EQ(stat(LogFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Values that give no data folder leave nothing logged and the settings at their defaults; the registry is
// asked again on the next line, so a value set later is used.
using LogDataFolderTest = FreshLogState;

TEST_F(LogDataFolderTest, BadDataFolderValuesLogNothing) {
  fs::create_directories(Root() / "data" / "log");
  WriteFile(Root() / "nexil5.ini", "[Common]\r\nDebugLogging=1\r\nLogMaxSize=4\r\n");
  WriteFile(Root() / "data" / "nexil5.ini", "[Common]\r\nDebugLogging=1\r\nLogMaxSize=4\r\n");
  // A folder of 259 characters fits the lookup's buffer; 260 do not, and the cut 259 are never used.
  const std::u16string fits = u"C:\\" + std::u16string(120, u'a') + u"\\" + std::u16string(135, u'b');
  ASSERT_EQ(fits.size(), 259u);
  const std::u16string tooLong = fits + u"c";
  fs::create_directories(Root() / std::string(120, 'a') / std::string(135, 'b') / "log");
  fs::create_directories(Root() / std::string(120, 'a') / std::string(136, 'b').replace(135, 1, "c") / "log");

  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kDataFolderKey), ERROR_SUCCESS);
  struct Case {
    const char* what;
    std::optional<std::u16string> value;
    bool dword;
  };
  const Case cases[] = {
      {"value missing", std::nullopt, false},
      {"empty", u"", false},
      {"260 characters", tooLong, false},
      {"not a string", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    key.DeleteValue(u"DataFolder");
    if (c.value) {
      ASSERT_EQ(key.SetStringValue(u"DataFolder", c.value->c_str()), ERROR_SUCCESS);
    }
    if (c.dword) {
      ASSERT_EQ(key.SetDWORDValue(u"DataFolder", 7), ERROR_SUCCESS);
    }
    CStringW folder(u"untouched");
    EXPECT_TRUE(FAILED(_AtlModule.GetDataFolder(folder)));
    EXPECT_EQ(folder, CStringW(u"untouched"));
    Log(u"nowhere", kLogError);
    EXPECT_TRUE(LogFilesUnderRoot().empty());
    EXPECT_FALSE(_AtlModule.IsDebugLogging());
    EXPECT_EQ(_AtlModule.GetMaxLogSize(), 2097152);
  }

  ASSERT_EQ(key.SetStringValue(u"DataFolder", fits.c_str()), ERROR_SUCCESS);
  Log(u"here", kLogError);
  std::vector<fs::path> logs = LogFilesUnderRoot();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], Root() / std::string(120, 'a') / std::string(135, 'b') / "log" / "mqtBrokerx32.log");
}

// Without the key the lookup succeeds with an empty folder: nothing is logged, and the settings come from
// "\nexil5.ini" at the drive root.
TEST_F(LogDataFolderTest, MissingKeyGivesAnEmptyFolder) {
  fs::create_directories(Root() / "log");
  WriteFile(Root() / "nexil5.ini", "[Common]\r\nDebugLogging=1\r\n");
  CStringW folder(u"untouched");
  EXPECT_EQ(_AtlModule.GetDataFolder(folder), S_OK);
  EXPECT_TRUE(folder.IsEmpty());
  EXPECT_TRUE(_AtlModule.IsDebugLogging());
  Log(u"nowhere", kLogError);
  EXPECT_TRUE(LogFilesUnderRoot().empty());
}

using StartupFlagTest = FreshLogState;

TEST_F(StartupFlagTest, ExactlyOneCallerGetsTheFlag) {
  std::atomic<int> ones{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (_AtlModule.TakeStartupFlag() == 1) ++ones;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ones.load(), 1);
  EXPECT_EQ(_AtlModule.TakeStartupFlag(), 0u);
}

}  // namespace
