// The toolbar unit on a browser frame run by its own UI thread; the test thread plays the pipe worker.
#include "toolbar/BrowserAction.h"

#include "module/zynMqtIEBrokerModule.h"
#include "platform/events.h"
#include "platform/imagelist.h"
#include "tests/support/IconFiles.h"
#include "tests/support/IeFrameFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using zyntest::IeFrameFixture;

// This gives the outermost procedure of the window. Anything subclassed underneath it does not
// show here, so tests that care about the lower links send a message and count its arrivals.
WNDPROC ProcOf(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)); }

int ButtonCount(HWND toolbar) { return static_cast<int>(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0)); }

// TB_GETBITMAP takes the button's command id, not its position, and returns an index into the
// toolbar's image list.
int ButtonImage(HWND toolbar) {
  return static_cast<int>(SendMessageW(toolbar, TB_GETBITMAP, BrowserAction::kCommandId, 0));
}

// Compares icons by their first pixel alone. The result is 0 when the image cannot be read.
uint32_t ImagePixel(HWND toolbar, int index) {
  auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, TB_GETIMAGELIST, 0, 0));
  std::vector<uint32_t> pixels;
  return zyn::ImageList_GetPixels(list, index, &pixels) ? pixels[0] : 0;
}

size_t Count(const std::vector<UINT>& messages, UINT message) {
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

// How often one message sent to the window reaches the browser's own procedure.
size_t BrowserProcCalls(HWND window) {
  IeFrameFixture::ClearReceived();
  SendMessageW(window, WM_APP, 0, 0);
  return Count(IeFrameFixture::Received(window), WM_APP);
}

// Checks the left edge and the width; top and height are left out.
bool Rect(HWND window, LONG left, LONG width) {
  RECT r = zyntest::RelativeRect(window);
  return r.left == left && r.right - r.left == width;
}

std::vector<int> ImageCounts(HWND toolbar) {
  std::vector<int> counts;
  for (UINT message : {TB_GETIMAGELIST, TB_GETHOTIMAGELIST, TB_GETPRESSEDIMAGELIST}) {
    counts.push_back(ImageList_GetImageCount(reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, message, 0, 0))));
  }
  return counts;
}

// The bands' geometry and the image lists as one set-up of a frame (button width 24) leaves them.
void ExpectOneSetUp(const IeFrameFixture& ie) {
  EXPECT_TRUE(Rect(ie.tabBandParent, 0, 576));
  EXPECT_TRUE(Rect(ie.bandParent, 576, 124));
  EXPECT_TRUE(Rect(ie.toolbar, 0, 124));
  EXPECT_EQ(ImageCounts(ie.toolbar), (std::vector<int>{7, 7, 7})) << "the browser's 3 and the 4 plain icons";
}

// Arms a failure of the next SetWindowPos once the window it subclasses has been moved.
WNDPROC g_beforeArming = nullptr;
bool g_armed = false;
LRESULT CALLBACK ArmAfterMove(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WINDOWPOSCHANGED && g_armed) {
    g_armed = false;
    zyn::windows::FailNextSetWindowPos(1, ERROR_ACCESS_DENIED);
  }
  return CallWindowProcW(g_beforeArming, window, message, wParam, lParam);
}

void FailAfterMoving(HWND window) {
  g_armed = true;
  g_beforeArming = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ArmAfterMove)));
}

// Registers the frame's first two tabs; the first is in front.
void RegisterTwoTabs(BrowserAction& unit, const IeFrameFixture& ie, LONG& first, LONG& second) {
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], first), S_OK);
  ASSERT_EQ(unit.AddTab(ie.tabWindows[1], second), S_OK);
}

class BrowserActionTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its icon files
  // and settings.
  void SetUp() override {
    ASSERT_TRUE(zyntest::InstallIconFiles());
    ASSERT_EQ(_AtlModule.GetSettingsStore().Init(), S_OK);
  }
};

