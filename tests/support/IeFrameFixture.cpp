#include "tests/support/IeFrameFixture.h"

#include "platform/advapi32/registry.h"
#include "platform/comctl32/imagelist.h"
#include "platform/gdi32/gdi.h"

#include <condition_variable>
#include <map>

namespace zyntest {

namespace {

constexpr UINT kRunMessage = WM_APP + 1;

std::mutex& ReceivedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold ReceivedMutex for as long as the returned reference is in use.
std::map<HWND, std::vector<UINT>>& ReceivedMap() {
  static std::map<HWND, std::vector<UINT>> received;
  return received;
}

// lParam is the address of the caller's std::function. It stays valid because RunOnUi sends the
// message and so blocks until this procedure returns.
LRESULT CALLBACK RunnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunMessage) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Window classes belong to the process, so one registration serves every fixture, and call_once
// keeps later fixtures from repeating it. The toolbar's class is not in the list, since that
// window comes from the common controls.
void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char16_t* name : {u"IEFrame", u"WorkerW", u"CommandBarClass", u"ReBarWindow32", u"TabBandClass",
                                 u"DirectUIHWND", u"ControlBandClass", u"CommandToolbarBand", u"TabParent",
                                 u"TabWindowClass"}) {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof(windowClass);
      windowClass.lpfnWndProc = &IeFrameFixture::BrowserProc;
      windowClass.lpszClassName = name;
      RegisterClassExW(&windowClass);
    }
    WNDCLASSEXW runner{};
    runner.cbSize = sizeof(runner);
    runner.lpfnWndProc = &RunnerProc;
    runner.lpszClassName = u"FixtureRunner";
    RegisterClassExW(&runner);
  });
}

HIMAGELIST MakeList(int images) {
  HIMAGELIST list = ImageList_Create(20, 20, ILC_COLOR32, images, 4);
  for (int i = 0; i < images; ++i) {
    // The images differ only in the lowest blue bits: 0xFF000000, 0xFF000001 and 0xFF000002 for a
    // list of three, so a test can tell them apart by pixel.
    HBITMAP bitmap = zyn::CreateBitmapFromPixels(20, 20, std::vector<uint32_t>(400, 0xFF000000u + i));
    ImageList_Add(list, bitmap, nullptr);
    // ImageList_Add copies the bitmap, so the original is still ours to delete.
    DeleteObject(bitmap);
  }
  return list;
}

// The rectangle is in the parent's client coordinates, given as edges rather than as a size:
// RECT{600, 0, 700, 30} makes a window 100 wide at x = 600.
HWND Child(const char16_t* className, const char16_t* title, HWND parent, RECT r, bool visible = true) {
  return CreateWindowExW(0, className, title, WS_CHILD | (visible ? WS_VISIBLE : 0), r.left, r.top,
                         r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
}

}  // namespace

LRESULT CALLBACK IeFrameFixture::BrowserProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    // The lock ends before DefWindowProcW, which can send further messages to this procedure on
    // the same thread. Holding the non-recursive mutex across that call would deadlock.
    std::lock_guard<std::mutex> lock(ReceivedMutex());
    ReceivedMap()[window].push_back(message);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<UINT> IeFrameFixture::Received(HWND window) {
  std::lock_guard<std::mutex> lock(ReceivedMutex());
  return ReceivedMap()[window];
}

void IeFrameFixture::ClearReceived() {
  std::lock_guard<std::mutex> lock(ReceivedMutex());
  ReceivedMap().clear();
}

