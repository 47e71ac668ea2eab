/* BSTR: a length-prefixed UTF-16 string. The 4-byte byte length stands before the first character and
 * a zero character follows the last; the string may hold zeros of its own. Allocated and freed only by
 * the functions below (one copy of them per process), so a BSTR may cross from the add-on to the
 * library and back. Plain C as well as C++; CComBSTR for C++. */
#ifndef ZYN_PLATFORM_BSTR_H
#define ZYN_PLATFORM_BSTR_H

#include "platform/ole32/com_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef WCHAR* BSTR;

/* A copy of the text up to its first zero; null for null. */
BSTR SysAllocString(const OLECHAR* psz);
/* ui characters copied from strIn (zeros included), or zero-filled when strIn is null. */
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
/* len bytes copied from psz (zero-filled when psz is null), with the byte length len. */
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
/* Replace *pbstr by a new copy (the source may lie inside the old string); FALSE when out of memory,
 * leaving *pbstr as it was. */
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
/* Null is allowed. */
void SysFreeString(BSTR bstrString);
/* Characters (bytes / 2) and bytes; 0 for null. */
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

#ifdef __cplusplus
}

/* ATL's BSTR holder. Constructors and assignments that cannot allocate throw CAtlException(E_OUTOFMEMORY);
 * the HRESULT-returning members report it instead. */
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  explicit CComBSTR(int nSize);
  CComBSTR(int nSize, LPCOLESTR sz);
  CComBSTR(LPCOLESTR pSrc);  // NOLINT(google-explicit-constructor)
  CComBSTR(const CComBSTR& src);
  CComBSTR(CComBSTR&& src) noexcept : m_str(src.m_str) { src.m_str = nullptr; }
  ~CComBSTR() noexcept { ::SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& src);
  CComBSTR& operator=(LPCOLESTR pSrc);
  CComBSTR& operator=(CComBSTR&& src) noexcept;

  unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return ::SysStringByteLen(m_str); }
  operator BSTR() const noexcept { return m_str; }  // NOLINT(google-explicit-constructor)
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  /* A full-length copy (embedded zeros included); null when empty or out of memory. */
  BSTR Copy() const noexcept;
  /* E_POINTER for a null out pointer, E_OUTOFMEMORY when the copy fails. */
  HRESULT CopyTo(BSTR* pbstr) const noexcept;
  void Attach(BSTR src) noexcept;
  BSTR Detach() noexcept;
  void Empty() noexcept;

  /* Replaces the string with a full-length copy of bstrSrc. */
  HRESULT AssignBSTR(const BSTR bstrSrc) noexcept;
  HRESULT Append(LPCOLESTR lpsz) noexcept;
  HRESULT Append(LPCOLESTR lpsz, int nLen) noexcept;
  HRESULT AppendBSTR(BSTR p) noexcept;

  /* Compares the full contents; a null string equals an empty one. */
  bool operator==(const CComBSTR& other) const noexcept;
  bool operator==(LPCOLESTR other) const noexcept;
};

#endif /* __cplusplus */

#endif