TEST_F(BrowserActionTest, RegisteringPutsTheButtonIntoTheFrameOnceAndMakesRoomForIt) {
  for (bool ie8 : {false, true}) {
    SCOPED_TRACE(ie8 ? "IE 8" : "other versions");
    IeFrameFixture::Options options;
    options.ie8 = ie8;
    IeFrameFixture ie(options);
    // Declared after the frame, so the unit is destroyed first, while the windows it subclassed
    // still exist.
    auto unit = std::make_unique<BrowserAction>();

    LONG first = 0;
    ASSERT_EQ(unit->AddTab(ie.tabWindows[0], first), S_OK);
    // Tabs and frames draw their numbers from one sequence: this tab gets 2, its frame 3 and the
    // next tab 4. Each pass of the loop expects the same numbers, so a new unit counts afresh.
    EXPECT_EQ(first, 2);
    // The fixture's toolbar has three buttons of its own. The fourth is the add-on's, and it sits
    // at position 0.
    ASSERT_EQ(ButtonCount(ie.toolbar), 4);
    TBBUTTON button{};
    SendMessageW(ie.toolbar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&button));
    EXPECT_EQ(button.idCommand, BrowserAction::kCommandId);
    EXPECT_EQ(button.fsState, TBSTATE_ENABLED);
    EXPECT_EQ(button.fsStyle, BTNS_AUTOSIZE);
    EXPECT_EQ(ProcOf(ie.bandParent), &BrowserAction::CommandBandWndProc);
    EXPECT_EQ(ProcOf(ie.tabParents[0]), &BrowserAction::TabWndProc);
    LONG number = 0;
    EXPECT_EQ(unit->GetWindowIdForTab(first, number), S_OK);
    EXPECT_EQ(number, 3);
    // The shown tab's state (green, no badge) is the plain green icon drawn at initialisation.
    EXPECT_EQ(ImagePixel(ie.toolbar, ButtonImage(ie.toolbar)), zyntest::kIconPixels[1]);

    // Both layouts fill the same 700 pixels: 600 + 100 for IE 8 and 576 + 124 otherwise. The 24
    // pixels by which the command band is wider come from the tab band, and the toolbar is as wide
    // as its band.
    if (ie8) {
      EXPECT_TRUE(Rect(ie.tabBandParent, 0, 600));
      EXPECT_TRUE(Rect(ie.bandParent, 600, 100));
      EXPECT_TRUE(Rect(ie.toolbar, 0, 100));
    } else {
      EXPECT_TRUE(Rect(ie.tabBandParent, 0, 576));
      EXPECT_TRUE(Rect(ie.bandParent, 576, 124));
      EXPECT_TRUE(Rect(ie.toolbar, 0, 124));
    }

    // A second tab of the same frame, hidden: no second button, and the frame keeps its number.
    LONG second = 0;
    ASSERT_EQ(unit->AddTab(ie.tabWindows[1], second), S_OK);
    EXPECT_EQ(second, 4);
    ie.SwitchTab(1);
    EXPECT_EQ(ButtonCount(ie.toolbar), 4);
    EXPECT_EQ(unit->GetWindowIdForTab(second, number), S_OK);
    EXPECT_EQ(number, 3);
  }
}

// A missing button does not fail the registration: AddTab still returns S_OK and hands out an id.
// What shows is the unchanged button count, the untouched band procedure and E_FAIL for the
// frame's number.
TEST_F(BrowserActionTest, FrameWithoutTheExpectedBarsGetsNoButton) {
  struct Case {
    const char* name;
    IeFrameFixture::Options options;
  };
  IeFrameFixture::Options decoy;
  decoy.decoyWorkerW = true;
  IeFrameFixture::Options noTabBand;
  noTabBand.noTabBand = true;
  IeFrameFixture::Options noButtonSize;
  noButtonSize.buttonWidth = noButtonSize.buttonHeight = 0;
  for (const Case& c : {Case{"other WorkerW first", decoy}, Case{"no tab band", noTabBand},
                        Case{"no button size", noButtonSize}}) {
    SCOPED_TRACE(c.name);
    IeFrameFixture ie(c.options);
    BrowserAction unit;
    LONG id = 0;
    ASSERT_EQ(unit.AddTab(ie.tabWindows[0], id), S_OK);
    EXPECT_EQ(ButtonCount(ie.toolbar), 3);
    EXPECT_EQ(ProcOf(ie.bandParent), &IeFrameFixture::BrowserProc);
    // Starts at -1 so that the 0 below proves the call writes its output even when it fails.
    LONG number = -1;
    EXPECT_EQ(unit.GetWindowIdForTab(id, number), E_FAIL);
    EXPECT_EQ(number, 0);
  }
}

