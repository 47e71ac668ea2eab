#include "platform/base/strings.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/process.h"
#include "platform/kernel32/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <climits>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// ---- critical sections and interlocked operations ----

class CriticalSectionTest : public ::testing::TestWithParam<DWORD> {};

// Follows the lock depth from 2 to 1 to 0. The section must be tried from another thread, because
// the owner's own TryLock would succeed at every depth.
TEST_P(CriticalSectionTest, IsReentrantAndExcludesOtherThreads) {
  zyn::CriticalSection section(GetParam());
  section.Lock();
  section.Lock();
  auto tryFromOtherThread = [&section] {
    // launch::async forces a new thread; a deferred call would run on the owner inside get() and
    // prove nothing. A lock obtained there is released there, since ownership belongs to the
    // thread.
    return std::async(std::launch::async, [&section] {
             bool got = section.TryLock();
             if (got) section.Unlock();
             return got;
           }).get();
  };
  EXPECT_FALSE(tryFromOtherThread());
  section.Unlock();
  EXPECT_FALSE(tryFromOtherThread()) << "still held once";
  section.Unlock();
  EXPECT_TRUE(tryFromOtherThread());

  // A plain long on purpose: 8 threads times 10000 rounds reach 80000 only if the section
  // excludes. The inner lock checks re-entry while others compete.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        zyn::CriticalSectionLock outer(section);
        zyn::CriticalSectionLock inner(section);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

// Without a spin count, and spinning before it sleeps.
INSTANTIATE_TEST_SUITE_P(SpinCounts, CriticalSectionTest, ::testing::Values(0u, 4000u));

// Increment and decrement return the new value, the exchange calls the old one. v goes 5, 6, 5, 9,
// 12, stays 12 when the comparand 0 does not match, and ends at 1.
TEST(Interlocked, ReturnValuesAndAtomicity) {
  LONG volatile v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12) << "no match: unchanged";
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);

  LONG volatile counter = 0;
  LONG volatile winners = 0;
  LONG volatile flag = 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) InterlockedIncrement(&counter);
      // All eight threads swap in 0, but the old value 1 can be handed out just once; the seven
      // others get 0.
      if (InterlockedExchange(&flag, 0) == 1) InterlockedIncrement(&winners);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 400000);
  EXPECT_EQ(winners, 1) << "exactly one thread takes a one-shot flag";
}

// ---- threads ----

std::atomic<bool> g_release{false};

// Writes its own thread id through the parameter, then polls until released. The DWORD behind the
// parameter must outlive that write, so a caller may not return before the thread has got past it.
DWORD WaitsForRelease(LPVOID parameter) {
  *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
  while (!g_release.load()) Sleep(1);
  return 42;
}

TEST(Threads, HandleWaitsForTheProcedureAndGivesItsResult) {
  // The flag is global, and another test may have left it true, in which case the thread would end
  // before the timeout check below.
  g_release = false;
  DWORD seenId = 0;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitsForRelease, &seenId, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // While the thread runs, its exit code reads as STILL_ACTIVE, so a procedure should not return
  // that value as a result.
  EXPECT_EQ(code, STILL_ACTIVE);
  g_release = true;
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // A wait does not use up a thread's signal, unlike that of an auto-reset object, so any number
  // of waits succeed after the end.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // Reading seenId here is free of a race because the successful wait comes after the thread's
  // write.
  EXPECT_EQ(seenId, id) << "the id is the thread's own kernel id";
  EXPECT_NE(id, GetCurrentThreadId());
  ASSERT_TRUE(CloseHandle(thread));
  // Cleared first, so that the code read afterwards must come from this wait. A closed handle is
  // to give an error, not a crash.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning) {
  g_release = false;
  // Static because the thread procedure is a lambda converted to a plain function pointer, which
  // cannot capture anything.
  static std::atomic<int> s_done{0};
  s_done = 0;
  DWORD ignored = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        WaitsForRelease(p);
        s_done = 1;
        return 0;
      },
      &ignored, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Closed while the thread is still held by g_release, so the close surely comes before the end.
  // The loop below then waits for s_done, which also keeps `ignored` alive until the thread has
  // written to it.
  ASSERT_TRUE(CloseHandle(thread));
  g_release = true;
  while (s_done.load() == 0) Sleep(1);
}

