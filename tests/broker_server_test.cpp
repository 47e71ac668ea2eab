// The broker's pipe server in this process: its COM class, the frame and its failures, the workers, the ready
// event, an idle second server and the retry of a pipe instance that cannot be made. Test tasks come in through
// the factory's test seam. Each case runs in its own process (as ctest runs them); the server, once started,
// serves for the rest of the process.
#include "broker/BrokerServer.h"
#include "broker/Messages.h"
#include "broker/PipeFrame.h"
#include "broker/RemoteTask.h"
#include "broker/ScopedHandle.h"
#include "broker/TaskFactory.h"
#include "core/Log.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/kernel32/events.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/named_pipes.h"
#include "platform/kernel32/test_hooks.h"
#include "platform/kernel32/threads.h"
#include "tests/support/EchoTask.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyntest::EchoTask;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- test tasks ---------------------------------------------------------------------------------------------

// CopyTextIntoClipboard: writes part of a reply, then fails.
class PartialFailTask : public EchoTask {
 public:
  HRESULT Execute(const remote::task::Task&, std::vector<uint8_t>* reply) override {
    *reply = {'p', 'a', 'r', 't'};
    return E_FAIL;
  }
};

// TypoDomainState: a C++ exception out of Execute.
class ThrowingTask : public EchoTask {
 public:
  HRESULT Execute(const remote::task::Task&, std::vector<uint8_t>*) override {
    throw std::runtime_error("task failed on purpose");
  }
};

// PhishingDomainState: a fault inside Execute.
int* volatile g_null = nullptr;
__attribute__((noinline, no_sanitize_undefined)) void WriteThroughNull() { *static_cast<volatile int*>(g_null) = 1; }
class FaultingTask : public EchoTask {
 public:
  HRESULT Execute(const remote::task::Task&, std::vector<uint8_t>*) override {
    WriteThroughNull();
    return S_OK;
  }
};

// CouponData: answers "gated" once the test opens the gate.
std::mutex g_gateMutex;
std::condition_variable g_gateChanged;
bool g_gateOpen = false;
int g_gateWaiters = 0;

class GatedTask : public EchoTask {
 public:
  HRESULT Execute(const remote::task::Task&, std::vector<uint8_t>* reply) override {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    ++g_gateWaiters;
    g_gateChanged.notify_all();
    g_gateChanged.wait_for(lock, 20s, [] { return g_gateOpen; });
    *reply = {'g', 'a', 't', 'e', 'd'};
    return S_OK;
  }
};

void WaitForGateWaiters(int count) {
  std::unique_lock<std::mutex> lock(g_gateMutex);
  ASSERT_TRUE(g_gateChanged.wait_for(lock, 20s, [count] { return g_gateWaiters >= count; }));
}

void OpenGate() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  g_gateOpen = true;
  g_gateChanged.notify_all();
}

std::unique_ptr<RemoteTask> TestTasks(int32_t type) {
  switch (type) {
    case remote::task::Task::Vote:
      return std::make_unique<EchoTask>();
    case remote::task::Task::CopyTextIntoClipboard:
      return std::make_unique<PartialFailTask>();
    case remote::task::Task::TypoDomainState:
      return std::make_unique<ThrowingTask>();
    case remote::task::Task::PhishingDomainState:
      return std::make_unique<FaultingTask>();
    case remote::task::Task::CouponData:
      return std::make_unique<GatedTask>();
    default:
      return nullptr;
  }
}

// ---- a failing connect ----------------------------------------------------------------------------------------

// The pipe loop's back-off waits, as asked for.
std::mutex g_sleepsMutex;
std::vector<DWORD> g_sleeps;

void RecordSleep(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(g_sleepsMutex);
  g_sleeps.push_back(milliseconds);
}

std::vector<DWORD> Sleeps() {
  std::lock_guard<std::mutex> lock(g_sleepsMutex);
  return g_sleeps;
}

// Connects of the broker from the fault's arming on: the first eight fail as when descriptors run out, the ninth
// works, the tenth and eleventh fail, then all work.
std::atomic<int> g_connects{0};

DWORD FailSomeConnects() {
  const int call = g_connects++;
  return call < 8 || call == 9 || call == 10 ? static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES) : 0;
}

// ---- frames and the log -------------------------------------------------------------------------------------