TEST_F(BrowserActionTest, SetUpThatStoppedPartWayIsFinishedByTheWatcherWithoutRepeatingAStep) {
  struct Case {
    const char* what;
    int failingStep;  // 0 to 2: the three resizings, in order; 3: the insertion of the button
    LONG tabBandWidth, bandParentLeft, bandParentWidth, toolbarWidth;  // after the failed attempt
  };
  const Case cases[] = {
      {"resizing the tab band's parent fails", 0, 600, 600, 100, 100},
      {"resizing the band's parent fails", 1, 576, 600, 100, 100},
      {"resizing the band fails", 2, 576, 576, 124, 100},
      {"inserting the button fails (no last error)", 3, 576, 576, 124, 124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IeFrameFixture ie;
    BrowserAction unit;
    unit.StopWatcher();  // the test runs the watcher's ticks
    switch (c.failingStep) {
      case 0: zyn::windows::FailNextSetWindowPos(1, ERROR_ACCESS_DENIED); break;
      case 1: ie.RunOnUi([&] { FailAfterMoving(ie.tabBandParent); }); break;
      case 2: ie.RunOnUi([&] { FailAfterMoving(ie.bandParent); }); break;
      default: zyn::toolbar::FailNextInsert(1); break;
    }
    LONG first = 0;
    LONG second = 0;
    ASSERT_NO_FATAL_FAILURE(RegisterTwoTabs(unit, ie, first, second));
    // The set-up stopped at the failure: no button, the band parent not taken, the frame has no number.
    EXPECT_EQ(ButtonCount(ie.toolbar), 3);
    EXPECT_NE(ProcOf(ie.bandParent), &BrowserAction::CommandBandWndProc);
    LONG number = -1;
    EXPECT_EQ(unit.GetWindowIdForTab(first, number), E_FAIL);
    EXPECT_TRUE(Rect(ie.tabBandParent, 0, c.tabBandWidth));
    EXPECT_TRUE(Rect(ie.bandParent, c.bandParentLeft, c.bandParentWidth));
    EXPECT_TRUE(Rect(ie.toolbar, 0, c.toolbarWidth));
    EXPECT_EQ(ImageCounts(ie.toolbar), (std::vector<int>{7, 7, 7}));

    // Showing another tab does not set the frame up again.
    unit.SetBrowserInfoIconForTab(second, IconInfo{2, 0, 0});
    ie.SwitchTab(1);
    EXPECT_EQ(ButtonCount(ie.toolbar), 3);
    EXPECT_EQ(ImageCounts(ie.toolbar), (std::vector<int>{7, 7, 7}));

    // The watcher finishes it: what is left is done once, and the button shows the tab in front.
    unit.ReinitCommandBands();
    EXPECT_EQ(ButtonCount(ie.toolbar), 4);
    ExpectOneSetUp(ie);
    EXPECT_EQ(ProcOf(ie.bandParent), &BrowserAction::CommandBandWndProc);
    EXPECT_EQ(ImagePixel(ie.toolbar, ButtonImage(ie.toolbar)), zyntest::kIconPixels[2]);
    EXPECT_EQ(unit.GetWindowIdForTab(second, number), S_OK);
    EXPECT_GT(number, second);
    unit.ReinitCommandBands();
    ie.SwitchTab(0);
    EXPECT_EQ(ButtonCount(ie.toolbar), 4);
    ExpectOneSetUp(ie);
  }
}

TEST_F(BrowserActionTest, SetUpThatAlwaysFailsAddsItsImagesOnce) {
  IeFrameFixture::Options options;
  options.buttonWidth = options.buttonHeight = 0;  // every set-up fails after the images
  IeFrameFixture ie(options);
  BrowserAction unit;
  unit.StopWatcher();
  LONG first = 0;
  LONG second = 0;
  ASSERT_NO_FATAL_FAILURE(RegisterTwoTabs(unit, ie, first, second));
  for (int show = 1; show <= 20; ++show) {
    ie.SwitchTab(show % 2);
    unit.ReinitCommandBands();
  }
  EXPECT_EQ(ImageCounts(ie.toolbar), (std::vector<int>{7, 7, 7}));
  EXPECT_EQ(ButtonCount(ie.toolbar), 3);
  EXPECT_TRUE(Rect(ie.tabBandParent, 0, 600));
  EXPECT_TRUE(Rect(ie.bandParent, 600, 100));
}

TEST_F(BrowserActionTest, RegistrationRefusesWindowsThatAreNoBrowserTab) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG id = 0;
  EXPECT_EQ(unit.AddTab(nullptr, id), E_INVALIDARG);
  EXPECT_EQ(unit.AddTab(ie.tabParents[0], id), E_INVALIDARG);
  EXPECT_EQ(unit.AddTab(ie.toolbar, id), E_INVALIDARG);
  // A refused window must not be left subclassed, so the procedures are checked after the three
  // calls.
  EXPECT_EQ(ProcOf(ie.frame), &IeFrameFixture::BrowserProc);
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &IeFrameFixture::BrowserProc);
  LONG number = -1;
  // Unlike a registered tab whose frame has no button, which gives E_FAIL, a tab the unit does not
  // know is reported as S_OK with number 0.
  EXPECT_EQ(unit.GetWindowIdForTab(7, number), S_OK);  // unknown tab
  EXPECT_EQ(number, 0);
}

