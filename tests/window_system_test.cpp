// The window system: cross-thread sends, subclassing, enumeration, destruction order, visibility, handles.
#include "platform/gdi.h"
#include "platform/imagelist.h"
#include "platform/process.h"
#include "platform/toolbar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Guards g_log, because LoggingProc runs on whichever thread owns the window. The tests take it
// just to clear or compare the log and release it before they call into the window system, since
// those calls can log again.
std::mutex g_mutex;
std::vector<std::pair<HWND, UINT>> g_log;
std::atomic<DWORD> g_lastThread{0};

// Logs the message, then answers two private ones: WM_APP returns wParam doubled, so 21 gives 42,
// and WM_APP + 1 sends WM_APP on to the window in lParam and adds 1, so 5 gives 11.
LRESULT CALLBACK LoggingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    // The lock ends with this block. The nested send and DefWindowProcW below can re-enter this
    // procedure, and std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.emplace_back(window, message);
  }
  // A nested send overwrites this value: the outer call stores its thread first and the inner call
  // stores its own afterwards, so the last procedure entered wins.
  g_lastThread = GetCurrentThreadId();
  if (message == WM_APP) return static_cast<LRESULT>(wParam) * 2;
  if (message == WM_APP + 1) {
    // Sends back to a window of the thread that is waiting for this one.
    return SendMessageW(reinterpret_cast<HWND>(lParam), WM_APP, wParam, 0) + 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterOnce() {
  // The static initialiser runs once per process, so the class is registered a single time however
  // many tests call this.
  static bool done = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &LoggingProc;
    windowClass.lpszClassName = u"TestWindow";
    return RegisterClassExW(&windowClass) != 0;
  }();
  ASSERT_TRUE(done);
}

HWND Make(HWND parent, const char16_t* text = nullptr, DWORD style = WS_VISIBLE) {
  return CreateWindowExW(0, u"TestWindow", text, style | (parent != nullptr ? WS_CHILD : 0), 0, 0, 10, 10, parent,
                         nullptr, nullptr, nullptr);
}

