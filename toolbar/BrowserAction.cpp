// The toolbar unit: tab registry, window searches, subclassing, the button's insertion, clicks and the watcher.
#include "toolbar/BrowserAction.h"

#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/SEException.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/events.h"
#include "platform/gdiplus.h"
#include "platform/process.h"
#include "platform/security.h"

#include <chrono>
#include <cstdarg>

// Allocated once and not deleted, like the map in Owners(), so that window procedures and
// destructors running late in process exit still find it.
zyn::CriticalSection& toolbarLock = *new zyn::CriticalSection;

namespace {

constexpr WCHAR kCaption[] = u"nexil! Surfkeeper";
constexpr WCHAR kEventPrefix[] = u"zynMqtIEBroker.NotificationEvent";
constexpr LONG kButtonClicked = 1;
// The pause between two watcher passes, and so roughly how long a procedure put back by the host
// stays before the unit subclasses the window again.
constexpr auto kWatcherPeriod = std::chrono::milliseconds(250);

// The unit that subclassed each window, so that the shared window procedures find their state. Guarded by
// toolbarLock.
std::map<HWND, BrowserAction*>& Owners() {
  static auto* owners = new std::map<HWND, BrowserAction*>;
  return *owners;
}

using zyn::LogFailure;

// The HRESULT of a failed window call: its last error, E_FAIL when that is 0.
HRESULT LastErrorResult() { return zyn::HResultFromLastError(); }

// Guards the hand-over to a recorded original: passing a message to one of the unit's own
// procedures would re-enter it without end.
bool IsOwnProcedure(WNDPROC procedure) {
  return procedure == &BrowserAction::CommandBandWndProc || procedure == &BrowserAction::TabWndProc;
}

WNDPROC ProcedureOf(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)); }

void PutProcedure(HWND window, WNDPROC procedure) {
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
}

bool HasClass(HWND window, const WCHAR* name) {
  WCHAR buffer[256] = {0};
  return GetClassNameW(window, buffer, 256) != 0 && CStringW(buffer) == name;
}

// Input and output of one search level: className and title go in, match comes out. An empty title
// accepts any title.
struct SearchState {
  CStringW className;
  CStringW title;
  HWND match = nullptr;
};

// Calls `body` with the translator installed; a structured exception writes a dump, and then (as for any
// other exception, which is logged) the result is that of `fallback`.
template <typename Body, typename Fallback>
auto Guarded(const char* where, Body body, Fallback fallback) -> decltype(body()) {
  ScopedSeTranslator translator;
  try {
    return body();
  } catch (SE_Exception& e) {
    e.createMiniDump();
  } catch (const std::exception& e) {
    Log(u"Error in %hs: %hs", kLogError, where, e.what());
  }
  // Reached only after a caught exception. It stands outside the try block, so an exception from
  // fallback is not caught here.
  return fallback();
}

}  // namespace

// ---- BrowserActionIcon ----------------------------------------------------------------------------------------

BrowserActionIcon::~BrowserActionIcon() {
  // The record owns the event. Records are shared, so a holder such as NewNotification keeps the
  // handle open while it signals, even if RemoveTab drops the map entry meanwhile.
  if (notificationEvent != nullptr) CloseHandle(notificationEvent);
}

HRESULT BrowserActionIcon::SetOldWndProc(WNDPROC procedure) {
  if (procedure == nullptr) return E_INVALIDARG;
  oldWndProc = procedure;
  return S_OK;
}

HRESULT BrowserActionIcon::SetIconInfo(const IconInfo& info) {
  iconInfo = info;
  return S_OK;
}

IconInfo BrowserActionIcon::GetIconInfo() const { return iconInfo; }

HRESULT BrowserActionIcon::SignalNotification() {
  // The event is null when its creation failed. The tab still works then, but a click is queued
  // without waking anyone.
  if (notificationEvent == nullptr) return E_FAIL;
  if (!SetEvent(notificationEvent)) return LastErrorResult();
  return S_OK;
}

// ---- life -------------------------------------------------------------------------------------------------------

BrowserAction::~BrowserAction() {
  // The watcher goes first: it uses this object and would put back the very procedures that
  // RestoreWndProcs removes. The ownership entries go last, so messages arriving until then still
  // find the unit.
  StopWatcher();
  RestoreWndProcs();
  zyn::CriticalSectionLock lock(toolbarLock);
  for (auto it = Owners().begin(); it != Owners().end();) {
    it = it->second == this ? Owners().erase(it) : std::next(it);
  }
}

LONG BrowserAction::GetNewTabId() {
  LONG id = 0;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    // Init draws its frame numbers from this counter too, so tab ids and window ids come from one
    // sequence.
    id = ++lastId;
  }
  LogDebug(u"New tab id: %d", id);
  return id;
}

