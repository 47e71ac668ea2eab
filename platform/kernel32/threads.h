// Threads, critical sections, interlocked operations, time and waitable timers.
#pragma once

#include "platform/kernel32/handles.h"

#include <mutex>

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---- threads ------------------------------------------------------------------------------------------------

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

// Starts `start(parameter)` on a new thread (pthread, detached). The thread first waits at the load gate
// (platform/kernel32/process.h): a thread made while a library is being loaded runs only once LoadLibraryW has run the
// library's DllMain. The handle is signalled when the procedure has returned; closing it does not stop the
// thread. *threadId receives the kernel thread id. CREATE_SUSPENDED is not supported (ERROR_NOT_SUPPORTED).
// null with ERROR_NOT_ENOUGH_MEMORY when no thread can be made.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// The procedure's result once it has returned, STILL_ACTIVE before.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Sleeps `milliseconds` (INFINITE: for good; 0: yields).
void Sleep(DWORD milliseconds);

// ---- critical sections --------------------------------------------------------------------------------------

// A re-entrant lock that lives where it is declared, as the platform's does: initialise before use, delete
// after; never copy or move an initialised one. With a spin count, a thread that finds it held tries that many
// times before it sleeps (for locks held only briefly by many threads).
struct CRITICAL_SECTION {
  alignas(16) unsigned char storage[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

namespace zyn {

// A critical section that initialises and deletes itself (also a BasicLockable for std::lock_guard).
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&m_section); }
  explicit CriticalSection(DWORD spinCount) { InitializeCriticalSectionAndSpinCount(&m_section, spinCount); }
  ~CriticalSection() { DeleteCriticalSection(&m_section); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock() { EnterCriticalSection(&m_section); }
  bool TryLock() { return TryEnterCriticalSection(&m_section) != FALSE; }
  void Unlock() { LeaveCriticalSection(&m_section); }
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }
  CRITICAL_SECTION* Get() { return &m_section; }

 private:
  CRITICAL_SECTION m_section;
};

// Holds a critical section for its scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
  explicit CriticalSectionLock(CriticalSection& section) : CriticalSectionLock(section.Get()) {}
  ~CriticalSectionLock() { LeaveCriticalSection(m_section); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* m_section;
};

}  // namespace zyn

// ---- interlocked operations (sequentially consistent) --------------------------------------------------------

inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
// Stores `exchange` when *target equals `comparand`; returns the previous value either way.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- time ---------------------------------------------------------------------------------------------------

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// Milliseconds of a monotonic clock; the 32-bit one wraps after 49.7 days (differences are taken in 32 bits).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The local time and UTC, with milliseconds.
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);

// ---- waitable timers ----------------------------------------------------------------------------------------

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;
typedef void (*PTIMERAPCROUTINE)(LPVOID argument, DWORD timerLowValue, DWORD timerHighValue);

// An unnamed timer (a name fails with ERROR_NOT_SUPPORTED). Manual reset: signalled from its due time until
// the next SetWaitableTimer; auto reset (synchronization timer): each satisfied wait takes the signal.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, LPCWSTR timerName);

// Arms the timer: `dueTime` negative is relative in units of 100 ns (-2500000 = 250 ms), positive an absolute
// UTC time in 100 ns since 1601; then every `periodMs` ms when above 0. Resets the signalled state. Completion
// routines are not supported (ERROR_NOT_SUPPORTED); `resume` is ignored.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, PTIMERAPCROUTINE completion,
                      LPVOID completionArgument, BOOL resume);
// Disarms the timer; its signalled state is kept.
BOOL CancelWaitableTimer(HANDLE timer);