std::string Frame(const std::string& body) {
  const auto length = EncodeFrameLength(static_cast<uint32_t>(body.size()));
  return std::string(length.begin(), length.end()) + body;
}

std::string TaskBytes(remote::task::Task::TaskType type) {
  remote::task::Task task;
  task.set_type(type);
  std::vector<uint8_t> bytes = SerializeToBuffer(task);
  return std::string(bytes.begin(), bytes.end());
}

HANDLE OpenBrokerPipe() {
  return CreateFileW(kBrokerPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Write(HANDLE pipe, const std::string& bytes) {
  DWORD put = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) != FALSE;
}

// Everything the broker writes until it closes; nullopt when it closes without writing.
std::optional<std::string> ReadToEnd(HANDLE pipe) {
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  bool any = false;
  while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr)) {
    any = true;
    all.append(buffer, got);
  }
  if (!any) return std::nullopt;
  return all;
}

// Sends `bytes` as they are on a connection of its own and reads the answer.
std::optional<std::string> Exchange(const std::string& bytes) {
  ScopedHandle pipe(OpenBrokerPipe());
  if (!pipe) {
    ADD_FAILURE() << "open failed: " << GetLastError();
    return std::nullopt;
  }
  EXPECT_TRUE(Write(pipe.Get(), bytes));
  return ReadToEnd(pipe.Get());
}

fs::path Root() { return fs::path(std::getenv("ZYNMQT_ROOT")); }
fs::path LogDir() { return Root() / "data" / "log"; }

std::string LogText() {
  std::ifstream in(LogDir() / "mqtBrokerx32.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where the running test's lines begin in the log (set by the fixture).
size_t g_testLogStart = 0;

enum class Since { kTest, kProcess };

// Lines at `level` whose message is exactly `message`, written since the running test began or since the process
// began. A failure line's message ends in the error text's own line break, whose LF the log file writes as CR LF:
// its first line ends in that CR, which is not compared.
int CountLogLines(const std::string& level, const std::string& message, Since since = Since::kTest) {
  std::string text = LogText();
  if (since == Since::kTest && text.size() >= g_testLogStart) text.erase(0, g_testLogStart);
  int count = 0;
  for (const std::string& line : zyntest::SplitLines(text)) {
    zyntest::LogLine parsed;
    if (!zyntest::ParseLogLine(line, &parsed) || parsed.level != level) continue;
    if (!parsed.message.empty() && parsed.message.back() == '\r') parsed.message.pop_back();
    if (parsed.message == message) ++count;
  }
  return count;
}

// The log is written by the workers after the client has its answer: wait for it.
bool WaitForLogLines(const std::string& level, const std::string& message, int count, Since since = Since::kTest) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (CountLogLines(level, message, since) >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "missing " << level << " line \"" << message << "\" (" << CountLogLines(level, message, since)
                << " of " << count << ")";
  return false;
}

// ---- the server ---------------------------------------------------------------------------------------------

CComObject<CBrokerServer>* g_broker = nullptr;  // the process's broker, as the module holds it

HANDLE OpenReadyEvent() { return OpenEventW(SYNCHRONIZE, FALSE, kBrokerReadyEventName); }

bool WaitUntilReady() {
  ScopedHandle ready(OpenReadyEvent());
  return ready && WaitForSingleObject(ready.Get(), 20000) == WAIT_OBJECT_0;
}

class BrokerServerTest : public ::testing::Test {
 protected:
  // The data folder C:\data with debug logging, so that every line of the server is in the log.
  void SetUp() override {
    fs::create_directories(LogDir());
    std::ofstream(Root() / "data" / "nexil5.ini", std::ios::binary) << "[Common]\r\nDebugLogging=1\r\n";
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\NEXIL Software\\Nexil"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(u"DataFolder", u"C:\\data"), ERROR_SUCCESS);
    SetTaskFactoryOverrideForTests(TestTasks);
    g_testLogStart = LogText().size();
  }
  // Workers and the initialisation still running when the process exits would use the module while it is
  // destroyed: let them end first.
  void TearDown() override {
    zyn::SetPeerUidOverrideForTests(-1);
    for (const char* procedure : {"CBrokerServer::ProcessRequest", "CBrokerServer::InitBrokerProc"}) {
      const std::string begin = std::string(">> ") + procedure + " begin", end = std::string("<< ") + procedure + " end";
      for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        const std::string text = LogText();
        if (zyntest::CountLines(text, "DEBUG", begin) == zyntest::CountLines(text, "DEBUG", end)) break;
        std::this_thread::sleep_for(10ms);
      }
    }
    std::this_thread::sleep_for(20ms);
  }

  static void StartBroker() {
    if (g_broker == nullptr) {
      ASSERT_EQ(CComObject<CBrokerServer>::CreateInstance(&g_broker), S_OK);
      g_broker->AddRef();
    }
    ASSERT_TRUE(WaitUntilReady());
  }

  static HRESULT Echo(uint32_t rating = 41) {
    EchoTask task(rating);
    return task.Run();
  }
};

TEST_F(BrokerServerTest, IsACoClassWithItsInterfaces) {
  const LONG locks = _pAtlModule->GetLockCount();
  const bool creates = g_broker == nullptr;
  StartBroker();
  EXPECT_EQ(_pAtlModule->GetLockCount(), locks + (creates ? 1 : 0)) << "the object holds one lock on the module";

  CComPtr<IBrokerServer> server;
  ASSERT_EQ(g_broker->QueryInterface(IID_IBrokerServer, reinterpret_cast<void**>(&server)), S_OK);
  CComPtr<ISupportErrorInfo> errorInfo;
  ASSERT_EQ(server->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IBrokerServer), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IService), S_FALSE);
  CComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(server->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  CComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IBrokerServerEvents, &point), S_OK);
  CComPtr<IConnectionPoint> none;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IServiceEvents, &none), CONNECT_E_NOCONNECTION);
  void* dispatch = nullptr;
  EXPECT_EQ(server->QueryInterface(IID_IDispatch, &dispatch), E_NOINTERFACE);

  EXPECT_EQ(Echo(), S_OK);
  EXPECT_TRUE(WaitForLogLines("INFO", "Entering pipe loop", 1, Since::kProcess));
  EXPECT_TRUE(WaitForLogLines("INFO", "Initializing broker server", 1, Since::kProcess));
}

