// The toolbar button's images: the plain icons drawn into the band's three image lists at initialisation, the
// cache of drawn icon states per band, the badge's colour and place, and what a missing icon file does.
#include "toolbar/BrowserAction.h"
#include "tests/support/IconFiles.h"
#include "tests/support/IeFrameFixture.h"

#include "core/SettingsStore.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/gdi.h"
#include "platform/gdiplus.h"
#include "platform/imagelist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using zyntest::IeFrameFixture;
using zyntest::kIconPixels;

namespace {

// Puts the button into a fixture toolbar, sets icon states through BrowserAction and reads the
// outcome back as image counts, indexes and pixels. Registering a tab draws the four plain icons
// behind the fixture's three images, at indexes 3 to 6. Each later state either reuses a cached
// index or appends one image to every list the band has. The button holds a single index for its
// normal, hot and pressed look, so the lists must grow in step; most tests therefore compare all
// three.
constexpr int kBrowserImages = 3;  // the fixture's own images in each list
// One numbering serves as icon colour, badge colour and offset of the plain image: orange is 2, so
// its plain image is 3 + 2 = 5.
constexpr int kGray = 0, kGreen = 1, kOrange = 2, kRed = 3;
constexpr uint32_t kBadgeColors[4] = {0xFFA5ABB2, 0xFF47CC82, 0xFFFBB153, 0xFFF7636F};

// The module's one instance serves all tests; the fixture's new frame gives each test a band of
// its own.
BrowserAction& Unit() { return _AtlModule.GetBrowserAction(); }

// The arguments are plain ints in the order icon colour, badge number, badge colour, so a swap
// would compile. Number 0 means no badge.
IconInfo State(int iconColor, int badgeNumber, int badgeColor) { return IconInfo{iconColor, badgeNumber, badgeColor}; }

HIMAGELIST List(HWND toolbar, UINT message) {
  return reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, message, 0, 0));
}

// The order normal, hot, pressed is relied on wherever lists[0], lists[1] and lists[2] are used.
std::vector<HIMAGELIST> Lists(HWND toolbar) {
  return {List(toolbar, TB_GETIMAGELIST), List(toolbar, TB_GETHOTIMAGELIST), List(toolbar, TB_GETPRESSEDIMAGELIST)};
}

// The message takes the button's command id, not its position in the toolbar.
int ButtonImage(HWND toolbar) {
  return static_cast<int>(SendMessageW(toolbar, TB_GETBITMAP, BrowserAction::kCommandId, 0));
}

std::vector<uint32_t> Pixels(HIMAGELIST list, int index) {
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(zyn::ImageList_GetPixels(list, index, &pixels)) << "image " << index;
  return pixels;
}

// An empty vector is not equal to anything, so an image that could not be read does not pass as a
// match.
bool AllEqual(const std::vector<uint32_t>& pixels, uint32_t value) {
  if (pixels.empty()) return false;
  for (uint32_t pixel : pixels) {
    if (pixel != value) return false;
  }
  return true;
}

class ButtonImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(zyntest::InstallIconFiles());
    // A local static runs Init once per process even if the suite is set up again, while its
    // result is checked each time.
    static const HRESULT started = _AtlModule.GetSettingsStore().Init();
    ASSERT_EQ(started, S_OK);
  }
  // The measurer is process-wide; without the reset, a test's fixed text size would carry over
  // into the tests after it.
  void TearDown() override { zyn::SetGdiplusTextMeasurer({}); }

  // Registers the frame's visible tab, which puts the button into the frame.
  LONG Register() {
    LONG tabId = 0;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(Unit().AddTab(frame.tabWindows[0], tabId), S_OK);
    return tabId;
  }

  IeFrameFixture frame;
};

