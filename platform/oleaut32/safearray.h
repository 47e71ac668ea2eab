/* SAFEARRAY: a bounded array of automation values (no VARIANTs). Element types: VT_I1, VT_UI1, VT_I2,
 * VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_ERROR, VT_BOOL, VT_BSTR (owned strings) and
 * VT_UNKNOWN (counted references). Plain C as well as C++.
 *
 * Dimensions are given to SafeArrayCreate leftmost first and stored in rgsabound in reverse order, as the
 * platform does; SafeArrayGetLBound/UBound number them from 1 (leftmost); rgIndices of the element calls
 * list one index per dimension, leftmost first, the first index varying fastest in memory. */
#ifndef ZYN_PLATFORM_SAFEARRAY_H
#define ZYN_PLATFORM_SAFEARRAY_H

#include "platform/oleaut32/bstr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;
typedef SAFEARRAYBOUND* LPSAFEARRAYBOUND;

struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
typedef SAFEARRAY* LPSAFEARRAY;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200

/* Null for an unsupported element type, no dimensions, a size that does not fit, or no memory. */
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
/* S_OK for null; DISP_E_ARRAYISLOCKED while locked; frees BSTR elements and releases IUnknown ones. */
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
/* E_INVALIDARG for null arguments, DISP_E_BADINDEX for a dimension outside 1..cDims. */
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
/* A lock keeps the array from being destroyed; E_UNEXPECTED when unlocking an unlocked array. */
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
/* DISP_E_BADINDEX for an index outside its bounds. */
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
/* Copies the element out: a new full-length copy for a BSTR (E_OUTOFMEMORY), a new reference for an
 * IUnknown, the bytes otherwise. */
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
/* Stores a copy: pv is the BSTR itself (copied in full) or the IUnknown pointer itself (referenced), or
 * points to the value. */
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
/* A deep copy with the same bounds and element type; a null source gives a null copy and S_OK. */
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

#ifdef __cplusplus
}
#endif

#endif
