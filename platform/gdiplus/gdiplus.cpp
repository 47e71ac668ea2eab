/*
 * Implements image, text and fill calls on top of cairo image surfaces, with fontconfig answering
 * whether a font family exists. An image is loaded or created, a graphics wraps a cairo context on
 * its surface, fonts and brushes are plain values read at draw time, and the finished pixels leave
 * as an HBITMAP made by the gdi32 layer. Drawing calls change the context between cairo_save and
 * cairo_restore, so no clip, transform or font carries over to the next call. Two pieces of state
 * are shared by all threads: the font state, which decides when the font caches may be released,
 * and the test hooks, which can inject failures or replace text measuring.
 */
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/test_hooks.h"

#include "platform/base/strings.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/process.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Every image is a cairo image surface.
struct CairoBitmap final : GpBitmap {
  // Takes over the caller's reference to the surface; the destructor gives it back, so the caller
  // must not destroy the surface after a successful construction.
  explicit CairoBitmap(cairo_surface_t* surface) : surface(surface) {}
  ~CairoBitmap() override { cairo_surface_destroy(surface); }
  cairo_surface_t* surface;
};

// The cast is unchecked. It holds because CairoBitmap is the only image type created here, and a
// second one would have to change this function.
cairo_surface_t* SurfaceOf(GpImage* image) { return static_cast<CairoBitmap*>(image)->surface; }

// Every brush is a solid fill.
struct SolidFill final : GpSolidFill {
  explicit SolidFill(Gdiplus::ARGB color) : color(color) {}
  Gdiplus::ARGB color;
};

// Unchecked like SurfaceOf: it relies on GdipCreateSolidFill being the one place that makes
// brushes.
Gdiplus::ARGB ColorOf(const GpBrush* brush) { return static_cast<const SolidFill*>(brush)->color; }

// The shared text state of cairo and fontconfig: the lock of FcInit and the default configuration, the
// graphics alive now and whether any text was looked up or laid out. Constant-initialised and trivially
// destructible, so usable until the process ends.
struct FontState {
  std::mutex lock;
  int liveGraphics = 0;
  bool used = false;
  bool releaseAtExit = false;  // the release is registered as clean-exit work
};
// A member with a destructor, such as a std::string, stops the build here: it would be destroyed
// while ReleaseFontCaches can still run.
static_assert(std::is_trivially_destructible_v<FontState>);
constinit FontState fontState;

// Hands back cairo's font caches and then fontconfig's configuration, whose patterns no plain pointer reaches.
// Left as it is while a graphics is alive, since another thread may still be drawing with it.
void ReleaseFontCaches() {
  std::lock_guard<std::mutex> guard(fontState.lock);
  // Either condition makes the call a no-op, so it can run at the clean exit and again from
  // ~FontCacheRelease. If a graphics blocks the first run, `used` stays set and the second run
  // does the work.
  if (!fontState.used || fontState.liveGraphics != 0) return;
  // Cairo goes first because its cached font faces hold references to fontconfig patterns, which
  // must be gone before FcFini.
  cairo_debug_reset_static_data();
  FcFini();
  fontState.used = false;
}

// Under fontState.lock: text is looked up or laid out. The release then runs at a clean exit, ExitProcess
// included (which runs no static destructors).
void MarkFontsUsedLocked() {
  fontState.used = true;
  // `used` is set anew after a release, but the registration happens once per process.
  if (fontState.releaseAtExit) return;
  fontState.releaseAtExit = true;
  zyn::RegisterCleanExitWork(&ReleaseFontCaches);
}

// Runs after the static destructors of the program (the library's statics are made first), for a graphics that
// one of them still held when the clean-exit release ran.
struct FontCacheRelease {
  FontCacheRelease() = default;
  FontCacheRelease(const FontCacheRelease&) = delete;
  FontCacheRelease& operator=(const FontCacheRelease&) = delete;
  ~FontCacheRelease() { ReleaseFontCaches(); }
};
FontCacheRelease fontCacheRelease;

}  // namespace