// The caller must hold toolbarLock. The map is keyed by window, so an id needs a scan. The
// returned pointer keeps the record alive after the lock is released.
std::shared_ptr<BrowserActionIcon> BrowserAction::FindRecordLocked(LONG tabId) const {
  for (const auto& [window, record] : tabIcons) {
    if (record && record->tabId == tabId) return record;
  }
  return nullptr;
}

// The caller must hold toolbarLock. Null means that no original is recorded for the window.
WNDPROC BrowserAction::OriginalProcLocked(HWND window) const {
  auto it = originalProcs.find(window);
  return it != originalProcs.end() ? it->second : nullptr;
}

bool BrowserAction::HeldForAnotherTabLocked(HWND parent, HWND tabWindow) {
  auto held = heldTabParents.find(parent);
  if (held == heldTabParents.end() || held->second == tabWindow) return false;
  if (IsWindow(held->second)) return true;
  heldTabParents.erase(held);
  return false;
}

// ---- window searches --------------------------------------------------------------------------------------------

BOOL BrowserAction::EnumChildProc(HWND window, LPARAM lParam) {
  auto* state = reinterpret_cast<SearchState*>(lParam);
  return Guarded("BrowserAction::EnumChildProc", [&]() -> BOOL {
    WCHAR className[256] = {0};
    if (GetClassNameW(window, className, 256) == 0) return FALSE;
    if (!(state->className == className)) return TRUE;
    if (state->title.IsEmpty()) {
      state->match = window;
      return FALSE;
    }
    // The first window of the wanted class decides: the walk ends here whether or not its title
    // fits, and with a different title match stays null.
    WCHAR text[256] = {0};
    if (GetWindowTextW(window, text, 256) == 0) return FALSE;
    if (state->title == text) state->match = window;
    return FALSE;
  }, [&]() -> BOOL {
    state->match = nullptr;
    return FALSE;
  });
}

// Walks down one class per level, starting each search at the previous match. EnumChildWindows
// visits all descendants, so windows in between need not be named. Levels beyond the end of titles
// accept any title: with one title and four classes, just the first level is checked by text.
// found stays null on failure.
HRESULT BrowserAction::FindWindowByPath(HWND start, const std::vector<CStringW>& classes,
                                        const std::vector<CStringW>& titles, size_t levels, HWND& found) {
  found = nullptr;
  HWND current = start;
  for (size_t i = 0; i < levels && i < classes.size(); ++i) {
    SearchState state;
    state.className = classes[i];
    if (i < titles.size()) state.title = titles[i];
    EnumChildWindows(current, &BrowserAction::EnumChildProc, reinterpret_cast<LPARAM>(&state));
    if (state.match == nullptr) return E_FAIL;
    current = state.match;
  }
  found = current;
  return S_OK;
}

HRESULT BrowserAction::FindCommandBand(HWND frame, HWND& band) {
  bool ie8 = false;
  // If the version cannot be determined, the layout for other versions is searched.
  if (SUCCEEDED(IsIE8(ie8)) && ie8) {
    return FindWindowByPath(frame, {u"CommandBarClass", u"ReBarWindow32", u"CommandToolbarBand", u"ToolbarWindow32"},
                            {}, 4, band);
  }
  return FindWindowByPath(frame, {u"WorkerW", u"ReBarWindow32", u"ControlBandClass", u"ToolbarWindow32"},
                          {u"Navigation Bar"}, 4, band);
}

HRESULT BrowserAction::FindTabBand(HWND frame, HWND& band) {
  bool ie8 = false;
  if (SUCCEEDED(IsIE8(ie8)) && ie8) {
    return FindWindowByPath(frame, {u"CommandBarClass", u"ReBarWindow32", u"TabBandClass", u"DirectUIHWND"}, {}, 4,
                            band);
  }
  return FindWindowByPath(frame, {u"WorkerW", u"ReBarWindow32", u"TabBandClass", u"DirectUIHWND"},
                          {u"Navigation Bar"}, 4, band);
}

HRESULT BrowserAction::FindTabWindow(HWND start, HWND& tabWindow) {
  return FindWindowByPath(start, {u"TabWindowClass"}, {}, 1, tabWindow);
}

HRESULT BrowserAction::GetIEFrame(HWND window, HWND& frame) {
  // Starts at the parent, so the window itself is not considered. Above a top-level window
  // GetParent gives null, whose class name cannot be read, and that ends the climb with E_FAIL and
  // frame untouched.
  for (HWND current = GetParent(window);; current = GetParent(current)) {
    WCHAR className[256] = {0};
    if (GetClassNameW(current, className, 256) == 0) return E_FAIL;
    if (CStringW(className) == u"IEFrame") {
      frame = current;
      return S_OK;
    }
  }
}

// ---- putting the button into a frame ---------------------------------------------------------------------------

