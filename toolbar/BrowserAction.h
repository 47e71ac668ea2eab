// The toolbar unit: the add-on's button in the command bar of every browser frame of the broker process, the
// registry of tabs (ids, icon states, notification events), the frames' window numbers and the queue of clicks.
//
// The unit subclasses two kinds of browser window: the parent of each command band toolbar (tooltip text and
// clicks) and the parent of each registered tab window (to see which tab comes to the front). The procedure a
// window had before is kept per window and every message goes on to it. A watcher thread puts a subclass back
// where the browser reset a window to its own procedure; the unit stops it before it restores the procedures.
#pragma once

#include "platform/strings.h"
#include "platform/threads.h"
#include "platform/toolbar.h"
#include "toolbar/ImageCache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

struct GpGraphics;

// The lock of the unit's state. Never held across a call that sends a window message.
extern zyn::CriticalSection& toolbarLock;
// The icon file names by colour index (0 gray, 1 green, 2 orange, 3 red).
extern const WCHAR* const iconFileNames[4];

// A tab's icon state: colours are indexes 0 gray, 1 green, 2 orange, 3 red; badge number 0 = no badge.
struct IconInfo {
  int32_t iconColor = 1;
  int32_t badgeNumber = 0;
  int32_t badgeColor = 0;
};

// One command band (toolbar) into which the button was put, with its image lists and drawn images.
struct CommandBandInfo {
  HWND commandBand = nullptr;
  WNDPROC oldWndProc = nullptr;
  HIMAGELIST imageList = nullptr;
  HIMAGELIST hotImageList = nullptr;
  HIMAGELIST pressedImageList = nullptr;
  // Image index per icon-state key.
  ImageCache imageCache;
};

// A registered tab.
class BrowserActionIcon {
 public:
  BrowserActionIcon(HWND tabWindow, int32_t tabId, HANDLE notificationEvent)
      : tabWindow(tabWindow), tabId(tabId), notificationEvent(notificationEvent) {}
  ~BrowserActionIcon();
  BrowserActionIcon(const BrowserActionIcon&) = delete;
  BrowserActionIcon& operator=(const BrowserActionIcon&) = delete;

  // E_INVALIDARG for a null procedure.
  HRESULT SetOldWndProc(WNDPROC procedure);
  // Caller holds toolbarLock.
  HRESULT SetIconInfo(const IconInfo& info);
  IconInfo GetIconInfo() const;
  // Sets the tab's notification event: E_FAIL without one, the last error when SetEvent fails.
  HRESULT SignalNotification();

  HWND tabWindow;
  WNDPROC oldWndProc = nullptr;
  int32_t tabId;
  IconInfo iconInfo;
  HANDLE notificationEvent;
};

class BrowserAction {
 public:
  static constexpr int kCommandId = 1125;

  BrowserAction() = default;
  // Stops the watcher, then puts the previous procedures back (RestoreWndProcs).
  ~BrowserAction();
  BrowserAction(const BrowserAction&) = delete;
  BrowserAction& operator=(const BrowserAction&) = delete;

  // Registers a tab window (class "TabWindowClass" under a frame, its parent not held for another tab; else
  // E_INVALIDARG) and answers its new id.
  HRESULT AddTab(HWND tabWindow, LONG& tabId);
  HRESULT RemoveTab(LONG tabId);
  HRESULT SetBrowserInfoIconForTab(LONG tabId, const IconInfo& iconInfo);
  // The window number of the frame that holds the tab (0 when the tab is unknown).
  HRESULT GetWindowIdForTab(LONG tabId, LONG& windowNum);
  // Takes the tab's queued click kinds out of the queue, in click order.
  HRESULT GetNotifications(LONG tabId, std::vector<LONG>& kinds);

  // Button images (drawn into the band's image lists).
  HRESULT LoadImageList(CommandBandInfo& info);
  HRESULT SetIcon(HWND band, const IconInfo& iconInfo);
  int CreateImgWithBadge(HIMAGELIST imageList, int iconColor, int badgeNumber, int badgeColor);
  HRESULT DrawBadge(GpGraphics* graphics, const CStringW& text, int badgeColor, int width, int height);

