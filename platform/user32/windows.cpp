// The window table, classes, procedures, per-thread message queues and cross-thread sends.
#include "platform/user32/windows.h"

#include "platform/kernel32/process.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Implements an in-process window system on one shared table of classes, windows and thread
// queues. Calls that read or change a window look its handle up under the table's mutex, copy out
// what they need and release the lock before running a window procedure, because procedures call
// back into these functions and the mutex is not recursive. SendMessageW calls the procedure
// directly on the owning thread; from another thread it puts a SentMessage in the owner's queue
// and sleeps on its own queue until Complete marks it done. GetMessageW, PeekMessageW and a
// waiting SendMessageW run those queued sends. The table's mutex and a queue's mutex are not held
// together, nor are two queues' mutexes, so lock order cannot deadlock.
struct ThreadQueue;

// A message sent to another thread's window, completed by the owner (or failed when it cannot run).
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // The result, done and failed fields are guarded by the sender's queue mutex, not the owner's,
  // since the sender is the one waiting on them.
  LRESULT result = 0;
  bool done = false;
  bool failed = false;
  // The queue whose condition variable the sending thread sleeps on. Shared ownership keeps its
  // mutex valid for Complete, including the temporary queue SendMessageW makes for a thread that
  // has none.
  std::shared_ptr<ThreadQueue> sender;
};

// The per-thread queues: sent messages waiting for this thread, and posted ones.
struct ThreadQueue {
  DWORD threadId = 0;
  std::mutex mutex;
  // Signals three events: a send arrived, a message was posted, or this thread's own outgoing send
  // completed. Waiters must therefore recheck their condition after each wake.
  std::condition_variable wake;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<MSG> posted;
  // Set once, under the mutex, when the thread ends. Senders and posters test it under the same
  // mutex before pushing, so nothing is added after the final drain.
  bool dead = false;
};

// Hands the outcome back to the waiting sender. Writing done under the sender's mutex matters: the
// sender tests it under that mutex before sleeping, so the wake-up cannot slip in between the test
// and the wait. The caller must not already hold that mutex.
void Complete(const std::shared_ptr<SentMessage>& sent, LRESULT result, bool failed) {
  std::lock_guard<std::mutex> lock(sent->sender->mutex);
  sent->result = result;
  sent->failed = failed;
  sent->done = true;
  sent->sender->wake.notify_all();
}

struct WindowClass {
  std::u16string name;
  WNDPROC procedure;
};

struct Window {
  HWND handle = nullptr;
  std::u16string className;
  WNDPROC procedure = nullptr;
  std::u16string text;
  // Also carries visibility: ShowWindow and IsWindowVisible work on its WS_VISIBLE bit.
  DWORD style = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  // Parent and children are linked by handle, not pointer, so each step is a table lookup and a
  // destroyed window is simply not found.
  HWND parent = nullptr;
  // In creation order, which gives EnumChildWindows its order.
  std::vector<HWND> children;
  RECT rect{};  // relative to the parent's client area
  DWORD ownerThreadId = 0;
  // Weak, so a window does not keep its thread's queue alive. Once the thread has ended, lock()
  // gives null and sends from other threads fail.
  std::weak_ptr<ThreadQueue> owner;
};

// The process-wide state. Never destroyed: windows and queues may be touched during process exit.
struct Table {
  // Guards every field below and the contents of each Window. It is not recursive: calling
  // SendMessageW or IsWindow while holding it would deadlock.
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::map<std::u16string, WindowClass> classes;
  std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
  // Grows by 4 per window: the first handle is 0x00010000, the next 0x00010004. Zero is never in
  // the table early on, so a null parent looks up as not found.
  uintptr_t nextHandle = 0x00010000;
  int failSetWindowPos = 0;
  DWORD failSetWindowPosError = 0;
};

// The function-local static makes construction on first use safe when several threads arrive at
// once.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// Set when the thread's thread-locals are destroyed (for the main thread: in exit, before the static
// destructors). Trivially destructible, so it can still be read afterwards; from then on the thread has no queue.
thread_local bool t_queueGone = false;

// Ends the thread's queue with the thread: sends still waiting for it fail.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    // Must come first: from here on CurrentQueue answers null instead of touching a holder that is
    // being destroyed.
    t_queueGone = true;
    std::shared_ptr<ThreadQueue> ending = std::move(queue);
    if (!ending) return;
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> lock(ending->mutex);
      ending->dead = true;
      // Setting dead and taking the waiting sends happen under one lock. A concurrent send is
      // either in this batch and gets failed below, or sees dead and is refused; none is left
      // waiting forever.
      pending.swap(ending->sent);
    }
    // Runs after the queue's lock is released, because Complete locks each sender's own mutex.
    // Posted messages are not reported to anyone; they go away with the queue.
    for (auto& sent : pending) Complete(sent, 0, true);
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.queues.erase(ending->threadId);
  }
};
thread_local QueueHolder t_queue;

