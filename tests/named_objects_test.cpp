#include "platform/Root.h"
#include "tests/support/TestProcess.h"
#include "platform/events.h"
#include "platform/mappings.h"
#include "platform/pipes.h"
#include "platform/process.h"
#include "platform/security.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using zyntest::Reap;
using zyntest::Spawn;

namespace {

// Owns one HANDLE and closes it once. Copying is disabled because two owners would close the same
// handle twice. Null stands for no handle, which is what the create and open calls in these tests
// return on failure, so the bool conversion tells whether the call worked.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : m_h(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  // Tests call this early to watch what happens when a particular handle goes away. Setting the
  // member to null makes a second Reset, or the destructor after it, do nothing.
  void Reset() {
    if (m_h != nullptr) CloseHandle(m_h);
    m_h = nullptr;
  }

 private:
  HANDLE m_h;
};


// The permissions ("rw-s", "r--s") of the mapping that starts at `address`, from /proc/self/maps.
std::string Protection(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    // A line such as "7f10a000-7f10b000 rw-s ..." is cut at the hyphen and 7f10a000 is read as
    // hexadecimal. The address must be the very start of the range; one inside it does not match.
    if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == reinterpret_cast<uintptr_t>(address)) {
      return perms;
    }
  }
  // No mapping starts at the address. The empty text equals no permission string, so the caller's
  // check fails.
  return "";
}

// Files of named objects left in the object folder.
size_t ObjectFiles() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(zyn::ObjectDirectory())) {
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    if (entry.path().filename().string().rfind("obj", 0) == 0) ++count;
  }
  return count;
}

// ---- events ----

TEST(NamedEvent, CreateOpenAndLifetime) {
  // The backslash prefix, slash, non-ASCII letter and asterisk check that any such name works,
  // although a slash cannot be part of a Linux file name.
  const char16_t* name = u"Local\\zynTest/Event \u00e4*";
  // A stale error code shows that creating a new object sets the last error to 0 and does not just
  // leave it alone.
  SetLastError(77);
  Handle first(CreateEventW(nullptr, FALSE, FALSE, name));
  ASSERT_TRUE(first);
  EXPECT_EQ(GetLastError(), 0u);

  Handle second(CreateEventW(nullptr, TRUE, TRUE, name));  // exists: reset mode and state are the first's
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(first.get(), second.get());
  // The second call asked for an initially set event. The timeout shows that its argument was
  // ignored and the event is still unset.
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(first.get()));
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_TIMEOUT) << "auto reset: one wait takes the signal";

  // Rights belong to the handle, not to the event: this one may wait but not set, and the next may
  // set but not wait, though both refer to the same object.
  Handle waitOnly(OpenEventW(SYNCHRONIZE, FALSE, name));
  ASSERT_TRUE(waitOnly);
  EXPECT_FALSE(SetEvent(waitOnly.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  Handle modifyOnly(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
  ASSERT_TRUE(modifyOnly);
  EXPECT_EQ(WaitForSingleObject(modifyOnly.get(), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(SetEvent(modifyOnly.get()));
  // The signal set through one handle is taken through the other, which shows that the refused
  // calls above left both handles usable.
  EXPECT_EQ(WaitForSingleObject(waitOnly.get(), 0), WAIT_OBJECT_0);

  // Events and mappings share one set of names, so a name held by an event cannot be used to
  // create a mapping.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "the name is an event's";
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"zynTest.Missing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  first.Reset();
  second.Reset();
  waitOnly.Reset();
  // Four handles referred to the object and three are closed, so its file must still be there.
  EXPECT_EQ(ObjectFiles(), 1u) << "one handle still holds it";
  modifyOnly.Reset();
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ObjectFiles(), 0u) << "the last handle removes the object";
}

TEST(NamedEvent, BadArguments) {
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // MAX_PATH is 260, so this name has 261 characters, one more than the limit.
  std::u16string longName(MAX_PATH + 1, u'x');
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, longName.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // A zero-filled buffer has revision 0, which no valid security descriptor has, so creation must
  // be refused.
  char garbage[64] = {};
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), garbage, FALSE};
  EXPECT_EQ(CreateEventW(&sa, FALSE, FALSE, u"zynTest.Sa"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The process pseudo handle is a handle but not an event. Just the failure and some non-zero
  // error are required here.
  EXPECT_FALSE(ResetEvent(GetCurrentProcess()));
  EXPECT_NE(GetLastError(), 0u);
}

// The same behaviour for unnamed and named events.
class Event : public ::testing::TestWithParam<const char16_t*> {
 protected:
  // For the unnamed run GetParam is null, which CreateEventW takes as a request for an event
  // without a name.
  HANDLE Make(bool manual, bool initial) { return CreateEventW(nullptr, manual, initial, GetParam()); }
};

TEST_P(Event, ResetModesAndInitialState) {
  Handle autoSet(Make(false, true));
  ASSERT_TRUE(autoSet);
  EXPECT_EQ(WaitForSingleObject(autoSet.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoSet.get(), 0), WAIT_TIMEOUT);
  // An event holds a state, not a count: setting it while it is already set adds nothing, so the
  // second wait below times out.
  SetEvent(autoSet.get());
  SetEvent(autoSet.get());
  EXPECT_EQ(WaitForSingleObject(autoSet.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoSet.get(), 0), WAIT_TIMEOUT) << "two sets before a wait wake once";
  // In the named run both events have the same name. If this one were still open, the next Make
  // would return it with its auto reset mode instead of creating a manual one.
  autoSet.Reset();

  Handle manual(Make(true, false));
  ASSERT_TRUE(manual);
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual.get()));
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
  // A wait with a timeout must also succeed on an event that is already set, and the earlier wait
  // must not have reset it.
  EXPECT_EQ(WaitForSingleObject(manual.get(), 10), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual.get()));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(manual.get(), 60), WAIT_TIMEOUT);
  // The wait must really last. The 5 ms below the requested 60 leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
}

