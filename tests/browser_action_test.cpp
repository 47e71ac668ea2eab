// The toolbar unit on a browser frame run by its own UI thread; the test thread plays the pipe worker.
#include "toolbar/BrowserAction.h"

#include "module/zynMqtIEBrokerModule.h"
#include "platform/kernel32/events.h"
#include "platform/comctl32/imagelist.h"
#include "tests/support/IconFiles.h"
#include "tests/support/IeFrameFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using zyntest::IeFrameFixture;

WNDPROC ProcOf(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)); }

int ButtonCount(HWND toolbar) { return static_cast<int>(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0)); }

int ButtonImage(HWND toolbar) {
  return static_cast<int>(SendMessageW(toolbar, TB_GETBITMAP, BrowserAction::kCommandId, 0));
}

uint32_t ImagePixel(HWND toolbar, int index) {
  auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, TB_GETIMAGELIST, 0, 0));
  std::vector<uint32_t> pixels;
  return zyn::ImageList_GetPixels(list, index, &pixels) ? pixels[0] : 0;
}

size_t Count(const std::vector<UINT>& messages, UINT message) {
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

bool Rect(HWND window, LONG left, LONG width) {
  RECT r = zyntest::RelativeRect(window);
  return r.left == left && r.right - r.left == width;
}

class BrowserActionTest : public ::testing::Test {
 protected:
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
    auto unit = std::make_unique<BrowserAction>();

    LONG first = 0;
    ASSERT_EQ(unit->AddTab(ie.tabWindows[0], first), S_OK);
    EXPECT_EQ(first, 2);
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
    LONG number = -1;
    EXPECT_EQ(unit.GetWindowIdForTab(id, number), E_FAIL);
    EXPECT_EQ(number, 0);
  }
}

TEST_F(BrowserActionTest, RegistrationRefusesWindowsThatAreNoBrowserTab) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG id = 0;
  EXPECT_EQ(unit.AddTab(nullptr, id), E_INVALIDARG);
  EXPECT_EQ(unit.AddTab(ie.tabParents[0], id), E_INVALIDARG);
  EXPECT_EQ(unit.AddTab(ie.toolbar, id), E_INVALIDARG);
  EXPECT_EQ(ProcOf(ie.frame), &IeFrameFixture::BrowserProc);
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &IeFrameFixture::BrowserProc);
  LONG number = -1;
  EXPECT_EQ(unit.GetWindowIdForTab(7, number), S_OK);  // unknown tab
  EXPECT_EQ(number, 0);
}

TEST_F(BrowserActionTest, ButtonShowsTheStateOfTheTabInFront) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG first = 0;
  LONG second = 0;
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], first), S_OK);
  ASSERT_EQ(unit.AddTab(ie.tabWindows[1], second), S_OK);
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
  name.Format(u"zynMqtIEBroker.NotificationEvent.%d", id);
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.GetString());
  ASSERT_NE(event, nullptr);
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
  EXPECT_EQ(Count(received, WM_COMMAND), 4u);
  EXPECT_EQ(Count(received, WM_NOTIFY), 1u);

  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // two clicks, one wake-up
  std::vector<LONG> kinds;
  EXPECT_EQ(unit.GetNotifications(id, kinds), S_OK);
  EXPECT_EQ(kinds, (std::vector<LONG>{1, 1}));
  EXPECT_EQ(unit.GetNotifications(id, kinds), S_OK);
  EXPECT_TRUE(kinds.empty());
  CloseHandle(event);
}

TEST_F(BrowserActionTest, RemovedTabGivesTheBrowserItsProcedureBackAndCanRegisterAgain) {
  IeFrameFixture ie;
  BrowserAction unit;
  LONG first = 0;
  LONG second = 0;
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], first), S_OK);
  ASSERT_EQ(unit.AddTab(ie.tabWindows[1], second), S_OK);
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
  IeFrameFixture::ClearReceived();
  SendMessageW(ie.tabParents[0], WM_APP, 0, 0);
  EXPECT_EQ(Count(IeFrameFixture::Received(ie.tabParents[0]), WM_APP), 1u);

  ASSERT_EQ(unit.RemoveTab(again), S_OK);
  EXPECT_EQ(unit.RemoveTab(second), _AtlModule.StopBrokerServer());  // the last tab
  EXPECT_EQ(unit.RemoveTab(second), E_INVALIDARG);                   // none left
}

WNDPROC g_chained = nullptr;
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
  IeFrameFixture::ClearReceived();
  SendMessageW(ie.tabParents[0], WM_APP, 0, 0);
  EXPECT_EQ(Count(IeFrameFixture::Received(ie.tabParents[0]), WM_APP), 1u);

  // Removed and registered again under that subclass: the unit stays in the chain once.
  ASSERT_EQ(unit.RemoveTab(id), _AtlModule.StopBrokerServer());
  EXPECT_EQ(ProcOf(ie.tabParents[0]), &ForeignSubclass);
  ASSERT_EQ(unit.AddTab(ie.tabWindows[0], id), S_OK);
  IeFrameFixture::ClearReceived();
  SendMessageW(ie.tabParents[0], WM_APP, 0, 0);
  EXPECT_EQ(Count(IeFrameFixture::Received(ie.tabParents[0]), WM_APP), 1u);
}

TEST_F(BrowserActionTest, DestructionStopsTheWatcherAndRestoresTheBrowsersProcedures) {
  IeFrameFixture ie;
  auto unit = std::make_unique<BrowserAction>();
  LONG id = 0;
  ASSERT_EQ(unit->AddTab(ie.tabWindows[0], id), S_OK);
  // The watcher is busy sending to the UI thread while the unit goes.
  for (int i = 0; i < 5; ++i) unit->ReinitCommandBands();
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
  HWND bandParent = ie.bandParent;
  HWND tabParent = ie.tabParents[0];
  ie.DestroyFrame();
  EXPECT_EQ(Count(IeFrameFixture::Received(bandParent), WM_NCDESTROY), 1u);
  EXPECT_EQ(Count(IeFrameFixture::Received(tabParent), WM_NCDESTROY), 1u);
  LONG number = -1;
  EXPECT_EQ(unit.GetWindowIdForTab(id, number), S_OK);  // the frame is gone
  EXPECT_EQ(number, 0);
}

}  // namespace