TEST_F(ButtonImages, PlainIconsAreDrawnIntoEveryListAtInitialisation) {
  Register();
  for (HIMAGELIST list : Lists(frame.toolbar)) {
    ASSERT_EQ(ImageList_GetImageCount(list), kBrowserImages + 4);
    for (int color = kGray; color <= kRed; ++color) {
      EXPECT_TRUE(AllEqual(Pixels(list, kBrowserImages + color), kIconPixels[color])) << "colour " << color;
    }
  }
  // Index 4, the plain green image from initialisation; the new tab needs no drawing of its own.
  EXPECT_EQ(ButtonImage(frame.toolbar), kBrowserImages + kGreen) << "a new tab is green without badge";
}

// The cache distinguishes all three parts of a state, even where the pixels would come out alike.
TEST_F(ButtonImages, EachIconStateIsDrawnOncePerBandAndThenServedFromTheCache) {
  const LONG tabId = Register();
  struct Step {
    IconInfo state;
    int index;   // the button's image afterwards
    int images;  // images per list afterwards
    const char* what;
  };
  const int first = kBrowserImages + 4;
  // Starts with 7 images per list. The plain images are stored under number 0 and badge colour 0,
  // so plain orange finds index 5, but green with badge colour 1 does not and is drawn as index 7.
  // The new states after it take 8, 9, 10 and 11, which ends at 12 images; repeated states add
  // none.
  const Step steps[] = {
      {State(kOrange, 0, 0), kBrowserImages + kOrange, first, "plain orange from initialisation"},
      {State(kGreen, 0, 1), first, first + 1, "green, badge colour green, no number: a new plain image"},
      {State(kRed, 0, 0), kBrowserImages + kRed, first + 1, "plain red"},
      {State(kGreen, 0, 1), first, first + 1, "the same state again: the cached image"},
      {State(kGray, 5, 3), first + 1, first + 2, "gray with a red 5"},
      {State(kGray, 1000, 1), first + 2, first + 3, "gray, green badge 1000"},
      {State(kGray, 0, 2), first + 3, first + 4, "gray, orange badge colour, no number: its own image"},
      {State(kGray, 1, 0), first + 4, first + 5, "gray with a gray 1: its own image"},
      {State(kGray, 1000, 1), first + 2, first + 5, "gray, green badge 1000 again"},
  };
  for (const Step& step : steps) {
    // Each expected index builds on the steps before it, so the test stops at the first call that
    // fails.
    ASSERT_EQ(Unit().SetBrowserInfoIconForTab(tabId, step.state), S_OK) << step.what;
    EXPECT_EQ(ButtonImage(frame.toolbar), step.index) << step.what;
    for (HIMAGELIST list : Lists(frame.toolbar)) EXPECT_EQ(ImageList_GetImageCount(list), step.images) << step.what;
  }
}

