// Named file mappings backed by memory (the platform's paging-file sections), shared by this user's processes
// (platform/kernel32/namespace.h). A mapping exists while any process holds a handle to it or a view of it; its bytes
// are zero when it is created.
#pragma once

#include "platform/kernel32/handles.h"

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif

// Creates the mapping `name` of maximumSizeHigh:maximumSizeLow bytes, or opens the existing one (its own size
// then holds; the last error is ERROR_ALREADY_EXISTS and the handle is returned); a new mapping leaves the last
// error 0. Only memory-backed mappings (`file` INVALID_HANDLE_VALUE) with PAGE_READWRITE and a name are offered:
// others fail with ERROR_NOT_SUPPORTED, a size of 0 with ERROR_INVALID_PARAMETER. The mapping is owner-only
// whatever `security` says (a malformed descriptor fails with ERROR_INVALID_SECURITY_DESCR); ERROR_INVALID_HANDLE
// when the name belongs to an event. The handle has all access.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);

// Opens the named mapping with FILE_MAP_READ (views only read-only), FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS.
// null with ERROR_FILE_NOT_FOUND when no process holds a mapping of that name.
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

// Maps `bytesToMap` bytes (0: up to the end) from the offset (a multiple of 65536, else ERROR_MAPPED_ALIGNMENT)
// into memory: FILE_MAP_READ read-only, FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS read-write (ERROR_ACCESS_DENIED
// when the handle was opened read-only). A range beyond the mapping fails with ERROR_INVALID_PARAMETER. The view
// keeps the mapping alive after its handle is closed. null with the last error on failure.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T bytesToMap);

// Unmaps the view that MapViewOfFile returned at `baseAddress` (other addresses: ERROR_INVALID_ADDRESS).
BOOL UnmapViewOfFile(LPCVOID baseAddress);

namespace zyn {

// The byte count of the view at `baseAddress` (as mapped, not rounded to pages), so that a reader can check the
// size of a block before use; 0 with ERROR_INVALID_ADDRESS when no view starts there.
SIZE_T GetViewSize(LPCVOID baseAddress);

}  // namespace zyn
