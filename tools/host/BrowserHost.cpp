// A browser process for the library: it builds a browser frame's windows on a UI thread and runs that thread's
// message loop, loads the library through COM as the browser does (so a host named iexplore.exe may become the
// broker), reports the role the library took, and runs until it is stopped (SIGINT, SIGTERM). Built twice: as
// "iexplore.exe" and as the plain host "zynhost".
//
//   iexplore.exe [--once] [--png FILE]
//     --once       report and exit instead of running until stopped
//     --png FILE   draw the command bar into the PNG file FILE on each SIGUSR1 and once right before exiting
//
// Output, one line each: "frame window: N", "tab window: N" for each tab (N decimal, the value a tab passes to
// RegisterNewTab, e.g. `zyntab RegisterNewTab N`), then "role: broker" or "role: tab"; with --png, after each
// drawing "command bar drawn: FILE".
//
// The drawing shows the command band toolbar's buttons left to right, each in a cell of the toolbar's button
// size on a light background, with the button's current image from the normal image list in its centre. It
// runs on the UI thread, and the file is replaced whole (written beside it, then renamed).
//
// The frame's window tree (the first tab is in front):
//   IEFrame
//    ├─ WorkerW "Navigation Bar"
//    │   └─ ReBarWindow32
//    │       ├─ TabBandClass ─ DirectUIHWND
//    │       └─ ControlBandClass ─ ToolbarWindow32 (three buttons with gray 20 x 20 images)
//    └─ TabParent ─ TabWindowClass (twice)
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl.h"
#include "platform/gdi.h"
#include "platform/imagelist.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/stopsignal.h"
#include "platform/strings.h"
#include "platform/toolbar.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kTabs = 2;
constexpr int kBrowserButtons = 3;
// Sent to the frame: draw the command bar as the DrawRequest in lParam says; answers TRUE when it was drawn.
constexpr UINT kDrawCommandBar = WM_APP + 1;
constexpr uint32_t kCommandBarBackground = 0xFFF0F0F0u;

struct FrameWindows {
  HWND frame = nullptr;
  HWND commandBar = nullptr;
  std::vector<HWND> tabs;
};

struct DrawRequest {
  HWND commandBar;
  const std::string* path;
};

LRESULT BrowserWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A premultiplied ARGB pixel drawn over another.
uint32_t Over(uint32_t source, uint32_t target) {
  const uint32_t keep = 255 - (source >> 24);
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t channel = ((source >> shift) & 0xFF) + (((target >> shift) & 0xFF) * keep + 127) / 255;
    result |= std::min<uint32_t>(channel, 0xFF) << shift;
  }
  return result;
}

// Draws the toolbar's buttons as the top of this file describes; false when there is nothing to draw or the
// file was not written.
bool DrawCommandBar(HWND toolbar, const std::string& path) {
  const int count = static_cast<int>(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0));
  auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, TB_GETIMAGELIST, 0, 0));
  int imageWidth = 0;
  int imageHeight = 0;
  if (count <= 0 || !ImageList_GetIconSize(images, &imageWidth, &imageHeight)) return false;
  const LRESULT buttonSize = SendMessageW(toolbar, TB_GETBUTTONSIZE, 0, 0);
  const int cellWidth = LOWORD(buttonSize) != 0 ? LOWORD(buttonSize) : imageWidth;
  const int cellHeight = HIWORD(buttonSize) != 0 ? HIWORD(buttonSize) : imageHeight;
  const int width = cellWidth * count;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(cellHeight), kCommandBarBackground);
  const int left = (cellWidth - imageWidth) / 2;
  const int top = (cellHeight - imageHeight) / 2;
  for (int i = 0; i < count; ++i) {
    TBBUTTON button{};
    std::vector<uint32_t> image;
    if (!SendMessageW(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button)) ||
        !zyn::ImageList_GetPixels(images, button.iBitmap, &image) ||
        image.size() != static_cast<size_t>(imageWidth) * static_cast<size_t>(imageHeight)) {
      continue;  // a button without an image stays empty
    }
    for (int y = 0; y < imageHeight; ++y) {
      for (int x = 0; x < imageWidth; ++x) {
        const int cx = left + x;
        const int cy = top + y;
        if (cx < 0 || cx >= cellWidth || cy < 0 || cy >= cellHeight) continue;  // clipped to the cell
        uint32_t& target = pixels[static_cast<size_t>(cy * width + i * cellWidth + cx)];
        target = Over(image[static_cast<size_t>(y * imageWidth + x)], target);
      }
    }
  }
  const std::string temporary = path + ".tmp";
  if (!zyn::WritePixelsToPng(temporary.c_str(), width, cellHeight, pixels)) return false;
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (!error) return true;
  std::filesystem::remove(temporary, error);
  return false;
}