TEST(Threads, WaitFailsOnObjectsThatCannotBeWaitedFor) {
  HANDLE file = CreateFileW(u"C:\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Three kinds of bad argument with one result: an open handle of the wrong type, null, and an
  // address at which no object was created.
  for (HANDLE h : {file, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x7ffff000)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  CloseHandle(file);
  // Failure is null here, whereas CreateFileW reports it as INVALID_HANDLE_VALUE; the two must not
  // be checked the same way.
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- time ----

TEST(Time, LocalTimeFollowsTheZoneAndSystemTimeIsUtc) {
  const char* saved = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  std::string savedTz = saved ? saved : "";
  // POSIX counts offsets west of Greenwich as positive, hence the minus sign for a zone in the
  // east.
  setenv("TZ", "XYZ-5", 1);  // five hours east of UTC
  tzset();
  SYSTEMTIME local{}, utc{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  // The zone is put back before the first check, so that neither the skip nor a failure leaves the
  // process in the wrong zone.
  if (saved) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // If UTC is read at 10:59 and local time just after at 16:00, the sum gives 15 and the test
  // would fail without a fault.
  if (utc.wMinute == 59 && local.wMinute == 0) GTEST_SKIP() << "the hour turned between the two calls";
  // The remainder covers the turn of the day: 22 hours UTC is 3 hours local.
  EXPECT_EQ(local.wHour, (utc.wHour + 5) % 24);
  EXPECT_GE(utc.wYear, 2024);
  EXPECT_LE(utc.wMonth, 12);
  EXPECT_LT(utc.wMilliseconds, 1000);
}

// ---- waitable timers ----

TEST(WaitableTimer, RelativeDueTimeIsIn100NanosecondUnitsAndPeriodInMilliseconds) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  ASSERT_NE(timer, nullptr);
  LARGE_INTEGER due{};
  // A negative due time is relative to now, in steps of 100 ns: 2500000 of them make 250 ms. The
  // 100 ms wait below must therefore run out first.
  due.QuadPart = -2500000;  // 250 ms
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 100), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 50), WAIT_TIMEOUT) << "auto reset, one shot: the signal was taken";

  due.QuadPart = -200000;  // 20 ms, then every 20 ms
  // Read before the timer is set, so the measured span cannot come out shorter than the real one.
  const auto start = Clock::now();
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 20, nullptr, nullptr, FALSE));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0);
  // The expiries are due at 20, 40, 60, 80 and 100 ms; the limit of 99 leaves a millisecond for
  // rounding. A slow machine only makes the span longer.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(99)) << "five expiries cannot come before 100 ms";
  ASSERT_TRUE(CancelWaitableTimer(timer));
  // The 60 ms would have room for three more periods, so silence shows that the repetition was
  // cancelled.
  EXPECT_EQ(WaitForSingleObject(timer, 60), WAIT_TIMEOUT);
  CloseHandle(timer);
}

TEST(WaitableTimer, ManualResetStaysSignalledUntilSetAgain) {
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  ASSERT_NE(timer, nullptr);
  LARGE_INTEGER due{};
  due.QuadPart = -100000;  // 10 ms
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // The timer fires once, yet all three threads must wake. An auto-reset timer would release
      // one and leave the others to time out.
      if (WaitForSingleObject(timer, 10000) == WAIT_OBJECT_0) ++woken;
    });
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3) << "every waiter sees a manual-reset timer";
  ASSERT_TRUE(CancelWaitableTimer(timer));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0) << "cancel keeps the signalled state";
  // Far enough away that the zero wait below cannot see a new expiry: what it sees is the reset
  // done by setting the timer.
  due.QuadPart = -100000000;  // 10 s
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "setting it again resets the state";
  CloseHandle(timer);
}

