// Image lists: a list of equally sized images (premultiplied ARGB32 pixels, 0xAARRGGBB, top-down rows) as the
// toolbar control uses them. Every call is safe from any thread; a handle that is not a live list fails.
#pragma once

#include "platform/base.h"
#include "platform/gdi.h"

#include <cstdint>
#include <vector>

typedef struct _IMAGELIST* HIMAGELIST;

#define ILC_MASK 0x00000001
#define ILC_COLOR32 0x00000020

// A new empty list of cx x cy images; null (ERROR_INVALID_PARAMETER) for a size <= 0. `flags` (ILC_COLOR32,
// ILC_MASK), `initial` and `grow` are accepted; masks are not kept.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);

// Appends the images of `image` (width / cx images side by side, each cx x cy; its height must be cy) and
// returns the index of the first one, or -1 for a bad list or bitmap. `mask` is ignored.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);

// Replaces image `index` with the leftmost cx x cy image of `image` (its height must be cy). FALSE for a bad
// list, index or bitmap. `mask` is ignored.
BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);

// The size of the list's images; FALSE for a bad list (the outputs are then untouched).
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);

// The number of images; 0 for a bad list.
int ImageList_GetImageCount(HIMAGELIST list);

// Frees the list; FALSE for a bad list.
BOOL ImageList_Destroy(HIMAGELIST list);

namespace zyn {

// The pixels of image `index` (cx * cy values); false for a bad list or index.
bool ImageList_GetPixels(HIMAGELIST list, int index, std::vector<uint32_t>* pixels);

}  // namespace zyn