TEST_P(Event, SetReleasesOneAutoWaiterOrEveryManualWaiter) {
  for (bool manual : {false, true}) {
    // The handle closes at the end of each round, so the named run creates a new event with the
    // other reset mode.
    Handle event(Make(manual, false));
    ASSERT_TRUE(event);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        // A thread that starts waiting after SetEvent still finds the event set, so the test need
        // not know when the threads are ready. With auto reset, one thread takes the signal and
        // the other three run out their 400 ms; with manual reset, all four return signalled.
        if (WaitForSingleObject(event.get(), 400) == WAIT_OBJECT_0) ++released;
      });
    }
    EXPECT_TRUE(SetEvent(event.get()));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), manual ? 4 : 1) << (manual ? "manual" : "auto");
  }
}

TEST_P(Event, InfiniteWaitWakesOnSet) {
  Handle event(Make(false, false));
  ASSERT_TRUE(event);
  std::thread setter([&] {
    // The pause makes it likely that the main thread is already waiting. If it is not, the signal
    // stays until the wait begins, so the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(event.get());
  });
  EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
  setter.join();
}

// Runs each Event test twice: with null for an unnamed event and with a real name.
INSTANTIATE_TEST_SUITE_P(NamedAndUnnamed, Event, ::testing::Values(nullptr, u"zynTest.Event"));

TEST(NamedEvent, SignalsCrossProcesses) {
  Handle ping(CreateEventW(nullptr, FALSE, FALSE, u"zynTest.Ping"));
  Handle pong(CreateEventW(nullptr, TRUE, FALSE, u"zynTest.Pong"));
  ASSERT_TRUE(ping && pong);
  // Two sets before anyone waits are one signal of the auto-reset event. (Sets while the child already waits
  // would release it with the first and leave the event set with the second.)
  ASSERT_TRUE(SetEvent(ping.get()));
  ASSERT_TRUE(SetEvent(ping.get()));
  pid_t child = Spawn([] {
    HANDLE in = OpenEventW(SYNCHRONIZE, FALSE, u"zynTest.Ping");
    HANDLE out = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"zynTest.Pong");
    if (in == nullptr || out == nullptr) return 2;
    if (WaitForSingleObject(in, 10000) != WAIT_OBJECT_0) return 3;
    if (WaitForSingleObject(in, 100) != WAIT_TIMEOUT) return 4;  // the parent's two sets gave one signal
    if (!SetEvent(out)) return 5;
    return WaitForSingleObject(in, 10000) == WAIT_OBJECT_0 ? 0 : 6;  // the parent's next set, waiting or not yet
  });
  EXPECT_EQ(WaitForSingleObject(pong.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pong.get(), 0), WAIT_OBJECT_0) << "manual reset stays set";
  EXPECT_TRUE(SetEvent(ping.get()));
  EXPECT_EQ(Reap(child), 0);
}