struct GpGraphics {
  // Counts itself before the cairo context exists, and the destructor uncounts only after the
  // context is destroyed. liveGraphics is therefore above zero for the whole life of any context,
  // which is what keeps ReleaseFontCaches away from fonts in use.
  explicit GpGraphics(cairo_surface_t* surface) {
    {
      std::lock_guard<std::mutex> guard(fontState.lock);
      ++fontState.liveGraphics;
    }
    // The context holds its own reference to the surface, so the pixels stay valid if the image is
    // disposed before the graphics. cairo_create reports failure through the context's status, not
    // with null.
    cr = cairo_create(surface);
  }
  GpGraphics(const GpGraphics&) = delete;
  GpGraphics& operator=(const GpGraphics&) = delete;
  ~GpGraphics() {
    cairo_destroy(cr);
    std::lock_guard<std::mutex> guard(fontState.lock);
    --fontState.liveGraphics;
  }
  cairo_t* cr = nullptr;
};

struct GpFontFamily {
  std::string name;  // UTF-8, as fontconfig and cairo take it
};

struct GpFont {
  std::string family;
  // Already in pixels: GdipCreateFont converts points, so measuring and drawing need no unit.
  double emPixels = 0;
  bool bold = false;
  bool italic = false;
};

using namespace Gdiplus;

namespace {

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}

zyn::TextMeasurer& Measurer() {
  static zyn::TextMeasurer measurer;
  return measurer;
}

zyn::GdiplusFault& Fault() {
  static zyn::GdiplusFault fault;
  return fault;
}

// True when a fault hook is set and picks this call by name. The hook runs with HookLock held, so
// it must not set hooks or call a function here that consults them: the mutex is not recursive and
// the thread would block on itself.
bool Injected(const char* call) {
  std::lock_guard<std::mutex> guard(HookLock());
  return Fault() && Fault()(call);
}

// Incremented before use, so the first token is 1, and concurrent start-ups get different values.
std::atomic<ULONG_PTR> lastToken{0};

constexpr double kDpi = 96.0;

// Generic names are aliases that fontconfig resolves when matching, not necessarily names of
// installed fonts, so a listing by family could miss them. Case is ignored: "Serif" counts as
// well.
bool IsGenericFamily(const std::string& name) {
  return strcasecmp(name.c_str(), "sans-serif") == 0 || strcasecmp(name.c_str(), "serif") == 0 ||
         strcasecmp(name.c_str(), "monospace") == 0;
}