TEST_F(ButtonImages, BadgeIsFilledInItsColourAtTheLowerRightWithWhiteText) {
  // A text box of 6 x 7 pixels: the badge covers columns 10-19 and rows 10-18 of the 20 x 20 image.
  zyn::SetGdiplusTextMeasurer([](const std::u16string&, float, float* width, float* height) {
    *width = 6;
    *height = 7;
  });
  const LONG tabId = Register();
  const std::vector<HIMAGELIST> lists = Lists(frame.toolbar);
  for (int badgeColor = kGray; badgeColor <= kRed; ++badgeColor) {
    SCOPED_TRACE(badgeColor);
    ASSERT_EQ(Unit().SetBrowserInfoIconForTab(tabId, State(kOrange, 7, badgeColor)), S_OK);
    const int index = ButtonImage(frame.toolbar);
    // Each badge colour is a state not seen before, so its image must be the last in the list.
    ASSERT_EQ(index, ImageList_GetImageCount(lists[0]) - 1) << "a new image";
    const std::vector<uint32_t> image = Pixels(lists[0], index);
    ASSERT_EQ(image.size(), 400u);
    // Pixels are stored row by row: column 10 of row 18 is element 18 * 20 + 10 = 370.
    auto at = [&](int x, int y) { return image[static_cast<size_t>(y) * 20 + x]; };
    for (auto [x, y] : {std::pair{10, 10}, {19, 10}, {10, 18}, {19, 18}}) {
      EXPECT_EQ(at(x, y), kBadgeColors[badgeColor]) << x << "," << y;
    }
    // Points just outside the badge must still show the icon: column 9 on its left, row 9 above it
    // and row 19 below it.
    for (auto [x, y] : {std::pair{9, 10}, {10, 9}, {19, 19}, {0, 0}, {9, 18}}) {
      EXPECT_EQ(at(x, y), kIconPixels[kOrange]) << x << "," << y;
    }
    int white = 0;
    for (int y = 10; y <= 18; ++y) {
      for (int x = 10; x <= 19; ++x) {
        const uint32_t p = at(x, y);
        // Checks the three colour bytes against 0xF0 and ignores alpha, so slightly blended text
        // pixels count. None of the four badge colours has all three bytes that high, so the fill
        // is not counted.
        if ((p & 0xFF) >= 0xF0 && ((p >> 8) & 0xFF) >= 0xF0 && ((p >> 16) & 0xFF) >= 0xF0) ++white;
      }
    }
    EXPECT_GT(white, 0) << "the number is drawn in white";
    EXPECT_EQ(Pixels(lists[1], index), image) << "hot image";
    EXPECT_EQ(Pixels(lists[2], index), image) << "pressed image";
  }
  ASSERT_EQ(Unit().SetBrowserInfoIconForTab(tabId, State(kOrange, 0, kRed)), S_OK);
  EXPECT_TRUE(AllEqual(Pixels(lists[0], ButtonImage(frame.toolbar)), kIconPixels[kOrange]))
      << "number 0 draws no badge whatever its colour";
}

TEST_F(ButtonImages, MissingIconFileKeepsTheButtonsImageAndCachesNothing) {
  // Has to come before Register, which is when the plain icons are drawn.
  ASSERT_EQ(std::remove(zyntest::IconFilePath(kRed).c_str()), 0);
  const LONG tabId = Register();
  const std::vector<HIMAGELIST> lists = Lists(frame.toolbar);
  // A missing file leaves no gap or placeholder. Red is the last colour, so the other three keep
  // indexes 3 to 5.
  for (HIMAGELIST list : lists) EXPECT_EQ(ImageList_GetImageCount(list), kBrowserImages + 3) << "no red image";
  // The call succeeds although nothing can be drawn; only the button's image shows that the state
  // had no effect.
  ASSERT_EQ(Unit().SetBrowserInfoIconForTab(tabId, State(kRed, 0, 0)), S_OK);
  EXPECT_EQ(ButtonImage(frame.toolbar), kBrowserImages + kGreen) << "the previous image stays";
  for (HIMAGELIST list : lists) EXPECT_EQ(ImageList_GetImageCount(list), kBrowserImages + 3);

  ASSERT_TRUE(zyntest::InstallIconFiles());
  ASSERT_EQ(Unit().SetBrowserInfoIconForTab(tabId, State(kRed, 0, 0)), S_OK);
  // Index 6 is the next free place in the list. Had the failure been remembered, the button would
  // have stayed green.
  EXPECT_EQ(ButtonImage(frame.toolbar), kBrowserImages + 3) << "drawn now: nothing was cached for it";
  EXPECT_TRUE(AllEqual(Pixels(lists[0], kBrowserImages + 3), kIconPixels[kRed]));
}

