#include "platform/Root.h"
#include "tests/support/TestProcess.h"
#include "platform/files.h"
#include "platform/pipes.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using zyntest::Reap;
using zyntest::Spawn;
using zyntest::OpenFds;

namespace {

using namespace std::chrono_literals;

// Each test serves its own name, so tests run one after another in a process do not meet.
std::u16string g_pipe;
// As a default argument this is evaluated at each call, so it gives the current test's name. The
// pointer holds until g_pipe is next assigned.
const char16_t* Pipe() { return g_pipe.c_str(); }

// Declared early because TearDown calls it. The default argument stands here and must not be
// repeated at the definition.
bool NameGone(const char16_t* name = Pipe());

class NamedPipe : public ::testing::Test {
 protected:
  // Test names are C++ identifiers in ASCII, so copying char by char into char16_t is enough:
  // NoServerFailsAtOnce gives \\.\pipe\zynTest.NoServerFailsAtOnce.
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    g_pipe = u"\\\\.\\pipe\\zynTest." + std::u16string(test.begin(), test.end());
  }
  // The name's listener outlives its last instance by the default time-out: let it go before the next test.
  void TearDown() override { EXPECT_TRUE(NameGone()); }
};

// Owns one HANDLE and closes it at the end of the scope. Copying is deleted because two owners
// would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_h; }
  // Both INVALID_HANDLE_VALUE and null count as empty. An empty Handle closes nothing when
  // destroyed, so after EXPECT_FALSE(Handle(OpenClient())) the error of the failed open can still
  // be read.
  explicit operator bool() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  // Closes what is held before taking the new handle. Without an argument it leaves the object
  // empty, so the destructor does not close a second time.
  void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (*this) CloseHandle(m_h);
    m_h = h;
  }

 private:
  HANDLE m_h;
};

// Byte mode with blocking calls. The 100 is the default time-out in milliseconds, which is also
// how long the name outlives its last instance; the one second that NameGone allows is ten times
// that.
HANDLE NewInstance(const char16_t* name = Pipe(), DWORD maxInstances = PIPE_UNLIMITED_INSTANCES) {
  return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, maxInstances,
                          12, 12, 100, nullptr);
}

