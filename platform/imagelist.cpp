/*
 * Keeps image lists in memory as plain pixel vectors, with a map from handle to list that owns
 * them. Calls that take a list look the handle up in the map and never dereference it unchecked,
 * so a destroyed or made-up handle ends in ERROR_INVALID_HANDLE. Adding and replacing first copy
 * the bitmap's pixels out, then take the lock, check the size and cut cells from the copy.
 */
#include "platform/imagelist.h"

#include <map>
#include <memory>
#include <mutex>

// Each entry of `images` holds cx * cy pixels, row by row without padding; both sizes are above
// zero and stay as created.
struct _IMAGELIST {
  int cx = 0;
  int cy = 0;
  std::vector<std::vector<uint32_t>> images;
};

namespace {

// One lock for the table and every list: an add copies a few hundred pixels.
std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}

std::map<HIMAGELIST, std::unique_ptr<_IMAGELIST>>& Lists() {
  static std::map<HIMAGELIST, std::unique_ptr<_IMAGELIST>> lists;
  return lists;
}

// The caller must hold ListLock, and may use the result only while holding it, since
// ImageList_Destroy frees the list.
_IMAGELIST* Find(HIMAGELIST list) {
  auto found = Lists().find(list);
  if (found == Lists().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second.get();
}

// Whether a bitmap of this size holds the list's images (height cy, width at least cx).
bool Fits(const _IMAGELIST& list, int width, int height) {
  if (height == list.cy && width >= list.cx) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// The cx x cy image whose left edge is at column `left` of a bitmap `width` pixels wide.
std::vector<uint32_t> Cell(const _IMAGELIST& list, const std::vector<uint32_t>& pixels, int width, int left) {
  std::vector<uint32_t> cell(static_cast<size_t>(list.cx) * list.cy);
  for (int y = 0; y < list.cy; ++y) {
    for (int x = 0; x < list.cx; ++x) {
      // With cx 16, width 48 and left 16, the pixel at x 2, y 1 comes from 48 + 16 + 2 = 66 and
      // goes to 16 + 2 = 18.
      cell[static_cast<size_t>(y) * list.cx + x] = pixels[static_cast<size_t>(y) * width + left + x];
    }
  }
  return cell;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT /*flags*/, int /*initial*/, int /*grow*/) {
  if (cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto list = std::make_unique<_IMAGELIST>();
  list->cx = cx;
  list->cy = cy;
  // The handle is the list's own address, read before the move empties `list`; moving the
  // unique_ptr leaves the address unchanged.
  HIMAGELIST handle = list.get();
  std::lock_guard<std::mutex> guard(ListLock());
  Lists().emplace(handle, std::move(list));
  return handle;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP /*mask*/) {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  if (!zyn::GetBitmapPixels(image, &width, &height, &pixels)) return -1;
  std::lock_guard<std::mutex> guard(ListLock());
  _IMAGELIST* target = Find(list);
  if (target == nullptr || !Fits(*target, width, height)) return -1;
  const int first = static_cast<int>(target->images.size());
  // Columns that do not fill a whole image are dropped: width 40 with cx 16 gives images at 0 and
  // 16, and the last 8 columns are left out.
  for (int left = 0; left + target->cx <= width; left += target->cx) {
    target->images.push_back(Cell(*target, pixels, width, left));
  }
  return first;
}

BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP /*mask*/) {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  if (!zyn::GetBitmapPixels(image, &width, &height, &pixels)) return FALSE;
  std::lock_guard<std::mutex> guard(ListLock());
  _IMAGELIST* target = Find(list);
  if (target == nullptr || !Fits(*target, width, height)) return FALSE;
  if (index < 0 || index >= static_cast<int>(target->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  target->images[static_cast<size_t>(index)] = Cell(*target, pixels, width, 0);
  return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  std::lock_guard<std::mutex> guard(ListLock());
  _IMAGELIST* target = Find(list);
  if (target == nullptr) return FALSE;
  if (cx) *cx = target->cx;
  if (cy) *cy = target->cy;
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  std::lock_guard<std::mutex> guard(ListLock());
  _IMAGELIST* target = Find(list);
  // An empty list gives 0 as well; only a bad handle also sets the last error.
  return target == nullptr ? 0 : static_cast<int>(target->images.size());
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> guard(ListLock());
  if (list == nullptr || Lists().erase(list) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace zyn {

bool ImageList_GetPixels(HIMAGELIST list, int index, std::vector<uint32_t>* pixels) {
  std::lock_guard<std::mutex> guard(ListLock());
  _IMAGELIST* target = Find(list);
  if (target == nullptr) return false;
  if (index < 0 || index >= static_cast<int>(target->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A null `pixels` turns the call into a check that the image exists.
  if (pixels) *pixels = target->images[static_cast<size_t>(index)];
  return true;
}

}  // namespace zyn