TEST_F(BrowserActionTest, ButtonShowsTheStateOfTheTabInFront) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG first = 0;
  LONG second = 0;
  ASSERT_NO_FATAL_FAILURE(RegisterTwoTabs(unit, ie, first, second));
  ASSERT_EQ(unit.SetBrowserInfoIconForTab(first, IconInfo{3, 0, 0}), S_OK);
  const int red = ButtonImage(ie.toolbar);
  EXPECT_EQ(ImagePixel(ie.toolbar, red), zyntest::kIconPixels[3]);

  // A hidden tab's state waits until the tab comes to the front.
  ASSERT_EQ(unit.SetBrowserInfoIconForTab(second, IconInfo{2, 0, 3}), S_OK);
  EXPECT_EQ(ButtonImage(ie.toolbar), red);
  ie.SwitchTab(1);
  const int orange = ButtonImage(ie.toolbar);
  EXPECT_NE(orange, red);
  EXPECT_EQ(ImagePixel(ie.toolbar, orange), zyntest::kIconPixels[2]);
  ie.SwitchTab(0);
  EXPECT_EQ(ButtonImage(ie.toolbar), red);

  EXPECT_EQ(unit.SetBrowserInfoIconForTab(0, IconInfo{}), E_INVALIDARG);
  EXPECT_EQ(unit.SetBrowserInfoIconForTab(99, IconInfo{}), E_FAIL);
}

TEST_F(BrowserActionTest, OnlyTheButtonOfItsOwnBandQueuesAClickAndEveryMessageReachesTheBrowser) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG id = 0;
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], id), S_OK);
  CStringW name;
  // The event's name ends in the tab's id, so a client that knows the id can open it. SYNCHRONIZE
  // is enough, because the test just waits on it.
  name.Format(u"zynMqtIEBroker.NotificationEvent.%d", id);
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.GetString());
  ASSERT_NE(event, nullptr);
  // Drops what registration itself sent, so the counts below cover the messages of this test
  // alone.
  IeFrameFixture::ClearReceived();

  LPCWSTR tooltip = nullptr;
  ie.RunOnUi([&] {
    zyn::toolbar::ClickButton(ie.toolbar, 0);  // the add-on's button
    zyn::toolbar::ClickButton(ie.toolbar, 0);
    zyn::toolbar::ClickButton(ie.toolbar, 1);  // one of the browser's buttons
    // The add-on's command id, but from another window.
    SendMessageW(ie.bandParent, WM_COMMAND, MAKEWPARAM(BrowserAction::kCommandId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(ie.tabBand));
    tooltip = zyn::toolbar::RequestTooltip(ie.toolbar, 0);
  });
  ASSERT_NE(tooltip, nullptr);
  EXPECT_EQ(std::u16string(tooltip), u"nexil! Surfkeeper");
  std::vector<UINT> received = IeFrameFixture::Received(ie.bandParent);
  // Two clicks on the add-on's button, one on the browser's and the one sent in the tab band's
  // name make four. The subclass passes on even the clicks it handles itself.
  EXPECT_EQ(Count(received, WM_COMMAND), 4u);
  EXPECT_EQ(Count(received, WM_NOTIFY), 1u);

  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The first wait consumes the signal, and a second click on an event that is already set adds
  // nothing. A reader therefore has to fetch the whole queue after each wake-up instead of
  // counting wake-ups.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // two clicks, one wake-up
  std::vector<LONG> kinds;
  EXPECT_EQ(unit.GetNotifications(id, kinds), S_OK);
  // Two entries for four commands: the browser's button and the command from the other window
  // queued nothing.
  EXPECT_EQ(kinds, (std::vector<LONG>{1, 1}));
  // Reading empties the queue, and the second call also clears the caller's vector, which still
  // held two entries.
  EXPECT_EQ(unit.GetNotifications(id, kinds), S_OK);
  EXPECT_TRUE(kinds.empty());
  CloseHandle(event);
}