// Share mode 0 and no flags: a plain blocking client. On failure the caller gets
// INVALID_HANDLE_VALUE and reads the reason from GetLastError.
HANDLE OpenClient(const char16_t* name = Pipe(), DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// ConnectNamedPipe, with a client that came first counted as connected.
bool Accept(HANDLE instance) {
  // A client that opens between the creation of the instance and this call makes ConnectNamedPipe
  // return FALSE, although the connection is usable. The error is looked at only after such a
  // failure.
  return ConnectNamedPipe(instance, nullptr) || GetLastError() == static_cast<DWORD>(ERROR_PIPE_CONNECTED);
}

// A short write counts as a failure too: the reported count must equal the whole size.
bool Send(HANDLE h, const std::string& bytes) {
  DWORD put = 0;
  return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
}

// One ReadFile of `count` bytes; what arrived.
std::string Receive(HANDLE h, DWORD count) {
  // A failed read returns the marker "<failed>", not an empty string, so that it differs from a
  // successful read of 0 bytes. Tests must not send that text as data.
  std::string bytes(count, '\0');
  DWORD got = 0;
  if (!ReadFile(h, bytes.data(), count, &got, nullptr)) return "<failed>";
  bytes.resize(got);
  return bytes;
}

// A 4-byte length in the machine's byte order, then the body without a terminator. "bye" becomes 4
// + 3 = 7 bytes.
std::string Frame(const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string frame(reinterpret_cast<const char*>(&n), 4);
  return frame + body;
}



// A pipe to hear from a child that it is ready.
struct ReadySignal {
  // With both ends at -1, a later write or read fails, so Wait answers false instead of using an
  // uninitialised descriptor.
  ReadySignal() {
    if (pipe(fds) != 0) fds[0] = fds[1] = -1;
  }
  // Wait has already set fds[1] to -1 where it closed it; closing the old number again could hit a
  // descriptor that was opened since.
  ~ReadySignal() {
    close(fds[0]);
    close(fds[1]);
  }
  // One byte is the whole message. The (void)! silences the warning about an unused result.
  void Notify() const { (void)!write(fds[1], "r", 1); }
  // In the parent: true once the child notified, false when it ended without.
  bool Wait() {
    // The parent's own write end must go first. read reports the end of the stream only when no
    // write end is open, so with this one left open a child that died early would block the parent
    // forever.
    close(fds[1]);
    fds[1] = -1;
    char c;
    return read(fds[0], &c, 1) == 1;
  }
  int fds[2];
};

// Whether opens of `name` fail with ERROR_FILE_NOT_FOUND within a second.
bool NameGone(const char16_t* name) {
  // The do-while makes at least one attempt, then retries about every 10 ms. A successful open, or
  // a failure with another code such as ERROR_PIPE_BUSY, means the name still exists.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  do {
    HANDLE client = OpenClient(name);
    if (client == INVALID_HANDLE_VALUE && GetLastError() == static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) return true;
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Starts a child that holds an instance of the test's pipe until it is killed: `server` is its pid. False when
// the child ended before it had its instance.
bool ServedElsewhere(pid_t& server) {
  // The child never closes its instance: it sleeps in pause() until a signal ends it, so the
  // caller has to kill and reap `server`. Exit code 2 means that no instance could be created, 3
  // that pause() returned.
  ReadySignal ready;
  server = Spawn([&ready] {
    HANDLE instance = NewInstance();
    if (instance == INVALID_HANDLE_VALUE) return 2;
    ready.Notify();
    pause();
    return 3;
  });
  // A child that exits before Notify closes its write end, so the read gets 0 bytes and the result
  // is false.
  return ready.Wait();
}

// Makes the uid check see `uid` as the peer's for the length of a scope. The destructor puts back
// -1, after which connections between processes of the same user work again.
struct PeerUidOverride {
  explicit PeerUidOverride(long long uid) { zyn::SetPeerUidOverrideForTests(uid); }
  ~PeerUidOverride() { zyn::SetPeerUidOverrideForTests(-1); }
};

// Without a server the open must fail right away and not wait for one to appear.
TEST_F(NamedPipe, NoServerFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  Handle client(OpenClient());
  EXPECT_FALSE(client);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The server reads the 4-byte length, then exactly that many bytes, and answers in the same
// framing. After its disconnect, the test checks which error each side gets.
TEST_F(NamedPipe, FrameRoundTripThenDisconnect) {
  Handle instance(NewInstance());
  ASSERT_TRUE(instance);
  std::thread server([&] {
    ASSERT_TRUE(Accept(instance.get()));
    std::string length = Receive(instance.get(), 4);
    ASSERT_EQ(length.size(), 4u);
    uint32_t n = 0;
    std::memcpy(&n, length.data(), 4);
    std::string body = Receive(instance.get(), n);
    EXPECT_TRUE(Send(instance.get(), Frame("reply to " + body)));
    // The flush waits for the client to read the reply; a disconnect straight after the write
    // could discard bytes still unread.
    EXPECT_TRUE(FlushFileBuffers(instance.get()));
    EXPECT_TRUE(DisconnectNamedPipe(instance.get()));
  });
  std::u16string otherCase = g_pipe;
  // Swaps the case of ASCII letters, which lie 32 apart: "pipe" becomes "PIPE" and "zynTest"
  // becomes "ZYNtEST". Other characters stay as they are.
  for (char16_t& c : otherCase) c = c >= u'a' && c <= u'z' ? c - 32 : (c >= u'A' && c <= u'Z' ? c + 32 : c);
  Handle client(OpenClient(otherCase.c_str()));  // pipe names ignore case
  ASSERT_TRUE(client) << GetLastError();
  EXPECT_TRUE(Send(client.get(), Frame("request")));
  // The prefix holds 16, the length of "reply to request", which is the count the next read asks
  // for.
  EXPECT_EQ(Receive(client.get(), 4), Frame("reply to request").substr(0, 4));
  EXPECT_EQ(Receive(client.get(), 16), "reply to request");
  // The disconnect must be over before the checks below, since they expect its errors.
  server.join();
  // Starts at a value other than 0 to prove that the failed read itself sets the count to 0.
  DWORD got = 7;
  char byte;
  EXPECT_FALSE(ReadFile(client.get(), &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(Send(client.get(), "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  // One ended connection has three codes: ERROR_BROKEN_PIPE for the client's read, ERROR_NO_DATA
  // for its write, and ERROR_PIPE_NOT_CONNECTED on the instance that disconnected.
  EXPECT_EQ(Receive(instance.get(), 1), "<failed>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

// A single read must gather bytes from several writes until its count is full, and return less
// only when the peer has closed.
TEST_F(NamedPipe, ReadFillsTheCountUnlessThePeerCloses) {
  Handle instance(NewInstance());
  ASSERT_TRUE(instance);
  const std::string big(3 << 20, 'b');  // far more than a socket buffer
  std::thread client([&] {
    Handle c(OpenClient());
    ASSERT_TRUE(c);
    // 4 + 2 + 4 bytes sent with pauses, which the server's one read of 10 has to join together.
    for (const char* part : {"0123", "45", "6789"}) {
      EXPECT_TRUE(Send(c.get(), part));
      std::this_thread::sleep_for(10ms);
    }
    // This write can block until the server reads, which is why the client has its own thread and
    // is joined only after the big read.
    EXPECT_TRUE(Send(c.get(), big));
    EXPECT_TRUE(Send(c.get(), "tail"));
  });  // closes after writing
  ASSERT_TRUE(Accept(instance.get()));
  EXPECT_EQ(Receive(instance.get(), 10), "0123456789");
  // Comparing to a bool keeps a failure from printing 3 MiB of text.
  EXPECT_EQ(Receive(instance.get(), static_cast<DWORD>(big.size())) == big, true);
  client.join();
  // A read of 100 succeeds with the 4 bytes that are left; only the next one, with nothing to
  // return, fails.
  EXPECT_EQ(Receive(instance.get(), 100), "tail") << "the bytes so far once the peer has closed";
  DWORD got = 9;
  char buffer[8];
  EXPECT_FALSE(ReadFile(instance.get(), buffer, sizeof(buffer), &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(got, 0u);
}

// Writing to a socket whose peer has closed raises SIGPIPE by default, which would end the whole
// test process; here the write must return an error instead.
TEST_F(NamedPipe, ReplyToAClientThatClosedFailsWithoutSignal) {
  Handle instance(NewInstance());
  ASSERT_TRUE(instance);
  {
    Handle client(OpenClient());
    ASSERT_TRUE(client);
    ASSERT_TRUE(Send(client.get(), Frame("bye")));
  }
  // The client has already come, written and gone. Its connection is still accepted and its 7
  // bytes can still be read.
  ASSERT_TRUE(Accept(instance.get()));
  EXPECT_EQ(Receive(instance.get(), 7), Frame("bye"));
  const std::string reply(1 << 20, 'r');
  DWORD put = 0;
  EXPECT_FALSE(WriteFile(instance.get(), reply.data(), static_cast<DWORD>(reply.size()), &put, nullptr));
  const DWORD error = GetLastError();
  EXPECT_TRUE(error == static_cast<DWORD>(ERROR_NO_DATA) || error == static_cast<DWORD>(ERROR_BROKEN_PIPE))
      << error;
}

// Covers both orders of arrival: a client before the connect call gives FALSE with
// ERROR_PIPE_CONNECTED, while one that comes during the call gives TRUE.
TEST_F(NamedPipe, ClientBeforeConnectIsPipeConnected) {
  Handle instance(NewInstance());
  ASSERT_TRUE(instance);
  Handle client(OpenClient());
  ASSERT_TRUE(client);
  ASSERT_TRUE(Send(client.get(), "hi"));
  EXPECT_FALSE(ConnectNamedPipe(instance.get(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  EXPECT_EQ(Receive(instance.get(), 2), "hi");
  EXPECT_FALSE(ConnectNamedPipe(instance.get(), nullptr)) << "still connected";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));

  // Disconnected, the instance serves the next client.
  EXPECT_TRUE(DisconnectNamedPipe(instance.get()));
  std::thread late([] {
    // Gives the main thread time to start waiting in ConnectNamedPipe; a client that was already
    // there would make it return FALSE, as above.
    std::this_thread::sleep_for(30ms);
    Handle c(OpenClient());
    EXPECT_TRUE(c && Send(c.get(), "again"));
  });
  EXPECT_TRUE(ConnectNamedPipe(instance.get(), nullptr)) << "waited for the client";
  EXPECT_EQ(Receive(instance.get(), 5), "again");
  late.join();
}

// With a maximum of 2, a third instance is refused, and the two that exist must hold their
// connections at the same time.
TEST_F(NamedPipe, InstancesServeClientsAtTheSameTime) {
  Handle first(NewInstance(Pipe(), 2));
  Handle second(NewInstance(Pipe(), 2));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(Handle(NewInstance(Pipe(), 2)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY)) << "beyond the maximum of instances";

  std::mutex mutex;
  std::condition_variable changed;
  int connected = 0;
  // Each thread counts itself and waits until the count is 2. Were connections served one after
  // another, the wait would run out after 10 s and fail the test, not hang it.
  auto serve = [&](HANDLE instance) {
    ASSERT_TRUE(Accept(instance));
    std::unique_lock<std::mutex> lock(mutex);
    ++connected;
    changed.notify_all();
    // Neither answers before both clients are connected.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return connected == 2; }));
    // Released before the blocking read, so that the other thread can return from its own wait,
    // which needs the mutex.
    lock.unlock();
    std::string request = Receive(instance, 1);
    EXPECT_TRUE(Send(instance, request + request));
  };
  std::thread a(serve, first.get());
  std::thread b(serve, second.get());
  Handle one(OpenClient());
  Handle two(OpenClient());
  ASSERT_TRUE(one && two);
  // Either instance may get either client. The reply is the request doubled, so the checks hold
  // both ways.
  EXPECT_TRUE(Send(one.get(), "1"));
  EXPECT_TRUE(Send(two.get(), "2"));
  EXPECT_EQ(Receive(one.get(), 2), "11");
  EXPECT_EQ(Receive(two.get(), 2), "22");
  a.join();
  b.join();
}

// Nothing accepts here, so clients pile up. At least one open must succeed and one of the four
// attempts must be refused; if all four succeeded, error would stay 0 and the last check would
// fail.
TEST_F(NamedPipe, ClientsBeyondTheQueueArePipeBusy) {
  Handle instance(NewInstance(Pipe(), 1));
  ASSERT_TRUE(instance);
  // The handles are kept so that their places stay taken. They sit behind unique_ptr because
  // Handle can be neither copied nor moved.
  std::vector<std::unique_ptr<Handle>> queued;
  DWORD error = 0;
  for (int i = 0; i < 4 && error == 0; ++i) {
    auto client = std::make_unique<Handle>(OpenClient());
    if (*client) {
      queued.push_back(std::move(client));
    } else {
      error = GetLastError();
    }
  }
  EXPECT_GE(queued.size(), 1u);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY));
}

// Clients queue only for instances that may still take them: with every instance carrying a client a new one
// fails at once, and one instance free again takes one queued client.
TEST_F(NamedPipe, WhileEveryInstanceCarriesAClientANewOneIsPipeBusy) {
  const size_t fdsBefore = OpenFds();
  {
    Handle first(NewInstance(Pipe(), 2));
    Handle second(NewInstance(Pipe(), 2));
    ASSERT_TRUE(first && second);
    Handle one(OpenClient());
    Handle two(OpenClient());
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(Accept(first.get()));
    ASSERT_TRUE(Accept(second.get()));
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(Handle(OpenClient())) << i;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY)) << i;
    }

    // One instance free: one client queues for it, the next one is busy again.
    ASSERT_TRUE(DisconnectNamedPipe(first.get()));
    Handle three(OpenClient());
    ASSERT_TRUE(three);
    EXPECT_TRUE(Send(three.get(), "3"));
    EXPECT_FALSE(Handle(OpenClient()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    ASSERT_TRUE(Accept(first.get()));
    EXPECT_EQ(Receive(first.get(), 1), "3") << "the queued client, never a stand-in of the listener";
    EXPECT_FALSE(Handle(OpenClient()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

    // A closed instance frees its place as well.
    second.Reset();
    Handle four(OpenClient());
    ASSERT_TRUE(four);
    EXPECT_TRUE(Send(four.get(), "4"));
    Handle next(NewInstance(Pipe(), 2));
    ASSERT_TRUE(next);
    ASSERT_TRUE(Accept(next.get()));
    EXPECT_EQ(Receive(next.get(), 1), "4");
  }
  EXPECT_TRUE(NameGone());
  EXPECT_EQ(OpenFds(), fdsBefore);
}

// A table of calls that must fail, each with its error. Every call returns true on success, so an
// unexpected success fails the test.
TEST_F(NamedPipe, Failures) {
  Handle instance(NewInstance());
  ASSERT_TRUE(instance);
  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  };
  // Takes ownership, so a handle that was created against expectation is closed again.
  auto created = [](HANDLE h) {
    Handle owned(h);
    return static_cast<bool>(owned);
  };
  // The limits 0 and 256 lie just outside the accepted range of 1 to 255, where 255 is
  // PIPE_UNLIMITED_INSTANCES.
  const Case cases[] = {
      {"not a pipe name",
       [&] { return created(CreateNamedPipeW(u"\\\\.\\pip\\x", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr)); },
       ERROR_INVALID_NAME},
      {"empty pipe name",
       [&] { return created(CreateNamedPipeW(u"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr)); },
       ERROR_INVALID_NAME},
      {"message mode",
       [&] {
         return created(
             CreateNamedPipeW(u"\\\\.\\pipe\\m", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr));
       },
       ERROR_NOT_SUPPORTED},
      {"0 instances", [&] { return created(NewInstance(u"\\\\.\\pipe\\z", 0)); }, ERROR_INVALID_PARAMETER},
      {"256 instances", [&] { return created(NewInstance(u"\\\\.\\pipe\\z", 256)); }, ERROR_INVALID_PARAMETER},
      {"overlapped connect",
       [&] {
         char overlapped[32];
         return ConnectNamedPipe(instance.get(), reinterpret_cast<LPOVERLAPPED>(overlapped)) != FALSE;
       },
       ERROR_INVALID_PARAMETER},
      {"read before a client", [&] { return Receive(instance.get(), 1) != "<failed>"; }, ERROR_PIPE_LISTENING},
      {"connect a non-instance", [&] { return ConnectNamedPipe(GetCurrentProcess(), nullptr) != FALSE; },
       ERROR_INVALID_HANDLE},
      {"overlapped client",
       [&] {
         const DWORD overlapped = 0x40000000;
         return created(CreateFileW(Pipe(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, overlapped, nullptr));
       },
       ERROR_NOT_SUPPORTED},
      {"read on a write-only client",
       [&] {
         Handle writer(OpenClient(Pipe(), GENERIC_WRITE));
         char c;
         DWORD got;
         // If the open itself failed, this returns true and the case fails, so a broken setup
         // cannot pass for the expected refusal.
         return !writer || ReadFile(writer.get(), &c, 1, &got, nullptr);
       },
       ERROR_ACCESS_DENIED},
      {"disconnect a client",
       [&] {
         Handle client(OpenClient());
         return !client || DisconnectNamedPipe(client.get());
       },
       ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    // Clears the code left by the case before, so a call that fails without setting its own error
    // is noticed.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

// While one process serves the name, another may open it as a client but may not add an instance.
// Once the server is dead, the name can be taken over.
TEST_F(NamedPipe, ANameServedElsewhereIsRefusedAndFreedWhenItsServerDies) {
  pid_t server = -1;
  ASSERT_TRUE(ServedElsewhere(server));
  EXPECT_FALSE(Handle(NewInstance()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  Handle client(OpenClient());
  EXPECT_TRUE(client) << "the other process's instance takes clients";
  client.Reset();

  kill(server, SIGKILL);
  // SIGKILL gives the child no chance to clean up. Reap reports 128 + 9 = 137, and waiting for it
  // ensures that the process has ended before the name is tried again.
  EXPECT_EQ(Reap(server), 128 + SIGKILL);
  EXPECT_FALSE(Handle(OpenClient()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "its socket is left, unserved";
  Handle instance(NewInstance());
  ASSERT_TRUE(instance) << GetLastError();
  std::thread serve([&] { EXPECT_TRUE(Accept(instance.get()) && Send(instance.get(), "ok")); });
  Handle again(OpenClient());
  ASSERT_TRUE(again);
  EXPECT_EQ(Receive(again.get(), 2), "ok");
  serve.join();
}

// The client's open may succeed, since the refusal happens in the server's ConnectNamedPipe. The
// child exits with 0 only if its read then ends with ERROR_BROKEN_PIPE.
TEST_F(NamedPipe, APeerOfAnotherUserIsRefusedByTheServer) {
  Handle instance(NewInstance());
  ASSERT_TRUE(instance);
  pid_t client = Spawn([] {
    HANDLE c = OpenClient();
    if (c == INVALID_HANDLE_VALUE) return 2;
    Send(c, "x");  // may already fail: the server drops the connection as soon as it sees it
    char byte;
    DWORD got = 0;
    return !ReadFile(c, &byte, 1, &got, nullptr) && GetLastError() == static_cast<DWORD>(ERROR_BROKEN_PIPE) ? 0 : 4;
  });
  {
    // Set after the child was started, so it affects the server's check and not the client's. The
    // uid plus 1 differs from the user running the test.
    PeerUidOverride otherUser(static_cast<long long>(getuid()) + 1);
    EXPECT_FALSE(ConnectNamedPipe(instance.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(Reap(client), 0) << "the refused client's connection was dropped";
  EXPECT_EQ(Receive(instance.get(), 1), "<failed>") << "the instance is not connected";
}

// The check in the other direction: here the opening client refuses the server.
TEST_F(NamedPipe, AServerOfAnotherUserIsRefusedByTheClient) {
  pid_t server = -1;
  ASSERT_TRUE(ServedElsewhere(server));
  {
    PeerUidOverride otherUser(static_cast<long long>(getuid()) + 1);
    EXPECT_FALSE(Handle(OpenClient()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // The same open works once the override is gone, so the uid alone caused the refusal.
  EXPECT_TRUE(Handle(OpenClient()));
  kill(server, SIGKILL);
  Reap(server);
}

TEST_F(NamedPipe, ALongObjectRootStillWorks) {
  // Copied before the setenv below, which may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("ZYNMQT_ROOT");
  // Adds 1 + 100 + 1 + 100 = 202 characters, so the root is over 200 however short the saved one
  // is.
  const std::string longRoot = saved + "/" + std::string(100, 'r') + "/" + std::string(100, 'o');
  ASSERT_GT(longRoot.size(), 200u);
  setenv("ZYNMQT_ROOT", longRoot.c_str(), 1);
  {
    Handle instance(NewInstance());
    ASSERT_TRUE(instance) << GetLastError();
    std::thread serve([&] {
      EXPECT_TRUE(Accept(instance.get()));
      EXPECT_TRUE(Send(instance.get(), Receive(instance.get(), 4)));
    });
    Handle client(OpenClient());
    ASSERT_TRUE(client) << GetLastError();
    EXPECT_TRUE(Send(client.get(), "long"));
    EXPECT_EQ(Receive(client.get(), 4), "long");
    serve.join();
    // A Linux Unix-domain socket address holds a path of at most 108 bytes, so the directory alone
    // is already too long to fit in one.
    EXPECT_GT(zyn::ObjectDirectory().size(), 108u);
  }
  // Must run before the root is restored: the name is looked up under the current root, and under
  // the old one it would be missing anyway.
  EXPECT_TRUE(NameGone());
  setenv("ZYNMQT_ROOT", saved.c_str(), 1);
  EXPECT_FALSE(Handle(OpenClient()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "another root, another namespace";
}

// A server in the broker's shape (one instance listening, a worker per connection) under many clients at once.
TEST_F(NamedPipe, ManyConnectionsLeakNoDescriptor) {
  // 8 clients with 125 calls each make 1000 connections, enough for a descriptor lost per
  // connection to show clearly in the counts.
  constexpr int kClients = 8, kCallsEach = 125;
  const size_t fdsBefore = OpenFds();
  const size_t handlesBefore = zyn::OpenHandleCount();
  std::promise<void> ready;  // the broker's ready event: set once the first instance exists
  std::thread loop([&ready] {
    std::vector<std::thread> workers;
    for (int served = 0; served < kClients * kCallsEach; ++served) {
      // Each round makes a new instance, while earlier ones may still be in use or already closed.
      // A client that comes when none is left is carried over by the name's 100 ms time-out.
      HANDLE instance = NewInstance();
      ASSERT_NE(instance, INVALID_HANDLE_VALUE) << GetLastError();
      // Only in the first round, as a promise throws when it is set twice. Clients start after
      // this, so their first open finds the name.
      if (served == 0) ready.set_value();
      if (!Accept(instance)) {
        CloseHandle(instance);
        continue;
      }
      // The raw handle is copied into the worker, which from then on is the one to close it.
      workers.emplace_back([instance] {
        std::string request = Receive(instance, 4);
        Send(instance, request);
        FlushFileBuffers(instance);
        DisconnectNamedPipe(instance);
        CloseHandle(instance);
      });
    }
    for (auto& w : workers) w.join();
  });
  ready.get_future().wait();
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kCallsEach; ++i) {
        Handle client(OpenClient());
        // Runs from 1000 to 1000 + 7 * 125 + 124 = 1999: four digits and unique, so a reply that
        // reached the wrong client would be noticed.
        const std::string request = std::to_string(1000 + c * kCallsEach + i).substr(0, 4);
        if (!client || !Send(client.get(), request) || Receive(client.get(), 4) != request) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  loop.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(NameGone()) << "the last instance closed the name";
  // Waits up to about a second, 100 times 10 ms, for the count to settle; a real leak still fails
  // the check below.
  for (int i = 0; i < 100 && OpenFds() != fdsBefore; ++i) std::this_thread::sleep_for(10ms);  // closing ends
  EXPECT_EQ(OpenFds(), fdsBefore);
  EXPECT_EQ(zyn::OpenHandleCount(), handlesBefore);
}

// Between a server's last instance and its next one, clients wait for the next; once the default time-out has
// passed without one, waiting clients see a broken pipe and the name is gone.
size_t PipeFiles() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(zyn::ObjectDirectory())) {
    // rfind with position 0 matches only at the start of the name, and the bool adds 0 or 1.
    count += entry.path().filename().string().rfind("pipe.", 0) == 0;
  }
  return count;
}

TEST_F(NamedPipe, TheNameOutlivesItsLastInstanceByTheDefaultTimeOut) {
  const size_t filesBefore = PipeFiles();
  // Creates the only instance and closes it at once, which starts the 100 ms during which the name
  // lives on without one.
  Handle(NewInstance()).Reset();
  Handle early(OpenClient());
  ASSERT_TRUE(early) << "arrived in the gap";
  // Sent while no instance exists. The bytes wait with the connection, and the next instance reads
  // them.
  EXPECT_TRUE(Send(early.get(), "q"));
  Handle next(NewInstance());
  ASSERT_TRUE(next);
  EXPECT_TRUE(Accept(next.get()));
  EXPECT_EQ(Receive(next.get(), 1), "q");

  Handle waiting(OpenClient());
  ASSERT_TRUE(waiting);
  // Leaves the name without an instance again, this time for good. The read below blocks until the
  // time-out drops the waiting client.
  next.Reset();
  char byte;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(waiting.get(), &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(Handle(OpenClient()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Compared with the count from the start, so files that were there before do not matter.
  EXPECT_EQ(PipeFiles(), filesBefore) << "socket and lock file removed";
}

}  // namespace