bool FontconfigHasFamily(const std::string& name) {
  // Held for the whole lookup. No graphics need be alive here, so the lock alone keeps
  // ReleaseFontCaches from calling FcFini in the middle.
  std::lock_guard<std::mutex> guard(fontState.lock);
  MarkFontsUsedLocked();
  if (!FcInit()) return false;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  // Lists the fonts that really carry the family name. FcFontMatch would not do, since it falls
  // back to the closest font and so finds something for unknown names too. The null argument means
  // the current configuration.
  FcFontSet* fonts = objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  const bool found = fonts != nullptr && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

std::u16string TextOf(const WCHAR* string, INT length) {
  // Any negative length means zero-terminated, not just -1. Otherwise exactly `length` units are
  // taken, and 0 gives an empty text.
  if (length < 0) return std::u16string(string);
  return std::u16string(string, static_cast<size_t>(length));
}

// Changes the context's font, size and options, so callers wrap it in cairo_save and
// cairo_restore. The lock is dropped before cairo is used; from then on the caller's live graphics
// is what holds off the release.
void SelectFont(cairo_t* cr, const GpFont* font) {
  {
    std::lock_guard<std::mutex> guard(fontState.lock);
    MarkFontsUsedLocked();
  }
  cairo_select_font_face(cr, font->family.c_str(), font->italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         font->bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font->emPixels);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // With no hinting and unhinted metrics, advances stay fractional and do not snap to the pixel
  // grid. Measuring and drawing share these settings, so their results agree.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

void SetSourceArgb(cairo_t* cr, ARGB color) {
  // The colour is not premultiplied, which is what cairo_set_source_rgba expects; cairo multiplies
  // when it draws. 0x80FF0000 gives red 1.0 and alpha 128 / 255, about 0.5.
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        ((color >> 24) & 0xFF) / 255.0);
}

// Statuses without a case of their own become GenericError. A cairo context keeps its first error
// and ignores later drawing, so a check after the last step also reports a failure from any step
// before it, or from an earlier call on the same graphics.
Status FromCairo(cairo_status_t status) {
  switch (status) {
    case CAIRO_STATUS_SUCCESS: return Ok;
    case CAIRO_STATUS_NO_MEMORY: return OutOfMemory;
    case CAIRO_STATUS_FILE_NOT_FOUND: return FileNotFound;
    case CAIRO_STATUS_READ_ERROR: return UnknownImageFormat;
    default: return GenericError;
  }
}

}  // namespace

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* /*output*/) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = ++lastToken;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR /*token*/) {}

Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap) {
  if (filename == nullptr || bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  // Faults are consulted after the argument checks, so a bad argument is reported as such even
  // while a fault is set. The output is already null by then, as it is on the failures below.
  if (Injected("GdipCreateBitmapFromFile")) return GenericError;
  const std::string path = zyn::ToNativePath(filename);
  if (path.empty()) return InvalidParameter;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo returns a surface in an error state, not null, so the status is what must be
  // tested.
  const Status status = FromCairo(cairo_surface_status(surface));
  if (status != Ok) {
    cairo_surface_destroy(surface);
    return status;
  }
  *bitmap = new CairoBitmap(surface);
  return Ok;
}

Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
  if (bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  if (width <= 0 || height <= 0 || format != PixelFormat32bppARGB) return InvalidParameter;
  // Wrapping a caller's buffer is told apart from bad arguments: a valid size and format with a
  // stride or a buffer gives NotImplemented.
  if (stride != 0 || scan0 != nullptr) return NotImplemented;
  if (Injected("GdipCreateBitmapFromScan0")) return GenericError;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  const Status status = FromCairo(cairo_surface_status(surface));
  if (status != Ok) {
    cairo_surface_destroy(surface);
    return status;
  }
  *bitmap = new CairoBitmap(surface);  // cairo clears new image surfaces
  return Ok;
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
  if (image == nullptr || width == nullptr) return InvalidParameter;
  *width = static_cast<UINT>(cairo_image_surface_get_width(SurfaceOf(image)));
  return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
  if (image == nullptr || height == nullptr) return InvalidParameter;
  *height = static_cast<UINT>(cairo_image_surface_get_height(SurfaceOf(image)));
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  // The virtual destructor reaches CairoBitmap, which drops its surface reference. The pointer is
  // dead afterwards, though a graphics made from the image keeps the surface itself.
  delete image;
  return Ok;
}

Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background) {
  if (bitmap == nullptr || hbmReturn == nullptr) return InvalidParameter;
  *hbmReturn = nullptr;
  if (Injected("GdipCreateHBITMAPFromBitmap")) return GenericError;
  cairo_surface_t* surface = SurfaceOf(bitmap);
  // Finishes pending drawing, so that the direct read of the pixel memory below sees it.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const bool opaqueFormat = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Rows are found by cairo's byte stride, which may include padding; the output vector is
    // packed at `width` values a row.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      uint32_t pixel = row[x];
      // In RGB24 the top byte is undefined, so it is forced to opaque before alpha is read from
      // it.
      if (opaqueFormat) pixel |= 0xFF000000u;
      const uint32_t alpha = pixel >> 24;
      if (alpha < 255) {
        uint32_t blended = alpha << 24;
        // Visits blue, green and red; the background's own alpha byte is ignored. Adding 127
        // rounds the division to nearest: for channel 128, alpha 128 and background 255 the share
        // is (255 * 127 + 127) / 255 = 127, and the sum is 255. The cap keeps a larger sum from
        // spilling into the next channel.
        for (int shift = 0; shift <= 16; shift += 8) {
          const uint32_t channel = (pixel >> shift) & 0xFF;
          const uint32_t back = (background >> shift) & 0xFF;
          const uint32_t sum = channel + (back * (255 - alpha) + 127) / 255;
          blended |= (sum > 255 ? 255u : sum) << shift;
        }
        pixel = blended;
      }
      pixels[static_cast<size_t>(y) * width + x] = pixel;
    }
  }
  HBITMAP handle = zyn::CreateBitmapFromPixels(width, height, pixels);
  if (handle == nullptr) return OutOfMemory;
  *hbmReturn = handle;
  return Ok;
}

Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (image == nullptr || graphics == nullptr) return InvalidParameter;
  *graphics = nullptr;
  if (Injected("GdipGetImageGraphicsContext")) return GenericError;
  auto* created = new GpGraphics(SurfaceOf(image));
  const Status status = FromCairo(cairo_status(created->cr));
  if (status != Ok) {
    // Deleting also takes back the liveGraphics count; a leaked object would block the font
    // release for good.
    delete created;
    return status;
  }
  *graphics = created;
  return Ok;
}