HRESULT BrowserAction::GetButtonSize(HWND toolbar, int& width, int& height) {
  ScopeTrace trace(u"BrowserAction::GetButtonSize");
  LRESULT size = SendMessageW(toolbar, TB_GETBUTTONSIZE, 0, 0);
  // The size is packed into one value, width in the low word and height in the high word:
  // 0x00160018 means 24 wide and 22 high. 0 means that no size is known yet.
  if (size == 0) return E_FAIL;
  width = LOWORD(size);
  height = HIWORD(size);
  LogDebug(u"CommandBand button size: %dx%d", width, height);
  return S_OK;
}

// The arguments are changes, not absolute values. GetWindowRect gives screen coordinates while a
// child is placed relative to its parent, hence the conversion. For a parent at 100,50 and a child
// at 110,55 sized 40x20, dx -24 and dw 24 give position -14,5 and size 64x20.
HRESULT BrowserAction::MoveChildWindow(HWND window, int dx, int dy, int dw, int dh) {
  ScopeTrace trace(u"BrowserAction::MoveChildWindow");
  LogDebug(u"Calculating new position and size");
  RECT rect{};
  GetWindowRect(window, &rect);
  POINT origin{rect.left, rect.top};
  if (!ScreenToClient(GetParent(window), &origin)) return LastErrorResult();
  LogDebug(u"Moving and resizing window");
  // With no shift the position is left out of the call, so a pure resize cannot move the window.
  UINT flags = SWP_NOZORDER | (dx == 0 && dy == 0 ? SWP_NOMOVE : 0);
  if (!SetWindowPos(window, nullptr, origin.x + dx, origin.y + dy, rect.right - rect.left + dw,
                    rect.bottom - rect.top + dh, flags)) {
    return LastErrorResult();
  }
  return S_OK;
}

HRESULT BrowserAction::InsertIconIntoToolbar(const CommandBandInfo& info) {
  ScopeTrace trace(u"BrowserAction::InsertIconIntoToolbar");
  Log(u"Inserting browser action button into IE commandBar", kLogInfo);
  LogDebug(u"Inserting browser action button with default values");
  TBBUTTON button{};
  // The lowest key is the plain gray icon drawn at initialisation; the cache gains no entry here.
  button.iBitmap = info.imageCache.empty() ? 0 : info.imageCache.LowestKeyIndex();
  button.idCommand = kCommandId;
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = BTNS_AUTOSIZE;
  SendMessageW(info.commandBand, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SetLastError(ERROR_SUCCESS);
  if (!SendMessageW(info.commandBand, TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&button))) {
    return LastErrorResult();
  }
  LogDebug(u"Resizing CommandBand to fit all buttons");
  SendMessageW(info.commandBand, TB_AUTOSIZE, 0, 0);
  return S_OK;
}