TEST(NamedEvent, ConcurrentCreateAndCloseKeepsAHeldObject) {
  // Stays open for the whole test, so each creation of this name in the threads must report that
  // it already exists.
  Handle held(CreateEventW(nullptr, TRUE, FALSE, u"zynTest.Busy"));
  ASSERT_TRUE(held);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        Handle again(CreateEventW(nullptr, TRUE, FALSE, u"zynTest.Busy"));
        // The last error is read straight after the creation, before another call in the same
        // thread can change it.
        if (!again || GetLastError() != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) ++wrong;
        // Nobody holds this name between rounds, so six threads keep racing to create, share and
        // remove it.
        Handle other(CreateEventW(nullptr, FALSE, FALSE, u"zynTest.Churn"));
        if (!other) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // After the join the contested name must be gone, and the held event's file alone remains.
  EXPECT_EQ(ObjectFiles(), 1u);
}

// ---- file mappings ----

TEST(FileMapping, CreateOpenViewsAndLifetime) {
  const char16_t* name = u"zynTest.Block";
  SetLastError(77);
  // 1100 is deliberately not a multiple of the page size, so the size checks below show that the
  // requested size is kept and not rounded up to a page.
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1100, name));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(GetLastError(), 0u);
  // A length of 0 maps everything from the offset to the end of the mapping.
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(zyn::GetViewSize(view), 1100u);
  EXPECT_EQ(Protection(view), "rw-s");
  std::vector<unsigned char> zeros(1100, 0);
  EXPECT_EQ(std::memcmp(view, zeros.data(), zeros.size()), 0) << "created zero-filled";
  std::memset(view, 0x5A, 1100);

  // Asks for 5000 bytes, but the mapping exists already, so the view below still has 1100.
  Handle again(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, name));
  ASSERT_TRUE(again);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  auto* second = static_cast<unsigned char*>(MapViewOfFile(again.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(zyn::GetViewSize(second), 1100u) << "the existing mapping's size holds";
  // Index 1099 is the last byte of the block filled through the first view.
  EXPECT_EQ(second[1099], 0x5A);
  EXPECT_TRUE(UnmapViewOfFile(second));

  Handle reader(OpenFileMappingW(FILE_MAP_READ, FALSE, name));
  ASSERT_TRUE(reader);
  // A view cannot have more access than its handle: this one was opened for reading, so a writable
  // view is refused.
  EXPECT_EQ(MapViewOfFile(reader.get(), FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  const auto* readOnly = static_cast<const unsigned char*>(MapViewOfFile(reader.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(Protection(readOnly), "r--s");
  EXPECT_EQ(readOnly[0], 0x5A);
  view[0] = 0x11;
  EXPECT_EQ(readOnly[0], 0x11) << "views share the bytes";

  // A view keeps the mapping alive after every handle is closed.
  mapping.Reset();
  again.Reset();
  reader.Reset();
  // All earlier handles are closed. The name can still be opened because two views remain mapped.
  Handle reopened(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name));
  EXPECT_TRUE(reopened);
  reopened.Reset();
  // With no handle left, the two unmappings are what ends the object; the open after them must
  // find nothing.
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(readOnly));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ObjectFiles(), 0u);
}

TEST(FileMapping, Failures) {
  // The rows that capture this mapping depend on its size: offset 100 is not on an allocation
  // boundary, and a length of 1101 goes one byte past the end.
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1100, u"zynTest.Map"));
  ASSERT_TRUE(mapping);
  // One call that must fail. The function returns true if the call succeeded after all, and it has
  // to leave the last error as the tested call set it.
  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"size 0",
       [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"x") != nullptr; },
       ERROR_INVALID_PARAMETER},
      {"unnamed",
       [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, nullptr) != nullptr; },
       ERROR_NOT_SUPPORTED},
      {"open missing", [] { return OpenFileMappingW(FILE_MAP_READ, FALSE, u"zynTest.None") != nullptr; },
       ERROR_FILE_NOT_FOUND},
      {"open an event's name as mapping",
       [] {
         HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"zynTest.E");
         bool got = OpenFileMappingW(FILE_MAP_READ, FALSE, u"zynTest.E") != nullptr;
         // Closing the event may change the last error, so the code of the failed open is saved
         // first and put back afterwards. The event stays open until then, because the name must
         // be in use for this error.
         DWORD code = GetLastError();
         CloseHandle(e);
         SetLastError(code);
         return got;
       },
       ERROR_INVALID_HANDLE},
      {"unaligned offset", [&] { return MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 100, 0) != nullptr; },
       ERROR_MAPPED_ALIGNMENT},
      {"beyond the end", [&] { return MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 1101) != nullptr; },
       ERROR_INVALID_PARAMETER},
      {"not a mapping", [] { return MapViewOfFile(GetCurrentProcess(), FILE_MAP_READ, 0, 0, 0) != nullptr; },
       ERROR_INVALID_HANDLE},
      {"unmap a non-view", [&] { return UnmapViewOfFile(&mapping) != FALSE; }, ERROR_INVALID_ADDRESS},
      {"size of a non-view", [&] { return zyn::GetViewSize(&mapping) != 0; }, ERROR_INVALID_ADDRESS},
  };
  for (const Case& c : cases) {
    // Clears the code left by the row before, which could otherwise pass for this row's.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(FileMapping, WritesOfAnotherProcessAreSeenAndReadOnlyViewsCannotWrite) {
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"zynTest.Shared"));
  ASSERT_TRUE(mapping);
  // volatile makes the compiler read the memory each time, since another process changes it behind
  // this code's back.
  auto* view = static_cast<volatile unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  pid_t writer = Spawn([] {
    HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"zynTest.Shared");
    auto* w = static_cast<unsigned char*>(h ? MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr);
    if (w == nullptr) return 2;
    // Bytes 4000 to 4009 lie inside the 4096, and the text is copied without its terminator.
    std::memcpy(w + 4000, "from child", 10);
    return 0;
  });
  // Waiting for the writer to end first guarantees that its bytes are in place before they are
  // compared.
  ASSERT_EQ(Reap(writer), 0);
  EXPECT_EQ(std::memcmp(const_cast<const unsigned char*>(view) + 4000, "from child", 10), 0);

  pid_t vandal = Spawn([view] {
    // The child is meant to crash, so a core size limit of 0 keeps it from leaving a core file
    // behind.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    view[0] = 1;  // a read-only view: the write faults
    return 0;
  });
  // Any non-zero result will do, as the test does not fix which signal the fault raises.
  EXPECT_NE(Reap(vandal), 0);
  // The writer touched bytes from 4000 on, so byte 0 must still have the zero it was created with.
  EXPECT_EQ(view[0], 0);
  UnmapViewOfFile(const_cast<unsigned char*>(view));
}

