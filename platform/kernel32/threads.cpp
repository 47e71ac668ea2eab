// CreateThread, thread handles, Sleep and critical sections.
#include "platform/kernel32/threads.h"

#include "platform/kernel32/process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include <limits.h>
#include <pthread.h>
#include <sched.h>

namespace zyn {

namespace {

struct ThreadState {
  std::mutex mutex;
  std::condition_variable changed;
  bool idKnown = false;
  DWORD id = 0;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
};

class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(std::shared_ptr<ThreadState> state) : m_state(std::move(state)) {}

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto finished = [this] { return m_state->finished || IsProcessExiting(); };
    if (milliseconds == INFINITE) {
      m_state->changed.wait(lock, finished);
    } else if (!m_state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), finished)) {
      return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->exitCode;
  }

  const std::shared_ptr<ThreadState>& State() const { return m_state; }

 private:
  std::shared_ptr<ThreadState> m_state;
};

struct StartBlock {
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  std::shared_ptr<ThreadState> state;
};

void* ThreadMain(void* raw) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
  {
    std::lock_guard<std::mutex> lock(block->state->mutex);
    block->state->id = GetCurrentThreadId();
    block->state->idKnown = true;
  }
  block->state->changed.notify_all();
  ExitCheckpoint();
  WaitAtLoadGate();
  ExitCheckpoint();
  DWORD code = block->start(block->parameter);
  {
    std::lock_guard<std::mutex> lock(block->state->mutex);
    block->state->exitCode = code;
    block->state->finished = true;
  }
  block->state->changed.notify_all();
  return nullptr;
}

// The state behind a CRITICAL_SECTION: the owner's thread id and its recursion depth beside a plain mutex.
struct Section {
  std::mutex mutex;
  std::atomic<uintptr_t> owner{0};  // written only by the holder; read by others only to see it is not them
  DWORD recursion = 0;          // the holder's
  DWORD spinCount = 0;
};
static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION::storage));
static_assert(alignof(Section) <= 16);

Section& SectionOf(LPCRITICAL_SECTION section) { return *std::launder(reinterpret_cast<Section*>(section->storage)); }

// A cheap identity of the calling thread, unique among live threads (its marker's address).
uintptr_t SelfMark() {
  static thread_local char marker;
  return reinterpret_cast<uintptr_t>(&marker);
}

void Acquired(Section& state, uintptr_t self) {
  state.owner.store(self, std::memory_order_relaxed);
  state.recursion = 1;
}

}  // namespace

}  // namespace zyn

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*security*/, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (creationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto state = std::make_shared<zyn::ThreadState>();
  HANDLE handle = zyn::InsertHandle(std::make_shared<zyn::ThreadObject>(state));
  if (handle == nullptr) return nullptr;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
  }
  auto* block = new zyn::StartBlock{start, parameter, state};
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, zyn::ThreadMain, block);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete block;
    CloseHandle(handle);
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : zyn::Win32ErrorFromErrno(rc));
    return nullptr;
  }
  if (threadId != nullptr) {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&state] { return state->idKnown; });
    *threadId = state->id;
  }
  return handle;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<zyn::ThreadObject> object = zyn::LookupHandleAs<zyn::ThreadObject>(thread);
  if (!object) return FALSE;
  *exitCode = object->ExitCode();
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  zyn::ExitCheckpoint();
  if (milliseconds == 0) {
    sched_yield();
  } else if (milliseconds == INFINITE) {
    for (;;) {
      struct timespec day = {86400, 0};
      nanosleep(&day, nullptr);
      zyn::ExitCheckpoint();
    }
  } else {
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }
  zyn::ExitCheckpoint();
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) { new (section->storage) zyn::Section(); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  zyn::Section* state = new (section->storage) zyn::Section();
  state->spinCount = spinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  zyn::Section& state = zyn::SectionOf(section);
  const uintptr_t self = zyn::SelfMark();
  if (state.owner.load(std::memory_order_relaxed) == self) {
    ++state.recursion;
    return;
  }
  for (DWORD spin = 0; spin < state.spinCount; ++spin) {
    if (state.mutex.try_lock()) {
      zyn::Acquired(state, self);
      return;
    }
    __builtin_ia32_pause();
  }
  state.mutex.lock();
  zyn::Acquired(state, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  zyn::Section& state = zyn::SectionOf(section);
  const uintptr_t self = zyn::SelfMark();
  if (state.owner.load(std::memory_order_relaxed) == self) {
    ++state.recursion;
    return TRUE;
  }
  if (!state.mutex.try_lock()) return FALSE;
  zyn::Acquired(state, self);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  zyn::Section& state = zyn::SectionOf(section);
  if (--state.recursion != 0) return;
  state.owner.store(0, std::memory_order_relaxed);
  state.mutex.unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { zyn::SectionOf(section).~Section(); }