HRESULT BrowserAction::Init(HWND frame) {
  ScopeTrace trace(u"BrowserAction::Init");
  Log(u"Initializing browser action button", kLogInfo);
  LogDebug(u"Initializing GDI+");
  {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    zyn::CriticalSectionLock lock(toolbarLock);
    gdiplusToken = token;
  }
  LogDebug(u"Searching for Command Bar for 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame)));
  HWND band = nullptr;
  HRESULT hr = FindCommandBand(frame, band);
  LogDebug(u"Check whether Command Bar is already initialised or not");
  BandSetup setup;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    if (band != nullptr && commandBands.count(band) != 0) return S_OK;
    // One initialisation per frame at a time; a second caller leaves it to the first.
    if (!initializing.insert(frame).second) return S_OK;
    // A retry goes on where the last attempt on this band stopped.
    auto earlier = bandSetups.find(band);
    if (earlier != bandSetups.end()) setup = earlier->second;
  }
  // Keeps what this attempt did for the next one, unless the band was recorded.
  struct Done {
    BrowserAction* self;
    HWND frame;
    HWND band;
    const BandSetup& setup;
    ~Done() {
      zyn::CriticalSectionLock lock(toolbarLock);
      self->initializing.erase(frame);
      if (band != nullptr && self->commandBands.count(band) == 0) self->bandSetups[band] = setup;
    }
  } done{this, frame, band, setup};
  if (FAILED(hr)) return LogFailure(hr);

  LogDebug(u"Searching for TabBand");
  HWND tabBand = nullptr;
  hr = FindTabBand(frame, tabBand);
  if (FAILED(hr)) return LogFailure(hr);

  if (!setup.imagesLoaded) {
    LogDebug(u"Loading image lists");
    setup.info.commandBand = band;
    hr = LoadImageList(setup.info);
    if (FAILED(hr)) return LogFailure(hr);
    setup.imagesLoaded = true;
  }

  LogDebug(u"Querying CommandBand button size");
  int width = 0;
  int height = 0;
  hr = GetButtonSize(band, width, height);
  if (FAILED(hr)) return LogFailure(hr);

  bool ie8 = false;
  hr = IsIE8(ie8);
  if (FAILED(hr)) return LogFailure(hr);
  if (!ie8) {
    const struct {
      const WCHAR* what;
      HWND window;
      int dx;
      int dw;
    } steps[] = {{u"Resizing TabBand parent", GetParent(tabBand), 0, -width},
                 {u"Resizing CommandBand parent", GetParent(band), -width, width},
                 {u"Resizing CommandBand", band, 0, width}};
    for (; setup.resized < 3; ++setup.resized) {
      const auto& step = steps[setup.resized];
      LogDebug(step.what);
      hr = MoveChildWindow(step.window, step.dx, 0, step.dw, 0);
      if (FAILED(hr)) return LogFailure(hr);
    }
  }

  if (!setup.inserted) {
    LogDebug(u"Inserting browser action button into CommandBand");
    hr = InsertIconIntoToolbar(setup.info);
    if (FAILED(hr)) return LogFailure(hr);
    setup.inserted = true;
  }

  LogDebug(u"Changing WndProc for CommandBand");
  HWND parent = GetParent(band);
  WNDPROC current = ProcedureOf(parent);
  LONG shown = 0;
  if (current == nullptr) {
    hr = LastErrorResult();
  } else {
    bool subclass = false;
    {
      zyn::CriticalSectionLock lock(toolbarLock);
      // A parent the unit still holds (perhaps under another component's subclass) keeps its recorded original.
      if (current != &BrowserAction::CommandBandWndProc && originalProcs.count(parent) == 0) {
        originalProcs[parent] = current;
        subclass = true;
      }
      Owners()[parent] = this;
      LogDebug(u"Storing old WndProc");
      setup.info.oldWndProc = OriginalProcLocked(parent);
      commandBands.emplace(band, setup.info);
      bandSetups.erase(band);
    }
    if (subclass) PutProcedure(parent, &BrowserAction::CommandBandWndProc);
  }
  LONG number = GetNewTabId();
  IconInfo shownInfo;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    windowIds.emplace(frame, number);
    auto it = shownTabs.find(frame);
    if (it != shownTabs.end() && it->second != 0) {
      if (auto record = FindRecordLocked(it->second)) {
        shown = it->second;
        shownInfo = record->iconInfo;
      }
    }
  }
  // A tab shown while this ran gets its state on the new button.
  if (SUCCEEDED(hr) && shown != 0) SetIcon(band, shownInfo);
  return hr;
}

// ---- the window procedures --------------------------------------------------------------------------------------

HRESULT BrowserAction::GetCommandBandInfo(HWND window, CommandBandInfo& info) {
  HWND frame = nullptr;
  HRESULT hr = GetIEFrame(window, frame);
  if (FAILED(hr)) return LogFailure(hr);
  HWND band = nullptr;
  hr = FindCommandBand(frame, band);
  if (FAILED(hr)) return LogFailure(hr);
  zyn::CriticalSectionLock lock(toolbarLock);
  auto it = commandBands.find(band);
  // For a band the unit does not know, info stays as the caller passed it and the result is still
  // S_OK.
  if (it != commandBands.end()) info = it->second;
  return S_OK;
}

// Succeeds with a null procedure when nothing is recorded, so callers must test the pointer as
// well as the result.
HRESULT BrowserAction::GetOldCommandBandWndProc(HWND window, WNDPROC* procedure) {
  if (procedure == nullptr) return E_INVALIDARG;
  zyn::CriticalSectionLock lock(toolbarLock);
  *procedure = OriginalProcLocked(window);
  return S_OK;
}