Status GdipDeleteGraphics(GpGraphics* graphics) {
  if (graphics == nullptr) return InvalidParameter;
  delete graphics;
  return Ok;
}

Status GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty, INT dstwidth, INT dstheight,
                              INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                              const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                              void* /*callbackData*/) {
  if (graphics == nullptr || image == nullptr || srcwidth <= 0 || srcheight <= 0) return InvalidParameter;
  if (srcUnit != UnitPixel || imageAttributes != nullptr || callback != nullptr) return NotImplemented;
  if (Injected("GdipDrawImageRectRectI")) return GenericError;
  // Nothing to draw, and a scale factor of 0 would put the context into a lasting error state.
  // Negative sizes go on and mirror the image through a negative scale.
  if (dstwidth == 0 || dstheight == 0) return Ok;
  // The source rectangle alone (transparent where it leaves the image), its edges repeated when scaling, so no
  // pixel outside it reaches the destination.
  cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, srcwidth, srcheight);
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    return OutOfMemory;
  }
  cairo_t* copy = cairo_create(source);
  // Shifts the image so that its pixel (srcx, srcy) lands on (0, 0) of the copy. As the copy is
  // finished before the destination is touched, an image can also be drawn onto itself.
  cairo_set_source_surface(copy, SurfaceOf(image), -srcx, -srcy);
  cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
  cairo_paint(copy);
  cairo_destroy(copy);

  cairo_t* cr = graphics->cr;
  cairo_save(cr);
  // The clip is set before the transform, in destination pixels, and bounds the drawing to the
  // destination rectangle.
  cairo_rectangle(cr, dstx, dsty, dstwidth, dstheight);
  cairo_clip(cr);
  // Translating before scaling keeps dstx and dsty in destination pixels. A 16 pixel wide source
  // drawn 24 wide then gets a factor of 1.5.
  cairo_translate(cr, dstx, dsty);
  cairo_scale(cr, static_cast<double>(dstwidth) / srcwidth, static_cast<double>(dstheight) / srcheight);
  // Must follow the transform, because cairo ties a source to the user space in force when it is
  // set.
  cairo_set_source_surface(cr, source, 0, 0);
  // Borrowed from the context, so it is not destroyed here. Extend and filter belong to this
  // pattern and go away with it at cairo_restore.
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_rectangle(cr, 0, 0, srcwidth, srcheight);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(source);
  return FromCairo(cairo_status(cr));
}

Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* fontCollection, GpFontFamily** fontFamily) {
  if (name == nullptr || fontFamily == nullptr) return InvalidParameter;
  *fontFamily = nullptr;
  if (fontCollection != nullptr) return NotImplemented;
  if (Injected("GdipCreateFontFamilyFromName")) return GenericError;
  const std::string family = zyn::Utf16ToUtf8(name);
  // A generic name short-circuits the lookup, so it succeeds without touching fontconfig.
  if (family.empty() || (!IsGenericFamily(family) && !FontconfigHasFamily(family))) return FontFamilyNotFound;
  *fontFamily = new GpFontFamily{family};
  return Ok;
}

