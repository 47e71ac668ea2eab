// A browser frame on a UI thread of its own, with the window tree the toolbar unit searches:
//
//   IEFrame
//    ├─ WorkerW "Navigation Bar" (IE 8: CommandBarClass)
//    │   └─ ReBarWindow32                     (0,0,800,30)
//    │       ├─ TabBandClass                  (0,0,600,30)
//    │       │   └─ DirectUIHWND              (0,0,600,30)
//    │       └─ ControlBandClass              (600,0,100,30)   (IE 8: CommandToolbarBand)
//    │           └─ ToolbarWindow32           (0,0,100,30)     three buttons 100-102, 20x20 image lists
//    └─ TabParent #i (the first one visible)
//        └─ TabWindowClass #i
//
// Every window but the toolbar runs the fixture's recording procedure, which logs each message and hands it
// to DefWindowProcW. The browser version is written to the registry for IsIE8.
#pragma once

#include "platform/comctl32/toolbar.h"

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zyntest {

class IeFrameFixture {
 public:
  struct Options {
    bool ie8 = false;
    int tabs = 2;
    // A "WorkerW" with another title before the navigation bar.
    bool decoyWorkerW = false;
    bool noTabBand = false;
    // Button size of the toolbar (0 x 0 makes TB_GETBUTTONSIZE fail).
    int buttonWidth = 24;
    int buttonHeight = 22;
  };

  IeFrameFixture() : IeFrameFixture(Options{}) {}
  explicit IeFrameFixture(const Options& options);
  ~IeFrameFixture();
  IeFrameFixture(const IeFrameFixture&) = delete;
  IeFrameFixture& operator=(const IeFrameFixture&) = delete;

  // Runs `work` on the UI thread and waits for it.
  void RunOnUi(const std::function<void()>& work);
  // Hides the shown tab's parent and shows tab i's, on the UI thread.
  void SwitchTab(int index);
  // Destroys the frame and its windows on the UI thread.
  void DestroyFrame();

  // The messages a window's recording procedure received (in order).
  static std::vector<UINT> Received(HWND window);
  static void ClearReceived();
  // The browser's own procedure of the fixture's windows.
  static LRESULT CALLBACK BrowserProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  DWORD uiThreadId = 0;
  HWND frame = nullptr;
  HWND workerW = nullptr;
  HWND rebar = nullptr;
  HWND tabBandParent = nullptr;
  HWND tabBand = nullptr;
  HWND bandParent = nullptr;
  HWND toolbar = nullptr;
  std::vector<HWND> tabParents;
  std::vector<HWND> tabWindows;
  int shownTab = 0;

 private:
  void Build(const Options& options);

  HWND m_runner = nullptr;
  std::thread m_ui;
};

// The window's rectangle relative to its parent.
RECT RelativeRect(HWND window);

}  // namespace zyntest
