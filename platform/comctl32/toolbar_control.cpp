// The "ToolbarWindow32" control of the window system.
#include "platform/comctl32/toolbar.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct ToolbarState {
  std::vector<TBBUTTON> buttons;
  size_t structSize = 0;
  HIMAGELIST lists[3] = {nullptr, nullptr, nullptr};
  LONG buttonSize = 0;
  int autoSizeCount = 0;
};

struct Toolbars {
  std::mutex mutex;
  std::map<HWND, ToolbarState> states;
  int failInsert = 0;
};

Toolbars& TheToolbars() {
  static Toolbars* toolbars = new Toolbars;
  return *toolbars;
}

int IndexOfCommand(const ToolbarState& state, int id) {
  for (size_t i = 0; i < state.buttons.size(); ++i) {
    if (state.buttons[i].idCommand == id) return static_cast<int>(i);
  }
  return -1;
}

HIMAGELIST SwapList(ToolbarState& state, int slot, LPARAM lParam) {
  HIMAGELIST previous = state.lists[slot];
  state.lists[slot] = reinterpret_cast<HIMAGELIST>(lParam);
  return previous;
}

// A button of the toolbar and the toolbar's parent, for the test hooks.
bool ButtonAndParent(HWND toolbar, int index, TBBUTTON& button, HWND& parent) {
  Toolbars& all = TheToolbars();
  {
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.states.find(toolbar);
    if (it == all.states.end() || index < 0 || static_cast<size_t>(index) >= it->second.buttons.size()) {
      return false;
    }
    button = it->second.buttons[static_cast<size_t>(index)];
  }
  parent = GetParent(toolbar);
  return parent != nullptr;
}

}  // namespace

namespace zyn::windows_detail {

LRESULT ToolbarWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Toolbars& all = TheToolbars();
  if (message == WM_CREATE) {
    std::lock_guard<std::mutex> lock(all.mutex);
    all.states[window] = ToolbarState{};
    return 0;
  }
  if (message == WM_NCDESTROY) {
    std::lock_guard<std::mutex> lock(all.mutex);
    all.states.erase(window);
    return 0;
  }
  if (message < TB_GETBUTTON || message > TB_GETPRESSEDIMAGELIST) return DefWindowProcW(window, message, wParam, lParam);
  std::lock_guard<std::mutex> lock(all.mutex);
  auto it = all.states.find(window);
  if (it == all.states.end()) return 0;
  ToolbarState& state = it->second;
  switch (message) {
    case TB_BUTTONSTRUCTSIZE:
      state.structSize = static_cast<size_t>(wParam);
      return 0;
    case TB_INSERTBUTTONW: {
      const auto* button = reinterpret_cast<const TBBUTTON*>(lParam);
      if (all.failInsert > 0) {
        --all.failInsert;
        return FALSE;
      }
      if (button == nullptr || state.structSize != sizeof(TBBUTTON)) return FALSE;
      size_t at = std::min(static_cast<size_t>(wParam), state.buttons.size());
      state.buttons.insert(state.buttons.begin() + static_cast<std::ptrdiff_t>(at), *button);
      return TRUE;
    }
    case TB_BUTTONCOUNT:
      return static_cast<LRESULT>(state.buttons.size());
    case TB_GETBUTTON: {
      auto* out = reinterpret_cast<TBBUTTON*>(lParam);
      if (out == nullptr || wParam >= state.buttons.size()) return FALSE;
      *out = state.buttons[wParam];
      return TRUE;
    }
    case TB_COMMANDTOINDEX:
      return IndexOfCommand(state, static_cast<int>(wParam));
    case TB_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (rect == nullptr || wParam >= state.buttons.size()) return FALSE;
      LONG cx = LOWORD(state.buttonSize);
      LONG cy = HIWORD(state.buttonSize);
      *rect = RECT{static_cast<LONG>(wParam) * cx, 0, static_cast<LONG>(wParam + 1) * cx, cy};
      return TRUE;
    }
    case TB_SETBUTTONSIZE:
      state.buttonSize = static_cast<LONG>(lParam);
      return TRUE;
    case TB_GETBUTTONSIZE:
      return static_cast<LRESULT>(static_cast<DWORD>(state.buttonSize));
    case TB_AUTOSIZE:
      ++state.autoSizeCount;
      return 0;
    case TB_CHANGEBITMAP: {
      int index = IndexOfCommand(state, static_cast<int>(wParam));
      if (index < 0) return FALSE;
      state.buttons[static_cast<size_t>(index)].iBitmap = static_cast<int>(lParam);
      return TRUE;
    }
    case TB_GETBITMAP: {
      int index = IndexOfCommand(state, static_cast<int>(wParam));
      return index < 0 ? -1 : state.buttons[static_cast<size_t>(index)].iBitmap;
    }
    case TB_SETIMAGELIST:
      return reinterpret_cast<LRESULT>(SwapList(state, 0, lParam));
    case TB_SETHOTIMAGELIST:
      return reinterpret_cast<LRESULT>(SwapList(state, 1, lParam));
    case TB_SETPRESSEDIMAGELIST:
      return reinterpret_cast<LRESULT>(SwapList(state, 2, lParam));
    case TB_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(state.lists[0]);
    case TB_GETHOTIMAGELIST:
      return reinterpret_cast<LRESULT>(state.lists[1]);
    case TB_GETPRESSEDIMAGELIST:
      return reinterpret_cast<LRESULT>(state.lists[2]);
    default:
      return 0;
  }
}

// The control's class, registered as the library loads (the platform's common controls register theirs when
// they load too), so every window of the process can create one.
[[maybe_unused]] const ATOM kToolbarClass = [] {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = ToolbarWindowProc;
  windowClass.lpszClassName = TOOLBARCLASSNAMEW;
  return RegisterClassExW(&windowClass);
}();

}  // namespace zyn::windows_detail

namespace zyn::toolbar {

BOOL ClickButton(HWND toolbar, int index) {
  TBBUTTON button{};
  HWND parent = nullptr;
  if (!ButtonAndParent(toolbar, index, button, parent)) return FALSE;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(button.idCommand, BN_CLICKED), reinterpret_cast<LPARAM>(toolbar));
  return TRUE;
}

LPCWSTR RequestTooltip(HWND toolbar, int index) {
  TBBUTTON button{};
  HWND parent = nullptr;
  if (!ButtonAndParent(toolbar, index, button, parent)) return nullptr;
  NMTTDISPINFOW info{};
  info.hdr = NMHDR{toolbar, static_cast<UINT_PTR>(button.idCommand), TTN_GETDISPINFOW};
  SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(button.idCommand), reinterpret_cast<LPARAM>(&info));
  return info.lpszText;
}

int AutoSizeCount(HWND toolbar) {
  Toolbars& all = TheToolbars();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto it = all.states.find(toolbar);
  return it != all.states.end() ? it->second.autoSizeCount : -1;
}

void FailNextInsert(int count) {
  Toolbars& all = TheToolbars();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.failInsert = count;
}

}  // namespace zyn::toolbar