TEST(WaitableTimer, Refusals) {
  EXPECT_EQ(CreateWaitableTimerW(nullptr, FALSE, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LARGE_INTEGER due{};
  // A valid due time, so each refusal below is caused by the one argument under test: the
  // completion routine, the negative period, or the handle of a file.
  due.QuadPart = -1;
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 0, [](LPVOID, DWORD, DWORD) {}, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(SetWaitableTimer(timer, &due, -1, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE file = CreateFileW(u"C:\\t", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_FALSE(SetWaitableTimer(file, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(file);
  CloseHandle(timer);
}

// ---- modules and the loader ----

typedef HANDLE (*FixtureThreadProc)();
typedef int (*FixtureIntProc)();

// Gives null for a name that is not exported, so check the result before calling it. The type Fn
// is taken on trust and must match the export's real signature.
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The fixture starts a thread during its load. The thread must not run until DllMain is finished,
// so it reports that it did not run during the attach and that it saw the attach done.
TEST(Loader, ThreadsStartedWhileALibraryLoadsWaitUntilItsDllMainHasReturned) {
  HMODULE module = LoadLibraryW(zyn::Utf8ToUtf16(ZYN_LOAD_GATE_FIXTURE).c_str());
  ASSERT_NE(module, nullptr) << zyn::LastLoadErrorText();
  auto thread = Export<FixtureThreadProc>(module, "FixtureThread");
  auto ranDuringAttach = Export<FixtureIntProc>(module, "FixtureThreadRanDuringAttach");
  auto sawAttachDone = Export<FixtureIntProc>(module, "FixtureThreadSawAttachDone");
  auto attachCalls = Export<FixtureIntProc>(module, "FixtureAttachCalls");
  ASSERT_TRUE(thread && ranDuringAttach && sawAttachDone && attachCalls);
  ASSERT_NE(thread(), nullptr);
  // The two answers below are final only after the thread has ended, so the wait has to come
  // first.
  ASSERT_EQ(WaitForSingleObject(thread(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ranDuringAttach(), 0) << "the thread ran while DllMain was still running";
  EXPECT_EQ(sawAttachDone(), 1);
  EXPECT_EQ(attachCalls(), 1);
  CloseHandle(thread());

  // The second load returns the same module and does not run DllMain again, but raises the count
  // to 2. That is why two FreeLibrary calls succeed below and the third finds no module.
  EXPECT_EQ(LoadLibraryW(zyn::Utf8ToUtf16(ZYN_LOAD_GATE_FIXTURE).c_str()), module) << "loaded once, counted";
  EXPECT_EQ(attachCalls(), 1);
  EXPECT_EQ(zyn::ModuleOfAddress(reinterpret_cast<const void*>(thread)), module);
  ASSERT_TRUE(FreeLibrary(module));
  ASSERT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Loader, FailuresHaveTheirCodes) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(zyn::Utf8ToUtf16(ZYN_DLLMAIN_FAIL_FIXTURE).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(LoadLibraryW(u"C:\\nowhere\\none.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // Opened with share mode 0, so it has to be closed before the loader can be expected to open it.
  // The file exists, which separates a bad format from a missing module.
  HANDLE junk = CreateFileW(u"C:\\bad.so", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_TRUE(WriteFile(junk, "junk", 4, nullptr, nullptr));
  CloseHandle(junk);
  EXPECT_EQ(LoadLibraryW(u"C:\\bad.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
  EXPECT_FALSE(zyn::LastLoadErrorText().empty());

  HMODULE module = LoadLibraryW(zyn::Utf8ToUtf16(ZYN_LOAD_GATE_FIXTURE).c_str());
  ASSERT_NE(module, nullptr);
  HANDLE thread = Export<FixtureThreadProc>(module, "FixtureThread")();
  WaitForSingleObject(thread, INFINITE);  // its code must not be unloaded under it
  CloseHandle(thread);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // A plain dlsym also searches the libraries that a module depends on and would find this name
  // there; Windows looks in the module's own exports.
  EXPECT_EQ(GetProcAddress(module, "GetLastError"), nullptr) << "a symbol of a library it needs is not its export";
  FreeLibrary(module);
}

TEST(Modules, PathsComeInWindowsFormThatOpensAgain) {
  char exe[PATH_MAX] = {};
  // readlink writes no terminator. The zero-filled array and the size less one guarantee that a 0
  // follows the path.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  // The returned length leaves out the terminator, as on Windows.
  EXPECT_EQ(std::u16string(path).size(), n);
  EXPECT_EQ(zyn::ToNativePath(path), exe);
  EXPECT_NE(std::u16string(path).find(u'\\'), std::u16string::npos) << "the folder ends at a backslash";
  EXPECT_EQ(GetModuleHandleW(nullptr), zyn::ModuleOfAddress(reinterpret_cast<const void*>(&WaitsForRelease)));
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), path, MAX_PATH), n);

  WCHAR small[5];
  // A buffer that is too small is filled and still terminated: 4 characters and a 0. The result
  // then equals the buffer size, which tells it from a path that fits.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(small), std::u16string(path).substr(0, 4));

  HMODULE platform = zyn::ModuleOfAddress(reinterpret_cast<const void*>(&CreateThread));
  ASSERT_NE(platform, nullptr);
  // The name is matched without regard to case, although the file name on disk is in lower case.
  EXPECT_EQ(GetModuleHandleW(u"LIBZYNPLATFORM.SO"), platform);
  ASSERT_GT(GetModuleFileNameW(platform, path, MAX_PATH), 0u);
  EXPECT_NE(std::u16string(path).find(u"libzynplatform.so"), std::u16string::npos);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(platform, "GetLastError")), reinterpret_cast<void*>(&GetLastError));

  // The address lies inside the module, but a handle is its exact base, so it is refused and not
  // rounded down.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(reinterpret_cast<char*>(platform) + 16), path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << "not a module's base";
  EXPECT_EQ(GetModuleHandleW(u"nothing.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// ---- exiting ----

TEST(ExitProcessDeathTest, RunsUnloadWorkWithOtherThreadsHeldThenEnds) {
  EXPECT_EXIT(
      {
        static std::atomic<long> s_ticks{0};
        for (int i = 0; i < 3; ++i) {
          HANDLE h = CreateThread(
              nullptr, 0,
              [](LPVOID) -> DWORD {
                for (;;) {
                  // Three threads tick about once a millisecond, so a 30 ms window would gather
                  // dozens of ticks if they were not held.
                  ++s_ticks;
                  Sleep(1);
                }
              },
              nullptr, 0, nullptr);
          CloseHandle(h);
        }
        while (s_ticks.load() < 30) Sleep(1);
        zyn::RegisterUnloadWork([] { std::fprintf(stderr, "first registered runs last\n"); });
        zyn::RegisterUnloadWork([] {
          long before = s_ticks.load();
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          long after = s_ticks.load();
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          // Up to 3 ticks may still arrive in the first window, one for each thread caught between
          // its steps. In the second window the count must not move at all.
          bool held = after - before <= 3 && s_ticks.load() == after;
          std::fprintf(stderr, "%s\n", held ? "other threads held" : "other threads still running");
          // Work runs in reverse order of registration, so this one comes first and its exit code
          // 9 replaces 3. The text of the other work must not appear, which the `$` in the
          // expected pattern checks.
          ExitProcess(9);  // from the unload work: ends at once with its own code
        });
        ExitProcess(3);
      },
      ::testing::ExitedWithCode(9), "other threads held\n$");
}

TEST(ExitProcessDeathTest, DetachesLoadedLibrariesAndSkipsStaticDestructors) {
  EXPECT_EXIT(
      {
        ASSERT_NE(LoadLibraryW(zyn::Utf8ToUtf16(ZYN_LOAD_GATE_FIXTURE).c_str()), nullptr);
        zyn::RegisterUnloadWork([] { std::fprintf(stderr, "unload work\n"); });
        static struct Destructor {
          // Ends up on stderr if static destructors run at exit, and the pattern, anchored at both
          // ends, would then fail.
          ~Destructor() { std::fprintf(stderr, "static destructor\n"); }
        } s_destructor;
        ExitProcess(4);
      },
      ::testing::ExitedWithCode(4), "^unload work\nfixture detached at process exit\n$");
}

}  // namespace
