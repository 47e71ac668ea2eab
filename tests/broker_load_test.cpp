// The broker under load: 64 tab threads with 1000 calls each, all at once, against one server in this process.
// Every call must be answered with its own reply, and the server must end with the handles and descriptors it
// started with. Run it in the sanitizer builds as well (leaks, races on the broker's threads); there a call costs
// many times more, so each thread makes fewer calls, the threads and the checks staying the same.
#include "broker/BrokerServer.h"
#include "tests/support/EchoTask.h"
#include "tests/support/TestProcess.h"
#include "broker/Messages.h"
#include "broker/RemoteTask.h"
#include "broker/ScopedHandle.h"
#include "broker/TaskFactory.h"
#include "platform/events.h"
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

using zyntest::OpenFds;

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

// Waits until `count` gives the same value for a while (the last workers close their instances after their
// clients have the reply) and returns it.
size_t Settled(const std::function<size_t()>& count) {
  size_t value = count();
  for (int same = 0; same < 10;) {
    std::this_thread::sleep_for(20ms);
    const size_t now = count();
    same = now == value ? same + 1 : 0;
    value = now;
  }
  return value;
}

TEST(BrokerLoad, SixtyFourThreadsOfAThousandCallsEach) {
  SetTaskFactoryOverrideForTests(EchoTasks);
  // One server for the rest of the process, as in the broker (the test may run more than once).
  static CComObject<CBrokerServer>* const broker = [] {
    CComObject<CBrokerServer>* server = nullptr;
    if (SUCCEEDED(CComObject<CBrokerServer>::CreateInstance(&server))) server->AddRef();
    return server;
  }();
  ASSERT_NE(broker, nullptr);
  {
    ScopedHandle ready(OpenEventW(SYNCHRONIZE, FALSE, kBrokerReadyEventName));
    ASSERT_TRUE(ready);
    ASSERT_EQ(WaitForSingleObject(ready.Get(), 20000), WAIT_OBJECT_0);
  }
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

}  // namespace
