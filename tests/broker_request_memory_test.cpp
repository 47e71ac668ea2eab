// A request body is read as it arrives: clients that claim the largest body and send nothing more hold no
// buffer for it. The broker runs in a child process with a root of its own and a limited address space.
#include "broker/BrokerServer.h"
#include "tests/support/EchoTask.h"
#include "tests/support/TestProcess.h"
#include "broker/Messages.h"
#include "broker/PipeFrame.h"
#include "broker/RemoteTask.h"
#include "broker/ScopedHandle.h"
#include "broker/TaskFactory.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/pipes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;
using zyntest::EchoTask;
using zyntest::OpenFds;
using zyntest::OpenThreads;
using zyntest::Settled;

constexpr rlim_t kAddressSpace = 512u << 20;
constexpr int kClients = 64;

// How the child ends (0: all held).
enum Exit {
  kHeld = 0,
  kNoLimit = 10,
  kNoBroker,
  kNoFirstCall,
  kClientNotOpened,
  kWorkersNotWaiting,
  kNormalCallFailed,
  kClaimedRequestNotServed,
  kThreadsLeft,
  kDescriptorsLeft,
};

bool Write(HANDLE pipe, const std::string& bytes) {
  DWORD put = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
}

// An echoed Vote of `rating` whose body is padded to exactly `size` bytes with a length-delimited field the
// broker does not know (number 1000: tag C2 3E, then a four-byte length).
std::string PaddedVote(uint32_t rating, size_t size) {
  remote::task::Task task;
  task.set_type(remote::task::Task::Vote);
  task.mutable_vote()->set_rating(rating);
  task.mutable_vote()->set_flags(7);
  const std::vector<uint8_t> bytes = SerializeToBuffer(task);
  std::string body(bytes.begin(), bytes.end());
  const size_t filler = size - body.size() - 6;
  body += "\xC2\x3E";
  for (int i = 0; i < 4; ++i) body += static_cast<char>(((filler >> (7 * i)) & 0x7F) | (i < 3 ? 0x80 : 0));
  body.append(filler, 'x');
  return body;
}

// The reply to an echoed Vote of `rating`, read whole.
bool EchoReplyArrives(HANDLE pipe, uint32_t rating) {
  uint8_t length[kFrameLengthBytes];
  DWORD got = 0;
  if (!ReadFile(pipe, length, sizeof(length), &got, nullptr) || got != sizeof(length)) return false;
  std::vector<uint8_t> reply(DecodeFrameLength(length));
  if (!ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &got, nullptr) || got != reply.size()) {
    return false;
  }
  remote::task::VoteResponse response;
  return ParseFromVector(response, reply) && response.rating() == rating + 1;
}

// The child: a broker of its own under the limit, 64 clients that send only the length of the largest body,
// then a normal call, then some of the claimed bodies in turn.
int ServeUnderLimit() {
  const std::string root = std::string(std::getenv("ZYNMQT_ROOT")) + "/limited";
  std::filesystem::create_directories(root);
  setenv("ZYNMQT_ROOT", root.c_str(), 1);
  // Threads reserve the platform's 1 MiB of stack and share one malloc arena, so that the limit bounds what
  // requests hold rather than the C library's reserves.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1u << 20);
  pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
  mallopt(M_ARENA_MAX, 1);
  const struct rlimit limit = {kAddressSpace, kAddressSpace};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return kNoLimit;

  SetTaskFactoryOverrideForTests(zyntest::EchoTasks);
  CComObject<CBrokerServer>* broker = nullptr;  // serves until the child ends
  if (CComObject<CBrokerServer>::CreateInstance(&broker) != S_OK) return kNoBroker;
  broker->AddRef();
  {
    ScopedHandle ready(OpenEventW(SYNCHRONIZE, FALSE, kBrokerReadyEventName));
    if (!ready || WaitForSingleObject(ready.Get(), 20000) != WAIT_OBJECT_0) return kNoBroker;
  }
  if (EchoTask(1).Run() != S_OK) return kNoFirstCall;
  const size_t threads = Settled(OpenThreads);
  const size_t fds = Settled(OpenFds);

  const auto claimed = EncodeFrameLength(kMaxPipeBody);
  std::vector<ScopedHandle> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(
        CreateFileW(kBrokerPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!clients.back() || !Write(clients.back().Get(), std::string(claimed.begin(), claimed.end()))) {
      return kClientNotOpened;
    }
  }
  if (Settled(OpenThreads) != threads + kClients) return kWorkersNotWaiting;
  if (EchoTask(2).Run() != S_OK) return kNormalCallFailed;

  // A body that comes after all is read and served (a few of them: each is the largest there is).
  const std::string body = PaddedVote(5, kMaxPipeBody);
  for (int i = 0; i < 4; ++i) {
    if (!Write(clients[i].Get(), body) || !EchoReplyArrives(clients[i].Get(), 5)) return kClaimedRequestNotServed;
  }
  clients.clear();
  if (Settled(OpenThreads) != threads) return kThreadsLeft;
  if (Settled(OpenFds) != fds) return kDescriptorsLeft;
  return kHeld;
}

TEST(BrokerRequestMemory, ClaimedLengthsAloneHoldNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  EXPECT_EQ(zyntest::Reap(zyntest::Spawn(ServeUnderLimit)), kHeld)
      << "10 no limit, 11 no broker, 12 first call failed, 13 client not opened, 14 workers not waiting, "
         "15 normal call failed, 16 a claimed request not served, 17 threads left, 18 descriptors left";
}

}  // namespace