TEST_F(ButtonImages, WithoutHotAndPressedListsThePlainIconsAreStillCached) {
  // The lists are taken away before Register, so the band is initialised with the normal list
  // alone.
  frame.RunOnUi([&] {
    SendMessageW(frame.toolbar, TB_SETHOTIMAGELIST, 0, 0);
    SendMessageW(frame.toolbar, TB_SETPRESSEDIMAGELIST, 0, 0);
  });
  const LONG tabId = Register();
  HIMAGELIST normal = List(frame.toolbar, TB_GETIMAGELIST);
  ASSERT_EQ(ImageList_GetImageCount(normal), kBrowserImages + 4);
  ASSERT_EQ(Unit().SetBrowserInfoIconForTab(tabId, State(kOrange, 0, 0)), S_OK);
  EXPECT_EQ(ButtonImage(frame.toolbar), kBrowserImages + kOrange);
  // Still 7 images: orange came from the cache, and the two absent lists did not keep it from
  // being stored.
  EXPECT_EQ(ImageList_GetImageCount(normal), kBrowserImages + 4);
}

TEST_F(ButtonImages, ABandWithoutNormalListOrRecordIsRefused) {
  EXPECT_EQ(Unit().SetIcon(frame.toolbar, State(kRed, 0, 0)), E_FAIL) << "no record for the band yet";
  frame.RunOnUi([&] { SendMessageW(frame.toolbar, TB_SETIMAGELIST, 0, 0); });
  CommandBandInfo info;
  info.commandBand = frame.toolbar;
  info.imageCache.Insert(7, 7);
  EXPECT_EQ(Unit().LoadImageList(info), E_FAIL);
  EXPECT_EQ(info.hotImageList, nullptr) << "the record is not changed";
  EXPECT_EQ(info.imageCache.size(), 1u);
  EXPECT_EQ(ImageList_GetImageCount(List(frame.toolbar, TB_GETHOTIMAGELIST)), kBrowserImages) << "nothing drawn";
}

TEST_F(ButtonImages, OnlyTheIconFilesTopLeft20PixelsAreScaledToTheListsSize) {
  // A 24 x 24 gray icon whose right and bottom 4 pixels are a magenta marker; the plain icons are written again
  // at the end, for the tests that run after this one.
  struct RestoreIcons {
    ~RestoreIcons() { EXPECT_TRUE(zyntest::InstallIconFiles()); }
  } restore;
  std::vector<uint32_t> icon(24 * 24, kIconPixels[kGray]);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      if (x >= 20 || y >= 20) icon[static_cast<size_t>(y) * 24 + x] = 0xFFFF00FF;
    }
  }
  ASSERT_TRUE(zyn::WritePixelsToPng(zyntest::IconFilePath(kGray).c_str(), 24, 24, icon));
  for (int size : {20, 16, 32}) {
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32, 1, 1);
    const int index = Unit().CreateImgWithBadge(list, kGray, 0, 1);
    ASSERT_EQ(index, 0) << size;
    const std::vector<uint32_t> pixels = Pixels(list, index);
    EXPECT_EQ(pixels.size(), static_cast<size_t>(size * size));
    EXPECT_TRUE(AllEqual(pixels, kIconPixels[kGray])) << size << " x " << size;
    ImageList_Destroy(list);
  }
  EXPECT_EQ(Unit().CreateImgWithBadge(nullptr, kGray, 0, 1), -1) << "no list";
}

TEST_F(ButtonImages, ConcurrentNewStatesKeepTheThreeListsAligned) {
  Register();
  // The calls use numbers 1 to 12 and 101 to 112. They do not overlap and none is 0, so the two
  // threads ask for 24 different states and none is served by a plain image.
  auto draw = [&](int from) {
    for (int number = from; number < from + 12; ++number) {
      EXPECT_EQ(Unit().SetIcon(frame.toolbar, State(number % 4, number, (number / 4) % 4)), S_OK);
    }
  };
  std::thread a(draw, 1);
  std::thread b(draw, 101);
  a.join();
  b.join();
  const std::vector<HIMAGELIST> lists = Lists(frame.toolbar);
  const int count = ImageList_GetImageCount(lists[0]);
  // 3 fixture images, 4 plain icons and 24 drawn states make 31.
  EXPECT_EQ(count, kBrowserImages + 4 + 24);
  for (HIMAGELIST list : lists) ASSERT_EQ(ImageList_GetImageCount(list), count);
  // If the two threads' additions interleaved between lists, the counts could still agree while
  // one index named different states; comparing pixels at each index rules that out. The fixture's
  // own images are left out.
  for (int index = kBrowserImages; index < count; ++index) {
    EXPECT_EQ(Pixels(lists[1], index), Pixels(lists[0], index)) << "hot image " << index;
    EXPECT_EQ(Pixels(lists[2], index), Pixels(lists[0], index)) << "pressed image " << index;
  }
}