Status GdipGetGenericFontFamilySansSerif(GpFontFamily** nativeFamily) {
  if (nativeFamily == nullptr) return InvalidParameter;
  *nativeFamily = new GpFontFamily{"sans-serif"};
  return Ok;
}

Status GdipDeleteFontFamily(GpFontFamily* fontFamily) {
  if (fontFamily == nullptr) return InvalidParameter;
  delete fontFamily;
  return Ok;
}

// The font copies the family's name, so the family may be deleted first. Of the style bits only
// bold and italic are kept; the others are dropped without an error.
Status GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, INT unit, GpFont** font) {
  // Written as !(emSize > 0) so that NaN is refused along with zero and negative sizes.
  if (fontFamily == nullptr || font == nullptr || !(emSize > 0)) return InvalidParameter;
  *font = nullptr;
  if (Injected("GdipCreateFont")) return GenericError;
  double pixels = 0;
  if (unit == UnitPixel) {
    pixels = emSize;
  } else if (unit == UnitPoint) {
    // A point is 1/72 inch: 12 points become 12 * 96 / 72 = 16 pixels.
    pixels = emSize * kDpi / 72.0;
  } else {
    return InvalidParameter;
  }
  *font = new GpFont{fontFamily->name, pixels, (style & FontStyleBold) != 0, (style & FontStyleItalic) != 0};
  return Ok;
}

Status GdipDeleteFont(GpFont* font) {
  if (font == nullptr) return InvalidParameter;
  delete font;
  return Ok;
}

Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (brush == nullptr) return InvalidParameter;
  *brush = nullptr;
  if (Injected("GdipCreateSolidFill")) return GenericError;
  *brush = new SolidFill(color);
  return Ok;
}

Status GdipDeleteBrush(GpBrush* brush) {
  if (brush == nullptr) return InvalidParameter;
  delete brush;
  return Ok;
}

Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
  if (graphics == nullptr || brush == nullptr) return InvalidParameter;
  if (Injected("GdipFillRectangle")) return GenericError;
  // Pixel i is covered when i + 0.5 lies in [x, x + width).
  const double left = std::ceil(x - 0.5);
  // With x = 1.5 and width = 2, left is ceil(1.0) = 1 and right is ceil(3.0) = 3, so pixels 1 and
  // 2 are filled. Pixel 3, whose centre lies exactly on the right edge, is left to an adjoining
  // rectangle, so neighbours neither overlap nor leave a gap.
  const double right = std::ceil(x + width - 0.5);
  const double top = std::ceil(y - 0.5);
  const double bottom = std::ceil(y + height - 0.5);
  // A rectangle that covers no pixel centre, or has a negative size, succeeds without drawing.
  if (right <= left || bottom <= top) return Ok;
  cairo_t* cr = graphics->cr;
  cairo_save(cr);
  SetSourceArgb(cr, ColorOf(brush));
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // All edges are whole numbers by now, so cairo's antialiasing has no partly covered pixels to
  // soften.
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_fill(cr);
  cairo_restore(cr);
  return FromCairo(cairo_status(cr));
}