  // The watcher's work, one tick (also called directly by tests).
  HRESULT ResubclassTabs();
  HRESULT ReinitCommandBands();

  // Window searches along the browser's fixed class paths.
  static HRESULT FindWindowByPath(HWND start, const std::vector<CStringW>& classes,
                                  const std::vector<CStringW>& titles, size_t levels, HWND& found);
  static HRESULT FindCommandBand(HWND frame, HWND& band);
  static HRESULT FindTabBand(HWND frame, HWND& band);
  static HRESULT FindTabWindow(HWND start, HWND& tabWindow);
  static HRESULT GetIEFrame(HWND window, HWND& frame);

  static LRESULT CommandBandWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT TabWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Stops and joins the watcher thread; later calls do nothing. The module calls it before its other members go.
  void StopWatcher();

 private:
  HRESULT NewNotification(HWND window, LONG kind);
  HRESULT ShowBrowserActionIcon(HWND tabWindow, bool force);
  HRESULT Init(HWND frame);
  LONG GetNewTabId();
  HRESULT InitWndProcAndReinitWatcher();
  HRESULT RestoreWndProcs();
  static BOOL EnumChildProc(HWND window, LPARAM lParam);
  static HRESULT GetButtonSize(HWND toolbar, int& width, int& height);
  static HRESULT MoveChildWindow(HWND window, int dx, int dy, int dw, int dh);
  HRESULT InsertIconIntoToolbar(const CommandBandInfo& info);
  // Draws a new icon state into the band's lists and caches it; the normal list's index, or -1. Caller holds
  // toolbarLock.
  int AddIconState(CommandBandInfo& info, int64_t key, const IconInfo& iconInfo, bool vista);
  HRESULT GetCommandBandInfo(HWND window, CommandBandInfo& info);
  HRESULT GetOldCommandBandWndProc(HWND window, WNDPROC* procedure);
  void WndProcWatherAndReinitThreadProc();

  // What an unfinished set-up of a band already did, so that a retry does none of it again.
  struct BandSetup {
    CommandBandInfo info;  // the image lists and plain icons, once loaded
    bool imagesLoaded = false;
    int resized = 0;  // resizing steps done, of three
    bool inserted = false;
  };

  // All need toolbarLock held.
  std::shared_ptr<BrowserActionIcon> FindRecordLocked(LONG tabId) const;
  WNDPROC OriginalProcLocked(HWND window) const;
  // True when the parent is held for another tab window that still exists; a destroyed tab window's parent is
  // released.
  bool HeldForAnotherTabLocked(HWND parent, HWND tabWindow);

  std::atomic<bool> watcherStarted{false};
  ULONG_PTR gdiplusToken = 0;
  LONG lastId = 1;
  std::map<HWND, CommandBandInfo> commandBands;
  std::map<HWND, LONG> shownTabs;
  std::map<HWND, LONG> windowIds;
  std::map<HWND, std::shared_ptr<BrowserActionIcon>> tabIcons;
  std::vector<std::pair<LONG, LONG>> pendingNotifications;

  // The procedure each subclassed window had before the unit's (band parents and tab parents), and the tab
  // window each tab parent is held for.
  std::map<HWND, WNDPROC> originalProcs;
  // Tab parents given their procedure back when their tab was removed.
  std::map<HWND, WNDPROC> restoredProcs;
  std::map<HWND, HWND> heldTabParents;
  // Frames whose command band is being initialised now.
  std::set<HWND> initializing;
  // Bands whose initialisation by the watcher failed (not tried again).
  std::set<HWND> triedBands;
  // Bands whose set-up stopped part-way.
  std::map<HWND, BandSetup> bandSetups;

  std::thread watcher;
  std::mutex watcherMutex;
  std::condition_variable watcherWake;
  bool watcherStop = false;
  std::atomic<bool> watcherExited{false};
};
