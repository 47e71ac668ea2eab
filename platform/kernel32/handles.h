// Kernel handles of the layer: one process-wide table from HANDLE values to objects (files, threads, timers,
// tokens; later events, mappings and pipes). A handle value is a small multiple of 4 cast to HANDLE; values are
// handed out in increasing order and reused only after the counter wraps (about 2^29 handles later).
// CloseHandle, WaitForSingleObject, ReadFile and WriteFile dispatch to the object's virtual functions.
#pragma once

#include "platform/base/base.h"

#include <memory>

#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_ABANDONED 0x00000080UL
#define WAIT_TIMEOUT 0x00000102UL
#define WAIT_FAILED 0xFFFFFFFFUL
#define INFINITE 0xFFFFFFFFUL
#define STILL_ACTIVE 259UL

#define SYNCHRONIZE 0x00100000UL
#define STANDARD_RIGHTS_READ 0x00020000UL
#define STANDARD_RIGHTS_REQUIRED 0x000F0000UL

typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

namespace zyn {

// Base of every object behind a HANDLE. The object lives while its handle is open and while a call on it is
// running (the table hands out shared references), so closing a handle that another thread waits on is safe.
// Resources are released by the destructor; Close is the per-handle hook run by CloseHandle.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // CloseHandle of this object's handle. Default: nothing (the destructor releases).
  virtual BOOL Close() { return TRUE; }
  // WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (with last error). Default: not waitable.
  virtual DWORD Wait(DWORD milliseconds);
  // ReadFile / WriteFile / FlushFileBuffers. Default: ERROR_INVALID_HANDLE.
  virtual BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead);
  virtual BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
  virtual BOOL Flush();
};

// Enters `object` in the table and returns its new handle; nullptr (ERROR_NOT_ENOUGH_MEMORY) when the table is
// full or `object` is null.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object of `handle`, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object of `handle` when it is a T, else null with ERROR_INVALID_HANDLE.
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!typed) SetLastError(ERROR_INVALID_HANDLE);
  return typed;
}

// Number of open handles (for leak checks in tests).
size_t OpenHandleCount();

}  // namespace zyn

// Closes a handle of the table. Pseudo handles (GetCurrentProcess) succeed and do nothing.
BOOL CloseHandle(HANDLE handle);

// Waits until the object is signalled or the time-out (ms, or INFINITE) passes.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