// A request that cannot be read or parsed is closed without a reply; the server goes on.
TEST_F(BrokerServerTest, BadRequestsAreClosedWithoutReply) {
  StartBroker();
  struct Case {
    const char* what;
    std::string frame;
  };
  const Case cases[] = {
      {"N = 0", Frame("")},
      {"length 0xFFFFFFFF", "\xff\xff\xff\xff"},
      {"length just above 16 MiB", std::string("\x01\x00\x00\x01", 4)},
      {"not a Task", Frame("\xff\xff")},
      {"a Task without type", Frame(std::string("\x12\x00", 2))},
      {"type 0", Frame(std::string("\x08\x00", 2))},
      {"type 20", Frame("\x08\x14")},
      {"a negative type", Frame("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01")},
      {"a sub-message without its required field", Frame(std::string("\x08\x04\x2a\x00", 4))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.frame), std::nullopt) << c.what;
    EXPECT_EQ(Echo(), S_OK) << "after " << c.what;
  }
  EXPECT_TRUE(WaitForLogLines("ERROR", "task data too large (size: 16777217)", 1));
}

TEST_F(BrokerServerTest, TypeFourteenIsAnsweredByAnEmptyReply) {
  StartBroker();
  EXPECT_EQ(Exchange(Frame(TaskBytes(remote::task::Task::IsSERPPage))), std::string(4, '\0'));
  EXPECT_TRUE(WaitForLogLines("ERROR", "failed to create server task (type: 14)", 1));
}

