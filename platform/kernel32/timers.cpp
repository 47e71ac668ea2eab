// Waitable timers on timerfd (CLOCK_MONOTONIC). Auto-reset timers hand each expiry to one waiter by reading the
// descriptor; manual-reset timers stay readable, hence signalled, until re-armed.
#include "platform/kernel32/threads.h"

#include "platform/kernel32/process.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace zyn {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kEpochDifference = 116444736000000000LL;

class TimerObject : public KernelObject {
 public:
  TimerObject(int fd, bool manualReset) : m_fd(fd), m_manualReset(manualReset) {}
  ~TimerObject() override { ::close(m_fd); }

  BOOL Set(LONGLONG dueTime, LONG periodMs) {
    LONGLONG relative100ns;
    if (dueTime < 0) {
      relative100ns = dueTime == INT64_MIN ? INT64_MAX : -dueTime;
    } else {
      struct timespec now {};
      clock_gettime(CLOCK_REALTIME, &now);
      LONGLONG now100ns = static_cast<LONGLONG>(now.tv_sec) * 10000000LL + now.tv_nsec / 100 + kEpochDifference;
      relative100ns = dueTime > now100ns ? dueTime - now100ns : 0;
    }
    struct itimerspec spec {};
    spec.it_value.tv_sec = static_cast<time_t>(relative100ns / 10000000LL);
    spec.it_value.tv_nsec = static_cast<long>((relative100ns % 10000000LL) * 100);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;  // 0 would disarm
    spec.it_interval.tv_sec = periodMs / 1000;
    spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_latched = false;
    if (timerfd_settime(m_fd, 0, &spec, nullptr) != 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    return TRUE;
  }

  BOOL Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_manualReset && Readable(0)) m_latched = true;  // disarming would lose the signalled state
    struct itimerspec off {};
    if (timerfd_settime(m_fd, 0, &off, nullptr) != 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    return TRUE;
  }

  DWORD Wait(DWORD milliseconds) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;) {
      if (m_manualReset) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_latched) return WAIT_OBJECT_0;
      }
      int timeout = -1;
      if (milliseconds != INFINITE) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        timeout = left <= 0 ? 0 : (left > INT32_MAX ? INT32_MAX : static_cast<int>(left));
      }
      struct pollfd pfd = {m_fd, POLLIN, 0};
      int ready = ::poll(&pfd, 1, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno();
        return WAIT_FAILED;
      }
      if (ready == 0) {
        if (timeout == 0) return WAIT_TIMEOUT;
        continue;
      }
      if (m_manualReset) return WAIT_OBJECT_0;
      uint64_t expirations = 0;
      ssize_t n = ::read(m_fd, &expirations, sizeof(expirations));
      if (n == static_cast<ssize_t>(sizeof(expirations))) return WAIT_OBJECT_0;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;  // another waiter took this expiry
      SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
  }

 private:
  bool Readable(int timeout) {
    struct pollfd pfd = {m_fd, POLLIN, 0};
    return ::poll(&pfd, 1, timeout) > 0;
  }

  int m_fd;
  bool m_manualReset;
  std::mutex m_mutex;
  bool m_latched = false;
};

}  // namespace

}  // namespace zyn

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES /*security*/, BOOL manualReset, LPCWSTR timerName) {
  if (timerName != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) {
    zyn::SetLastErrorFromErrno();
    return nullptr;
  }
  return zyn::InsertHandle(std::make_shared<zyn::TimerObject>(fd, manualReset != FALSE));
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, PTIMERAPCROUTINE completion,
                      LPVOID /*completionArgument*/, BOOL /*resume*/) {
  if (dueTime == nullptr || periodMs < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (completion != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::shared_ptr<zyn::TimerObject> object = zyn::LookupHandleAs<zyn::TimerObject>(timer);
  if (!object) return FALSE;
  return object->Set(dueTime->QuadPart, periodMs);
}

BOOL CancelWaitableTimer(HANDLE timer) {
  std::shared_ptr<zyn::TimerObject> object = zyn::LookupHandleAs<zyn::TimerObject>(timer);
  if (!object) return FALSE;
  return object->Cancel();
}
