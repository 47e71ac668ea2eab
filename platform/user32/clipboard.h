// The clipboard: one per user, shared by every process of the user. Its data is kept as one file per format,
// named by the format's number, in zyn::ClipboardDirectory() (files 0600), so tests and tools can read it.
// Opening it takes a system-wide exclusive hold (a lock on the folder's "lock" file) for the calling thread:
// while one thread holds it, an open from any other thread or process fails with ERROR_ACCESS_DENIED. A process
// that ends lets go of its hold.
#pragma once

#include "platform/kernel32/globalmem.h"

#include <string>

struct HWND__;
typedef HWND__* HWND;

#define CF_TEXT 1
#define CF_UNICODETEXT 13

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif

// Takes the hold for the calling thread (TRUE also when the thread has it already). `newOwner` may be null; no
// window is told of anything. FALSE with ERROR_ACCESS_DENIED while another thread holds it.
BOOL OpenClipboard(HWND newOwner);
// Lets go of the hold; handles from GetClipboardData become invalid. FALSE with ERROR_CLIPBOARD_NOT_OPEN when
// the calling thread does not hold it.
BOOL CloseClipboard();
// Removes the data of every format (ERROR_CLIPBOARD_NOT_OPEN without the hold).
BOOL EmptyClipboard();
// Puts the bytes of the global block `mem` (its whole size) on the clipboard as `format`, replacing what that
// format held. On success the clipboard owns the block (the caller must not use or free it any more) and the
// handle is returned. On failure null, and the block stays the caller's: ERROR_CLIPBOARD_NOT_OPEN without the
// hold, ERROR_INVALID_PARAMETER for format 0 or a null block (no delayed rendering), ERROR_INVALID_HANDLE for a
// handle that is no live block, or the error of writing the store.
HANDLE SetClipboardData(UINT format, HANDLE mem);
// A global block with the data of `format`, owned by the clipboard until it is closed or emptied. CF_TEXT and
// CF_UNICODETEXT are made from each other (ANSI code page) when only the other is there. Null with
// ERROR_CLIPBOARD_NOT_OPEN without the hold, ERROR_NOT_FOUND when the format has no data.
HANDLE GetClipboardData(UINT format);
// Whether `format` has data (or can be made from CF_TEXT / CF_UNICODETEXT); needs no hold.
BOOL IsClipboardFormatAvailable(UINT format);

namespace zyn {

// The folder of the clipboard's store: "clipboard" in ObjectDirectory(), created on demand (0700).
std::string ClipboardDirectory();

}  // namespace zyn