TEST_F(BrowserActionTest, RemovedTabGivesTheBrowserItsProcedureBackAndCanRegisterAgain) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG first = 0;
  LONG second = 0;
  ASSERT_NO_FATAL_FAILURE(RegisterTwoTabs(unit, ie, first, second));
  EXPECT_EQ(unit.RemoveTab(0), E_INVALIDARG);
  EXPECT_EQ(unit.RemoveTab(99), E_FAIL);
  ASSERT_EQ(unit.RemoveTab(first), S_OK);
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &IeFrameFixture::BrowserProc);
  unit.ResubclassTabs();
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &IeFrameFixture::BrowserProc);

  LONG again = 0;
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], again), S_OK);
  EXPECT_GT(again, second);
  EXPECT_EQ(unit.SetBrowserInfoIconForTab(again, IconInfo{0, 0, 0}), S_OK);
  EXPECT_EQ(ImagePixel(ie.toolbar, ButtonImage(ie.toolbar)), zyntest::kIconPixels[0]);
  EXPECT_EQ(BrowserProcCalls(ie.tabParents[0]), 1u);

  ASSERT_EQ(unit.RemoveTab(again), S_OK);
  EXPECT_EQ(unit.RemoveTab(second), _AtlModule.StopBrokerServer());  // the last tab
  EXPECT_EQ(unit.RemoveTab(second), E_INVALIDARG);                   // none left
}

WNDPROC g_chained = nullptr;
// Stands for another component's subclass. It forwards to the procedure it replaced, which the
// test stores in g_chained.
LRESULT CALLBACK ForeignSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(g_chained, window, message, wParam, lParam);
}

TEST_F(BrowserActionTest, WatcherPutsTheSubclassBackOnlyWhereTheBrowserResetIt) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG id = 0;
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], id), S_OK);

  // The browser puts its own procedures back: the running watcher restores both subclasses.
  SetWindowLongPtrW(ie.tabParents[0], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IeFrameFixture::BrowserProc));
  SetWindowLongPtrW(ie.bandParent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IeFrameFixture::BrowserProc));
  for (int i = 0; i < 200 && (ProcOf(ie.tabParents[0]) != &BrowserAction::TabWndProc ||
                              ProcOf(ie.bandParent) != &BrowserAction::CommandBandWndProc);
       ++i) {
    Sleep(10);
  }
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &BrowserAction::TabWndProc);
  EXPECT_EQ(ProcOf(ie.bandParent), &BrowserAction::CommandBandWndProc);

  // Another component subclasses over the unit: it stays on top and nothing loops.
  g_chained = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(ie.tabParents[0], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ForeignSubclass)));
  unit.ResubclassTabs();
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &ForeignSubclass);
  EXPECT_EQ(BrowserProcCalls(ie.tabParents[0]), 1u);

  // Removed and registered again under that subclass: the unit stays in the chain once.
  ASSERT_EQ(unit.RemoveTab(id), _AtlModule.StopBrokerServer());
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &ForeignSubclass);
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], id), S_OK);
  EXPECT_EQ(BrowserProcCalls(ie.tabParents[0]), 1u);
}

