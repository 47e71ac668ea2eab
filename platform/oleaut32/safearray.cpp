#include "platform/oleaut32/safearray.h"
#include "platform/oleaut32/test_hooks.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr ULONG kMaxLocks = 0xFFFF;
constexpr uint64_t kMaxDataBytes = 0x7FFFFFFFu;

// The descriptor follows a header that keeps the element type in the four bytes just before it.
struct alignas(8) Header {
  DWORD reserved;
  DWORD vartype;
};

size_t DescriptorBytes(UINT cDims) {
  return offsetof(SAFEARRAY, rgsabound) + static_cast<size_t>(cDims) * sizeof(SAFEARRAYBOUND);
}

ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
      return sizeof(IUnknown*);
    default:
      return 0;
  }
}

DWORD& VartypeSlot(SAFEARRAY* psa) { return reinterpret_cast<Header*>(psa)[-1].vartype; }

bool ElementCount(const SAFEARRAY* psa, uint64_t& count) {
  count = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    count *= psa->rgsabound[i].cElements;
    if (count * psa->cbElements > kMaxDataBytes) return false;
  }
  return true;
}

// A descriptor (no data) for cDims dimensions of vt, bounds given leftmost first.
SAFEARRAY* AllocateDescriptor(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* leftmostFirst) {
  ULONG size = ElementSize(vt);
  if (size == 0 || cDims == 0 || cDims > 0xFFFF || leftmostFirst == nullptr) return nullptr;
  if (zyn::com::AllocationShouldFail()) return nullptr;
  void* block = std::calloc(1, sizeof(Header) + DescriptorBytes(cDims));
  if (block == nullptr) return nullptr;
  auto* psa = reinterpret_cast<SAFEARRAY*>(static_cast<Header*>(block) + 1);
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0) | (vt == VT_UNKNOWN ? FADF_UNKNOWN : 0);
  psa->cbElements = size;
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[i] = leftmostFirst[cDims - 1 - i];
  VartypeSlot(psa) = vt;
  return psa;
}

void FreeDescriptor(SAFEARRAY* psa) { std::free(reinterpret_cast<Header*>(psa) - 1); }

bool AllocateData(SAFEARRAY* psa) {
  uint64_t count = 0;
  if (!ElementCount(psa, count)) return false;
  if (zyn::com::AllocationShouldFail()) return false;
  psa->pvData = std::calloc(count == 0 ? 1 : static_cast<size_t>(count), psa->cbElements);
  return psa->pvData != nullptr;
}

void ClearElements(SAFEARRAY* psa) {
  uint64_t count = 0;
  if (psa->pvData == nullptr || !ElementCount(psa, count)) return;
  if (psa->fFeatures & FADF_BSTR) {
    auto* items = static_cast<BSTR*>(psa->pvData);
    for (uint64_t i = 0; i < count; ++i) {
      SysFreeString(items[i]);
      items[i] = nullptr;
    }
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    auto* items = static_cast<IUnknown**>(psa->pvData);
    for (uint64_t i = 0; i < count; ++i) {
      if (items[i] != nullptr) items[i]->Release();
      items[i] = nullptr;
    }
  }
}

// Cell of rgIndices (leftmost first, the first varying fastest), or false when out of bounds.
bool CellOf(const SAFEARRAY* psa, const LONG* rgIndices, uint64_t& cell) {
  cell = 0;
  uint64_t multiplier = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - 1 - d];
    int64_t offset = static_cast<int64_t>(rgIndices[d]) - bound.lLbound;
    if (offset < 0 || static_cast<uint64_t>(offset) >= bound.cElements) return false;
    cell += static_cast<uint64_t>(offset) * multiplier;
    multiplier *= bound.cElements;
  }
  return true;
}

HRESULT ElementPointer(SAFEARRAY* psa, LONG* rgIndices, void** out) {
  if (psa == nullptr || rgIndices == nullptr || out == nullptr) return E_INVALIDARG;
  uint64_t cell = 0;
  if (!CellOf(psa, rgIndices, cell)) return DISP_E_BADINDEX;
  *out = static_cast<unsigned char*>(psa->pvData) + cell * psa->cbElements;
  return S_OK;
}

