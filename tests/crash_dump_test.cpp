// Structured exceptions in a thread procedure: a real fault is caught as SE_Exception, logged, and leaves a
// mini-dump that is read back here; the thread ends normally and the process goes on.
#include "core/Log.h"
#include "core/SEException.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/kernel32/process.h"
#include "platform/kernel32/threads.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

// The faulting code lies alone in its own section, whose bounds the linker provides.
extern "C" const char __start_zyn_fault_text[];
extern "C" const char __stop_zyn_fault_text[];

namespace {

constexpr uint64_t kStackMarker = 0x31434B4154534E5Aull;
int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_quotient = 0;

// A null-pointer write, with a marker in the faulting frame so the dump's stack can be recognised.
extern "C" __attribute__((noinline, no_sanitize_undefined, section("zyn_fault_text"))) void WriteThroughNull() {
  volatile uint64_t marker = kStackMarker;
  *static_cast<volatile int*>(g_null) = 42;
  (void)marker;
}

__attribute__((noinline, no_sanitize_undefined)) void DivideByZero() { g_quotient = 1000 / g_zero; }

// Recursion without end. The call through the hook keeps the compiler from proving the function
// cannot throw (it takes its own stack accesses for ones that never fault).
void Nothing(int) {}
void (*volatile g_hook)(int) = Nothing;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (g_hook == nullptr) return depth;
  g_hook(depth);
  const int result = Recurse(depth + 1) + frame[0];
  g_quotient = result;
  return result;
}
void OverflowTheStack() { (void)Recurse(0); }

fs::path Root() { return fs::path(std::getenv("ZYNMQT_ROOT")); }

using zyntest::LogLine;
using zyntest::ParseLogLine;
using zyntest::SplitLines;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void SetDataFolder(const char16_t* value) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\NEXIL Software\\Nexil"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"DataFolder", value), ERROR_SUCCESS);
}

std::vector<fs::path> DumpsIn(const fs::path& folder) {
  std::vector<fs::path> dumps;
  if (!fs::exists(folder)) return dumps;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().extension() == ".mdmp") dumps.push_back(e.path());
  }
  return dumps;
}

// A thread procedure as the library writes them: the translator for its whole run, SE_Exception caught
// and dumped, and a normal end.
struct CrashRun {
  std::vector<std::function<void()>> faults;
  std::vector<unsigned> codes;
};

DWORD CrashingThreadProc(LPVOID parameter) {
  auto* run = static_cast<CrashRun*>(parameter);
  ScopedSeTranslator translator;
  for (const auto& fault : run->faults) {
    try {
      fault();
    } catch (SE_Exception& e) {
      run->codes.push_back(e.GetCode());
      e.createMiniDump();
    }
  }
  return 7;
}

// Runs the procedure on a thread of the layer; returns its thread id.
DWORD RunThread(CrashRun& run) {
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, CrashingThreadProc, &run, 0, &threadId);
  EXPECT_NE(thread, nullptr);
  if (thread == nullptr) return 0;
  EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 7u) << "the thread ends normally";
  CloseHandle(thread);
  return threadId;
}

// Reads a dump by the file layout's offsets.
class DumpReader {
 public:
  explicit DumpReader(std::string bytes) : m_bytes(std::move(bytes)) {}

  template <typename T>
  T At(uint64_t offset) const {
    T value{};
    if (offset + sizeof(T) <= m_bytes.size()) std::memcpy(&value, m_bytes.data() + offset, sizeof(T));
    return value;
  }
  uint32_t U32(uint64_t offset) const { return At<uint32_t>(offset); }
  uint64_t U64(uint64_t offset) const { return At<uint64_t>(offset); }
  size_t size() const { return m_bytes.size(); }
  const char* data() const { return m_bytes.data(); }

  // Location (rva, size) of the stream of `type`; false when absent.
  bool Stream(uint32_t type, uint32_t* rva, uint32_t* size) const {
    const uint32_t count = U32(8), directory = U32(12);
    for (uint32_t i = 0; i < count; ++i) {
      if (U32(directory + 12 * i) == type) {
        *size = U32(directory + 12 * i + 4);
        *rva = U32(directory + 12 * i + 8);
        return true;
      }
    }
    return false;
  }

  std::u16string String(uint32_t rva) const {
    const uint32_t bytes = U32(rva);
    std::u16string text(bytes / 2, u'\0');
    if (rva + 4 + bytes <= m_bytes.size()) std::memcpy(text.data(), m_bytes.data() + rva + 4, bytes);
    return text;
  }

 private:
  std::string m_bytes;
};

// Each test starts as a fresh process does: no files under the root, no data folder named or cached.
class FreshProcessState : public ::testing::Test {
 protected:
  void SetUp() override {
    _AtlModule.ResetStateForTests();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\NEXIL Software\\Nexil");
    zyntest::ClearRoot();
  }
  void TearDown() override { _AtlModule.ResetStateForTests(); }
};