// ---- a holder that dies ----

TEST(NamedObjects, AKilledHolderLeavesNothing) {
  Handle shared(CreateEventW(nullptr, FALSE, FALSE, u"zynTest.Shared"));
  ASSERT_TRUE(shared);
  // The child writes one byte here once its objects exist and it has opened the shared event.
  // Without that, the parent could look for the names too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = Spawn([&ready] {
    // Manual reset and initially set, the opposite of the state asked for after the kill, so a
    // leftover of this event would be noticed.
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, u"zynTest.Dying");
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, u"zynTest.DyingMap");
    auto* bytes = static_cast<char*>(m ? MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr);
    if (e == nullptr || bytes == nullptr) return 2;
    // Non-zero contents make leftover bytes visible when the mapping is created again.
    std::memset(bytes, 0xAB, 64);
    HANDLE waitOn = OpenEventW(SYNCHRONIZE, FALSE, u"zynTest.Shared");
    if (write(ready[1], "r", 1) != 1) return 3;
    WaitForSingleObject(waitOn, INFINITE);  // killed while waiting
    return 4;
  });
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  Handle alive(OpenEventW(SYNCHRONIZE, FALSE, u"zynTest.Dying"));
  EXPECT_TRUE(alive);
  // Must be closed before the kill, or this process would itself keep the event alive and the name
  // would still be found.
  alive.Reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach its wait
  kill(holder, SIGKILL);
  // Reap reports a death by signal as 128 plus the signal number, here 128 + 9 = 137. A child that
  // had returned from its wait would give 4.
  EXPECT_EQ(Reap(holder), 128 + SIGKILL);

  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"zynTest.Dying"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"zynTest.DyingMap"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  Handle fresh(CreateEventW(nullptr, TRUE, FALSE, u"zynTest.Dying"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_TIMEOUT) << "a new event, not the dead one's";
  Handle freshMap(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, u"zynTest.DyingMap"));
  ASSERT_TRUE(freshMap);
  // Error 0, not ERROR_ALREADY_EXISTS, shows that a new mapping was made.
  EXPECT_EQ(GetLastError(), 0u);
  auto* bytes = static_cast<unsigned char*>(MapViewOfFile(freshMap.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 0) << "zero-filled again";
  UnmapViewOfFile(bytes);

  // The waiter that died took no signal with it.
  EXPECT_TRUE(SetEvent(shared.get()));
  // The signal must still be there for a live waiter; the dead one must not count as having
  // received it.
  EXPECT_EQ(WaitForSingleObject(shared.get(), 0), WAIT_OBJECT_0);
}

