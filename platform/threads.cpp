// CreateThread, thread handles, Sleep and critical sections.
#include "platform/threads.h"

#include "platform/process.h"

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

// Shared by the thread and its handle object through shared_ptr, so either may go first: closing
// the handle does not pull the state from under a running thread. The mutex guards all the other
// fields, and changed is notified when the id becomes known and when the thread finishes.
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
    // Process exit also satisfies the wait, so WAIT_OBJECT_0 during exit does not prove that the
    // thread has finished.
    auto finished = [this] { return m_state->finished || IsProcessExiting(); };
    // INFINITE needs its own branch: as a plain number, 0xFFFFFFFF milliseconds would run out
    // after about 49.7 days. A timeout of 0 just tests the condition.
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
  // Takes ownership of the block; CreateThread deletes it itself only when no thread was started.
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
  {
    std::lock_guard<std::mutex> lock(block->state->mutex);
    // Published before the gate below, so a CreateThread call that waits for the id is not held up
    // by it.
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
    // Set under the same lock as finished, so whoever sees the thread finished also reads its
    // final code.
    block->state->exitCode = code;
    block->state->finished = true;
  }
  block->state->changed.notify_all();
  return nullptr;
}

std::recursive_mutex& MutexOf(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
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
  // The handle is made before the thread, so a failure here leaves nothing running. If the thread
  // cannot start, both the block and the handle are undone below.
  HANDLE handle = zyn::InsertHandle(std::make_shared<zyn::ThreadObject>(state));
  if (handle == nullptr) return nullptr;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Nobody joins these threads; waiting goes through ThreadState instead.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
    // pthread_attr_setstacksize refuses sizes under the minimum, so small requests are raised to
    // it. A stackSize of 0 keeps the default.
    pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
  }
  auto* block = new zyn::StartBlock{start, parameter, state};
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, zyn::ThreadMain, block);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete block;
    CloseHandle(handle);
    // pthread_create returns its error code and does not set errno, hence the use of rc.
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : zyn::Win32ErrorFromErrno(rc));
    return nullptr;
  }
  if (threadId != nullptr) {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The thread may already have ended by now; the local shared_ptr still keeps its state and id
    // readable.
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
    // Carries into the seconds. Sleeping 1500 ms from 10 s and 700000000 ns gives 11 s and
    // 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so starting again after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }
  zyn::ExitCheckpoint();
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) { new (section->storage) std::recursive_mutex(); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD /*spinCount*/) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { zyn::MutexOf(section).lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return zyn::MutexOf(section).try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { zyn::MutexOf(section).unlock(); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) { zyn::MutexOf(section).~recursive_mutex(); }
