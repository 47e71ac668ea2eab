/* The base of COM: GUIDs, IUnknown, IClassFactory, the standard interface ids with their standard
 * values, GUID text, task memory and the per-thread CoInitializeEx bookkeeping.
 * Plain C as well as C++, so that the public interface header can be included from either. */
#ifndef ZYN_PLATFORM_COM_BASE_H
#define ZYN_PLATFORM_COM_BASE_H

#include "platform/base/wintypes.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#endif

typedef unsigned short VARTYPE;
typedef LONG DISPID;
typedef struct tagSAFEARRAY SAFEARRAY;

/* The automation types (VARTYPE values). */
enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_USERDEFINED = 29,
  VT_LPWSTR = 31,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000
};

#ifdef __cplusplus
}
#endif

/* Defines a GUID constant: in C++ one inline object for the whole program, in C a static per unit. */
#ifdef __cplusplus
#define ZYN_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define ZYN_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name __attribute__((unused)) = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

#include "platform/ole32/com_decl.h"

/* Result codes of COM beyond those of wintypes.h. */
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000DL)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EL)

/* CoInitializeEx models and activation contexts. */
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

/* The standard ids, with their standard values. */
ZYN_DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
ZYN_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ZYN_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ZYN_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ZYN_DEFINE_GUID(IID_IGlobalInterfaceTable, 0x00000146, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);
ZYN_DEFINE_GUID(CLSID_StdGlobalInterfaceTable, 0x00000323, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);
ZYN_DEFINE_GUID(IID_ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);
ZYN_DEFINE_GUID(IID_IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
                0x07);
ZYN_DEFINE_GUID(IID_IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
                0x07);
ZYN_DEFINE_GUID(IID_IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
ZYN_DEFINE_GUID(IID_IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
/* The automation marshalers named by the ProxyStubClsid32 keys of registered interfaces. */
ZYN_DEFINE_GUID(CLSID_PSDispatch, 0x00020420, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ZYN_DEFINE_GUID(CLSID_PSOAInterface, 0x00020424, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

/* IUnknown: the three slots every interface begins with. */
#ifdef __cplusplus
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(ZynInterfaceTraits<Q>::iid, reinterpret_cast<void**>(pp));
  }
};
template <>
struct ZynIsInterface<IUnknown> : std::true_type {};
template <>
struct ZynInterfaceTraits<IUnknown> {
  static constexpr const GUID& iid = IID_IUnknown;
  static constexpr const char* name = "IUnknown";
  static constexpr ZynTypeLibInterface info = {"IUnknown", &IID_IUnknown, 0, ZYN_TKIND_INTERFACE, nullptr, 0};
};

inline bool InlineIsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return InlineIsEqualGUID(a, b); }
inline bool IsEqualIID(REFIID a, REFIID b) { return InlineIsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return InlineIsEqualGUID(a, b); }
inline bool InlineIsEqualUnknown(REFGUID a) { return InlineIsEqualGUID(a, IID_IUnknown); }
inline bool operator==(const GUID& a, const GUID& b) { return InlineIsEqualGUID(a, b); }
#else
typedef struct IUnknown IUnknown;
typedef struct IUnknownVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IUnknown* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IUnknown* This);
  ULONG(STDMETHODCALLTYPE* Release)(IUnknown* This);
} IUnknownVtbl;
struct IUnknown {
  const struct IUnknownVtbl* lpVtbl;
};
#define IsEqualGUID(a, b) (memcmp((a), (b), sizeof(GUID)) == 0)
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#endif
typedef IUnknown* LPUNKNOWN;

/* IClassFactory */
ZYN_FORWARD_INTERFACE(IClassFactory);
#define ZYN_IFACE_IClassFactory(X, I)                                                                   \
  X(I, method, CreateInstance, 1, (in, IUnknown*, pUnkOuter), (in, REFIID, riid), (out, void**, ppvObject)) \
  X(I, method, LockServer, 2, (in, BOOL, fLock))
ZYN_DECLARE_INTERFACE(IClassFactory, 0, ZYN_IFACE_IClassFactory);

#ifdef __cplusplus
extern "C" {
#endif

/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns the characters written including the
 * terminating zero (39), or 0 when cchMax is too small. */
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
/* The same text in task memory (CoTaskMemFree). E_OUTOFMEMORY, E_INVALIDARG for a null out pointer. */
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
/* Parses the braced form (either letter case). A null text gives CLSID_NULL; anything else that is not
 * a braced GUID is CO_E_CLASSSTRING (IIDFromString: E_INVALIDARG). */
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

/* Per-thread bookkeeping: the first call of a thread is S_OK, later calls with the same model S_FALSE,
 * with the other model RPC_E_CHANGED_MODE (not counted); each successful call is matched by
 * CoUninitialize. Activation does not require it. */
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