// ---- a holder that ends cleanly ----

// Files of this process's kind in the object folder (named objects and pipe endpoints).
std::vector<std::string> ObjectAndPipeFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(zyn::ObjectDirectory())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("obj", 0) == 0 || name.rfind("pipe", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A child that ends through exit() or ExitProcess removes the files of the objects and pipes it was the last to
// hold, whether it closed their handles or not; an object that the parent holds too, or took before the fork,
// stays the parent's.
TEST(NamedObjects, ACleanExitRemovesTheFilesItWasTheLastToHold) {
  struct Case {
    const char* name;
    void (*end)();
  };
  const Case cases[] = {
      {"exit", [] { std::exit(0); }},
      {"ExitProcess", [] { ExitProcess(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle parents(CreateEventW(nullptr, TRUE, FALSE, u"zynTest.ParentsOwn"));  // inherited by the fork
    Handle shared(CreateEventW(nullptr, TRUE, FALSE, u"zynTest.Shared"));
    ASSERT_TRUE(parents && shared);
    const std::vector<std::string> before = ObjectAndPipeFiles();
    ASSERT_EQ(before.size(), 2u);
    pid_t child = Spawn([end = c.end] {
      HANDLE own = CreateEventW(nullptr, TRUE, FALSE, u"zynTest.ChildsOwn");
      HANDLE joined = OpenEventW(SYNCHRONIZE, FALSE, u"zynTest.Shared");
      HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, u"zynTest.ChildsMap");
      HANDLE pipe = CreateNamedPipeW(u"\\\\.\\pipe\\zynTest.ChildsPipe", PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 12, 12, 100, nullptr);
      if (own == nullptr || joined == nullptr || mapping == nullptr || pipe == INVALID_HANDLE_VALUE) return 2;
      CloseHandle(own);  // one closed, the others left open
      if (ObjectAndPipeFiles().size() != 5u) return 3;  // the mapping, the pipe's socket and lock besides
      end();
      return 4;
    });
    EXPECT_EQ(Reap(child), 0);
    EXPECT_EQ(ObjectAndPipeFiles(), before);
    Handle stillThere(OpenEventW(SYNCHRONIZE, FALSE, u"zynTest.ParentsOwn"));
    EXPECT_TRUE(stillThere) << "the parent's hold was not given up by its child";
  }
  EXPECT_EQ(ObjectFiles(), 0u);
}

}  // namespace