// A thread that owns one window and runs a message loop until it is quit.
class UiThread {
 public:
  // The lock is held while the thread starts, and the wait releases it so that the thread can
  // publish its handle and id. After the constructor returns neither is written again, so the
  // getters read them without locking. RegisterOnce has to come first: without the class there is
  // no window to wait for.
  UiThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_thread = std::thread([this] {
      HWND window = Make(nullptr, u"ui");
      {
        std::lock_guard<std::mutex> inner(m_mutex);
        m_window = window;
        m_threadId = GetCurrentThreadId();
      }
      m_ready.notify_all();
      // The loop below ends on 0 (WM_QUIT) and on -1 (an error) alike.
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    m_ready.wait(lock, [this] { return m_window != nullptr; });
  }
  ~UiThread() { Quit(); }
  void Quit() {
    // A second call does nothing, so a test may quit the thread early and still let the destructor
    // run.
    if (!m_thread.joinable()) return;
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
  }
  HWND Window() const { return m_window; }
  DWORD ThreadId() const { return m_threadId; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  HWND m_window = nullptr;
  DWORD m_threadId = 0;
  std::thread m_thread;
};

TEST(WindowSystem, SendToAnotherThreadRunsThereAndWaitsForTheResult) {
  RegisterOnce();
  UiThread ui;
  EXPECT_EQ(SendMessageW(ui.Window(), WM_APP, 21, 0), 42);
  EXPECT_EQ(g_lastThread.load(), ui.ThreadId());

  // While this thread waits, the owner's procedure sends back to a window of this thread: it runs here.
  HWND mine = Make(nullptr);
  // The inner WM_APP returns 10 and the owner's procedure adds 1. The inner call runs last, so
  // g_lastThread holds this thread.
  EXPECT_EQ(SendMessageW(ui.Window(), WM_APP + 1, 5, reinterpret_cast<LPARAM>(mine)), 11);
  EXPECT_EQ(g_lastThread.load(), GetCurrentThreadId());

  WCHAR text[8] = {0};
  EXPECT_EQ(GetWindowTextW(ui.Window(), text, 8), 2);
  EXPECT_EQ(std::u16string(text), u"ui");

  // Once the owner thread has ended a send fails instead of waiting for good.
  ui.Quit();
  // Cleared so that the check below sees an error set by this send and not one left by an earlier
  // call.
  SetLastError(0);
  EXPECT_EQ(SendMessageW(ui.Window(), WM_APP, 1, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  DestroyWindow(mine);
}

// Runs its work when the thread's thread-locals are destroyed.
struct AtThreadEnd {
  std::function<void()> work;
  ~AtThreadEnd() {
    if (work) work();
  }
};

TEST(WindowSystem, AThreadWhoseThreadLocalsAreGoneHasNoQueueButItsSendsStillWait) {
  RegisterOnce();
  UiThread ui;
  // None of the calls is expected to return -2, so a result that the late work failed to write
  // shows up in the checks.
  BOOL peeked = -2;
  BOOL got = -2;
  BOOL posted = -2;
  LRESULT sent = 0;
  LRESULT own = 0;
  std::thread([&] {
    // Made before the layer's thread-locals, so destroyed after them (as static objects are for the main thread).
    thread_local AtThreadEnd atEnd;
    // The lambda refers to locals of the test. They outlive it because the thread is joined before
    // they are read.
    atEnd.work = [&] {
      MSG message{};
      peeked = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
      got = GetMessageW(&message, nullptr, 0, 0);
      posted = PostMessageW(nullptr, WM_APP, 0, 0);
      sent = SendMessageW(ui.Window(), WM_APP, 21, 0);
      // A window made this late still belongs to this thread, and a send to it doubles 4 to 8
      // without a queue.
      HWND late = Make(nullptr);
      own = SendMessageW(late, WM_APP, 4, 0);
      DestroyWindow(late);
    };
    // Called after atEnd exists, so that the queue is created later and, in reverse order of
    // construction, destroyed earlier.
    PostMessageW(nullptr, WM_APP, 0, 0);  // left in the queue that ends with the thread
  }).join();
  EXPECT_EQ(peeked, FALSE);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(posted, FALSE);
  EXPECT_EQ(sent, 42);
  EXPECT_EQ(own, 8);
}

WNDPROC g_previous = nullptr;
// Puts "s:" in front of the text. The previous procedure gets the buffer two characters further on
// and a capacity two smaller: of 16 it sees 14, copies "abc" and returns 3, and 5 is reported.
// Requiring more than 3 leaves it room for at least one character and the terminator.
LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETTEXT && wParam > 3) {
    auto* buffer = reinterpret_cast<WCHAR*>(lParam);
    buffer[0] = u's';
    buffer[1] = u':';
    LRESULT n = CallWindowProcW(g_previous, window, message, wParam - 2, reinterpret_cast<LPARAM>(buffer + 2));
    return n + 2;
  }
  return CallWindowProcW(g_previous, window, message, wParam, lParam);
}

TEST(WindowSystem, SubclassSeesMessagesFirstAndChainsToThePreviousProcedure) {
  RegisterOnce();
  HWND window = Make(nullptr, u"abc");
  ASSERT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&LoggingProc));
  g_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  EXPECT_EQ(g_previous, &LoggingProc);
  WCHAR text[16] = {0};
  EXPECT_EQ(GetWindowTextW(window, text, 16), 5);
  EXPECT_EQ(std::u16string(text), u"s:abc");
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_WNDPROC, 0), 0);  // a null procedure is refused
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Subclass));
  DestroyWindow(window);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(WindowSystem, EnumerationIsDepthFirstInCreationOrderAndDestructionNotifiesInOrder) {
  RegisterOnce();
  // The tree is root with a and b, and a with a1 and a2. a2 is created after b but is listed
  // before it, because a's whole subtree comes first.
  HWND root = Make(nullptr);
  HWND a = Make(root);
  HWND a1 = Make(a);
  HWND b = Make(root);
  HWND a2 = Make(a);
  std::vector<HWND> seen;
  auto collect = [](HWND window, LPARAM p) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(window);
    return TRUE;
  };
  ASSERT_TRUE(EnumChildWindows(root, collect, reinterpret_cast<LPARAM>(&seen)));
  EXPECT_EQ(seen, (std::vector<HWND>{a, a1, a2, b}));
  seen.clear();
  // Returning FALSE stops the walk, so a is the one window collected.
  EnumChildWindows(root, [](HWND window, LPARAM p) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(window);
    return FALSE;
  }, reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, std::vector<HWND>{a});

  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
  }
  ASSERT_TRUE(DestroyWindow(a));
  // WM_DESTROY goes down from the parent to its children, and WM_NCDESTROY comes back in exactly
  // the reverse order. The comparison is exact, so any other logged message would fail it too.
  std::vector<std::pair<HWND, UINT>> expected{{a, WM_DESTROY},   {a1, WM_DESTROY},   {a2, WM_DESTROY},
                                              {a2, WM_NCDESTROY}, {a1, WM_NCDESTROY}, {a, WM_NCDESTROY}};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_log, expected);
  }
  EXPECT_FALSE(IsWindow(a1));
  seen.clear();
  EnumChildWindows(root, collect, reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, std::vector<HWND>{b});
  DestroyWindow(root);
}

