// The broker under load: 64 tab threads with 1000 calls each, all at once, against one server in this process,
// and clients that hold every instance of its pipe. Every call must be answered with its own reply (or, while the
// pipe is full, fail at once), and the server must end with the handles and descriptors it started with. Run it in
// the sanitizer builds as well (leaks, races on the broker's threads); there a call costs many times more, so each
// thread makes fewer calls, the threads and the checks staying the same.
#include "broker/BrokerServer.h"
#include "tests/support/EchoTask.h"
#include "tests/support/TestProcess.h"
#include "broker/Messages.h"
#include "broker/RemoteTask.h"
#include "broker/ScopedHandle.h"
#include "broker/TaskFactory.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/pipes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using zyntest::OpenFds;
using zyntest::OpenThreads;
using zyntest::Settled;

namespace {

using zyntest::EchoTask;
using zyntest::EchoTasks;

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZYN_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZYN_SANITIZED_BUILD 1
#endif
#endif

constexpr int kThreads = 64;
#ifdef ZYN_SANITIZED_BUILD
constexpr int kCallsEach = 150;
#else
constexpr int kCallsEach = 1000;
#endif

HANDLE OpenBrokerPipe() {
  return CreateFileW(kBrokerPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A broker in this process, serving the echo tasks: made by the first test that needs it, it serves for the rest
// of the process, as in the broker.
void StartBroker() {
  SetTaskFactoryOverrideForTests(EchoTasks);
  static CComObject<CBrokerServer>* broker = nullptr;
  if (broker == nullptr) {
    ASSERT_EQ(CComObject<CBrokerServer>::CreateInstance(&broker), S_OK);
    broker->AddRef();
  }
  ScopedHandle ready(OpenEventW(SYNCHRONIZE, FALSE, kBrokerReadyEventName));
  ASSERT_TRUE(ready);
  ASSERT_EQ(WaitForSingleObject(ready.Get(), 20000), WAIT_OBJECT_0);
}

TEST(BrokerLoad, SixtyFourThreadsOfAThousandCallsEach) {
  StartBroker();
  ASSERT_EQ(EchoTask(1, 1).Run(), S_OK);
  const size_t handles = Settled([] { return zyn::OpenHandleCount(); });
  const size_t fds = Settled(OpenFds);

  std::atomic<int> failures{0};
  std::atomic<HRESULT> firstFailure{S_OK};
  std::vector<std::thread> tabs;
  for (int t = 0; t < kThreads; ++t) {
    tabs.emplace_back([t, &failures, &firstFailure] {
      for (int i = 0; i < kCallsEach; ++i) {
        EchoTask task(static_cast<uint32_t>(t * kCallsEach + i), (static_cast<uint64_t>(t) << 32) | i);
        const HRESULT hr = task.Run();
        if (FAILED(hr)) {
          HRESULT none = S_OK;
          firstFailure.compare_exchange_strong(none, hr);
          ++failures;
        }
      }
    });
  }
  for (std::thread& tab : tabs) tab.join();
  EXPECT_EQ(failures.load(), 0) << "first failure 0x" << std::hex << firstFailure.load();

  EXPECT_EQ(Settled([] { return zyn::OpenHandleCount(); }), handles);
  EXPECT_EQ(Settled(OpenFds), fds);
  EXPECT_EQ(EchoTask(2, 2).Run(), S_OK);
}

// 255 idle clients hold every instance of the pipe: the next call fails at once with ERROR_PIPE_BUSY. When they
// leave, the broker, whose next instance waited for a free place, never looks absent and serves at once; its
// threads and descriptors return to where they were.
TEST(BrokerLoad, AFullPipeIsBusyAndNeverLooksAbsent) {
  StartBroker();
  ASSERT_EQ(EchoTask(1, 1).Run(), S_OK);
  const size_t handles = Settled([] { return zyn::OpenHandleCount(); });
  const size_t fds = Settled(OpenFds);
  const size_t threads = Settled(OpenThreads);

  std::vector<ScopedHandle> idle;
  for (int i = 0; i < PIPE_UNLIMITED_INSTANCES; ++i) {
    idle.emplace_back(OpenBrokerPipe());
    ASSERT_TRUE(idle.back()) << i << ": " << GetLastError();
  }
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       OpenThreads() < threads + PIPE_UNLIMITED_INSTANCES && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(OpenThreads(), threads + PIPE_UNLIMITED_INSTANCES) << "a worker waits on each idle client";
  EXPECT_FALSE(ScopedHandle(OpenBrokerPipe()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  EXPECT_EQ(EchoTask(2, 2).Run(), HRESULT_FROM_WIN32(ERROR_PIPE_BUSY));

  // Long enough for the retry of the next instance to have grown to seconds, had it only a timer.
  std::this_thread::sleep_for(2s);
  idle.clear();
  int calls = 0, absent = 0, busy = 0;
  HRESULT last = E_FAIL;
  for (auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end; ++calls) {
    last = EchoTask(3, static_cast<uint64_t>(calls)).Run();
    absent += last == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    busy += last == HRESULT_FROM_WIN32(ERROR_PIPE_BUSY);
  }
  EXPECT_EQ(absent, 0) << "of " << calls << " calls";
  EXPECT_LT(busy, calls);
  EXPECT_EQ(last, S_OK);

  EXPECT_EQ(Settled([] { return zyn::OpenHandleCount(); }), handles);
  EXPECT_EQ(Settled(OpenFds), fds);
  EXPECT_EQ(Settled(OpenThreads), threads);
}

}  // namespace