TEST_F(ButtonImages, AtMost1024StatesAreCachedAndANewOneTakesTheSlotsOfTheLeastRecentlyUsed) {
  Register();  // the plain icons, then green shown: gray, orange, red and green, least recently used first
  const std::vector<HIMAGELIST> lists = Lists(frame.toolbar);
  const int full = kBrowserImages + 1024;
  auto firstSlotOfBadge = [](int number) { return kBrowserImages + 3 + number; };
  HIMAGELIST fresh = ImageList_Create(20, 20, ILC_COLOR32, 1, 1);
  auto show = [&](const IconInfo& state) {
    EXPECT_EQ(Unit().SetIcon(frame.toolbar, state), S_OK);
    return ButtonImage(frame.toolbar);
  };
  // The button's image is the state's in each of the three lists.
  auto expectShown = [&](const IconInfo& state) {
    const int index = ButtonImage(frame.toolbar);
    const std::vector<uint32_t> drawn =
        Pixels(fresh, Unit().CreateImgWithBadge(fresh, state.iconColor, state.badgeNumber, state.badgeColor));
    for (HIMAGELIST list : lists) EXPECT_EQ(Pixels(list, index), drawn) << "badge " << state.badgeNumber;
  };
  auto expectCounts = [&](int count) {
    for (HIMAGELIST list : lists) EXPECT_EQ(ImageList_GetImageCount(list), count);
  };

  for (int number = 1; number <= 1020; ++number) show(State(kRed, number, kOrange));
  expectCounts(full);
  expectShown(State(kRed, 1020, kOrange));
  EXPECT_EQ(show(State(kGray, 0, 0)), kBrowserImages + kGray) << "used again: now the most recent";

  // A drawing that fails half-way (the hot image's icon file) changes no list and keeps the button's image.
  int loads = 0;
  zyn::SetGdiplusFault([&](const char* call) { return std::string(call) == "GdipCreateBitmapFromFile" && ++loads == 2; });
  EXPECT_EQ(show(State(kRed, 5000, kOrange)), kBrowserImages + kGray);
  zyn::SetGdiplusFault({});
  expectCounts(full);
  EXPECT_TRUE(AllEqual(Pixels(lists[1], kBrowserImages + kOrange), kIconPixels[kOrange]));

  // New states take the slots of orange, red and green, then of the oldest badges.
  const struct {
    int number;
    int index;
  } reuses[] = {{1021, kBrowserImages + kOrange}, {1022, kBrowserImages + kRed}, {1023, kBrowserImages + kGreen},
                {1024, firstSlotOfBadge(1)}, {1025, firstSlotOfBadge(2)}};
  for (const auto& reuse : reuses) {
    EXPECT_EQ(show(State(kRed, reuse.number, kOrange)), reuse.index) << reuse.number;
    expectShown(State(kRed, reuse.number, kOrange));
    EXPECT_EQ(show(State(kGray, 0, 0)), kBrowserImages + kGray) << "still cached";
  }
  for (int number = 1026; number <= 1100; ++number) show(State(kRed, number, kOrange));
  expectShown(State(kRed, 1100, kOrange));
  EXPECT_EQ(show(State(kRed, 1030, kOrange)), firstSlotOfBadge(7)) << "a recent state, served from the cache";
  show(State(kOrange, 0, 0));  // drawn again
  expectShown(State(kOrange, 0, 0));
  expectCounts(full);
  ImageList_Destroy(fresh);
}

}  // namespace
