// Global memory blocks, the form in which data is handed to the clipboard. Only fixed blocks exist: a block's
// handle is its address, GlobalLock returns it and GlobalUnlock has nothing to undo (FALSE with NO_ERROR).
// Handles are checked against the live blocks, so a stale or foreign one fails with ERROR_INVALID_HANDLE.
#pragma once

#include "platform/base/wintypes.h"

typedef HANDLE HGLOBAL;

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// A new block of `bytes` (zero-filled with GMEM_ZEROINIT). Null with ERROR_INVALID_PARAMETER for other flags
// (GMEM_MOVEABLE included), ERROR_NOT_ENOUGH_MEMORY when there is no memory.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address; null with ERROR_INVALID_HANDLE for a handle that is no live block.
LPVOID GlobalLock(HGLOBAL mem);
// Always FALSE: with NO_ERROR for a live block (a fixed block is never locked), ERROR_INVALID_HANDLE otherwise.
BOOL GlobalUnlock(HGLOBAL mem);
// The size asked for at allocation; 0 with ERROR_INVALID_HANDLE for a handle that is no live block.
SIZE_T GlobalSize(HGLOBAL mem);
// Frees the block: null on success (also for a null handle); the handle with ERROR_INVALID_HANDLE otherwise.
HGLOBAL GlobalFree(HGLOBAL mem);
