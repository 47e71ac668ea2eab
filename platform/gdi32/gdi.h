// GDI bitmaps of the layer: a bitmap is a block of premultiplied ARGB32 pixels (0xAARRGGBB, top-down rows),
// freed with DeleteObject. Handles are checked: a handle that is not a live bitmap fails.
#pragma once

#include "platform/base/base.h"

#include <cstdint>
#include <vector>

typedef struct HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;

// Frees a bitmap. FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL DeleteObject(HGDIOBJ object);

namespace zyn {

// A new width x height bitmap holding `pixels` (premultiplied ARGB32, row by row; width * height values).
// Null with ERROR_INVALID_PARAMETER for a size <= 0 or a pixel count that does not match.
HBITMAP CreateBitmapFromPixels(int width, int height, const std::vector<uint32_t>& pixels);

// The size and pixels of a live bitmap; false (ERROR_INVALID_HANDLE) otherwise.
bool GetBitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<uint32_t>* pixels);

// Writes premultiplied ARGB32 pixels as a PNG file (native path); false on failure.
bool WritePixelsToPng(const char* nativePath, int width, int height, const std::vector<uint32_t>& pixels);

}  // namespace zyn