LRESULT FrameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kDrawCommandBar) return DefWindowProcW(window, message, wParam, lParam);
  const auto* request = reinterpret_cast<const DrawRequest*>(lParam);
  return request != nullptr && DrawCommandBar(request->commandBar, *request->path) ? TRUE : FALSE;
}

// The browser's own version, as its installation records it.
void RecordBrowserVersion() {
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer") != ERROR_SUCCESS) return;
  WCHAR version[32] = {0};
  ULONG chars = 32;
  if (key.QueryStringValue(u"Version", version, &chars) != ERROR_SUCCESS) {
    key.SetStringValue(u"Version", u"9.11.19041.0");
  }
}

HWND Child(const char16_t* className, const char16_t* title, HWND parent, int x, int y, int width, int height,
           bool visible = true) {
  return CreateWindowExW(0, className, title, WS_CHILD | (visible ? WS_VISIBLE : 0), x, y, width, height, parent,
                         nullptr, nullptr, nullptr);
}

HIMAGELIST GrayImages() {
  HIMAGELIST list = ImageList_Create(20, 20, ILC_COLOR32, kBrowserButtons, 4);
  for (int i = 0; i < kBrowserButtons; ++i) {
    HBITMAP bitmap = zyn::CreateBitmapFromPixels(20, 20, std::vector<uint32_t>(400, 0xFF909090u + 0x101010u * i));
    ImageList_Add(list, bitmap, nullptr);
    DeleteObject(bitmap);
  }
  return list;
}

FrameWindows BuildFrame() {
  for (const char16_t* name : {u"IEFrame", u"WorkerW", u"ReBarWindow32", u"TabBandClass", u"DirectUIHWND",
                               u"ControlBandClass", u"TabParent", u"TabWindowClass"}) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = std::u16string_view(name) == u"IEFrame" ? &FrameWindowProc : &BrowserWindowProc;
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
  }
  FrameWindows windows;
  windows.frame = CreateWindowExW(0, u"IEFrame", u"Browser", WS_VISIBLE, 0, 0, 1000, 700, nullptr, nullptr, nullptr,
                                  nullptr);
  HWND navigation = Child(u"WorkerW", u"Navigation Bar", windows.frame, 0, 0, 1000, 40);
  HWND rebar = Child(u"ReBarWindow32", nullptr, navigation, 0, 0, 800, 30);
  HWND tabBand = Child(u"TabBandClass", nullptr, rebar, 0, 0, 600, 30);
  Child(u"DirectUIHWND", nullptr, tabBand, 0, 0, 600, 30);
  HWND control = Child(u"ControlBandClass", nullptr, rebar, 600, 0, 100, 30);
  HWND toolbar = Child(TOOLBARCLASSNAMEW, nullptr, control, 0, 0, 100, 30);
  windows.commandBar = toolbar;
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  for (int i = 0; i < kBrowserButtons; ++i) {
    TBBUTTON button{};
    button.iBitmap = i;
    button.idCommand = 100 + i;
    button.fsState = TBSTATE_ENABLED;
    SendMessageW(toolbar, TB_INSERTBUTTONW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
  }
  SendMessageW(toolbar, TB_SETBUTTONSIZE, 0, MAKELONG(24, 22));
  SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(GrayImages()));
  SendMessageW(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(GrayImages()));
  SendMessageW(toolbar, TB_SETPRESSEDIMAGELIST, 0, reinterpret_cast<LPARAM>(GrayImages()));
  for (int i = 0; i < kTabs; ++i) {
    HWND parent = Child(u"TabParent", nullptr, windows.frame, 0, 40, 1000, 660, i == 0);
    windows.tabs.push_back(Child(u"TabWindowClass", nullptr, parent, 0, 0, 1000, 660));
  }
  return windows;
}

