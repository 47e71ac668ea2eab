/*
 * Implements manual-reset and auto-reset events on a futex, either private to the process or in
 * the shared state of a named object. CreateEventW and OpenEventW wrap the state in an EventObject
 * and enter it in the handle table; SetEvent and ResetEvent find it there again. A setter marks
 * the event signalled, advances a sequence number and wakes the waiters. Each waiter then tries to
 * take the signal, and sleeps again if another was faster.
 */
#include "platform/kernel32/events.h"

#include "platform/kernel32/namespace.h"
#include "platform/kernel32/security.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zyn {

namespace {

// The shared state of an event. `sequence` is the futex word: every SetEvent advances it, so a waiter that saw
// the event non-signalled sleeps only while nothing was set since.
struct EventState {
  uint32_t signaled;
  uint32_t sequence;
  uint32_t manualReset;
};
static_assert(sizeof(EventState) <= kObjectStateBytes, "fits the object's state area");

// Turns a timeout into an absolute monotonic time. At 10.7 s, 1500 ms gives 11 s and 1,200,000,000
// ns, which the carry turns into 12.2 s.
timespec DeadlineAfter(DWORD milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += static_cast<time_t>(milliseconds / 1000);
  now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

class EventObject : public KernelObject {
 public:
  // A named event: `named` holds the object file whose state area is the event.
  EventObject(std::shared_ptr<NamedObject> named, DWORD access)
      : m_named(std::move(named)), m_state(static_cast<EventState*>(m_named->State())), m_access(access),
        m_futexFlags(0) {}
  // An unnamed event of this process.
  EventObject(std::unique_ptr<EventState> own, DWORD access)
      : m_own(std::move(own)), m_state(m_own.get()), m_access(access), m_futexFlags(FUTEX_PRIVATE_FLAG) {}

  DWORD Wait(DWORD milliseconds) override {
    if ((m_access & SYNCHRONIZE) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    const timespec deadline = DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
    std::atomic_ref<uint32_t> sequence(m_state->sequence);
    for (;;) {
      // Must be read before TryTake. If the event is set between the two steps, the word no longer
      // equals `seen` and the futex call returns EAGAIN instead of sleeping through the signal.
      const uint32_t seen = sequence.load();
      if (TryTake()) return WAIT_OBJECT_0;
      if (milliseconds == 0) return WAIT_TIMEOUT;
      // FUTEX_WAIT_BITSET takes an absolute deadline, so repeated wake-ups do not lengthen the
      // wait; a null deadline waits forever.
      long rc = syscall(SYS_futex, &m_state->sequence, FUTEX_WAIT_BITSET | m_futexFlags, seen,
                        milliseconds == INFINITE ? nullptr : &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
      if (rc == 0 || errno == EAGAIN || errno == EINTR) continue;
      // One last try, in case the signal came just as the time ran out.
      if (errno == ETIMEDOUT) return TryTake() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
      SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
  }

  BOOL Set() {
    if (!CanModify()) return FALSE;
    // The signal must be stored before the sequence advances. The other way round, a waiter could
    // read the new sequence, find no signal, and sleep after the wake-up had already passed.
    std::atomic_ref<uint32_t>(m_state->signaled).store(1);
    std::atomic_ref<uint32_t>(m_state->sequence).fetch_add(1);
    // Wakes all waiters even for an auto-reset event; TryTake lets one of them through.
    syscall(SYS_futex, &m_state->sequence, FUTEX_WAKE | m_futexFlags, INT_MAX, nullptr, nullptr, 0);
    return TRUE;
  }

  BOOL Reset() {
    if (!CanModify()) return FALSE;
    // The sequence stays as it is, since clearing the signal gives no sleeper a reason to wake.
    std::atomic_ref<uint32_t>(m_state->signaled).store(0);
    return TRUE;
  }

 private:
  // Takes the signal: a manual-reset event keeps it, an auto-reset one passes it to one waiter only.
  bool TryTake() {
    std::atomic_ref<uint32_t> signaled(m_state->signaled);
    if (std::atomic_ref<uint32_t>(m_state->manualReset).load(std::memory_order_relaxed) != 0) {
      return signaled.load() != 0;
    }
    uint32_t expected = 1;
    // Testing and clearing in one atomic step keeps two waiters from taking the same signal.
    return signaled.compare_exchange_strong(expected, 0);
  }

  bool CanModify() const {
    if ((m_access & EVENT_MODIFY_STATE) != 0) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }

  // One of m_named and m_own is set, and m_state points into it. Both must be declared before
  // m_state, whose initializer reads them.
  std::shared_ptr<NamedObject> m_named;
  std::unique_ptr<EventState> m_own;
  EventState* m_state;
  DWORD m_access;
  // The private flag suits only unnamed events; a named one may have waiters in other processes,
  // which a private futex would not wake.
  int m_futexFlags;
};

// Enters `object` in the handle table; on failure the object is released without losing the last error.
HANDLE InsertEvent(std::shared_ptr<EventObject> object) {
  HANDLE handle = InsertHandle(object);
  if (handle == nullptr) {
    DWORD code = GetLastError();
    object.reset();
    SetLastErrorNonZero(code);
  }
  return handle;
}

std::shared_ptr<EventObject> LookupEvent(HANDLE handle) { return LookupHandleAs<EventObject>(handle); }

}  // namespace

}  // namespace zyn

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!zyn::CheckObjectSecurity(security)) return nullptr;
  const zyn::EventState initial{initialState ? 1u : 0u, 0u, manualReset ? 1u : 0u};
  if (name == nullptr || name[0] == 0) {
    HANDLE handle = zyn::InsertEvent(
        std::make_shared<zyn::EventObject>(std::make_unique<zyn::EventState>(initial), EVENT_ALL_ACCESS));
    // Cleared on success so that a caller testing for ERROR_ALREADY_EXISTS does not see an older
    // error.
    if (handle != nullptr) SetLastError(ERROR_SUCCESS);
    return handle;
  }
  unsigned char state[zyn::kObjectStateBytes] = {};
  std::memcpy(state, &initial, sizeof(initial));
  bool existed = false;
  std::shared_ptr<zyn::NamedObject> named =
      zyn::CreateNamedObject(name, zyn::NamedObjectKind::kEvent, 0, state, &existed);
  if (!named) return nullptr;
  HANDLE handle = zyn::InsertEvent(std::make_shared<zyn::EventObject>(std::move(named), EVENT_ALL_ACCESS));
  // An existing event still yields a valid handle; only the last error tells the two cases apart.
  if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenEventW(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<zyn::NamedObject> named = zyn::OpenNamedObject(name, zyn::NamedObjectKind::kEvent, true);
  if (!named) return nullptr;
  // The requested access is kept in the object and tested on use: waiting needs SYNCHRONIZE,
  // setting and resetting need EVENT_MODIFY_STATE.
  return zyn::InsertEvent(std::make_shared<zyn::EventObject>(std::move(named), desiredAccess));
}

BOOL SetEvent(HANDLE event) {
  std::shared_ptr<zyn::EventObject> object = zyn::LookupEvent(event);
  return object ? object->Set() : FALSE;
}

BOOL ResetEvent(HANDLE event) {
  std::shared_ptr<zyn::EventObject> object = zyn::LookupEvent(event);
  return object ? object->Reset() : FALSE;
}
