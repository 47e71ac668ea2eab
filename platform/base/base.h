// Base of the platform layer for C++ code: the types and codes of wintypes.h, system error texts,
// local memory, and the exception that carries an HRESULT out of helpers to the COM boundary.
#pragma once

#include "platform/base/wintypes.h"

#include <exception>

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Looks up the English text of a Win32 error code or an HRESULT from the layer's built-in table.
// Supports FORMAT_MESSAGE_FROM_SYSTEM (with or without FORMAT_MESSAGE_ALLOCATE_BUFFER, where `buffer`
// is then an LPWSTR* to be released with LocalFree). Returns the number of characters written,
// 0 with ERROR_MR_MID_NOT_FOUND when the code has no text.
#define ERROR_MR_MID_NOT_FOUND 317L
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL mem);

namespace zyn {

// Maps an errno value to the closest Win32 error code.
DWORD Win32ErrorFromErrno(int err);

// Sets the last error from errno and returns FALSE-like 0, for the tail of a failing call.
DWORD SetLastErrorFromErrno();

// Sets `code` as last error, mapping 0 to ERROR_GEN_FAILURE so that a failing call never leaves 0.
void SetLastErrorNonZero(DWORD code);

// HRESULT of the last error, E_FAIL when the last error is 0.
HRESULT HResultFromLastError();

}  // namespace zyn

// An HRESULT thrown by helpers (allocation of BSTRs, conversions) and caught at every COM boundary.
class CAtlException : public std::exception {
 public:
  explicit CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
  operator HRESULT() const noexcept { return m_hr; }
  const char* what() const noexcept override { return "HRESULT exception"; }
  HRESULT m_hr;
};

[[noreturn]] void AtlThrow(HRESULT hr);