// The UI thread: builds the frame, hands its windows over, then runs the message loop until WM_QUIT.
class UiThread {
 public:
  UiThread() {
    m_thread = std::thread([this] {
      FrameWindows windows = BuildFrame();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_windows = windows;
        m_threadId = GetWindowThreadProcessId(windows.frame, nullptr);
        m_ready = true;
      }
      m_wake.notify_all();
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] { return m_ready; });
  }
  ~UiThread() { Quit(); }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;
  const FrameWindows& Windows() const { return m_windows; }
  // Ends the message loop; the thread itself ends with the process.
  void Quit() {
    if (!m_thread.joinable()) return;
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.detach();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_ready = false;
  FrameWindows m_windows;
  DWORD m_threadId = 0;
  std::thread m_thread;
};

// The library registered for the Service class.
// The library registered for the service class: REGDB_E_CLASSNOTREG when the key or path is missing, the
// registry's failure otherwise.
HRESULT RegisteredLibrary(CStringW& library) {
  CRegKey key;
  LONG err = key.Open(HKEY_CLASSES_ROOT, u"CLSID\\{99427C06-FBBD-485D-8C3F-BC7C347545B9}\\InprocServer32", KEY_READ);
  WCHAR path[MAX_PATH * 4] = {0};
  ULONG chars = MAX_PATH * 4;
  if (err == ERROR_SUCCESS) err = key.QueryStringValue(nullptr, path, &chars);
  if (err == ERROR_FILE_NOT_FOUND || (err == ERROR_SUCCESS && path[0] == u'\0')) return REGDB_E_CLASSNOTREG;
  if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
  library = path;
  return S_OK;
}

// Draws on the UI thread (the send waits for it there) and reports the outcome.
void DrawCommandBarOnUiThread(const FrameWindows& windows, const std::string& path) {
  DrawRequest request{windows.commandBar, &path};
  if (SendMessageW(windows.frame, kDrawCommandBar, 0, reinterpret_cast<LPARAM>(&request))) {
    std::printf("command bar drawn: %s\n", path.c_str());
  } else {
    std::printf("error 0x%08x: the command bar was not drawn to %s\n", static_cast<unsigned>(E_FAIL), path.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
  std::string png;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--once") == 0) {
      once = true;
    } else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      png = argv[++i];
    } else {
      std::printf("usage: %s [--once] [--png FILE]\n", argv[0]);
      return 2;
    }
  }
  if (png.empty()) {
    zyn::BlockStopSignals();
  } else {
    zyn::BlockStopAndDrawRequests();
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  RecordBrowserVersion();
  UiThread ui;
  std::printf("frame window: %u\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ui.Windows().frame)));
  for (HWND tab : ui.Windows().tabs) {
    std::printf("tab window: %u\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(tab)));
  }

  CStringW library;
  const HRESULT registered = RegisteredLibrary(library);
  if (registered == REGDB_E_CLASSNOTREG) {
    std::printf("error 0x%08x: the library is not registered\n", static_cast<unsigned>(registered));
    return 1;
  }
  if (FAILED(registered)) {
    WCHAR text[256] = {0};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(registered),
                   0, text, 256, nullptr);
    std::printf("error 0x%08x: the registry could not be read: %s\n", static_cast<unsigned>(registered),
                zyn::Utf16ToUtf8(CStringW(text).Trim().view()).c_str());
    return 1;
  }
  // Loading the library decides the role; the created object is only the browser's first use of it.
  IUnknown* service = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Service, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&service));
  std::printf("CoCreateInstance(Service): 0x%08x\n", static_cast<unsigned>(hr));
  if (service != nullptr) service->Release();

  HMODULE module = LoadLibraryW(library);
  void* entry = module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")) : nullptr;
  auto canUnload = reinterpret_cast<HRESULT (*)()>(entry);
  if (canUnload == nullptr) {
    std::printf("error 0x%08x: the library did not load\n", static_cast<unsigned>(zyn::HResultFromLastError()));
    return 1;
  }
  // A broker's server object holds a module lock for its whole life; a tab with no live objects holds none.
  HRESULT unload = canUnload();
  std::printf("role: %s\n", unload == S_FALSE ? "broker" : "tab");
  std::fflush(stdout);
  if (png.empty()) {
    if (!once) zyn::WaitForStopSignal();
  } else {
    while (!once && zyn::WaitForHostRequest() == zyn::HostRequest::kDraw) DrawCommandBarOnUiThread(ui.Windows(), png);
    DrawCommandBarOnUiThread(ui.Windows(), png);  // once more right before exiting
  }
  ui.Quit();
  std::fflush(stdout);
  ExitProcess(0);
}
