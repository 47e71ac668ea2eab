// The button's images: the four coloured icons from the add-on's PNG files, with a numbered badge at the lower
// right when the tab has one, appended to the command band's image lists and cached per band by icon state.
#include "toolbar/BrowserAction.h"

#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/SettingsStore.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/gdiplus.h"
#include "platform/imagelist.h"

#include <memory>
#include <type_traits>

using namespace Gdiplus;

// Each image is composed with GDI+ in a bitmap of the image list's own icon size. LoadImageList
// fills a band's record with the toolbar's lists and the images without a badge. SetIcon then
// looks a state up in that record, draws it on a miss, and tells the toolbar which index to show.
// Both hold toolbarLock while they append, because one index has to name the same state in the
// normal, hot and pressed lists. CreateImgWithBadge makes one image for one list and leaves the
// number to DrawBadge.
const WCHAR* const iconFileNames[4] = {u"icn_extensiontop.png", u"icn_extensiontop_green.png",
                                       u"icn_extensiontop_orange.png", u"icn_extensiontop_red.png"};

namespace {

// Bounds the colour index for both the file names above and the badge colours below, so the two
// tables must keep the same length and order.
constexpr int kColorCount = 4;
// Badge fill colours by colour index, fully opaque.
constexpr ARGB kBadgeColors[kColorCount] = {0xFFA5ABB2, 0xFF47CC82, 0xFFFBB153, 0xFFF7636F};
constexpr ARGB kBadgeTextColor = 0xFFFFFFFF;
constexpr ARGB kBitmapBackground = 0xFFFFFFFF;
// Side of the square taken from the PNG's upper left corner; drawing scales it to the list's icon
// size.
constexpr int kIconSourceSize = 20;

bool IsColorIndex(int color) { return color >= 0 && color < kColorCount; }

// The cache key of an icon state: both colours (0 to 3) in the high word, the badge number's 32 bits in the
// low word, so no two states share a key. Every key is >= 0.
int64_t ImageKey(int iconColor, int badgeColor, int badgeNumber) {
  // Icon colour 2, badge colour 3 and number 5 give 2 * 4 + 3 = 11 in the high word and 5 in the
  // low one. The step through uint32_t keeps a negative number from spreading its sign bits over
  // the colours.
  return (static_cast<int64_t>(iconColor * kColorCount + badgeColor) << 32) |
         static_cast<int64_t>(static_cast<uint32_t>(badgeNumber));
}

// Owners of GDI+ objects.
struct ImageDeleter {
  // Takes the base type GpImage, so it can release the GpBitmap that ImagePtr holds.
  void operator()(GpImage* image) const { GdipDisposeImage(image); }
};
struct GraphicsDeleter {
  void operator()(GpGraphics* graphics) const { GdipDeleteGraphics(graphics); }
};
struct BrushDeleter {
  void operator()(GpBrush* brush) const { GdipDeleteBrush(brush); }
};
struct FontDeleter {
  void operator()(GpFont* font) const { GdipDeleteFont(font); }
};
struct FontFamilyDeleter {
  void operator()(GpFontFamily* family) const { GdipDeleteFontFamily(family); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using ImagePtr = std::unique_ptr<GpBitmap, ImageDeleter>;
using BitmapPtr = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;
using GraphicsPtr = std::unique_ptr<GpGraphics, GraphicsDeleter>;
using BrushPtr = std::unique_ptr<GpSolidFill, BrushDeleter>;
using FontPtr = std::unique_ptr<GpFont, FontDeleter>;
using FontFamilyPtr = std::unique_ptr<GpFontFamily, FontFamilyDeleter>;

// The badge font: "sans-serif", 4.5 pt bold, from the generic sans-serif family when that name is unknown or
// gives no font.
FontPtr MakeBadgeFont() {
  constexpr REAL kSize = 4.5f;
  GpFontFamily* family = nullptr;
  // After a failure the pointer is cleared, so the owner below can only receive a family that a
  // successful call returned.
  if (GdipCreateFontFamilyFromName(u"sans-serif", nullptr, &family) != Ok) {
    family = nullptr;
    GdipGetGenericFontFamilySansSerif(&family);
  }
  FontFamilyPtr ownedFamily(family);
  GpFont* font = nullptr;
  if (ownedFamily && GdipCreateFont(ownedFamily.get(), kSize, FontStyleBold, UnitPoint, &font) == Ok) {
    return FontPtr(font);
  }
  // Second try, for a family that exists but gives no font in this style.
  GpFontFamily* generic = nullptr;
  if (GdipGetGenericFontFamilySansSerif(&generic) != Ok) return nullptr;
  FontFamilyPtr ownedGeneric(generic);
  font = nullptr;
  if (GdipCreateFont(ownedGeneric.get(), kSize, FontStyleBold, UnitPoint, &font) != Ok) return nullptr;
  return FontPtr(font);
}

// The icon state drawn at the list's image size, as a bitmap for the list; null when it cannot be drawn.
BitmapPtr DrawIconState(BrowserAction& unit, HIMAGELIST imageList, int iconColor, int badgeNumber, int badgeColor) {
  ScopeTrace trace(u"BrowserAction::CreateImgWithBadge");
  Log(u"Creating new image with badge", kLogInfo);
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Getting browser action button size", kLogDebug);
  int width = 0;
  int height = 0;
  if (!ImageList_GetIconSize(imageList, &width, &height)) return nullptr;
  if (!IsColorIndex(iconColor)) return nullptr;

  CStringW dataPath;
  if (FAILED(_AtlModule.GetSettingsStore().GetDataPath(dataPath)) || dataPath.IsEmpty()) return nullptr;
  CStringW iconPath;
  iconPath.Format(u"%stemplates\\img\\%s", dataPath.GetString(), iconFileNames[iconColor]);

  GpBitmap* loaded = nullptr;
  if (GdipCreateBitmapFromFile(iconPath.GetString(), &loaded) != Ok) return nullptr;
  ImagePtr icon(loaded);
  GpBitmap* created = nullptr;
  if (GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &created) != Ok) return nullptr;
  ImagePtr image(created);
  GpGraphics* context = nullptr;
  if (GdipGetImageGraphicsContext(image.get(), &context) != Ok) return nullptr;
  GraphicsPtr graphics(context);

  if (debug) Log(u"Drawing icon with transparency", kLogDebug);
  if (GdipDrawImageRectRectI(graphics.get(), icon.get(), 0, 0, width, height, 0, 0, kIconSourceSize,
                             kIconSourceSize, UnitPixel, nullptr, nullptr, nullptr) != Ok) {
    return nullptr;
  }
  if (badgeNumber != 0) {
    if (debug) Log(u"Drawing badge with number: %d", kLogDebug, badgeNumber);
    CStringW text;
    text.Format(u"%d", badgeNumber);
    unit.DrawBadge(graphics.get(), text, badgeColor, width, height);
  }
  HBITMAP bitmap = nullptr;
  if (GdipCreateHBITMAPFromBitmap(image.get(), &bitmap, kBitmapBackground) != Ok) return nullptr;
  return BitmapPtr(bitmap);
}

}  // namespace

HRESULT BrowserAction::LoadImageList(CommandBandInfo& info) {
  ScopeTrace trace(u"BrowserAction::LoadImageList");
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Querying image lists from CommandBand", kLogDebug);
  auto normal = reinterpret_cast<HIMAGELIST>(SendMessageW(info.commandBand, TB_GETIMAGELIST, 0, 0));
  auto hot = reinterpret_cast<HIMAGELIST>(SendMessageW(info.commandBand, TB_GETHOTIMAGELIST, 0, 0));
  auto pressed = reinterpret_cast<HIMAGELIST>(SendMessageW(info.commandBand, TB_GETPRESSEDIMAGELIST, 0, 0));
  if (normal == nullptr) return E_FAIL;

  if (debug) Log(u"Creating gray/green/orange/red images for browser action button", kLogDebug);
  ImageCache cache;
  {
    // The three lists grow together, image by image, so one index names the same state in each.
    zyn::CriticalSectionLock lock(toolbarLock);
    for (int color = 0; color < kColorCount; ++color) {
      const int index = CreateImgWithBadge(normal, color, 0, 1);
      const int hotIndex = hot != nullptr ? CreateImgWithBadge(hot, color, 0, 1) : index;
      if (pressed != nullptr) CreateImgWithBadge(pressed, color, 0, 1);
      if (index != -1 && hotIndex == index) cache.Insert(ImageKey(color, 0, 0), index);
    }
  }
  if (debug) Log(u"Chaching imgage lists for CommandBand", kLogDebug);
  info.imageList = normal;
  info.hotImageList = hot;
  info.pressedImageList = pressed;
  info.imageCache = std::move(cache);
  return S_OK;
}

HRESULT BrowserAction::SetIcon(HWND band, const IconInfo& iconInfo) {
  ScopeTrace trace(u"BrowserAction::SetIcon");
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Searching for CommandBand", kLogDebug);
  {
    zyn::CriticalSectionLock lock(toolbarLock);
    if (commandBands.find(band) == commandBands.end()) return E_FAIL;
  }
  bool vista = false;
  if (FAILED(IsVistaOrLater(vista)) || band == nullptr) return S_OK;

  if (!IsColorIndex(iconInfo.iconColor) || !IsColorIndex(iconInfo.badgeColor)) return S_OK;
  const int64_t key = ImageKey(iconInfo.iconColor, iconInfo.badgeColor, iconInfo.badgeNumber);
  int index = -1;
  {
    // Held from the lookup to the cache update: the lists of a band grow in step and a state is drawn once.
    // Drawing and adding send no window message.
    zyn::CriticalSectionLock lock(toolbarLock);
    auto record = commandBands.find(band);
    if (record == commandBands.end()) return E_FAIL;
    CommandBandInfo& info = record->second;
    index = info.imageCache.Find(key);
    if (index != -1) {
      if (debug) Log(u"Images found in map", kLogDebug);
    } else {
      if (debug) Log(u"Creating new images", kLogDebug);
      index = AddIconState(info, key, iconInfo, vista);
    }
  }
  // Without an image for this state the button keeps its current one.
  if (index == -1) return S_OK;
  if (debug) Log(u"Setting new button images", kLogDebug);
  SendMessageW(band, TB_CHANGEBITMAP, kCommandId, index);
  return S_OK;
}

int BrowserAction::AddIconState(CommandBandInfo& info, int64_t key, const IconInfo& iconInfo, bool vista) {
  // Every image the state needs is drawn before any list changes, so the lists stay aligned when one fails.
  const HIMAGELIST lists[3] = {info.imageList, info.hotImageList, info.pressedImageList};
  BitmapPtr images[3];
  for (int i = 0; i < 3; ++i) {
    if (lists[i] != nullptr) {
      images[i] = DrawIconState(*this, lists[i], iconInfo.iconColor, iconInfo.badgeNumber, iconInfo.badgeColor);
    }
  }
  // Before Vista the pressed image is not needed.
  if (!images[0] || (lists[1] != nullptr && !images[1]) || (vista && lists[2] != nullptr && !images[2])) return -1;

  if (info.imageCache.Full()) {
    // The least recently used state gives up its slot in each list; the shown state never is that one.
    const auto [oldKey, slot] = info.imageCache.LeastRecentlyUsed();
    info.imageCache.Erase(oldKey);
    bool complete = true;
    for (int i = 0; i < 3; ++i) {
      if (!images[i]) continue;
      const bool replaced = ImageList_Replace(lists[i], slot, images[i].get(), nullptr) != FALSE;
      if (i < 2 || vista) complete = complete && replaced;
    }
    if (!complete) return -1;
    info.imageCache.Insert(key, slot);
    return slot;
  }
  const int index = ImageList_Add(lists[0], images[0].get(), nullptr);
  bool complete = index != -1;
  for (int i = 1; i < 3; ++i) {
    if (!images[i]) continue;
    const bool added = ImageList_Add(lists[i], images[i].get(), nullptr) == index;
    if (i == 1 || vista) complete = complete && added;
  }
  if (complete) info.imageCache.Insert(key, index);
  return index;
}

int BrowserAction::CreateImgWithBadge(HIMAGELIST imageList, int iconColor, int badgeNumber, int badgeColor) {
  BitmapPtr bitmap = DrawIconState(*this, imageList, iconColor, badgeNumber, badgeColor);
  if (!bitmap) return -1;
  LogDebug(u"Inserting new image into map");
  return ImageList_Add(imageList, bitmap.get(), nullptr);
}

HRESULT BrowserAction::DrawBadge(GpGraphics* graphics, const CStringW& text, int badgeColor, int width,
                                 int height) {
  ScopeTrace trace(u"BrowserAction::DrawBadge");
  if (!IsColorIndex(badgeColor)) return S_OK;
  FontPtr font = MakeBadgeFont();
  if (!font) return S_OK;
  const REAL w = static_cast<REAL>(width);
  const REAL h = static_cast<REAL>(height);
  const RectF layout{0, 0, w, h};
  RectF box{0, 0, 0, 0};
  if (GdipMeasureString(graphics, text.GetString(), -1, font.get(), &layout, nullptr, &box, nullptr, nullptr) != Ok)
    return S_OK;
  const REAL tw = box.Width;
  const REAL th = box.Height;

  GpSolidFill* fill = nullptr;
  if (GdipCreateSolidFill(kBadgeColors[badgeColor], &fill) == Ok) {
    BrushPtr badge(fill);
    // With a 20 x 20 image and text measured as 8 x 7, the rectangle starts at (8, 10) and is 12 x
    // 9: it touches the right edge and leaves one row free below. The text then starts at (10,
    // 12).
    GdipFillRectangle(graphics, badge.get(), w - tw - 4, h - th - 3, tw + 4, th + 2);
  }
  GpSolidFill* white = nullptr;
  if (GdipCreateSolidFill(kBadgeTextColor, &white) == Ok) {
    BrushPtr textBrush(white);
    // A layout rectangle of zero width and height sets only the starting point, so the text is
    // neither wrapped nor clipped.
    const RectF origin{w - tw - 2, h - th - 1, 0, 0};
    GdipDrawString(graphics, text.GetString(), -1, font.get(), &origin, nullptr, textBrush.get());
  }
  return S_OK;
}
