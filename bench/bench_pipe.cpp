// One task call end to end (RemoteTask::Run against the broker's pipe server in this process, logging at its
// defaults: the data folder set, no debug lines) against a raw Unix-socket request/reply server with one thread
// per connection and the same framing, with 1 and 16 callers, in one run; the last lines give the ratios.
#include "broker/BrokerServer.h"
#include "broker/Messages.h"
#include "broker/PipeFrame.h"
#include "broker/RemoteTask.h"
#include "broker/ScopedHandle.h"
#include "broker/TaskFactory.h"
#include "platform/advapi32/registry.h"
#include "platform/kernel32/events.h"
#include "platform/kernel32/process.h"
#include "tests/support/EchoTask.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using zyntest::EchoTask;
using zyntest::EchoTasks;

constexpr const char* kTaskBench = "BM_TaskCall";
constexpr const char* kRawBench = "BM_RawSocketCall";

// ---- the raw server: the same frames, a thread per connection, nothing else -------------------------------

std::string g_rawPath;
std::vector<uint8_t> g_rawReply;

bool ReadAll(int fd, void* buffer, size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  for (size_t total = 0; total < count;) {
    ssize_t n = ::recv(fd, bytes + total, count - total, 0);
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  for (size_t total = 0; total < count;) {
    ssize_t n = ::send(fd, bytes + total, count - total, MSG_NOSIGNAL);
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

void ServeRawConnection(int fd) {
  uint8_t length[kFrameLengthBytes];
  if (ReadAll(fd, length, sizeof(length))) {
    std::vector<uint8_t> request(DecodeFrameLength(length));
    if (ReadAll(fd, request.data(), request.size())) {
      const auto replyLength = EncodeFrameLength(static_cast<uint32_t>(g_rawReply.size()));
      if (WriteAll(fd, replyLength.data(), replyLength.size())) WriteAll(fd, g_rawReply.data(), g_rawReply.size());
    }
  }
  ::close(fd);
}

bool StartRawServer() {
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || g_rawPath.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, g_rawPath.c_str(), g_rawPath.size() + 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 256) != 0) {
    return false;
  }
  std::thread([listener] {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) std::thread(ServeRawConnection, fd).detach();
    }
  }).detach();
  return true;
}

// One request frame out, one reply frame back, on a connection of its own.
bool RawCall(const std::vector<uint8_t>& request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, g_rawPath.c_str(), g_rawPath.size() + 1);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  const auto length = EncodeFrameLength(static_cast<uint32_t>(request.size()));
  ok = ok && WriteAll(fd, length.data(), length.size()) && WriteAll(fd, request.data(), request.size());
  uint8_t replyLength[kFrameLengthBytes];
  ok = ok && ReadAll(fd, replyLength, sizeof(replyLength));
  if (ok) {
    std::vector<uint8_t> reply(DecodeFrameLength(replyLength));
    ok = ReadAll(fd, reply.data(), reply.size());
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

// ---- benchmarks -------------------------------------------------------------------------------------------

void BM_TaskCall(benchmark::State& state) {
  uint32_t rating = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) {
    EchoTask task(++rating);
    if (FAILED(task.Run())) {
      state.SkipWithError("task call failed");
      break;
    }
  }
}
BENCHMARK(BM_TaskCall)->Threads(1)->Threads(16)->UseRealTime();

void BM_RawSocketCall(benchmark::State& state) {
  remote::task::Task request;
  request.set_type(remote::task::Task::Vote);
  request.mutable_vote()->set_domain("example.test");
  request.mutable_vote()->set_rating(7);
  const std::vector<uint8_t> bytes = SerializeToBuffer(request);
  for (auto _ : state) {
    if (!RawCall(bytes)) {
      state.SkipWithError("raw call failed");
      break;
    }
  }
}
BENCHMARK(BM_RawSocketCall)->Threads(1)->Threads(16)->UseRealTime();

// Keeps each benchmark's real time per call by name (the median when repeated), besides printing it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

bool SetUp(const std::string& root) {
  // The data folder C:\data (under the private root) with the default log settings.
  std::filesystem::create_directories(root + "/data/log");
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, u"Software\\NEXIL Software\\Nexil") != ERROR_SUCCESS ||
      key.SetStringValue(u"DataFolder", u"C:\\data") != ERROR_SUCCESS) {
    return false;
  }
  SetTaskFactoryOverrideForTests(EchoTasks);
  CComObject<CBrokerServer>* broker = nullptr;  // serves until the process ends
  if (FAILED(CComObject<CBrokerServer>::CreateInstance(&broker))) return false;
  broker->AddRef();
  ScopedHandle ready(OpenEventW(SYNCHRONIZE, FALSE, kBrokerReadyEventName));
  if (!ready || WaitForSingleObject(ready.Get(), 20000) != WAIT_OBJECT_0) return false;

  remote::task::VoteResponse response;
  response.set_success(true);
  response.set_rating(8);
  g_rawReply = SerializeToBuffer(response);
  g_rawPath = root + "/raw.sock";
  return StartRawServer() && SUCCEEDED(EchoTask(1).Run()) && RawCall({0x08, 0x11});
}

}  // namespace

int main(int argc, char** argv) {
  std::string templ = (std::filesystem::temp_directory_path() / "zynbench-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) return 2;
  const std::string root = templ;
  setenv("ZYNMQT_ROOT", root.c_str(), 1);
  int rc = 0;
  if (!SetUp(root)) {
    std::fprintf(stderr, "set-up failed\n");
    rc = 1;
  } else {
    // Both servers share the machine with whatever else runs: by default the runs of the four benchmarks are
    // repeated and interleaved, and the ratios come from the medians.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool chosen = false;
    for (int i = 1; i < argc; ++i) chosen = chosen || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!chosen) {
      args.push_back(repetitions.data());
      args.push_back(interleave.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* threads : {"1", "16"}) {
      const std::string suffix = std::string("/real_time/threads:") + threads;
      auto task = reporter.times.find(kTaskBench + suffix);
      auto raw = reporter.times.find(kRawBench + suffix);
      if (task != reporter.times.end() && raw != reporter.times.end() && raw->second > 0) {
        std::printf("ratio task call / raw socket call, %s caller(s): %.2f\n", threads, task->second / raw->second);
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(rc));  // the broker's threads are still running: no static destructors
}