// Only the position of layoutRect is used: it is copied to the bounding box, while its size
// neither wraps nor limits the text.
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* stringFormat, RectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled) {
  if (graphics == nullptr || string == nullptr || font == nullptr || layoutRect == nullptr || boundingBox == nullptr)
    return InvalidParameter;
  if (stringFormat != nullptr) return NotImplemented;
  if (Injected("GdipMeasureString")) return GenericError;
  const std::u16string text = TextOf(string, length);
  float width = 0;
  float height = 0;
  zyn::TextMeasurer measurer;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    // Copied out so that the hook runs without HookLock, and replacing it meanwhile does not
    // disturb this call.
    measurer = Measurer();
  }
  if (measurer) {
    measurer(text, static_cast<float>(font->emPixels), &width, &height);
  } else {
    cairo_t* cr = graphics->cr;
    cairo_save(cr);
    SelectFont(cr, font);
    cairo_text_extents_t textExtents;
    cairo_font_extents_t fontExtents;
    const std::string utf8 = zyn::Utf16ToUtf8(text);
    cairo_text_extents(cr, utf8.c_str(), &textExtents);
    cairo_font_extents(cr, &fontExtents);
    cairo_restore(cr);
    // An advance of 30 at 12 pixels per em gives 30 + 4 = 34. An empty text still measures em / 3
    // wide and one line high here, though linesFilled is 0.
    width = static_cast<float>(textExtents.x_advance + font->emPixels / 3.0);
    height = static_cast<float>(fontExtents.ascent + fontExtents.descent);
  }
  *boundingBox = RectF{layoutRect->X, layoutRect->Y, width, height};
  // Counts UTF-16 units, so a surrogate pair adds 2. The whole text is reported as fitted.
  if (codepointsFitted) *codepointsFitted = static_cast<INT>(text.size());
  if (linesFilled) *linesFilled = text.empty() ? 0 : 1;
  return Ok;
}

Status GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                      const RectF* layoutRect, const GpStringFormat* stringFormat, const GpBrush* brush) {
  if (graphics == nullptr || string == nullptr || font == nullptr || layoutRect == nullptr || brush == nullptr)
    return InvalidParameter;
  if (stringFormat != nullptr) return NotImplemented;
  if (Injected("GdipDrawString")) return GenericError;
  const std::string utf8 = zyn::Utf16ToUtf8(TextOf(string, length));
  cairo_t* cr = graphics->cr;
  cairo_save(cr);
  // A layout rectangle without a positive width and height serves as a mere position, and the text
  // is not clipped to it.
  if (layoutRect->Width > 0 && layoutRect->Height > 0) {
    cairo_rectangle(cr, layoutRect->X, layoutRect->Y, layoutRect->Width, layoutRect->Height);
    cairo_clip(cr);
  }
  SelectFont(cr, font);
  cairo_font_extents_t fontExtents;
  cairo_font_extents(cr, &fontExtents);
  SetSourceArgb(cr, ColorOf(brush));
  // cairo places text by its baseline, hence the ascent is added to the top edge. With X = 0, Y =
  // 5, 12 pixels per em and an ascent of 11, the text starts at (2, 16).
  cairo_move_to(cr, layoutRect->X + font->emPixels / 6.0, layoutRect->Y + fontExtents.ascent);
  cairo_show_text(cr, utf8.c_str());
  cairo_restore(cr);
  return FromCairo(cairo_status(cr));
}

}  // namespace Gdiplus

namespace zyn {

void SetGdiplusTextMeasurer(TextMeasurer measurer) {
  std::lock_guard<std::mutex> guard(HookLock());
  // Setting an empty measurer brings back the measuring with cairo.
  Measurer() = std::move(measurer);
}

void SetGdiplusFault(GdiplusFault fault) {
  // Waits for a fault hook that is running on another thread, since Injected holds the same lock
  // during the call.
  std::lock_guard<std::mutex> guard(HookLock());
  Fault() = std::move(fault);
}

}  // namespace zyn