// Shared by all subclassed band parents; the state is found through the window handle. The message
// goes on to the original procedure after the unit has looked at it, clicks on the unit's own
// button included.
LRESULT BrowserAction::CommandBandWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto fallback = [&] { return DefWindowProcW(window, message, wParam, lParam); };
  return Guarded("BrowserAction::CommandBandWndProc", [&]() -> LRESULT {
    BrowserAction* self = nullptr;
    {
      zyn::CriticalSectionLock lock(toolbarLock);
      auto it = Owners().find(window);
      if (it != Owners().end()) self = it->second;
    }
    if (message == WM_NOTIFY && lParam != 0 && reinterpret_cast<NMHDR*>(lParam)->code == TTN_GETDISPINFOW) {
      // The caption is a static array, so the pointer remains valid after the return. The message
      // still goes on to the original procedure.
      reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText = const_cast<LPWSTR>(kCaption);
    }
    WNDPROC original = nullptr;
    if (self != nullptr) {
      if (message == WM_COMMAND && LOWORD(wParam) == kCommandId) {
        // Only the button of this window's own band counts.
        HWND from = reinterpret_cast<HWND>(lParam);
        bool ownBand = false;
        {
          zyn::CriticalSectionLock lock(toolbarLock);
          ownBand = self->commandBands.count(from) != 0;
        }
        if (ownBand && GetParent(from) == window) self->NewNotification(window, kButtonClicked);
      }
      // Read before the entries are erased below, because WM_NCDESTROY itself must still reach the
      // original.
      self->GetOldCommandBandWndProc(window, &original);
      if (message == WM_NCDESTROY) {
        zyn::CriticalSectionLock lock(toolbarLock);
        self->originalProcs.erase(window);
        Owners().erase(window);
      }
    }
    if (original != nullptr && !IsOwnProcedure(original)) {
      return CallWindowProcW(original, window, message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }, fallback);
}

LRESULT BrowserAction::TabWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto fallback = [&] { return DefWindowProcW(window, message, wParam, lParam); };
  return Guarded("BrowserAction::TabWndProc", [&]() -> LRESULT {
    BrowserAction* self = nullptr;
    WNDPROC original = nullptr;
    {
      zyn::CriticalSectionLock lock(toolbarLock);
      auto it = Owners().find(window);
      if (it != Owners().end()) {
        self = it->second;
        original = self->OriginalProcLocked(window);
        // RemoveTab moves the original of a released parent to restoredProcs. Without this second
        // lookup a message already under way would end in DefWindowProcW.
        if (original == nullptr) {
          auto restored = self->restoredProcs.find(window);
          if (restored != self->restoredProcs.end()) original = restored->second;
        }
      }
    }
    if (self != nullptr && message == WM_SHOWWINDOW && wParam != 0) {
      HWND tabWindow = nullptr;
      HRESULT hr = FindTabWindow(window, tabWindow);
      if (FAILED(hr)) {
        LogFailure(hr);
      } else {
        bool registered = false;
        {
          zyn::CriticalSectionLock lock(toolbarLock);
          auto it = self->tabIcons.find(tabWindow);
          registered = it != self->tabIcons.end() && it->second != nullptr;
        }
        // WM_SHOWWINDOW arrives before the visible style is set, so the tab still counts as
        // invisible here. Forcing makes the update happen anyway.
        if (registered) self->ShowBrowserActionIcon(tabWindow, true);
      }
    }
    // The original was copied above, so this last message is still handed on after the window's
    // entries are gone.
    if (self != nullptr && message == WM_NCDESTROY) {
      zyn::CriticalSectionLock lock(toolbarLock);
      self->originalProcs.erase(window);
      self->restoredProcs.erase(window);
      self->heldTabParents.erase(window);
      Owners().erase(window);
    }
    if (original != nullptr && !IsOwnProcedure(original)) {
      return CallWindowProcW(original, window, message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }, fallback);
}

// ---- tabs -------------------------------------------------------------------------------------------------------

HRESULT BrowserAction::AddTab(HWND tabWindow, LONG& tabId) {
  ScopeTrace trace(u"BrowserAction::AddTab");
  Log(u"Adding new tab", kLogInfo);
  // Only a browser tab window is taken: its parent is the window that gets subclassed.
  HWND frame = nullptr;
  HWND parent = GetParent(tabWindow);
  if (!HasClass(tabWindow, u"TabWindowClass") || FAILED(GetIEFrame(tabWindow, frame)) || parent == frame) {
    return LogFailure(E_INVALIDARG);
  }
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    if (HeldForAnotherTabLocked(parent, tabWindow)) return LogFailure(E_INVALIDARG);
  }

  LONG id = GetNewTabId();
  LogDebug(u"Creating new tab with id: %d", id);
  LogDebug(u"Creating broker notification event for this tab");
  CStringW eventName;
  eventName.Format(u"%s.%d", kEventPrefix, id);
  CSecurityAttributes attributes;
  CreateLowIntegritySecurityAttributes(attributes);
  HANDLE event = CreateEventW(&attributes, FALSE, FALSE, eventName.GetString());
  LogDebug(u"Creating browser action icon info");
  auto record = std::make_shared<BrowserActionIcon>(tabWindow, id, event);

  LogDebug(u"Setting new WndProc");
  {
    // The procedure is read, recorded and put under the lock, so the watcher and RemoveTab see all or none.
    zyn::CriticalSectionLock lock(toolbarLock);
    if (HeldForAnotherTabLocked(parent, tabWindow)) return LogFailure(E_INVALIDARG);
    WNDPROC current = ProcedureOf(parent);
    if (current == nullptr) return LogFailure(LastErrorResult());
    // A parent still in the unit's chain (under another component's subclass) keeps its recorded original.
    bool subclass = false;
    if (current != &BrowserAction::TabWndProc && originalProcs.count(parent) == 0) {
      restoredProcs.erase(parent);
      originalProcs[parent] = current;
      subclass = true;
    }
    HRESULT hr = record->SetOldWndProc(OriginalProcLocked(parent));
    if (FAILED(hr)) return LogFailure(hr);
    Owners()[parent] = this;
    heldTabParents[parent] = tabWindow;
    LogDebug(u"Inserting new browser action icon into map");
    auto [it, inserted] = tabIcons.emplace(tabWindow, record);
    if (!inserted && it->second == nullptr) it->second = record;
    if (subclass) PutProcedure(parent, &BrowserAction::TabWndProc);
  }

  tabId = id;
  InitWndProcAndReinitWatcher();
  if (IsWindowVisible(tabWindow)) {
    LogDebug(u"Force CommandBand to redraw browser action icon");
    SendMessageW(parent, WM_SHOWWINDOW, TRUE, 0);
  }
  return S_OK;
}

HRESULT BrowserAction::ShowBrowserActionIcon(HWND tabWindow, bool force) {
  ScopeTrace trace(u"BrowserAction::ShowBrowserActionIcon");
  LogDebug(u"Searching for IEFrame from tab hwnd");
  HWND frame = nullptr;
  HRESULT hr = GetIEFrame(tabWindow, frame);
  if (FAILED(hr)) return LogFailure(hr);

  LogDebug(u"Getting browser action icon associated with tab hwnd");
  std::shared_ptr<BrowserActionIcon> record;
  LONG shown = 0;
  bool needInit = false;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    auto it = tabIcons.find(tabWindow);
    if (it != tabIcons.end()) record = it->second;
    if (record) {
      LogDebug(u"Getting tabId for tab");
      // Only the first show of a frame sets it up; the watcher retries a set-up that failed.
      auto [s, first] = shownTabs.emplace(frame, 0);
      shown = s->second;
      needInit = first;
    }
  }
  if (needInit) Init(frame);
  LogDebug(u"Getting tabId for which browser button currently shows info");
  LONG id = record ? record->tabId : 0;
  if (id == 0) return S_OK;
  if (!IsWindowVisible(tabWindow) && (id == shown || !force)) return S_OK;

  IconInfo info;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    shownTabs[frame] = id;
    info = record->iconInfo;
  }
  HWND band = nullptr;
  hr = FindCommandBand(frame, band);
  if (FAILED(hr)) return LogFailure(hr);
  LogDebug(u"Updating browser action icon for tabId: %d", id);
  return SetIcon(band, info);
}