// With debug logging off the server writes its INFO and ERROR lines and not one DEBUG line, scope traces
// included.
TEST_F(BrokerServerTest, WithoutDebugLoggingNoDebugLineIsWritten) {
  StartBroker();
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       zyntest::CountLines(LogText(), "DEBUG", "<< CBrokerServer::InitBrokerProc end") == 0 &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  std::ofstream(Root() / "data" / "nexil5.ini", std::ios::binary | std::ios::trunc) << "[Common]\r\nDebugLogging=0\r\n";
  _AtlModule.ResetStateForTests();  // the settings are read again with the next line
  g_testLogStart = LogText().size();

  EXPECT_EQ(Echo(), S_OK);
  EXPECT_EQ(Exchange(Frame(TaskBytes(remote::task::Task::IsSERPPage))), std::string(4, '\0'));
  EXPECT_EQ(Exchange(Frame(TaskBytes(remote::task::Task::CopyTextIntoClipboard))), Frame("part"));
  EXPECT_TRUE(WaitForLogLines("ERROR", "failed to create server task (type: 14)", 1));
  EXPECT_TRUE(WaitForLogLines("ERROR", "0x80004005 - Unspecified error", 1));
  EXPECT_TRUE(WaitForLogLines("INFO", "Writing task data", 3));
  std::this_thread::sleep_for(50ms);  // the workers' last steps after their replies
  const std::string lines = LogText().substr(g_testLogStart);
  EXPECT_EQ(CountLogLines("INFO", "Executing task"), 3);
  EXPECT_EQ(zyntest::CountLines(lines, "DEBUG", ""), 0) << lines;

  // Debug logging on again for the tests that follow, read with a line of this thread: a worker's first line
  // would give its request an end trace without a begin.
  std::ofstream(Root() / "data" / "nexil5.ini", std::ios::binary | std::ios::trunc) << "[Common]\r\nDebugLogging=1\r\n";
  _AtlModule.ResetStateForTests();
  Log(u"debug logging on again", kLogInfo);
  EXPECT_TRUE(_AtlModule.IsDebugLogging());
}

TEST_F(BrokerServerTest, AFailedTaskStillSendsWhatItWrote) {
  StartBroker();
  EXPECT_EQ(Exchange(Frame(TaskBytes(remote::task::Task::CopyTextIntoClipboard))), Frame("part"));
  EXPECT_TRUE(WaitForLogLines("DEBUG", "Task executing failed!", 1));
  EXPECT_TRUE(WaitForLogLines("ERROR", "0x80004005 - Unspecified error", 1));

  // A C++ exception of a task fails that task alone.
  EXPECT_EQ(Exchange(Frame(TaskBytes(remote::task::Task::TypoDomainState))), Frame(""));
  EXPECT_TRUE(WaitForLogLines("ERROR", "Error in CBrokerServer::ExecuteTask: task failed on purpose", 1));
  EXPECT_TRUE(WaitForLogLines("DEBUG", "Task executing failed!", 2));
  EXPECT_EQ(Echo(), S_OK);
}

TEST_F(BrokerServerTest, AFaultInATaskIsDumpedAndEndsOnlyItsRequest) {
  StartBroker();
  EXPECT_EQ(Exchange(Frame(TaskBytes(remote::task::Task::PhishingDomainState))), std::nullopt);
  EXPECT_EQ(Echo(), S_OK);
  bool dumped = false;
  for (const auto& entry : fs::directory_iterator(LogDir())) dumped |= entry.path().extension() == ".mdmp";
  EXPECT_TRUE(dumped);
}

// Clients that go away before their frame is whole, or before the reply: that request ends, the server goes on.
TEST_F(BrokerServerTest, ClientsThatLeaveEarlyEndOnlyTheirRequest) {
  StartBroker();
  for (const std::string& partial : {std::string("\x05\x00", 2), Frame(std::string(100, 'x')).substr(0, 14)}) {
    ScopedHandle pipe(OpenBrokerPipe());
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(Write(pipe.Get(), partial));
  }
  EXPECT_TRUE(WaitForLogLines("ERROR", "failed to read data from pipe", 2));

  {
    ScopedHandle pipe(OpenBrokerPipe());
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(Write(pipe.Get(), Frame(TaskBytes(remote::task::Task::CouponData))));
    WaitForGateWaiters(1);
  }  // closed after writing, before the reply
  OpenGate();
  EXPECT_TRUE(WaitForLogLines("ERROR", "0x800700e8 - The pipe is being closed.", 1)) << LogText();
  EXPECT_EQ(Echo(), S_OK);
}

// Each connection has its own worker: a slow task does not hold up the next client.
TEST_F(BrokerServerTest, WorkersServeConnectionsAtTheSameTime) {
  StartBroker();
  ScopedHandle slow(OpenBrokerPipe());
  ASSERT_TRUE(slow);
  ASSERT_TRUE(Write(slow.Get(), Frame(TaskBytes(remote::task::Task::CouponData))));
  WaitForGateWaiters(1);
  EXPECT_EQ(Echo(7), S_OK);
  OpenGate();
  EXPECT_EQ(ReadToEnd(slow.Get()), Frame("gated"));
}