constexpr int kRounds = 2000;

TEST_F(BrowserActionTest, WatcherAndTabRemovalDoNotRaceOverTheTabParentsProcedure) {
  IeFrameFixture::Options options;
  options.tabs = 8;
  IeFrameFixture ie(options);
  BrowserAction unit;
  unit.StopWatcher();
  LONG kept = 0;
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], kept), S_OK);
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop) unit.ResubclassTabs();
  });
  // Hidden tabs registered and removed over and over, each by its own pipe worker.
  std::atomic<int> failed{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> workers;
  for (size_t tab = 1; tab < ie.tabWindows.size(); ++tab) {
    workers.emplace_back([&, tab] {
      for (int i = 0; i < kRounds && failed == 0; ++i) {
        LONG id = 0;
        if (unit.AddTab(ie.tabWindows[tab], id) != S_OK) {
          ++failed;
          break;
        }
        // Every other round the browser puts its own procedure back, so the watcher has a subclass to restore.
        if (i % 2 != 0) {
          SetWindowLongPtrW(ie.tabParents[tab], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IeFrameFixture::BrowserProc));
        }
        unit.RemoveTab(id);
        ++rounds;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  stop = true;
  watcher.join();
  EXPECT_EQ(failed, 0) << "after " << rounds << " rounds";
  for (size_t tab = 1; tab < ie.tabWindows.size(); ++tab) {
    SCOPED_TRACE(tab);
    EXPECT_EQ(ProcOf(ie.tabParents[tab]), &IeFrameFixture::BrowserProc);
    LONG id = 0;
    ASSERT_EQ(unit.AddTab(ie.tabWindows[tab], id), S_OK);
    EXPECT_EQ(ProcOf(ie.tabParents[tab]), &BrowserAction::TabWndProc);
    EXPECT_EQ(BrowserProcCalls(ie.tabParents[tab]), 1u);
  }
}

TEST_F(BrowserActionTest, DestroyedTabWindowReleasesItsParentForTheNextTab) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG first = 0;
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], first), S_OK);
  auto newTab = [&] {
    HWND tab = nullptr;
    ie.RunOnUi([&] {
      tab = CreateWindowExW(0, u"TabWindowClass", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 1000, 660,
                            ie.tabParents[0], nullptr, nullptr, nullptr);
    });
    return tab;
  };
  ie.RunOnUi([&] { DestroyWindow(ie.tabWindows[0]); });  // without UnregisterTab
  const HWND replacement = newTab();
  LONG next = 0;
  ASSERT_EQ(unit.AddTab(replacement, next), S_OK);
  EXPECT_EQ(unit.SetBrowserInfoIconForTab(next, IconInfo{3, 0, 0}), S_OK);
  EXPECT_EQ(ImagePixel(ie.toolbar, ButtonImage(ie.toolbar)), zyntest::kIconPixels[3]);
  LONG other = 0;
  EXPECT_EQ(unit.AddTab(newTab(), other), E_INVALIDARG) << "the parent is held for a live tab";
  EXPECT_EQ(BrowserProcCalls(ie.tabParents[0]), 1u);
}