BSTR CopyBstr(BSTR s) {
  return s ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s)) : nullptr;
}

}  // namespace

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  SAFEARRAY* psa = AllocateDescriptor(vt, cDims, rgsabound);
  if (psa == nullptr) return nullptr;
  if (!AllocateData(psa)) {
    FreeDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound = {cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ClearElements(psa);
  std::free(psa->pvData);
  FreeDescriptor(psa);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + bound.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
  if (psa->fFeatures & FADF_HAVEVARTYPE) {
    *pvt = static_cast<VARTYPE>(VartypeSlot(psa));
  } else if (psa->fFeatures & FADF_BSTR) {
    *pvt = VT_BSTR;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    *pvt = VT_UNKNOWN;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  return ElementPointer(psa, rgIndices, ppvData);
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (pv == nullptr) return E_INVALIDARG;
  void* cell = nullptr;
  HRESULT hr = ElementPointer(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR source = *static_cast<BSTR*>(cell);
    BSTR copy = CopyBstr(source);
    if (copy == nullptr && source != nullptr) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(pv) = copy;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    IUnknown* item = *static_cast<IUnknown**>(cell);
    if (item != nullptr) item->AddRef();
    *static_cast<IUnknown**>(pv) = item;
  } else {
    std::memcpy(pv, cell, psa->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  void* cell = nullptr;
  HRESULT hr = ElementPointer(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR source = static_cast<BSTR>(pv);
    BSTR copy = CopyBstr(source);
    if (copy == nullptr && source != nullptr) return E_OUTOFMEMORY;
    SysFreeString(*static_cast<BSTR*>(cell));
    *static_cast<BSTR*>(cell) = copy;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    auto* item = static_cast<IUnknown*>(pv);
    if (item != nullptr) item->AddRef();
    IUnknown* old = *static_cast<IUnknown**>(cell);
    *static_cast<IUnknown**>(cell) = item;
    if (old != nullptr) old->Release();
  } else {
    if (pv == nullptr) return E_INVALIDARG;
    std::memcpy(cell, pv, psa->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (psa == nullptr) return S_OK;
  VARTYPE vt = 0;
  HRESULT hr = SafeArrayGetVartype(psa, &vt);
  if (FAILED(hr)) return hr;
  // Bounds back in leftmost-first order for the new descriptor.
  SAFEARRAYBOUND* bounds = new (std::nothrow) SAFEARRAYBOUND[psa->cDims];
  if (bounds == nullptr) return E_OUTOFMEMORY;
  for (USHORT i = 0; i < psa->cDims; ++i) bounds[i] = psa->rgsabound[psa->cDims - 1 - i];
  SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, bounds);
  delete[] bounds;
  if (copy == nullptr) return E_OUTOFMEMORY;
  uint64_t count = 0;
  ElementCount(psa, count);
  if (psa->fFeatures & FADF_BSTR) {
    auto* from = static_cast<BSTR*>(psa->pvData);
    auto* to = static_cast<BSTR*>(copy->pvData);
    for (uint64_t i = 0; i < count; ++i) {
      to[i] = CopyBstr(from[i]);
      if (to[i] == nullptr && from[i] != nullptr) {
        SafeArrayDestroy(copy);
        return E_OUTOFMEMORY;
      }
    }
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    auto* from = static_cast<IUnknown**>(psa->pvData);
    auto* to = static_cast<IUnknown**>(copy->pvData);
    for (uint64_t i = 0; i < count; ++i) {
      to[i] = from[i];
      if (to[i] != nullptr) to[i]->AddRef();
    }
  } else if (count > 0) {
    std::memcpy(copy->pvData, psa->pvData, static_cast<size_t>(count) * psa->cbElements);
  }
  *ppsaOut = copy;
  return S_OK;
}

}  // extern "C"