TEST(WindowSystem, HandlesFitIn32BitsAndAreNeverReused) {
  RegisterOnce();
  HWND first = Make(nullptr);
  DestroyWindow(first);
  HWND second = Make(nullptr);
  EXPECT_NE(first, second);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(second));
  EXPECT_LT(reinterpret_cast<uintptr_t>(second), uintptr_t{1} << 32);
  // Null is also the answer for a live top-level window; the last error is what tells the two
  // apart.
  EXPECT_EQ(GetParent(first), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  DestroyWindow(second);
}

// Starts as true, so the test passes only if WM_SHOWWINDOW really arrived and found the style bit
// still clear.
bool g_visibleDuringShow = true;
LRESULT CALLBACK VisibilityProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SHOWWINDOW) g_visibleDuringShow = (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WindowSystem, ShowWindowNotifiesBeforeTheStyleChangesAndVisibilityNeedsEveryAncestor) {
  RegisterOnce();
  // The parent starts hidden while the child has WS_VISIBLE, so the child's invisibility comes
  // from its ancestor alone.
  HWND parent = Make(nullptr, nullptr, 0);
  HWND child = Make(parent);
  SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&VisibilityProc));
  EXPECT_FALSE(IsWindowVisible(child));
  // The return value is the visibility before the call: FALSE here, TRUE for the hide below.
  EXPECT_FALSE(ShowWindow(parent, SW_SHOW));
  EXPECT_FALSE(g_visibleDuringShow);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(parent, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));

  // Geometry: rectangles are relative to the parent; screen coordinates add up the ancestors.
  ASSERT_TRUE(SetWindowPos(parent, nullptr, 100, 50, 300, 200, SWP_NOZORDER));
  ASSERT_TRUE(SetWindowPos(child, nullptr, 10, 5, -4, 20, SWP_NOZORDER));
  RECT rect{};
  GetWindowRect(child, &rect);
  // 100 + 10 gives 110 and 50 + 5 gives 55. The width of -4 counts as 0, so the right edge equals
  // the left.
  EXPECT_EQ(rect.left, 110);
  EXPECT_EQ(rect.top, 55);
  EXPECT_EQ(rect.right, 110);  // a negative width becomes 0
  POINT point{rect.left, rect.top};
  ASSERT_TRUE(ScreenToClient(parent, &point));
  EXPECT_EQ(point.x, 10);
  EXPECT_FALSE(ScreenToClient(nullptr, &point));
  DestroyWindow(parent);
}