// The calling thread's queue, made on first use; null once the thread's thread-locals are gone.
std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (t_queueGone) return nullptr;
  if (!t_queue.queue) {
    auto queue = std::make_shared<ThreadQueue>();
    queue->threadId = GetCurrentThreadId();
    Table& table = TheTable();
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      // The table keeps only a weak reference; the thread-local holder is the lasting owner, so
      // the queue ends with its thread. Assigning through [] also replaces any earlier entry under
      // the same thread id.
      table.queues[queue->threadId] = queue;
    }
    t_queue.queue = queue;
  }
  return t_queue.queue;
}

uintptr_t Key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// The window, or null with ERROR_INVALID_WINDOW_HANDLE. Caller holds the table's mutex.
Window* FindLocked(Table& table, HWND window) {
  auto it = window != nullptr ? table.windows.find(Key(window)) : table.windows.end();
  if (it == table.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

// Runs a sent message on the owner thread.
void RunSent(const std::shared_ptr<SentMessage>& sent) {
  WNDPROC procedure = nullptr;
  {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The procedure is read now, not when the message was sent, so a procedure replaced in between
    // takes effect and a window destroyed in between makes the send fail.
    if (Window* w = FindLocked(table, sent->window)) procedure = w->procedure;
  }
  if (procedure == nullptr) {
    Complete(sent, 0, true);
    return;
  }
  LRESULT result = procedure(sent->window, sent->message, sent->wParam, sent->lParam);
  Complete(sent, result, false);
}

// Runs every sent message waiting for the calling thread.
void RunIncomingSends(const std::shared_ptr<ThreadQueue>& queue) {
  for (;;) {
    std::shared_ptr<SentMessage> next;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->sent.empty()) return;
      next = queue->sent.front();
      // The message is removed before it runs, so a procedure that pumps messages itself does not
      // run the same one twice. The loop also picks up sends that arrive while earlier ones run.
      queue->sent.pop_front();
    }
    RunSent(next);
  }
}