HRESULT BrowserAction::SetBrowserInfoIconForTab(LONG tabId, const IconInfo& iconInfo) {
  ScopeTrace trace(u"BrowserAction::SetBrowserInfoIconForTab");
  Log(u"Setting icon info for tabId: %d", kLogInfo, tabId);
  HWND tabWindow = nullptr;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    // 0 or an empty registry is an invalid argument, while an unknown id in a filled registry
    // gives E_FAIL.
    if (tabId == 0 || tabIcons.empty()) return E_INVALIDARG;
    auto record = FindRecordLocked(tabId);
    if (!record) return E_FAIL;
    record->SetIconInfo(iconInfo);
    tabWindow = record->tabWindow;
  }
  LogDebug(u"Found tab associated with tabId, updating icon info");
  return ShowBrowserActionIcon(tabWindow, false);
}

HRESULT BrowserAction::RemoveTab(LONG tabId) {
  ScopeTrace trace(u"BrowserAction::RemoveTab");
  Log(u"Removing tab", kLogInfo);
  HRESULT hr = E_FAIL;
  bool empty = false;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    if (tabId == 0 || tabIcons.empty()) return E_INVALIDARG;
    LogDebug(u"Search for browser action icon associated with tabId (%d)", tabId);
    for (auto it = tabIcons.begin(); it != tabIcons.end(); ++it) {
      if (!it->second || it->second->tabId != tabId) continue;
      LogDebug(u"Removing tabId from map");
      HWND tabWindow = it->first;
      tabIcons.erase(it);
      hr = S_OK;
      for (auto held = heldTabParents.begin(); held != heldTabParents.end(); ++held) {
        if (held->second != tabWindow) continue;
        HWND parent = held->first;
        heldTabParents.erase(held);
        // The parent gets its own procedure back, under the lock like the watcher's re-subclassing; under
        // another component's subclass it stays chained and TabWndProc keeps handing every message on.
        // Where the host has already put its own procedure back, the unit is out of the chain: it forgets the
        // parent, so that a tab registered there again subclasses it anew.
        WNDPROC original = OriginalProcLocked(parent);
        WNDPROC current = ProcedureOf(parent);
        if (original != nullptr && (current == &BrowserAction::TabWndProc || current == original)) {
          if (current != original) PutProcedure(parent, original);
          // A message already on its way into TabWndProc still finds the procedure to hand it to.
          restoredProcs[parent] = original;
          originalProcs.erase(parent);
        }
        break;
      }
      break;
    }
    empty = tabIcons.empty();
  }
  if (empty) {
    LogDebug(u"All tabs were closed, stopping broker server");
    hr = _AtlModule.StopBrokerServer();
  }
  return hr;
}