TEST_F(BrokerServerTest, APeerOfAnotherUserIsRefused) {
  StartBroker();
  zyn::SetPeerUidOverrideForTests(123456789);
  EXPECT_EQ(Echo(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  zyn::SetPeerUidOverrideForTests(-1);
  EXPECT_EQ(Echo(), S_OK);
}

// A server created where the ready event exists starts nothing and keeps no handle to the event.
TEST_F(BrokerServerTest, ASecondServerStaysIdle) {
  StartBroker();
  EXPECT_EQ(Echo(), S_OK);
  size_t handles = zyn::OpenHandleCount();
  for (int settled = 0; settled < 5; handles = zyn::OpenHandleCount()) {  // the last worker closes its instance
    std::this_thread::sleep_for(20ms);
    settled = zyn::OpenHandleCount() == handles ? settled + 1 : 0;
  }
  const int created = CountLogLines("INFO", "Creating instance of broker server");
  CComPtr<IBrokerServer> second;  // made as COM makes it for a client
  ASSERT_EQ(CBrokerServer::CreateInstance(&second), S_OK);
  EXPECT_EQ(zyn::OpenHandleCount(), handles);
  second.Release();
  EXPECT_EQ(Echo(), S_OK);
  EXPECT_EQ(CountLogLines("INFO", "Creating instance of broker server"), created + 1);
  EXPECT_EQ(CountLogLines("DEBUG", "Starting pipe loop thread", Since::kProcess), 1);
  EXPECT_EQ(CountLogLines("INFO", "Entering pipe loop", Since::kProcess), 1);
}

// A failing connect waits before the next, 100 ms doubling to 5 s with one log line each, and starts over at
// 100 ms after one that works; the clients meanwhile wait and are served.
TEST_F(BrokerServerTest, AFailingConnectBacksOffAndStartsOverAfterOneThatWorks) {
  StartBroker();
  ASSERT_EQ(Echo(), S_OK);
  const std::string failure = "0x80070004 - The system cannot open the file.";
  const int failuresBefore = CountLogLines("ERROR", failure, Since::kProcess);
  {
    std::lock_guard<std::mutex> lock(g_sleepsMutex);
    g_sleeps.clear();
  }
  g_connects = 0;
  SetBrokerSleepForTests(RecordSleep);
  zyn::SetPipeConnectFaultForTests(FailSomeConnects);
  EXPECT_EQ(Echo(1), S_OK);
  EXPECT_EQ(Echo(2), S_OK);
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       g_connects.load() < 12 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Echo(3), S_OK);
  zyn::SetPipeConnectFaultForTests(nullptr);
  SetBrokerSleepForTests(nullptr);
  EXPECT_EQ(Sleeps(), (std::vector<DWORD>{100, 200, 400, 800, 1600, 3200, 5000, 5000, 100, 200}));
  EXPECT_EQ(CountLogLines("ERROR", failure, Since::kProcess) - failuresBefore, 10);
}

// While the pipe's name is held elsewhere, creating the instance fails and is retried: the event stays unset
// until the first instance exists, then the server serves.
TEST_F(BrokerServerTest, APipeInstanceThatCannotBeMadeIsRetried) {
  if (ScopedHandle(OpenReadyEvent())) GTEST_SKIP() << "needs a process without a broker";
  ScopedHandle squatter(CreateNamedPipeW(kBrokerPipeName, PIPE_ACCESS_DUPLEX, 0, 1, 12, 12, 100, nullptr));
  ASSERT_TRUE(squatter);
  ASSERT_EQ(CComObject<CBrokerServer>::CreateInstance(&g_broker), S_OK);
  g_broker->AddRef();
  const std::string busy = "0x800700e7 - All pipe instances are busy.";
  ASSERT_TRUE(WaitForLogLines("ERROR", busy, 4)) << "two attempts, each failure logged twice";
  {
    ScopedHandle ready(OpenReadyEvent());
    ASSERT_TRUE(ready);
    EXPECT_EQ(WaitForSingleObject(ready.Get(), 0), WAIT_TIMEOUT);
  }
  squatter.Reset();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(Echo(), S_OK);
}

}  // namespace
