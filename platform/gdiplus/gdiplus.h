// The GDI+ flat-API subset of the toolbar's button images, drawn with cairo.
//
// Fixed rules of this layer (where the platform leaves pixels open):
// - Bitmaps hold premultiplied ARGB32; a new bitmap is transparent.
// - Text is rendered at 96 dpi with grayscale antialiasing, no hinting and unhinted metrics.
//   GdipMeasureString gives width = advance + em/3 and height = ascent + descent (the platform's padding of
//   1/6 em each side); GdipDrawString starts its glyphs at (x + em/6, y + ascent) of the layout rectangle.
// - GdipFillRectangle is aliased: a pixel is filled when its centre lies inside the rectangle.
// - GdipDrawImageRectRectI scales the source rectangle bilinearly, repeating its edge pixels; parts of it that
//   leave the image are transparent, and no pixel outside it is sampled.
// - GdipCreateHBITMAPFromBitmap blends the background into pixels that are not opaque (premultiplied colour plus
//   background x (255 - alpha) / 255), keeping their alpha.
// - A font family exists when fontconfig knows it; "sans-serif", "serif" and "monospace" always exist.
// Paths are in Windows form and go through the platform's path mapping.
#pragma once

#include "platform/base/base.h"
#include "platform/gdi32/gdi.h"

#include <string>

// The objects behind the flat API's pointers: a bitmap is an image, a solid fill is a brush. Only the layer
// creates them.
struct GpImage {
  GpImage(const GpImage&) = delete;
  GpImage& operator=(const GpImage&) = delete;
  virtual ~GpImage() = default;

 protected:
  GpImage() = default;
};
struct GpBitmap : GpImage {};
struct GpBrush {
  GpBrush(const GpBrush&) = delete;
  GpBrush& operator=(const GpBrush&) = delete;
  virtual ~GpBrush() = default;

 protected:
  GpBrush() = default;
};
struct GpSolidFill : GpBrush {};
struct GpGraphics;
struct GpFontFamily;
struct GpFontCollection;
struct GpFont;
struct GpStringFormat;
struct GpImageAttributes;

namespace Gdiplus {

typedef float REAL;
typedef DWORD ARGB;
typedef INT PixelFormat;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};
typedef Status GpStatus;

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5,
            UnitMillimeter = 6 };
typedef Unit GpUnit;

enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3,
                 FontStyleUnderline = 4, FontStyleStrikeout = 8 };

#define PixelFormat32bppARGB 0x0026200A

struct RectF {
  REAL X;
  REAL Y;
  REAL Width;
  REAL Height;
};

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput;

typedef BOOL (*DrawImageAbort)(void*);

// Start-up hands out a new non-zero token (version 1 only); shut-down accepts any token. The drawing calls do
// not depend on them.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Images.
Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap);
// Only stride 0 with no buffer (the layer allocates) and PixelFormat32bppARGB.
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipDisposeImage(GpImage* image);
Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background);

// Graphics on an image.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status GdipDeleteGraphics(GpGraphics* graphics);
// Only UnitPixel; image attributes and the abort callback are not supported (must be null).
Status GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty, INT dstwidth, INT dstheight,
                              INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                              const GpImageAttributes* imageAttributes, DrawImageAbort callback, void* callbackData);

// Fonts. Only the system's font collection (null).
Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* fontCollection, GpFontFamily** fontFamily);
Status GdipGetGenericFontFamilySansSerif(GpFontFamily** nativeFamily);
Status GdipDeleteFontFamily(GpFontFamily* fontFamily);
// Units UnitPixel and UnitPoint.
Status GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, INT unit, GpFont** font);
Status GdipDeleteFont(GpFont* font);

// Brushes.
Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
Status GdipDeleteBrush(GpBrush* brush);
Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);

// Text: one line, no string format supported (must be null). `length` -1 means up to the terminating 0.
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* stringFormat, RectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled);
Status GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                      const RectF* layoutRect, const GpStringFormat* stringFormat, const GpBrush* brush);

}  // namespace Gdiplus