// An unknown tab, or one without a frame, gives S_OK with number 0. E_FAIL means that the frame
// exists but Init has not numbered it.
HRESULT BrowserAction::GetWindowIdForTab(LONG tabId, LONG& windowNum) {
  windowNum = 0;
  LogDebug(u"Search for browser action icon associated with tabId (%d)", tabId);
  HWND tabWindow = nullptr;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    auto record = FindRecordLocked(tabId);
    if (!record || record->tabWindow == nullptr) return S_OK;
    tabWindow = record->tabWindow;
  }
  HWND frame = nullptr;
  if (FAILED(GetIEFrame(tabWindow, frame))) return S_OK;
  zyn::CriticalSectionLock lock(toolbarLock);
  auto it = windowIds.find(frame);
  if (it == windowIds.end()) return E_FAIL;
  windowNum = it->second;
  return S_OK;
}

// ---- clicks -----------------------------------------------------------------------------------------------------

HRESULT BrowserAction::NewNotification(HWND window, LONG kind) {
  ScopeTrace trace(u"BrowserAction::NewNotification");
  Log(u"Adding new notification for tab", kLogInfo);
  LogDebug(u"Getting IEFrame for CommandBand");
  HWND frame = nullptr;
  HRESULT hr = GetIEFrame(window, frame);
  if (FAILED(hr)) return LogFailure(hr);
  LogDebug(u"Getting active tabId for this IEFrame");
  std::shared_ptr<BrowserActionIcon> record;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    auto it = shownTabs.find(frame);
    // A click carries no tab, so it is credited to the tab the frame's button currently shows; 0
    // means none has been shown.
    if (it == shownTabs.end() || it->second == 0) return E_FAIL;
    record = FindRecordLocked(it->second);
    if (!record) return E_FAIL;
    LogDebug(u"Adding new notification for tabId: %d", record->tabId);
    // Queued before the event is set, so a tab woken by it finds the entry. If signalling fails,
    // the entry stays for the next fetch.
    pendingNotifications.emplace_back(record->tabId, kind);
  }
  LogDebug(u"Signalling tabs notification event");
  return record->SignalNotification();
}

HRESULT BrowserAction::GetNotifications(LONG tabId, std::vector<LONG>& kinds) {
  ScopeTrace trace(u"BrowserAction::GetNotifications");
  Log(u"Reading notifications for tab: %d", kLogInfo, tabId);
  kinds.clear();
  LogDebug(u"Populating vector of notification for tabId: %d", tabId);
  zyn::CriticalSectionLock lock(toolbarLock);
  // Splits the queue in order. With (3,1), (5,1), (3,1) pending, tab 3 receives 1, 1 and (5,1)
  // remains.
  std::vector<std::pair<LONG, LONG>> rest;
  for (const auto& entry : pendingNotifications) {
    if (entry.first == tabId) {
      kinds.push_back(entry.second);
    } else {
      rest.push_back(entry);
    }
  }
  pendingNotifications.swap(rest);
  return S_OK;
}

// ---- the watcher ------------------------------------------------------------------------------------------------

HRESULT BrowserAction::InitWndProcAndReinitWatcher() {
  ScopeTrace trace(u"BrowserAction::InitWndProcAndReinitWatcher");
  Log(u"Initializing WnddProc watcher", kLogInfo);
  // The exchange lets one caller through, so the thread is started once however many tabs are
  // added.
  if (watcherStarted.exchange(true)) return S_OK;
  LogDebug(u"Creating WndProc watcher thread");
  watcher = std::thread([this] { WndProcWatherAndReinitThreadProc(); });
  return S_OK;
}

void BrowserAction::WndProcWatherAndReinitThreadProc() {
  Guarded("BrowserAction::WndProcWatherAndReinitThreadProc", [&] {
    ScopeTrace trace(u"BrowserAction::WndProcWatherAndReinitThreadProc");
    Log(u"Creating WndProc watcher loop", kLogInfo);
    std::unique_lock<std::mutex> lock(watcherMutex);
    for (;;) {
      if (watcherWake.wait_for(lock, kWatcherPeriod, [this] { return watcherStop; })) break;
      // A pass sends messages and can take a while. Without the lock StopWatcher can set its flag
      // meanwhile, and the wait notices it after the pass.
      lock.unlock();
      zyn::ExitCheckpoint();
      ResubclassTabs();
      ReinitCommandBands();
      lock.lock();
    }
    return 0;
  }, [] { return 0; });
  // Set after the guarded part, so a loop ended by a caught exception also releases StopWatcher.
  watcherExited = true;
}

