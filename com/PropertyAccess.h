// The property accessors that every result class shares.
#pragma once

#include "platform/atl/atl.h"

namespace zyn::com {

// Number get: E_INVALIDARG for a null out pointer, else the stored value.
template <class T>
HRESULT GetNumber(T* out, const T& value) noexcept {
  if (out == nullptr) return E_INVALIDARG;
  *out = value;
  return S_OK;
}

// BSTR get: E_INVALIDARG for a null out pointer, else a new full-length copy (embedded zeros included) that the
// caller owns; a null member gives a null BSTR; E_OUTOFMEMORY when the copy cannot be made.
inline HRESULT GetString(BSTR* out, const CComBSTR& value) noexcept {
  if (out == nullptr) return E_INVALIDARG;
  return value.CopyTo(out);
}

// BSTR put: nothing happens for the stored pointer itself; otherwise a copy of the text up to its first zero
// replaces the stored string (null stores null). The copy is made before the old string is freed, so a
// pointer into the stored string is safe. E_OUTOFMEMORY when the copy cannot be made.
inline HRESULT PutString(CComBSTR& stored, BSTR value) noexcept {
  if (value == stored.m_str) return S_OK;
  BSTR copy = SysAllocString(value);
  if (copy == nullptr && value != nullptr) return E_OUTOFMEMORY;
  stored.Attach(copy);
  return S_OK;
}

// Interface get: E_INVALIDARG for a null out pointer, else the stored pointer with a reference for the caller.
template <class I>
HRESULT GetInterface(I** out, const CComPtr<I>& value) noexcept {
  if (out == nullptr) return E_INVALIDARG;
  return value.CopyTo(out);
}

// Interface put: nothing happens for the stored pointer itself; otherwise the new one gets a reference and the
// stored one is released (null clears).
template <class I>
HRESULT PutInterface(CComPtr<I>& stored, I* value) noexcept {
  stored = value;
  return S_OK;
}

}  // namespace zyn::com