TEST(WindowSystem, ToolbarKeepsButtonsAndReportsClicksToItsParent) {
  RegisterOnce();
  HWND parent = Make(nullptr);
  HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 100, 30, parent, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(toolbar, nullptr);
  TBBUTTON button{};
  button.idCommand = 7;
  button.iBitmap = 3;
  EXPECT_FALSE(SendMessageW(toolbar, TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&button)));  // no struct size
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  EXPECT_TRUE(SendMessageW(toolbar, TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&button)));
  button.idCommand = 8;
  // Inserted at index 0, command 8 pushes command 7 to index 1, which is the button clicked
  // further down.
  EXPECT_TRUE(SendMessageW(toolbar, TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&button)));
  EXPECT_EQ(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(toolbar, TB_COMMANDTOINDEX, 8, 0), 0);
  EXPECT_TRUE(SendMessageW(toolbar, TB_CHANGEBITMAP, 7, 9));
  EXPECT_EQ(SendMessageW(toolbar, TB_GETBITMAP, 7, 0), 9);
  EXPECT_FALSE(SendMessageW(toolbar, TB_CHANGEBITMAP, 99, 9));
  EXPECT_EQ(SendMessageW(toolbar, TB_GETBUTTONSIZE, 0, 0), 0);
  // An arbitrary handle value: the test checks that it is stored and returned, and no image list
  // stands behind it.
  auto list = reinterpret_cast<HIMAGELIST>(uintptr_t{0x1234});
  EXPECT_EQ(SendMessageW(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(list)), 0);
  EXPECT_EQ(SendMessageW(toolbar, TB_GETHOTIMAGELIST, 0, 0), reinterpret_cast<LRESULT>(list));

  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
  }
  ASSERT_TRUE(zyn::toolbar::ClickButton(toolbar, 1));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_log, (std::vector<std::pair<HWND, UINT>>{{parent, WM_COMMAND}}));
  }
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(toolbar));
}

TEST(WindowSystem, ImageListReplacesAnImageInPlace) {
  HIMAGELIST list = ImageList_Create(2, 2, ILC_COLOR32, 2, 2);
  auto bitmap = [](int width, uint32_t pixel) {
    return zyn::CreateBitmapFromPixels(width, 2, std::vector<uint32_t>(static_cast<size_t>(width) * 2, pixel));
  };
  const uint32_t a = 0xFF000001u;
  const uint32_t b = 0xFF000002u;
  HBITMAP two = zyn::CreateBitmapFromPixels(4, 2, {a, a, b, b, a, a, b, b});  // two images side by side
  HBITMAP red = bitmap(2, 0xFFFF0000u);
  HBITMAP narrow = bitmap(1, 0xFF00FF00u);
  ASSERT_EQ(ImageList_Add(list, two, nullptr), 0);
  ASSERT_EQ(ImageList_GetImageCount(list), 2);
  EXPECT_TRUE(ImageList_Replace(list, 1, red, nullptr));
  EXPECT_TRUE(ImageList_Replace(list, 0, two, nullptr)) << "the leftmost image of a wider bitmap";
  EXPECT_FALSE(ImageList_Replace(list, 2, red, nullptr));
  EXPECT_FALSE(ImageList_Replace(list, -1, red, nullptr));
  EXPECT_FALSE(ImageList_Replace(list, 0, narrow, nullptr));
  EXPECT_FALSE(ImageList_Replace(nullptr, 0, red, nullptr));
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(zyn::ImageList_GetPixels(list, 1, &pixels));
  EXPECT_EQ(pixels, std::vector<uint32_t>(4, 0xFFFF0000u));
  ASSERT_TRUE(zyn::ImageList_GetPixels(list, 0, &pixels));
  EXPECT_EQ(pixels, std::vector<uint32_t>(4, a));
  for (HBITMAP made : {two, red, narrow}) DeleteObject(made);
  ImageList_Destroy(list);
}

}  // namespace