TEST_F(BrowserActionTest, WatcherChangesNothingWhenNothingChangedAndForgetsClosedFrames) {
  for (bool ie8 : {false, true}) {
    SCOPED_TRACE(ie8 ? "IE 8" : "other versions");
    IeFrameFixture::Options options;
    options.ie8 = ie8;
    IeFrameFixture ie(options);
    BrowserAction unit;
    unit.StopWatcher();
    LONG id = 0;
    ASSERT_EQ(unit.AddTab(ie.tabWindows[0], id), S_OK);
    const std::vector<RECT> before = {zyntest::RelativeRect(ie.tabBandParent), zyntest::RelativeRect(ie.bandParent),
                                      zyntest::RelativeRect(ie.toolbar)};
    const std::vector<int> images = ImageCounts(ie.toolbar);
    const int autoSizes = zyn::toolbar::AutoSizeCount(ie.toolbar);
    // A mark on the button: a tick that set the icon again would replace it.
    SendMessageW(ie.toolbar, TB_CHANGEBITMAP, BrowserAction::kCommandId, 0);
    IeFrameFixture::ClearReceived();
    for (int tick = 0; tick < 3; ++tick) {
      unit.ResubclassTabs();
      unit.ReinitCommandBands();
    }
    EXPECT_EQ(ButtonImage(ie.toolbar), 0);
    EXPECT_EQ(ButtonCount(ie.toolbar), 4);
    EXPECT_EQ(ImageCounts(ie.toolbar), images);
    EXPECT_EQ(zyn::toolbar::AutoSizeCount(ie.toolbar), autoSizes);
    const std::vector<RECT> after = {zyntest::RelativeRect(ie.tabBandParent), zyntest::RelativeRect(ie.bandParent),
                                     zyntest::RelativeRect(ie.toolbar)};
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_TRUE(before[i].left == after[i].left && before[i].right == after[i].right) << i;
    }
    EXPECT_TRUE(IeFrameFixture::Received(ie.bandParent).empty());
    EXPECT_TRUE(IeFrameFixture::Received(ie.tabParents[0]).empty());

    const HWND band = ie.toolbar;
    const auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(band, TB_GETIMAGELIST, 0, 0));
    ie.DestroyFrame();
    unit.ReinitCommandBands();
    EXPECT_EQ(unit.SetIcon(band, IconInfo{3, 5, 2}), E_FAIL) << "the closed frame's band is forgotten";
    EXPECT_EQ(ImageList_GetImageCount(list), images[0]);
  }
}

TEST_F(BrowserActionTest, EachTabFetchesOnlyItsOwnClicksAndTheOthersStayQueued) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG first = 0;
  LONG second = 0;
  ASSERT_NO_FATAL_FAILURE(RegisterTwoTabs(unit, ie, first, second));
  auto click = [&] { ie.RunOnUi([&] { zyn::toolbar::ClickButton(ie.toolbar, 0); }); };
  click();
  ie.SwitchTab(1);
  click();
  ie.SwitchTab(0);
  click();
  std::vector<LONG> kinds;
  ASSERT_EQ(unit.GetNotifications(second, kinds), S_OK);
  EXPECT_EQ(kinds, (std::vector<LONG>{1}));
  ASSERT_EQ(unit.GetNotifications(second, kinds), S_OK);
  EXPECT_TRUE(kinds.empty());
  ASSERT_EQ(unit.GetNotifications(first, kinds), S_OK);
  EXPECT_EQ(kinds, (std::vector<LONG>{1, 1})) << "the first tab's clicks stayed queued";
}

TEST_F(BrowserActionTest, DestructionStopsTheWatcherAndRestoresTheBrowsersProcedures) {
  IeFrameFixture ie;
  auto unit = std::make_unique<BrowserAction>();
  LONG id = 0;
  ASSERT_EQ(unit->AddTab(ie.tabWindows[0], id), S_OK);
  // The watcher is busy sending to the UI thread while the unit goes.
  for (int i = 0; i < 5; ++i) unit->ReinitCommandBands();
  // The destructor has to end the watcher even with calls to the UI thread under way. The checks
  // follow without a wait, so both procedures must be back when it returns.
  unit.reset();
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &IeFrameFixture::BrowserProc);
  EXPECT_EQ(ProcOf(ie.bandParent), &IeFrameFixture::BrowserProc);
}

TEST_F(BrowserActionTest, SubclassedWindowsStillGetTheirLastMessages) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG id = 0;
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], id), S_OK);
  IeFrameFixture::ClearReceived();
  // The handles are copied first because they are needed as keys for the received messages after
  // the windows are destroyed.
  HWND bandParent = ie.bandParent;
  HWND tabParent = ie.tabParents[0];
  ie.DestroyFrame();
  // WM_NCDESTROY is the last message a window gets, so the subclass must still pass it on while it
  // lets go of the window.
  EXPECT_EQ(Count(IeFrameFixture::Received(bandParent), WM_NCDESTROY), 1u);
  EXPECT_EQ(Count(IeFrameFixture::Received(tabParent), WM_NCDESTROY), 1u);
  LONG number = -1;
  EXPECT_EQ(unit.GetWindowIdForTab(id, number), S_OK);  // the frame is gone
  EXPECT_EQ(number, 0);
}

}  // namespace
