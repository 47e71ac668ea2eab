/* The standard interfaces beyond IUnknown and IClassFactory that the library's classes implement or use:
 * ISupportErrorInfo, the connection points with their enumerators, and the global interface table.
 * Plain C as well as C++. */
#ifndef ZYN_PLATFORM_COM_INTERFACES_H
#define ZYN_PLATFORM_COM_INTERFACES_H

#include "platform/ole32/com_base.h"

typedef struct tagCONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
} CONNECTDATA;
typedef CONNECTDATA* LPCONNECTDATA;

ZYN_FORWARD_INTERFACE(ISupportErrorInfo);
ZYN_FORWARD_INTERFACE(IConnectionPointContainer);
ZYN_FORWARD_INTERFACE(IConnectionPoint);
ZYN_FORWARD_INTERFACE(IEnumConnectionPoints);
ZYN_FORWARD_INTERFACE(IEnumConnections);
ZYN_FORWARD_INTERFACE(IGlobalInterfaceTable);

#define ZYN_IFACE_ISupportErrorInfo(X, I) X(I, method, InterfaceSupportsErrorInfo, 1, (in, REFIID, riid))
ZYN_DECLARE_INTERFACE(ISupportErrorInfo, 0, ZYN_IFACE_ISupportErrorInfo);

#define ZYN_IFACE_IEnumConnections(X, I)                                                                      \
  X(I, method, Next, 1, (in, ULONG, cConnections), (out, CONNECTDATA*, rgcd), (out, ULONG*, pcFetched)) \
  X(I, method, Skip, 2, (in, ULONG, cConnections))                                                           \
  X(I, method, Reset, 3, (none, void, ))                                                                     \
  X(I, method, Clone, 4, (out, IEnumConnections**, ppEnum))
ZYN_DECLARE_INTERFACE(IEnumConnections, 0, ZYN_IFACE_IEnumConnections);

#define ZYN_IFACE_IConnectionPoint(X, I)                                                    \
  X(I, method, GetConnectionInterface, 1, (out, IID*, pIID))                              \
  X(I, method, GetConnectionPointContainer, 2, (out, IConnectionPointContainer**, ppCPC)) \
  X(I, method, Advise, 3, (in, IUnknown*, pUnkSink), (out, DWORD*, pdwCookie))            \
  X(I, method, Unadvise, 4, (in, DWORD, dwCookie))                                        \
  X(I, method, EnumConnections, 5, (out, IEnumConnections**, ppEnum))
ZYN_DECLARE_INTERFACE(IConnectionPoint, 0, ZYN_IFACE_IConnectionPoint);

#define ZYN_IFACE_IEnumConnectionPoints(X, I)                                                                   \
  X(I, method, Next, 1, (in, ULONG, cConnections), (out, IConnectionPoint**, ppCP), (out, ULONG*, pcFetched)) \
  X(I, method, Skip, 2, (in, ULONG, cConnections))                                                             \
  X(I, method, Reset, 3, (none, void, ))                                                                       \
  X(I, method, Clone, 4, (out, IEnumConnectionPoints**, ppEnum))
ZYN_DECLARE_INTERFACE(IEnumConnectionPoints, 0, ZYN_IFACE_IEnumConnectionPoints);

#define ZYN_IFACE_IConnectionPointContainer(X, I)                           \
  X(I, method, EnumConnectionPoints, 1, (out, IEnumConnectionPoints**, ppEnum)) \
  X(I, method, FindConnectionPoint, 2, (in, REFIID, riid), (out, IConnectionPoint**, ppCP))
ZYN_DECLARE_INTERFACE(IConnectionPointContainer, 0, ZYN_IFACE_IConnectionPointContainer);

#define ZYN_IFACE_IGlobalInterfaceTable(X, I)                                                                    \
  X(I, method, RegisterInterfaceInGlobal, 1, (in, IUnknown*, pUnk), (in, REFIID, riid), (out, DWORD*, pdwCookie)) \
  X(I, method, RevokeInterfaceFromGlobal, 2, (in, DWORD, dwCookie))                                              \
  X(I, method, GetInterfaceFromGlobal, 3, (in, DWORD, dwCookie), (in, REFIID, riid), (out, void**, ppv))
ZYN_DECLARE_INTERFACE(IGlobalInterfaceTable, 0, ZYN_IFACE_IGlobalInterfaceTable);

#ifdef __cplusplus
extern "C" {
#endif

/* The process's one global interface table, with a reference for the caller (E_POINTER for a null out
 * pointer). Within a process it hands back the registered pointer itself, with a new reference. */
HRESULT ZynGetGlobalInterfaceTable(IGlobalInterfaceTable** ppGIT);

#ifdef __cplusplus
}
#endif

#endif