IeFrameFixture::IeFrameFixture(const Options& options) {
  CRegKey key;
  key.Create(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer");
  key.SetStringValue(u"Version", options.ie8 ? u"8.0.6001.18702" : u"9.11.19041.0");
  RegisterClasses();
  std::mutex mutex;
  std::condition_variable built;
  bool ready = false;
  // The mutex, condition variable and flag are locals of the constructor, so the thread may touch
  // them only until it has signalled. The handles are stored before that signal, so a test sees
  // them all once the constructor returns.
  m_ui = std::thread([&, options] {
    m_runner = CreateWindowExW(0, u"FixtureRunner", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    Build(options);
    uiThreadId = GetWindowThreadProcessId(m_runner, nullptr);
    {
      // Notified under the lock: the waiter's stack holds both.
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
      built.notify_all();
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  });
  std::unique_lock<std::mutex> lock(mutex);
  built.wait(lock, [&] { return ready; });
}

void IeFrameFixture::Build(const Options& options) {
  frame = CreateWindowExW(0, u"IEFrame", u"Frame", WS_VISIBLE, 0, 0, 1000, 700, nullptr, nullptr, nullptr, nullptr);
  if (options.decoyWorkerW) Child(u"WorkerW", u"Status Bar", frame, RECT{0, 600, 1000, 620});
  workerW = Child(options.ie8 ? u"CommandBarClass" : u"WorkerW", u"Navigation Bar", frame, RECT{0, 0, 1000, 40});
  rebar = Child(u"ReBarWindow32", nullptr, workerW, RECT{0, 0, 800, 30});
  if (!options.noTabBand) {
    tabBandParent = Child(u"TabBandClass", nullptr, rebar, RECT{0, 0, 600, 30});
    tabBand = Child(u"DirectUIHWND", nullptr, tabBandParent, RECT{0, 0, 600, 30});
  }
  bandParent = Child(options.ie8 ? u"CommandToolbarBand" : u"ControlBandClass", nullptr, rebar, RECT{600, 0, 700, 30});
  toolbar = Child(TOOLBARCLASSNAMEW, nullptr, bandParent, RECT{0, 0, 100, 30});
  // A toolbar must learn the size of TBBUTTON before any button is inserted.
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  for (int i = 0; i < 3; ++i) {
    TBBUTTON button{};
    button.iBitmap = i;
    button.idCommand = 100 + i;
    button.fsState = TBSTATE_ENABLED;
    SendMessageW(toolbar, TB_INSERTBUTTONW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
  }
  SendMessageW(toolbar, TB_SETBUTTONSIZE, 0, MAKELONG(options.buttonWidth, options.buttonHeight));
  SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(MakeList(3)));
  SendMessageW(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(MakeList(3)));
  SendMessageW(toolbar, TB_SETPRESSEDIMAGELIST, 0, reinterpret_cast<LPARAM>(MakeList(3)));
  // Only the parent of tab 0 starts visible, which matches the initial shownTab of 0.
  for (int i = 0; i < options.tabs; ++i) {
    HWND parent = Child(u"TabParent", nullptr, frame, RECT{0, 40, 1000, 700}, i == 0);
    tabParents.push_back(parent);
    tabWindows.push_back(Child(u"TabWindowClass", nullptr, parent, RECT{0, 0, 1000, 660}));
  }
}

IeFrameFixture::~IeFrameFixture() {
  // Windows can be destroyed only by the thread that created them, and PostQuitMessage ends the
  // loop of the calling thread, so both have to run there. The frame may already be gone through
  // DestroyFrame.
  RunOnUi([this] {
    if (IsWindow(frame)) DestroyWindow(frame);
    DestroyWindow(m_runner);
    PostQuitMessage(0);
  });
  m_ui.join();
}

void IeFrameFixture::RunOnUi(const std::function<void()>& work) {
  SendMessageW(m_runner, kRunMessage, 0, reinterpret_cast<LPARAM>(&work));
}

// The index must be below the number of tabs. Switching to the tab already shown hides and shows
// it again.
void IeFrameFixture::SwitchTab(int index) {
  RunOnUi([&] {
    ShowWindow(tabParents[static_cast<size_t>(shownTab)], SW_HIDE);
    ShowWindow(tabParents[static_cast<size_t>(index)], SW_SHOW);
    shownTab = index;
  });
}

void IeFrameFixture::DestroyFrame() {
  RunOnUi([this] { DestroyWindow(frame); });
}

RECT RelativeRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  // Only the top left corner is converted, and the size is added back. For the toolbar's parent
  // band this gives {600, 0, 700, 30}, wherever the frame is on the screen.
  POINT origin{rect.left, rect.top};
  ScreenToClient(GetParent(window), &origin);
  return RECT{origin.x, origin.y, origin.x + rect.right - rect.left, origin.y + rect.bottom - rect.top};
}

}  // namespace zyntest