// Appends the descendants, each parent before its children, without the starting window itself.
// For a window with children A and B, where A has child A1, the result is A, A1, B.
void PreOrderLocked(Table& table, HWND window, std::vector<HWND>& out) {
  Window* w = FindLocked(table, window);
  if (w == nullptr) return;
  for (HWND child : w->children) {
    out.push_back(child);
    PreOrderLocked(table, child, out);
  }
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::u16string name(windowClass->lpszClassName);
  if (table.classes.count(name) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  table.classes[name] = WindowClass{name, windowClass->lpfnWndProc};
  // The size is taken after the insert, so the first class registered in an empty table gets
  // 0xC001. The mask keeps the value within 0xC000 to 0xFFFF.
  return static_cast<ATOM>(0xC000 + (table.classes.size() & 0x3FFF));
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  Table& table = TheTable();
  HWND handle = nullptr;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto cls = className != nullptr ? table.classes.find(className) : table.classes.end();
    if (cls == table.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    Window* parentWindow = nullptr;
    // A null parent is fine and makes a top-level window; only a non-null handle that is not in
    // the table fails, with the error set by FindLocked.
    if (parent != nullptr && (parentWindow = FindLocked(table, parent)) == nullptr) return nullptr;
    auto w = std::make_shared<Window>();
    handle = reinterpret_cast<HWND>(table.nextHandle);
    table.nextHandle += 4;
    w->handle = handle;
    w->className = cls->second.name;
    w->procedure = procedure = cls->second.procedure;
    if (windowName != nullptr) w->text = windowName;
    w->style = style;
    w->id = reinterpret_cast<LONG_PTR>(menu);
    w->parent = parent;
    // Stored as edges, with negative sizes treated as 0: x = 10 and width = 100 give left 10 and
    // right 110, while width = -5 gives right 10.
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    // Without a queue (thread-locals gone) the window works on this thread; sends from others fail.
    w->ownerThreadId = GetCurrentThreadId();
    w->owner = queue;
    // The window is in the table before WM_CREATE is delivered, so the procedure can already use
    // its handle with the other functions.
    table.windows[Key(handle)] = w;
    if (parentWindow != nullptr) parentWindow->children.push_back(handle);
  }
  // Carries the caller's arguments as given, so cx and cy are not clamped the way the stored
  // rectangle is.
  CREATESTRUCTW create{param,  instance, menu,      parent,     height, width,
                       y,      x,        static_cast<LONG>(style), windowName, className, exStyle};
  if (procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    // Set after DestroyWindow, whose messages may change the last error on the way.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return handle;
}

BOOL DestroyWindow(HWND window) {
  Table& table = TheTable();
  std::vector<HWND> descendants;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    Window* w = FindLocked(table, window);
    if (w == nullptr) return FALSE;
    if (w->ownerThreadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // The list is fixed before any message goes out, so the order does not depend on what the
    // procedures do to the tree meanwhile.
    PreOrderLocked(table, window, descendants);
  }
  SendMessageW(window, WM_DESTROY, 0, 0);
  for (HWND d : descendants) SendMessageW(d, WM_DESTROY, 0, 0);
  // Reversed pre-order puts every child before its parent. Descendants A, A1, B are removed as B,
  // A1, A, and then the window itself.
  std::vector<HWND> order(descendants.rbegin(), descendants.rend());
  order.push_back(window);
  for (HWND d : order) {
    // Sent while the window is still in the table, since SendMessageW could not find it
    // afterwards, and before the lock is taken for the erase.
    SendMessageW(d, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.windows.find(Key(d));
    // A procedure may already have destroyed this window through a nested call; then there is
    // nothing left to remove.
    if (it == table.windows.end()) continue;
    HWND parent = it->second->parent;
    table.windows.erase(it);
    auto p = table.windows.find(Key(parent));
    if (p != table.windows.end()) {
      auto& siblings = p->second->children;
      // Takes the handle out of the parent's child list so later tree walks do not meet it.
      // Descendants still find their parent here because parents are erased later.
      siblings.erase(std::remove(siblings.begin(), siblings.end(), d), siblings.end());
    }
  }
  return TRUE;
}

BOOL IsWindow(HWND window) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Leaves the last error alone, unlike the lookups through FindLocked. The answer describes the
  // moment of the call; another thread may destroy the window right after.
  return window != nullptr && table.windows.count(Key(window)) != 0 ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Window* w = FindLocked(table, window);
  return w != nullptr ? w->parent : nullptr;
}

int GetClassNameW(HWND window, LPWSTR buffer, int size) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Window* w = FindLocked(table, window);
  if (w == nullptr) return 0;
  if (buffer == nullptr || size <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One place is kept for the terminator: with size 5, the class name "Button" is copied as "Butt"
  // and 4 is returned.
  size_t n = std::min(w->className.size(), static_cast<size_t>(size - 1));
  std::copy_n(w->className.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Leaves a valid empty string if the send fails or the window's procedure does not fill the
  // buffer.
  buffer[0] = 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!IsWindow(window)) return FALSE;
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Window* w = FindLocked(table, window);
  if (w == nullptr) return 0;
  if (processId != nullptr) *processId = GetCurrentProcessId();
  // This is the creating thread's id, and it stays the same even after that thread has ended.
  return w->ownerThreadId;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  std::vector<HWND> snapshot;
  {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Checked separately because PreOrderLocked would just give an empty list for a bad parent,
    // which looks the same as a window without children.
    if (FindLocked(table, parent) == nullptr) return FALSE;
    PreOrderLocked(table, parent, snapshot);
  }
  if (callback == nullptr) return TRUE;
  for (HWND w : snapshot) {
    // The callback runs without the lock and may destroy windows, so each handle is checked again
    // just before use.
    if (!IsWindow(w)) continue;
    if (!callback(w, lParam)) break;
  }
  return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Window* w = FindLocked(table, window);
  if (w == nullptr) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->procedure);
    case GWLP_USERDATA:
      return w->userData;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWLP_ID:
      return w->id;
    default:
      // Zero is also a possible stored value, so only the last error marks this case. Successful
      // reads do not reset it.
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Window* w = FindLocked(table, window);
  if (w == nullptr) return 0;
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      if (value == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      previous = reinterpret_cast<LONG_PTR>(w->procedure);
      w->procedure = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_USERDATA:
      previous = w->userData;
      w->userData = value;
      break;
    case GWL_STYLE:
      previous = static_cast<LONG_PTR>(w->style);
      // Keeps the low 32 bits. Changing WS_VISIBLE this way alters visibility without the
      // WM_SHOWWINDOW that ShowWindow sends.
      w->style = static_cast<DWORD>(value);
      break;
    case GWLP_ID:
      previous = w->id;
      w->id = value;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  // Clears the error on success, so a caller can tell a previous value of 0 from a failure.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Other messages return before the lock and the lookup, so they do not touch the last error even
  // for a bad handle.
  if (message != WM_GETTEXT && message != WM_GETTEXTLENGTH && message != WM_SETTEXT) return 0;
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Window* w = FindLocked(table, window);
  if (w == nullptr) return 0;
  switch (message) {
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      if (buffer == nullptr || wParam == 0) return 0;
      // wParam is the buffer's capacity including the terminator: with 5, the text "Hello" is
      // copied as "Hell" and 4 is returned. WM_GETTEXTLENGTH counts no terminator, so callers need
      // one place more than it reports.
      size_t n = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
      std::copy_n(w->text.data(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    default: {
      auto* text = reinterpret_cast<const WCHAR*>(lParam);
      w->text = text != nullptr ? std::u16string(text) : std::u16string();
      return TRUE;
    }
  }
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  std::shared_ptr<ThreadQueue> owner;
  bool sameThread = false;
  {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    Window* w = FindLocked(table, window);
    if (w == nullptr) return 0;
    sameThread = w->ownerThreadId == GetCurrentThreadId();
    procedure = w->procedure;
    // Takes a strong reference, so the queue's mutex stays valid after the table is unlocked even
    // if the owner thread ends now.
    owner = w->owner.lock();
  }
  // Needs no queue, so a thread's sends to its own windows work even after its thread-locals are
  // gone.
  if (sameThread) return procedure(window, message, wParam, lParam);
  std::shared_ptr<ThreadQueue> self = CurrentQueue();
  // A thread without a queue still waits for the result, on a queue nobody else can send to.
  if (!self) self = std::make_shared<ThreadQueue>();
  auto sent = std::make_shared<SentMessage>();
  *sent = SentMessage{window, message, wParam, lParam, 0, false, false, self};
  {
    bool queued = false;
    if (owner) {
      std::lock_guard<std::mutex> lock(owner->mutex);
      // Tested under the owner's mutex together with the push, which pairs with the drain in
      // QueueHolder's destructor.
      if (!owner->dead) {
        owner->sent.push_back(sent);
        owner->wake.notify_all();
        queued = true;
      }
    }
    if (!queued) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // Wait for the owner, running what other threads send to this one meanwhile.
  std::unique_lock<std::mutex> lock(self->mutex);
  while (!sent->done) {
    // Running incoming sends while waiting avoids a deadlock when two threads send to each other:
    // each serves the other's message and then gets its own result.
    if (!self->sent.empty()) {
      auto next = self->sent.front();
      self->sent.pop_front();
      // The procedure may send, post or pump messages, all of which lock this queue, so the mutex
      // must be free while it runs. The loop then tests done again before sleeping.
      lock.unlock();
      RunSent(next);
      lock.lock();
      continue;
    }
    self->wake.wait(lock);
  }
  if (sent->failed) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return sent->result;
}

namespace {

// Shared end of the posting functions. A null queue means the target thread has none or has ended;
// a dead one is caught under the mutex, so a message is not added to a queue nobody will read.
BOOL PostTo(const std::shared_ptr<ThreadQueue>& queue, const MSG& message) {
  if (!queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (queue->dead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  queue->posted.push_back(message);
  queue->wake.notify_all();
  return TRUE;
}

}  // namespace

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> owner;
  if (window == nullptr) {
    owner = CurrentQueue();
  } else {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    Window* w = FindLocked(table, window);
    if (w == nullptr) return FALSE;
    // The table's lock ends with this block, before PostTo takes the queue's mutex.
    owner = w->owner.lock();
  }
  return PostTo(owner, MSG{window, message, wParam, lParam, 0, POINT{0, 0}});
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> queue;
  {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.queues.find(threadId);
    if (it != table.queues.end()) queue = it->second.lock();
  }
  return PostTo(queue, MSG{nullptr, message, wParam, lParam, 0, POINT{0, 0}});
}

// WM_QUIT joins the end of the posted queue, so messages posted earlier are still delivered before
// GetMessageW answers FALSE.
void PostQuitMessage(int exitCode) {
  PostTo(CurrentQueue(), MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, 0, POINT{0, 0}});
}

BOOL GetMessageW(LPMSG message, HWND, UINT, UINT) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // The -1 counts as true in a plain loop condition, so callers should test for a result greater
    // than 0.
    return -1;
  }
  std::shared_ptr<ThreadQueue> self = CurrentQueue();
  if (!self) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::unique_lock<std::mutex> lock(self->mutex);
  for (;;) {
    // Sent messages come before posted ones, and the check repeats after each, since other threads
    // stay blocked until theirs has run.
    if (!self->sent.empty()) {
      auto next = self->sent.front();
      self->sent.pop_front();
      lock.unlock();
      RunSent(next);
      lock.lock();
      continue;
    }
    if (!self->posted.empty()) {
      *message = self->posted.front();
      self->posted.pop_front();
      // WM_QUIT is copied out and removed like any other message, so the caller can read the exit
      // code from wParam.
      return message->message != WM_QUIT ? TRUE : FALSE;
    }
    self->wake.wait(lock);
  }
}

BOOL PeekMessageW(LPMSG message, HWND, UINT, UINT, UINT removeFlags) {
  std::shared_ptr<ThreadQueue> self = CurrentQueue();
  if (!self) return FALSE;
  // Called before the lock below because it takes the queue's mutex itself.
  RunIncomingSends(self);
  std::lock_guard<std::mutex> lock(self->mutex);
  if (self->posted.empty()) return FALSE;
  if (message != nullptr) *message = self->posted.front();
  // Applies even when message is null, in which case the first message is dropped unread. WM_QUIT
  // gets no special treatment here and answers TRUE.
  if ((removeFlags & PM_REMOVE) != 0) self->posted.pop_front();
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  // Looks the procedure up at dispatch time, on the calling thread. If the window was destroyed
  // after the message was posted, this is null and CallWindowProcW answers 0.
  WNDPROC procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(message->hwnd, GWLP_WNDPROC));
  return CallWindowProcW(procedure, message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

BOOL GetWindowRect(HWND window, LPRECT rect) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Window* w = FindLocked(table, window);
  if (w == nullptr || rect == nullptr) return FALSE;
  RECT r = w->rect;
  for (HWND p = w->parent; p != nullptr;) {
    Window* pw = FindLocked(table, p);
    if (pw == nullptr) break;
    // Both edges shift by the parent's left or top, so the size is kept. A child at {10, 20, 110,
    // 70} in a top-level parent at (100, 200) becomes {110, 220, 210, 270}.
    r.left += pw->rect.left;
    r.right += pw->rect.left;
    r.top += pw->rect.top;
    r.bottom += pw->rect.top;
    p = pw->parent;
  }
  *rect = r;
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Window* w = FindLocked(table, window);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return FALSE;
  if (point == nullptr) return FALSE;
  // The client area starts at the window's own corner: for a window at screen (110, 220), the
  // point (115, 230) becomes (5, 10).
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  Table& table = TheTable();
  WINDOWPOS pos{window, insertAfter, x, y, std::max(width, 0), std::max(height, 0), flags};
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    // Comes before the handle lookup, so a call with a bad handle also uses up one of the
    // requested failures.
    if (table.failSetWindowPos > 0) {
      --table.failSetWindowPos;
      SetLastError(table.failSetWindowPosError);
      return FALSE;
    }
    Window* w = FindLocked(table, window);
    if (w == nullptr) return FALSE;
    // Fills in the current position, and below the current size, so both messages and the final
    // store work with complete values.
    if (flags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
  }
  // The procedure receives a pointer to pos and may change it; the values it leaves there are the
  // ones stored below.
  SendMessageW(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    // Looked up again because the procedure may have destroyed the window while the lock was free.
    Window* w = FindLocked(table, window);
    if (w == nullptr) return FALSE;
    w->rect = RECT{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
  }
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  // Shares SetWindowPos's path, so it sends the same two messages and is subject to
  // FailNextSetWindowPos.
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
}

BOOL ShowWindow(HWND window, int command) {
  bool show = command != SW_HIDE;
  bool wasVisible = false;
  {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    Window* w = FindLocked(table, window);
    if (w == nullptr) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
  }
  // Showing a visible window or hiding a hidden one sends no message.
  if (wasVisible == show) return wasVisible ? TRUE : FALSE;
  SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // If the window was destroyed while handling WM_SHOWWINDOW, the style change is skipped and the
  // earlier visibility is still returned.
  if (Window* w = FindLocked(table, window)) {
    if (show) {
      w->style |= WS_VISIBLE;
    } else {
      w->style &= ~WS_VISIBLE;
    }
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (window == nullptr) return FALSE;
  for (HWND h = window; h != nullptr;) {
    auto it = table.windows.find(Key(h));
    // A visible child of a hidden parent counts as hidden. Searching the table directly, not
    // through FindLocked, leaves the last error untouched.
    if (it == table.windows.end() || (it->second->style & WS_VISIBLE) == 0) return FALSE;
    h = it->second->parent;
  }
  return TRUE;
}

namespace zyn::windows {

void FailNextSetWindowPos(int count, DWORD error) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Replaces any count still pending; 0 or a negative value turns the failures off.
  table.failSetWindowPos = count;
  table.failSetWindowPosError = error;
}

}  // namespace zyn::windows
