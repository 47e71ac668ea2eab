/*
 * Keeps live bitmaps in one process-wide table guarded by a single mutex. Creating a bitmap adds
 * an entry, DeleteObject removes it, and GetBitmapPixels copies the contents out under the lock.
 * The PNG writer does not use the table: it copies a plain pixel block into a temporary cairo
 * surface and saves that.
 */
#include "platform/gdi32/gdi.h"

#include <cairo.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

struct HBITMAP__ {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

namespace {

std::mutex& BitmapLock() {
  static std::mutex lock;
  return lock;
}

// The key is the address of the object its entry owns, so erasing the entry ends the handle. Hold
// BitmapLock for as long as the map or anything found in it is in use.
std::map<HBITMAP, std::unique_ptr<HBITMAP__>>& Bitmaps() {
  static std::map<HBITMAP, std::unique_ptr<HBITMAP__>> bitmaps;
  return bitmaps;
}

}  // namespace

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> guard(BitmapLock());
  // The pointer is only compared as a key, not dereferenced, so an already deleted handle can be
  // looked up and refused.
  if (object == nullptr || Bitmaps().erase(static_cast<HBITMAP>(object)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace zyn {

HBITMAP CreateBitmapFromPixels(int width, int height, const std::vector<uint32_t>& pixels) {
  // Signs are tested first because a negative int would become a huge size_t in the product.
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_unique<HBITMAP__>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pixels = pixels;
  // Taken before the move below, which leaves `bitmap` null.
  HBITMAP handle = bitmap.get();
  std::lock_guard<std::mutex> guard(BitmapLock());
  Bitmaps().emplace(handle, std::move(bitmap));
  return handle;
}

bool GetBitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<uint32_t>* pixels) {
  std::lock_guard<std::mutex> guard(BitmapLock());
  auto found = Bitmaps().find(bitmap);
  if (found == Bitmaps().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (width) *width = found->second->width;
  if (height) *height = found->second->height;
  if (pixels) *pixels = found->second->pixels;
  return true;
}

bool WritePixelsToPng(const char* nativePath, int width, int height, const std::vector<uint32_t>& pixels) {
  if (nativePath == nullptr || width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Row by row, since cairo's stride is in bytes and may exceed width * 4.
    std::memcpy(data + static_cast<size_t>(y) * stride, pixels.data() + static_cast<size_t>(y) * width,
                static_cast<size_t>(width) * sizeof(uint32_t));
  }
  cairo_surface_mark_dirty(surface);
  const bool written = cairo_surface_write_to_png(surface, nativePath) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!written) SetLastError(ERROR_WRITE_FAULT);
  return written;
}

}  // namespace zyn
