// Files and folders by Windows-form path (platform/kernel32/paths.h maps them at open). Files this layer creates are
// 0600 and folders 0700. Handles come from the handle table (platform/kernel32/handles.h).
#pragma once

#include "platform/kernel32/handles.h"

#include <string>

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

// Opens or creates a file. Creating is safe in shared folders: CREATE_NEW and CREATE_ALWAYS never follow a
// symbolic link, and CREATE_ALWAYS replaces an existing file by unlinking it and creating a new one (0600);
// after CREATE_ALWAYS / OPEN_ALWAYS the last error is ERROR_ALREADY_EXISTS when the file existed, else 0.
// Sharing modes are not enforced. A folder cannot be opened (ERROR_ACCESS_DENIED). Names that begin with
// "\\.\pipe\" go to the pipe layer (zyn::SetPipeOpener). INVALID_HANDLE_VALUE with the last error on failure:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a missing folder), ERROR_FILE_EXISTS (CREATE_NEW),
// ERROR_ACCESS_DENIED, ...
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Reads or writes through the handle's object (files, pipes). `overlapped` must be null.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE file);

// Size of an open file: the low 32 bits, the high ones in *sizeHigh when given. INVALID_FILE_SIZE with the last
// error on failure (with a non-zero last error only: the size may be 0xFFFFFFFF).
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);

// Removes a file (not a folder: ERROR_ACCESS_DENIED). Other processes may keep writing to it while they hold it
// open.
BOOL DeleteFileW(LPCWSTR fileName);

// Creates one folder (0700): ERROR_ALREADY_EXISTS when it exists, ERROR_PATH_NOT_FOUND when its parent does not.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);

// FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL (plus FILE_ATTRIBUTE_READONLY when not writable by the
// user); INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND.
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL PathFileExistsW(LPCWSTR path);

namespace zyn {

// Size in bytes of the file at `path`; false with the last error set.
bool GetFileSizeByPath(const WCHAR* path, ULONGLONG* size);

// Reads the whole file at `path` (Windows or native form) into `contents`; false with the last error set.
// A file larger than `maxBytes` fails with ERROR_NOT_ENOUGH_MEMORY.
bool ReadWholeFile(const WCHAR* path, std::string& contents, size_t maxBytes = 64u << 20);

// The pipe layer's open of "\\.\pipe\<name>": `name` is what follows the prefix. It returns a handle or
// INVALID_HANDLE_VALUE with the last error. Until one is set, such opens fail with ERROR_FILE_NOT_FOUND.
using PipeOpener = HANDLE (*)(const WCHAR* name, DWORD desiredAccess, DWORD flagsAndAttributes);
void SetPipeOpener(PipeOpener opener);

// Maps an errno of open/stat on `nativePath` to the platform's code, telling a missing file (ERROR_FILE_NOT_FOUND)
// from a missing folder on the way (ERROR_PATH_NOT_FOUND), and sets it as the last error.
DWORD SetLastErrorForPath(int err, const std::string& nativePath);

}  // namespace zyn