void BrowserAction::StopWatcher() {
  {
    std::lock_guard<std::mutex> lock(watcherMutex);
    // Set under the mutex so that the watcher cannot miss it between testing the flag and going to
    // sleep.
    watcherStop = true;
  }
  watcherWake.notify_all();
  if (!watcher.joinable()) return;
  // The watcher may be waiting for a message it sent to a window of this thread: keep running those.
  while (!watcherExited.load()) {
    // PM_NOREMOVE leaves posted messages in the queue; the call is made for the sent messages it
    // runs.
    PeekMessageW(nullptr, nullptr, 0, 0, PM_NOREMOVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  watcher.join();
}

HRESULT BrowserAction::ResubclassTabs() {
  // Reading and putting a procedure sends no message: decided and done under the lock, so that no AddTab or
  // RemoveTab comes in between.
  zyn::CriticalSectionLock lock(toolbarLock);
  for (const auto& [parent, tabWindow] : heldTabParents) {
    auto it = tabIcons.find(tabWindow);
    if (it == tabIcons.end() || !it->second) continue;
    // Only where the host put its own procedure back: a later subclass of another component stays on top.
    WNDPROC original = OriginalProcLocked(parent);
    if (original != nullptr && ProcedureOf(parent) == original) PutProcedure(parent, &BrowserAction::TabWndProc);
  }
  return S_OK;
}

HRESULT BrowserAction::ReinitCommandBands() {
  std::vector<HWND> frames;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    for (const auto& entry : shownTabs) frames.push_back(entry.first);
  }
  bool ie8 = false;
  bool knowIE8 = SUCCEEDED(IsIE8(ie8));
  for (HWND frame : frames) {
    if (!IsWindow(frame)) {
      zyn::CriticalSectionLock lock(toolbarLock);
      shownTabs.erase(frame);
      windowIds.erase(frame);
      for (auto it = commandBands.begin(); it != commandBands.end();) {
        it = IsWindow(it->first) ? std::next(it) : commandBands.erase(it);
      }
      for (auto it = bandSetups.begin(); it != bandSetups.end();) {
        it = IsWindow(it->first) ? std::next(it) : bandSetups.erase(it);
      }
      for (auto it = triedBands.begin(); it != triedBands.end();) {
        it = IsWindow(*it) ? std::next(it) : triedBands.erase(it);
      }
      continue;
    }
    HWND band = nullptr;
    if (FAILED(FindCommandBand(frame, band))) continue;
    HWND parent = GetParent(band);
    bool known = false;
    bool initialised = false;
    bool tried = false;
    WNDPROC original = nullptr;
    {
      zyn::CriticalSectionLock lock(toolbarLock);
      known = commandBands.count(band) != 0;
      initialised = windowIds.count(frame) != 0;
      tried = triedBands.count(band) != 0;
      original = OriginalProcLocked(parent);
    }
    if (known) {
      if (original != nullptr && ProcedureOf(parent) == original) {
        PutProcedure(parent, &BrowserAction::CommandBandWndProc);
      }
      continue;
    }
    // A band that is new to the unit: the frame's first initialisation failed, or the browser made a new one.
    if (tried || !(!initialised || (knowIE8 && ie8))) continue;
    if (FAILED(Init(frame))) {
      zyn::CriticalSectionLock lock(toolbarLock);
      triedBands.insert(band);
    }
  }
  return S_OK;
}

// ---- unload -----------------------------------------------------------------------------------------------------

HRESULT BrowserAction::RestoreWndProcs() {
  std::vector<std::pair<HWND, WNDPROC>> restore;
  ULONG_PTR token = 0;
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    for (const auto& [window, original] : originalProcs) {
      if (original == nullptr || IsOwnProcedure(original)) continue;
      bool held = heldTabParents.count(window) != 0;
      for (const auto& entry : commandBands) held = held || GetParent(entry.first) == window;
      // Parents still in use are restored even with another component's procedure on top; other
      // windows only if the unit's own procedure is current.
      if (held || IsOwnProcedure(ProcedureOf(window))) restore.emplace_back(window, original);
    }
    token = gdiplusToken;
    // Cleared under the lock, so a second call does not shut GDI+ down again for the same token.
    gdiplusToken = 0;
  }
  for (const auto& [window, original] : restore) {
    // The window may have been destroyed since the list was made. The recorded originals stay in
    // the map, so a message already inside a procedure can still be passed on.
    if (IsWindow(window)) PutProcedure(window, original);
  }
  if (token != 0) Gdiplus::GdiplusShutdown(token);
  return S_OK;
}