class CrashDumpTest : public FreshProcessState {
 protected:
  void SetUp() override {
    FreshProcessState::SetUp();
    fs::create_directories(Root() / "data" / "log");
    std::ofstream(Root() / "data" / "nexil5.ini") << "[Common]\r\nDebugLogging=1\r\n";
    SetDataFolder(u"C:\\data");
  }
  static fs::path LogFolder() { return Root() / "data" / "log"; }
  static std::string LogText() { return ReadFile(LogFolder() / "mqtBrokerx32.log"); }
};

// The current UTC time as the dump name writes it: yyyymmddhhmmssmmm.
uint64_t UtcStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d%03d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return std::stoull(buf);
}

TEST_F(CrashDumpTest, NullWriteInAThreadIsCaughtLoggedAndDumped) {
  setenv("TZ", "ZYN-05:30", 1);  // the name takes UTC, not the local time
  tzset();
  CrashRun run;
  run.faults = {WriteThroughNull};
  const uint64_t before = UtcStamp();
  const DWORD threadId = RunThread(run);
  const uint64_t after = UtcStamp();
  ASSERT_EQ(run.codes, std::vector<unsigned>{EXCEPTION_ACCESS_VIOLATION});

  // The log: the crash line, the dump's path, and (debug logging on) the success line.
  const std::vector<fs::path> dumps = DumpsIn(LogFolder());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename().string();
  ASSERT_EQ(name.size(), 36u);
  EXPECT_EQ(name.substr(0, 14), "qdx_mqtBroker-");
  EXPECT_EQ(name.find_first_not_of("0123456789", 14), 31u);
  EXPECT_EQ(name.substr(31), ".mdmp");
  EXPECT_GE(std::stoull(name.substr(14, 17)), before);
  EXPECT_LE(std::stoull(name.substr(14, 17)), after);
  const std::vector<std::string> lines = SplitLines(LogText());
  ASSERT_EQ(lines.size(), 4u) << LogText();
  struct Expected {
    const char* level;
    std::string message;
  };
  const Expected expected[] = {{"ERROR", "*CRASH* occured. Generating dump"},
                               {"INFO", "C:\\data\\log\\" + name},
                               {"DEBUG", "Minidump created."}};
  for (size_t i = 0; i < 3; ++i) {
    LogLine parsed;
    ASSERT_TRUE(ParseLogLine(lines[i], &parsed)) << lines[i];
    EXPECT_EQ(parsed.level, expected[i].level);
    EXPECT_EQ(parsed.message, expected[i].message);
    EXPECT_EQ(std::stoul(parsed.threadId), threadId);
  }
  EXPECT_EQ(lines[3], "") << "the message's own line break";
  struct stat st {};
  ASSERT_EQ(stat(dumps[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const DumpReader dump(ReadFile(dumps[0]));
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(dump.U32(0), 0x504D444Du);  // "MDMP"
  EXPECT_EQ(dump.U32(4) & 0xFFFF, 0xA793u);

  uint32_t rva = 0, size = 0;
  ASSERT_TRUE(dump.Stream(7, &rva, &size));  // system information
  EXPECT_EQ(dump.At<uint16_t>(rva), 9);       // x86-64

  // The exception as Linux readers take it (the signal, the faulting address 0), the access's parameters
  // (a write to 0), and the thread's context with RIP in the faulting function.
  ASSERT_TRUE(dump.Stream(6, &rva, &size));
  EXPECT_EQ(dump.U32(rva), threadId);
  EXPECT_EQ(dump.U32(rva + 8), static_cast<uint32_t>(SIGSEGV));
  EXPECT_EQ(dump.U64(rva + 24), 0u);
  EXPECT_EQ(dump.U32(rva + 32), 2u);
  EXPECT_EQ(dump.U64(rva + 40), 1u);  // write
  EXPECT_EQ(dump.U64(rva + 48), 0u);  // at address 0
  const uint32_t contextSize = dump.U32(rva + 160), context = dump.U32(rva + 164);
  ASSERT_EQ(contextSize, 1232u);
  EXPECT_EQ(dump.U32(context + 0x30), static_cast<uint32_t>(CONTEXT_FULL));
  const uint64_t rip = dump.U64(context + 0xF8), rsp = dump.U64(context + 0x98);
  EXPECT_GE(rip, reinterpret_cast<uint64_t>(__start_zyn_fault_text));
  EXPECT_LT(rip, reinterpret_cast<uint64_t>(__stop_zyn_fault_text));

  // The thread list: the faulting thread, its context, and its stack from RSP as it was at the fault.
  ASSERT_TRUE(dump.Stream(3, &rva, &size));
  ASSERT_EQ(dump.U32(rva), 1u);
  EXPECT_EQ(dump.U32(rva + 4), threadId);
  const uint64_t stackStart = dump.U64(rva + 4 + 24);
  const uint32_t stackSize = dump.U32(rva + 4 + 32), stackRva = dump.U32(rva + 4 + 36);
  EXPECT_EQ(dump.U32(rva + 4 + 44), context);
  ASSERT_GT(stackSize, 0u);
  ASSERT_LE(uint64_t{stackRva} + stackSize, dump.size());
  EXPECT_LE(stackStart, rsp);
  EXPECT_LT(rsp, stackStart + stackSize);
  const std::string stack(dump.data() + stackRva, stackSize);
  const std::string marker(reinterpret_cast<const char*>(&kStackMarker), sizeof(kStackMarker));
  const size_t markerAt = stack.find(marker);
  ASSERT_NE(markerAt, std::string::npos) << "the faulting frame's stack";
  EXPECT_GE(stackStart + markerAt + 128, rsp) << "in the frame or its red zone";
  EXPECT_LT(stackStart + markerAt, rsp + 4096);

  // The memory list holds the same stack for readers that look there.
  ASSERT_TRUE(dump.Stream(5, &rva, &size));
  ASSERT_EQ(dump.U32(rva), 1u);
  EXPECT_EQ(dump.U64(rva + 4), stackStart);
  EXPECT_EQ(dump.U32(rva + 12), stackSize);

  // The module list names the test program, with its load address and size.
  ASSERT_TRUE(dump.Stream(4, &rva, &size));
  const uint32_t modules = dump.U32(rva);
  ASSERT_GT(modules, 1u);
  EXPECT_EQ(size, 4 + 108 * modules);
  const std::u16string self = zyn::Utf8ToUtf16(fs::canonical("/proc/self/exe").string());
  bool found = false;
  for (uint32_t i = 0; i < modules; ++i) {
    const uint64_t entry = rva + 4 + 108 * uint64_t{i};
    if (dump.String(dump.U32(entry + 20)) != self) continue;
    found = true;
    const uint64_t base = dump.U64(entry), end = base + dump.U32(entry + 8);
    EXPECT_GE(rip, base);
    EXPECT_LT(rip, end);
  }
  EXPECT_TRUE(found);

  // The process goes on.
  Log(u"still running", kLogInfo);
  EXPECT_EQ(zyntest::CountLines(LogText(), "INFO", "still running"), 1);
}

TEST_F(CrashDumpTest, OneThreadSurvivesRepeatedFaults) {
  CrashRun run;
  run.faults = {WriteThroughNull, DivideByZero, WriteThroughNull};
  RunThread(run);
  EXPECT_EQ(run.codes, (std::vector<unsigned>{EXCEPTION_ACCESS_VIOLATION, EXCEPTION_INT_DIVIDE_BY_ZERO,
                                              EXCEPTION_ACCESS_VIOLATION}));
  EXPECT_FALSE(DumpsIn(LogFolder()).empty());

  CrashRun again;
  again.faults = {WriteThroughNull};
  RunThread(again);
  EXPECT_EQ(again.codes, std::vector<unsigned>{EXCEPTION_ACCESS_VIOLATION});
}

// A stack overflow is thrown from the alternate signal stack, so it too reaches the thread's handler.
TEST_F(CrashDumpTest, StackOverflowIsCaughtAsWell) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "thrown from signal context, which the thread sanitizer does not follow";
#endif
  CrashRun run;
  run.faults = {OverflowTheStack, OverflowTheStack, WriteThroughNull};
  RunThread(run);
  EXPECT_EQ(run.codes, (std::vector<unsigned>{EXCEPTION_STACK_OVERFLOW, EXCEPTION_STACK_OVERFLOW,
                                              EXCEPTION_ACCESS_VIOLATION}));
}

TEST_F(CrashDumpTest, MissingLogFolderGivesNoDumpAndTheThreadEndsNormally) {
  fs::remove_all(LogFolder());
  CrashRun run;
  run.faults = {WriteThroughNull};
  RunThread(run);
  EXPECT_EQ(run.codes, std::vector<unsigned>{EXCEPTION_ACCESS_VIOLATION});
  EXPECT_TRUE(DumpsIn(Root()).empty());
  EXPECT_FALSE(fs::exists(LogFolder()));
}

// Without the data folder's key the dump would lie under the drive root: it is not written at all.
using CrashDumpNoFolderTest = FreshProcessState;

TEST_F(CrashDumpNoFolderTest, NoDumpOutsideTheDataFolder) {
  fs::create_directories(Root() / "log");
  CrashRun run;
  run.faults = {WriteThroughNull};
  RunThread(run);
  EXPECT_EQ(run.codes, std::vector<unsigned>{EXCEPTION_ACCESS_VIOLATION});
  EXPECT_TRUE(DumpsIn(Root()).empty());
}

// A fault on a thread whose translator was put back (none before) gets the default action: the process dies.
TEST(CrashDumpDeathTest, FaultWithoutTranslatorEndsTheProcess) {
  EXPECT_EXIT(
      {
        { ScopedSeTranslator translator; }
        WriteThroughNull();
        std::exit(0);
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
}

}  // namespace
