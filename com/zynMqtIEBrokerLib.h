/* zynMqtIEBrokerLib 1.0: the COM interface of the broker library as an add-on sees it. The interfaces in
 * slot order, their ids, the class ids of the coclasses, and the enumerations. Plain C as well as C++:
 * in C each interface is a struct with its lpVtbl (This first in every call), in C++ an abstract class.
 *
 * No interface is dual: every interface derives from IUnknown only, and the objects answer QueryInterface
 * for IID_IUnknown and their own interface id(s); IID_IDispatch is refused. */
#ifndef ZYN_COM_ZYNMQTIEBROKERLIB_H
#define ZYN_COM_ZYNMQTIEBROKERLIB_H

#include "platform/ole32/com_base.h"
#include "platform/oleaut32/bstr.h"
#include "platform/oleaut32/safearray.h"

/* ---- ids ---------------------------------------------------------------------------------------------- */

ZYN_DEFINE_GUID(LIBID_zynMqtIEBrokerLib, 0x965A43C2, 0x5818, 0x40AC, 0xAF, 0x17, 0xDC, 0x29, 0x27, 0x1A, 0xEC, 0x28);  /* {965A43C2-5818-40AC-AF17-DC29271AEC28} */

/* coclasses */
ZYN_DEFINE_GUID(CLSID_Service, 0x99427C06, 0xFBBD, 0x485D, 0x8C, 0x3F, 0xBC, 0x7C, 0x34, 0x75, 0x45, 0xB9);  /* {99427C06-FBBD-485D-8C3F-BC7C347545B9} */
/* Clients find a class or interface by the value of its id, so changing a digit makes it a
   different one to everybody already registered or built against it. Each line spells its id
   twice, in the initialiser and in the trailing comment, and the two have to stay equal. */
ZYN_DEFINE_GUID(CLSID_BrokerServer, 0x6802081C, 0x3897, 0x4FCB, 0x9D, 0x53, 0x73, 0x96, 0xBC, 0x01, 0x16, 0x3E);  /* {6802081C-3897-4FCB-9D53-7396BC01163E} */
/* CUrlInfo is created under this id. A new object has no parts and no url; its parts are coclasses
   of their own, created separately and attached through the put methods of IUrlInfo. */
ZYN_DEFINE_GUID(CLSID_urlInfo, 0x83278A7A, 0x79A1, 0x49D4, 0x9D, 0x73, 0x41, 0x37, 0x8F, 0x89, 0x26, 0xAC);  /* {83278A7A-79A1-49D4-9D73-41378F8926AC} */
ZYN_DEFINE_GUID(CLSID_sorvat, 0xF65AC4D4, 0x6DAF, 0x4C37, 0xAA, 0x19, 0x30, 0x4C, 0xB0, 0x1C, 0x91, 0x6A);  /* {F65AC4D4-6DAF-4C37-AA19-304CB01C916A} */
ZYN_DEFINE_GUID(CLSID_phishing, 0x16721153, 0x2484, 0x4653, 0xA5, 0x0E, 0xFC, 0x66, 0xF7, 0xE2, 0xF4, 0x21);  /* {16721153-2484-4653-A50E-FC66F7E2F421} */
ZYN_DEFINE_GUID(CLSID_blocker, 0xC0058031, 0x158E, 0x4267, 0x8B, 0xD2, 0x5D, 0xE3, 0xCF, 0x42, 0x0D, 0x27);  /* {C0058031-158E-4267-8BD2-5DE3CF420D27} */
ZYN_DEFINE_GUID(CLSID_typo, 0xDE507603, 0x6728, 0x4EFA, 0x85, 0x59, 0xAD, 0x3B, 0xF5, 0x9B, 0xE1, 0xF6);  /* {DE507603-6728-4EFA-8559-AD3BF59BE1F6} */
ZYN_DEFINE_GUID(CLSID_bazarkit, 0x11B4514E, 0x7AC4, 0x4F76, 0x9B, 0xBC, 0x65, 0xFF, 0x7E, 0x94, 0xB6, 0x5A);  /* {11B4514E-7AC4-4F76-9BBC-65FF7E94B65A} */
ZYN_DEFINE_GUID(CLSID_UrlInfoArray, 0x7E017D21, 0x9FF5, 0x47AE, 0x9B, 0xF4, 0x11, 0xE6, 0xFF, 0xFA, 0x92, 0xB6);  /* {7E017D21-9FF5-47AE-9BF4-11E6FFFA92B6} */
/* CSettings is created under this id. Creation depends on the broker's settings block, unlike that
   of the plain data objects, so a client has to check the HRESULT before it uses the pointer. */
ZYN_DEFINE_GUID(CLSID_settings, 0xD7D53F3C, 0x3DC5, 0x4912, 0x9E, 0xB0, 0xA2, 0x5C, 0xCB, 0x93, 0x0C, 0xBA);  /* {D7D53F3C-3DC5-4912-9EB0-A25CCB930CBA} */
ZYN_DEFINE_GUID(CLSID_SearchColoringRule, 0xF9569F2A, 0xB6B1, 0x467E, 0xA5, 0xD9, 0xBA, 0xC9, 0xA1, 0x1E, 0x27, 0x16);  /* {F9569F2A-B6B1-467E-A5D9-BAC9A11E2716} */
ZYN_DEFINE_GUID(CLSID_dntRule, 0xAFB1DBFC, 0xCEA1, 0x4A98, 0xB0, 0x8E, 0x88, 0x04, 0x1D, 0xAC, 0xF7, 0x42);  /* {AFB1DBFC-CEA1-4A98-B08E-88041DACF742} */
ZYN_DEFINE_GUID(CLSID_BSTRArray, 0xC6E8681A, 0xEFBE, 0x4AF2, 0x84, 0x09, 0xCF, 0xC0, 0x23, 0x64, 0xF2, 0xA8);  /* {C6E8681A-EFBE-4AF2-8409-CFC02364F2A8} */
ZYN_DEFINE_GUID(CLSID_BrokerNotification, 0xB886CBE4, 0x6BE0, 0x43DF, 0x9D, 0x9D, 0xF1, 0x39, 0x56, 0xC4, 0xAB, 0xE0);  /* {B886CBE4-6BE0-43DF-9D9D-F13956C4ABE0} */
ZYN_DEFINE_GUID(CLSID_NotificationsArray, 0x5501DEEC, 0x8F59, 0x4362, 0x8D, 0xDE, 0x09, 0x23, 0x13, 0x03, 0x93, 0xF7);  /* {5501DEEC-8F59-4362-8DDE-0923130393F7} */

/* interfaces */
ZYN_DEFINE_GUID(IID_IService, 0xDECEA646, 0xA019, 0x48E1, 0xBE, 0x7D, 0x7D, 0x03, 0x4E, 0x7F, 0xAD, 0x72);  /* {DECEA646-A019-48E1-BE7D-7D034E7FAD72} */
/* IBrokerServer adds no methods, so this id is all that sets it apart from IUnknown in a
   QueryInterface call. */
ZYN_DEFINE_GUID(IID_IBrokerServer, 0x0783B8B5, 0xD2AB, 0x4B63, 0x92, 0x86, 0x8B, 0x9F, 0x99, 0x53, 0x5A, 0x2F);  /* {0783B8B5-D2AB-4B63-9286-8B9F99535A2F} */
/* An interface id stands for one exact slot layout. Clients call by slot, so inserting, removing
   or reordering members in the lists below breaks those built against the old layout; by COM's
   rules a changed layout takes a new id. */
ZYN_DEFINE_GUID(IID_IUrlInfo, 0x4C32D57E, 0x5B1D, 0x4303, 0xA5, 0xCD, 0xF8, 0xAE, 0xC1, 0xF5, 0xDD, 0x19);  /* {4C32D57E-5B1D-4303-A5CD-F8AEC1F5DD19} */
ZYN_DEFINE_GUID(IID_ISorvat, 0xBCDEC043, 0x9CE4, 0x485A, 0xB1, 0x2D, 0xAF, 0xEA, 0x29, 0x7A, 0xCC, 0x33);  /* {BCDEC043-9CE4-485A-B12D-AFEA297ACC33} */
ZYN_DEFINE_GUID(IID_IPhishing, 0xEB1C7FA7, 0xA662, 0x4DCF, 0xA4, 0x4E, 0x81, 0x3B, 0x10, 0xAC, 0xE5, 0x94);  /* {EB1C7FA7-A662-4DCF-A44E-813B10ACE594} */
ZYN_DEFINE_GUID(IID_IBlocker, 0xFBD3E307, 0x905E, 0x45AD, 0x86, 0xD6, 0xB7, 0xA7, 0xAF, 0x9D, 0x78, 0x3E);  /* {FBD3E307-905E-45AD-86D6-B7A7AF9D783E} */
ZYN_DEFINE_GUID(IID_ITypo, 0x9F34D4ED, 0xB4A9, 0x4A52, 0x8E, 0x91, 0x7E, 0x24, 0x96, 0xB5, 0x56, 0x0E);  /* {9F34D4ED-B4A9-4A52-8E91-7E2496B5560E} */
ZYN_DEFINE_GUID(IID_IBazarkit, 0x23683E73, 0x4E50, 0x41B1, 0xBB, 0xA3, 0x67, 0x17, 0x4F, 0x75, 0x34, 0x36);  /* {23683E73-4E50-41B1-BBA3-67174F753436} */
ZYN_DEFINE_GUID(IID_IUrlInfoArray, 0x26BD3614, 0xE885, 0x4030, 0x8C, 0xCF, 0xC6, 0xC8, 0x75, 0x10, 0x21, 0xC2);  /* {26BD3614-E885-4030-8CCF-C6C8751021C2} */
ZYN_DEFINE_GUID(IID_ISettings, 0xD944030D, 0x41C6, 0x4C05, 0x88, 0xF1, 0x24, 0xB7, 0xF4, 0xA9, 0xFF, 0x97);  /* {D944030D-41C6-4C05-88F1-24B7F4A9FF97} */
ZYN_DEFINE_GUID(IID_ISearchColoringRule, 0x018CA3D7, 0x27CA, 0x43C0, 0x93, 0x5E, 0xAE, 0x70, 0xCB, 0xD9, 0x7D, 0x62);  /* {018CA3D7-27CA-43C0-935E-AE70CBD97D62} */
ZYN_DEFINE_GUID(IID_IDNTRule, 0x96EB793C, 0x9D5B, 0x40F2, 0xBE, 0x06, 0xA7, 0x14, 0xA7, 0xAF, 0xA8, 0x1C);  /* {96EB793C-9D5B-40F2-BE06-A714A7AFA81C} */
ZYN_DEFINE_GUID(IID_IBSTRArray, 0x213B5A62, 0x8161, 0x4718, 0xB2, 0x5E, 0xE9, 0x7F, 0x0B, 0xDA, 0x22, 0x56);  /* {213B5A62-8161-4718-B25E-E97F0BDA2256} */
ZYN_DEFINE_GUID(IID_IBrokerNotification, 0x6401ED20, 0xB1DF, 0x4437, 0xAD, 0xD0, 0x44, 0x0D, 0xE1, 0xCD, 0x33, 0x50);  /* {6401ED20-B1DF-4437-ADD0-440DE1CD3350} */
ZYN_DEFINE_GUID(IID_INotificationsArray, 0x6902CEF4, 0x1BF3, 0x4F58, 0xA5, 0x05, 0x22, 0x9F, 0x55, 0xF0, 0xF4, 0xC7);  /* {6902CEF4-1BF3-4F58-A505-229F55F0F4C7} */

/* dispinterfaces (outgoing, without members) */
ZYN_DEFINE_GUID(DIID__IServiceEvents, 0x0C30D719, 0xA11D, 0x438F, 0x9E, 0xDC, 0xD1, 0x67, 0x1E, 0xB6, 0x72, 0x97);  /* {0C30D719-A11D-438F-9EDC-D1671EB67297} */
/* A sink connects under an id of this kind, and the events of a dispinterface arrive through
   IDispatch::Invoke rather than through slots of their own. CService lists only _IServiceEvents in
   its connection point map. */
ZYN_DEFINE_GUID(DIID__IBrokerServerEvents, 0x9EF4E8D7, 0xC080, 0x4FFD, 0x97, 0x1C, 0xDD, 0x70, 0x4E, 0x3D, 0x5F, 0xBB);  /* {9EF4E8D7-C080-4FFD-971C-DD704E3D5FBB} */

/* ---- enumerations -------------------------------------------------------------------------------------- */

#define ZYN_ENUM_SETTING_VALUE(X) X(unset, 0) X(disabled, 1) X(enabled, 2)
/* Off is 1, not 0, so testing a value for non-zero does not tell whether a setting is on: compare
   with enabled. The names are unscoped, which is why StoreSettingsValueTask.cpp qualifies the
   pipe's enumerators of the same names with Settings:: and translates by name. */
ZYN_DECLARE_ENUM(SETTING_VALUE, ZYN_ENUM_SETTING_VALUE);

/* Used twice by IService::SetBrowserActionIcon, for the icon and for its badge. Zero is a real
   colour, gray, so a zeroed variable cannot stand for "no colour given". */
#define ZYN_ENUM_COLOR(X) X(gray, 0) X(green, 1) X(orange, 2) X(red, 3)
ZYN_DECLARE_ENUM(COLOR, ZYN_ENUM_COLOR);

/* The one value is 0, so a zeroed variable already reads as buttonClicked. A reader of
   INotificationsArray therefore has to go by the HRESULT, not by the value, to know whether it
   received a notification. */
#define ZYN_ENUM_NOTIFICATON_TYPE(X) X(buttonClicked, 0)
ZYN_DECLARE_ENUM(NOTIFICATON_TYPE, ZYN_ENUM_NOTIFICATON_TYPE);

/* The type of IDNTRule's CATEGORY property. The numbers are given explicitly and form part of the
   interface: new kinds go at the end with the next number, 9, so that existing values keep their
   meaning. A zeroed variable reads as OTHERS. */
#define ZYN_ENUM_CATEGORY(X)                                                                             \
  X(OTHERS, 0) X(WEB_ANALYTICS, 1) X(WEB_TOOLS, 2) X(AD_TRACKING, 3) X(AD_ANALYTICS, 4) X(AD_DELIVERY, 5) \
  X(SOCIAL_BUTTONS, 6) X(SOCIAL_LOGIN, 7) X(SOCIAL_WIDGET, 8)
ZYN_DECLARE_ENUM(CATEGORY, ZYN_ENUM_CATEGORY);

/* ---- interfaces ---------------------------------------------------------------------------------------- */

ZYN_FORWARD_INTERFACE(IService);
ZYN_FORWARD_INTERFACE(IBrokerServer);
/* This forward declaration is needed whatever the order below: ITypo has a property of type
   IUrlInfo and IUrlInfo has one of type ITypo, so neither could be declared in full before the
   other without it. */
ZYN_FORWARD_INTERFACE(IUrlInfo);
ZYN_FORWARD_INTERFACE(ISorvat);
ZYN_FORWARD_INTERFACE(IPhishing);
ZYN_FORWARD_INTERFACE(IBlocker);
ZYN_FORWARD_INTERFACE(ITypo);
ZYN_FORWARD_INTERFACE(IBazarkit);
ZYN_FORWARD_INTERFACE(IUrlInfoArray);
ZYN_FORWARD_INTERFACE(ISettings);
ZYN_FORWARD_INTERFACE(ISearchColoringRule);
ZYN_FORWARD_INTERFACE(IDNTRule);
ZYN_FORWARD_INTERFACE(IBSTRArray);
ZYN_FORWARD_INTERFACE(IBrokerNotification);
ZYN_FORWARD_INTERFACE(INotificationsArray);

/* The flags handed to ZYN_DECLARE_INTERFACE. Marking an interface as OLE Automation compatible
   limits its signatures to Automation types, such as BSTR, SAFEARRAY, integers, enumerations and
   interface pointers; a new parameter of a plain struct pointer or raw character pointer type
   would not fit. */
#define ZYN_OLEAUTOMATION ZYN_TYPEFLAG_OLEAUTOMATION
/* Nonextensible adds the promise that an object has no members at run time beyond those described
   here. */
#define ZYN_OLEAUTOMATION_NONEXTENSIBLE (ZYN_TYPEFLAG_OLEAUTOMATION | ZYN_TYPEFLAG_NONEXTENSIBLE)

/* Each entry gives the kind of member, its name, its number and then one parenthesised group per
   parameter: direction, type, name. The list takes the macro X as an argument, so the same entries
   can be expanded in different ways. A getter and its setter share a number but take two slots:
   after the three of IUnknown, get_rating is slot 3, put_rating 4 and get_weight 5. Keep //
   comments out of the list, since the trailing backslash would make them swallow the entries that
   follow. */
#define ZYN_IFACE_ISorvat(X, I)                       \
  X(I, propget, rating, 1, (retval, LONG*, pVal))     \
  X(I, propput, rating, 1, (in, LONG, newVal))        \
  X(I, propget, weight, 2, (retval, ULONG*, pVal))    \
  X(I, propput, weight, 2, (in, ULONG, newVal))       \
  X(I, propget, ttl, 3, (retval, ULONG*, pVal))       \
  X(I, propput, ttl, 3, (in, ULONG, newVal))          \
  X(I, propget, flags, 4, (retval, ULONGLONG*, pVal)) \
  X(I, propput, flags, 4, (in, ULONGLONG, newVal))
/* In C++ this makes ISorvat an abstract class, so CSorvat has to define every member of the list;
   an entry added above without a matching definition there stops the build. */
ZYN_DECLARE_INTERFACE(ISorvat, ZYN_OLEAUTOMATION, ZYN_IFACE_ISorvat);

/* The phishing property is a level rather than a yes or no: CUrlInfo::get_isPhishingPage answers 1
   only above 1, so 0 and 1 both count as no phishing page and 2 is the first that does. The ttl is
   signed here but unsigned in ISorvat, which matters when one is copied to the other. */
#define ZYN_IFACE_IPhishing(X, I)                          \
  X(I, propget, phishing, 1, (retval, LONG*, pVal))        \
  X(I, propput, phishing, 1, (in, LONG, newVal))           \
  X(I, propget, phishingDomain, 2, (retval, LONG*, pVal))  \
  X(I, propput, phishingDomain, 2, (in, LONG, newVal))     \
  X(I, propget, ttl, 3, (retval, LONG*, pVal))             \
  X(I, propput, ttl, 3, (in, LONG, newVal))
ZYN_DECLARE_INTERFACE(IPhishing, ZYN_OLEAUTOMATION, ZYN_IFACE_IPhishing);

/* A 64-bit value that CUrlInfo::get_isBlockerPage reduces to its sign: 5 gives 1, while 0 and
   negative values give 0. Cutting it to 32 bits before the test could lose set high bits. */
#define ZYN_IFACE_IBlocker(X, I)                      \
  X(I, propget, block, 1, (retval, LONGLONG*, pVal))  \
  X(I, propput, block, 1, (in, LONGLONG, newVal))
ZYN_DECLARE_INTERFACE(IBlocker, ZYN_OLEAUTOMATION, ZYN_IFACE_IBlocker);

/* Strings follow COM's ownership rule: the caller keeps and frees a BSTR it passes to a put, and
   frees the one it receives from a get. The urlInfo property must describe another URL than the
   one this typo is attached to, because CTypo and CUrlInfo each hold a counted reference and
   pointing them at each other would keep both alive. CUrlInfo::get_isTypoPage passes isTypo on
   unchanged, so a 2 stays 2. */
#define ZYN_IFACE_ITypo(X, I)                             \
  X(I, propget, urlTo, 1, (retval, BSTR*, pVal))          \
  X(I, propput, urlTo, 1, (in, BSTR, newVal))             \
  X(I, propget, brandDomain, 2, (retval, BSTR*, pVal))    \
  X(I, propput, brandDomain, 2, (in, BSTR, newVal))       \
  X(I, propget, urlInfo, 3, (retval, IUrlInfo**, pVal))   \
  X(I, propput, urlInfo, 3, (in, IUrlInfo*, newVal))      \
  X(I, propget, isTypo, 4, (retval, LONG*, pVal))         \
  X(I, propput, isTypo, 4, (in, LONG, newVal))
ZYN_DECLARE_INTERFACE(ITypo, ZYN_OLEAUTOMATION, ZYN_IFACE_ITypo);

/* The regex property feeds CUrlInfo::get_isBazarkitPage, which fetches it anew on each call, so a
   pattern put here takes effect with the next question. A null pattern answers 0, whereas an
   invalid one makes that getter fail; timestamp and selector play no part in it. */
#define ZYN_IFACE_IBazarkit(X, I)                          \
  X(I, propget, timestamp, 1, (retval, LONGLONG*, pVal))   \
  X(I, propput, timestamp, 1, (in, LONGLONG, newVal))      \
  X(I, propget, regex, 2, (retval, BSTR*, pVal))           \
  X(I, propput, regex, 2, (in, BSTR, newVal))              \
  X(I, propget, selector, 3, (retval, BSTR*, pVal))        \
  X(I, propput, selector, 3, (in, BSTR, newVal))
ZYN_DECLARE_INTERFACE(IBazarkit, ZYN_OLEAUTOMATION, ZYN_IFACE_IBazarkit);

/* The four page kinds, numbers 6 to 9, have getters only, because CUrlInfo computes them from the
   attached parts. They return S_OK without writing when the part is missing, so the caller must
   set its variable beforehand: one initialised to 0 then reads as "no". */
#define ZYN_IFACE_IUrlInfo(X, I)                              \
  X(I, propget, sorvat, 1, (retval, ISorvat**, pVal))         \
  X(I, propput, sorvat, 1, (in, ISorvat*, newVal))            \
  X(I, propget, phishing, 2, (retval, IPhishing**, pVal))     \
  X(I, propput, phishing, 2, (in, IPhishing*, newVal))        \
  X(I, propget, blocker, 3, (retval, IBlocker**, pVal))       \
  X(I, propput, blocker, 3, (in, IBlocker*, newVal))          \
  X(I, propget, typo, 4, (retval, ITypo**, pVal))             \
  X(I, propput, typo, 4, (in, ITypo*, newVal))                \
  X(I, propget, bazarkit, 5, (retval, IBazarkit**, pVal))     \
  X(I, propput, bazarkit, 5, (in, IBazarkit*, newVal))        \
  X(I, propget, isPhishingPage, 6, (retval, LONG*, pVal))     \
  X(I, propget, isTypoPage, 7, (retval, LONG*, pVal))         \
  X(I, propget, isBlockerPage, 8, (retval, LONG*, pVal))      \
  X(I, propget, isBazarkitPage, 9, (retval, LONG*, pVal))     \
  X(I, propget, url, 10, (retval, BSTR*, pVal))               \
  X(I, propput, url, 10, (in, BSTR, newVal))
/* Numbers and slots drift apart where properties have both accessors: url has number 10, but
   get_url is the fifteenth entry and so sits in slot 17, with put_url in 18. */
ZYN_DECLARE_INTERFACE(IUrlInfo, ZYN_OLEAUTOMATION, ZYN_IFACE_IUrlInfo);

/* Lengths and indexes are signed INT. GetAt returns an interface pointer through an out parameter,
   so by COM's rules the caller owns that reference and releases it, independently of the list's
   own. */
#define ZYN_IFACE_IUrlInfoArray(X, I)                                      \
  X(I, method, Add, 1, (in, IUrlInfo*, urlInfo))                           \
  X(I, method, GetLength, 2, (out, INT*, length))                          \
  X(I, method, GetAt, 3, (in, INT, index), (out, IUrlInfo**, urlInfo))
ZYN_DECLARE_INTERFACE(IUrlInfoArray, ZYN_OLEAUTOMATION, ZYN_IFACE_IUrlInfoArray);

/* Four strings, each readable and writable, filling slots 3 to 10. IService::MatchSERPRule hands
   out one such object for a url, and the caller releases it. */
#define ZYN_IFACE_ISearchColoringRule(X, I)            \
  X(I, propget, domain, 1, (retval, BSTR*, pVal))      \
  X(I, propput, domain, 1, (in, BSTR, newVal))         \
  X(I, propget, url, 2, (retval, BSTR*, pVal))         \
  X(I, propput, url, 2, (in, BSTR, newVal))            \
  X(I, propget, selector, 3, (retval, BSTR*, pVal))    \
  X(I, propput, selector, 3, (in, BSTR, newVal))       \
  X(I, propget, css, 4, (retval, BSTR*, pVal))         \
  X(I, propput, css, 4, (in, BSTR, newVal))
ZYN_DECLARE_INTERFACE(ISearchColoringRule, ZYN_OLEAUTOMATION_NONEXTENSIBLE, ZYN_IFACE_ISearchColoringRule);

/* The string counterpart of IUrlInfoArray, with the same three slots. The caller frees each string
   GetAt returns with SysFreeString. It serves both as the settings of an IDNTRule and as the
   offers of IService::QueryBazarKitOffers. */
#define ZYN_IFACE_IBSTRArray(X, I)                               \
  X(I, method, Add, 1, (in, BSTR, item))                         \
  X(I, method, GetLength, 2, (out, INT*, length))                \
  X(I, method, GetAt, 3, (in, INT, index), (out, BSTR*, item))
ZYN_DECLARE_INTERFACE(IBSTRArray, ZYN_OLEAUTOMATION_NONEXTENSIBLE, ZYN_IFACE_IBSTRArray);

/* Here settings is a list of strings, not the ISettings object that IService returns under the
   same property name. The CATEGORY property shares its name with its type; the accessors are
   called get_CATEGORY and put_CATEGORY, so the enumeration's name stays usable in their
   signatures. With seven properties of two accessors each, put_CATEGORY is the last slot, 16. */
#define ZYN_IFACE_IDNTRule(X, I)                                \
  X(I, propget, name, 1, (retval, BSTR*, pVal))                 \
  X(I, propput, name, 1, (in, BSTR, newVal))                    \
  X(I, propget, pattern, 2, (retval, BSTR*, pVal))              \
  X(I, propput, pattern, 2, (in, BSTR, newVal))                 \
  X(I, propget, active, 3, (retval, LONG*, pVal))               \
  X(I, propput, active, 3, (in, LONG, newVal))                  \
  X(I, propget, replacement, 4, (retval, BSTR*, pVal))          \
  X(I, propput, replacement, 4, (in, BSTR, newVal))             \
  X(I, propget, ruleID, 5, (retval, LONG*, pVal))               \
  X(I, propput, ruleID, 5, (in, LONG, newVal))                  \
  X(I, propget, settings, 6, (retval, IBSTRArray**, pVal))      \
  X(I, propput, settings, 6, (in, IBSTRArray*, newVal))         \
  X(I, propget, CATEGORY, 7, (retval, CATEGORY*, pVal))         \
  X(I, propput, CATEGORY, 7, (in, CATEGORY, newVal))
ZYN_DECLARE_INTERFACE(IDNTRule, ZYN_OLEAUTOMATION_NONEXTENSIBLE, ZYN_IFACE_IDNTRule);

/* Holds one type value. INotificationsArray does not collect these objects; it takes the bare
   enumeration values. */
#define ZYN_IFACE_IBrokerNotification(X, I)                   \
  X(I, propget, type, 1, (retval, NOTIFICATON_TYPE*, pVal))   \
  X(I, propput, type, 1, (in, NOTIFICATON_TYPE, newVal))
ZYN_DECLARE_INTERFACE(IBrokerNotification, ZYN_OLEAUTOMATION_NONEXTENSIBLE, ZYN_IFACE_IBrokerNotification);

/* Unlike in the other two arrays, the items are plain enumeration values: GetAt writes a number
   into the caller's variable and there is nothing to release or free. */
#define ZYN_IFACE_INotificationsArray(X, I)                                  \
  X(I, method, Add, 1, (in, NOTIFICATON_TYPE, item))                         \
  X(I, method, GetLength, 2, (out, INT*, length))                            \
  X(I, method, GetAt, 3, (in, INT, index), (out, NOTIFICATON_TYPE*, item))
ZYN_DECLARE_INTERFACE(INotificationsArray, ZYN_OLEAUTOMATION_NONEXTENSIBLE, ZYN_IFACE_INotificationsArray);

/* The member number is not the setting id used on the pipe: dnt has number 3, while setting ids
   start at 0. The 13 properties with a put match the count of ids 0 to 12. The two paths,
   tidewellAvailable and welcomePageShown can only be read; the welcome-page mark is set through
   IService::WelcomePageWasShown. Reset takes no arguments, which its group (none, void, )
   expresses while keeping the usual three places. */
#define ZYN_IFACE_ISettings(X, I)                                                   \
  X(I, propget, programPath, 1, (retval, BSTR*, pVal))                              \
  X(I, propget, dataPath, 2, (retval, BSTR*, pVal))                                 \
  X(I, propget, dnt, 3, (retval, SETTING_VALUE*, pVal))                             \
  X(I, propput, dnt, 3, (in, SETTING_VALUE, newVal))                                \
  X(I, propget, dntSocial, 4, (retval, SETTING_VALUE*, pVal))                       \
  X(I, propput, dntSocial, 4, (in, SETTING_VALUE, newVal))                          \
  X(I, propget, dntAdTracking, 5, (retval, SETTING_VALUE*, pVal))                   \
  X(I, propput, dntAdTracking, 5, (in, SETTING_VALUE, newVal))                      \
  X(I, propget, dntWebAnalytics, 6, (retval, SETTING_VALUE*, pVal))                 \
  X(I, propput, dntWebAnalytics, 6, (in, SETTING_VALUE, newVal))                    \
  X(I, propget, dntOthers, 7, (retval, SETTING_VALUE*, pVal))                       \
  X(I, propput, dntOthers, 7, (in, SETTING_VALUE, newVal))                          \
  X(I, propget, phishing, 8, (retval, SETTING_VALUE*, pVal))                        \
  X(I, propput, phishing, 8, (in, SETTING_VALUE, newVal))                           \
  X(I, propget, tidewell, 9, (retval, SETTING_VALUE*, pVal))                        \
  X(I, propput, tidewell, 9, (in, SETTING_VALUE, newVal))                           \
  X(I, propget, hostmender, 10, (retval, SETTING_VALUE*, pVal))                     \
  X(I, propput, hostmender, 10, (in, SETTING_VALUE, newVal))                        \
  X(I, propget, hostmenderAutoRedirect, 11, (retval, SETTING_VALUE*, pVal))         \
  X(I, propput, hostmenderAutoRedirect, 11, (in, SETTING_VALUE, newVal))            \
  X(I, propget, community, 12, (retval, SETTING_VALUE*, pVal))                      \
  X(I, propput, community, 12, (in, SETTING_VALUE, newVal))                         \
  X(I, propget, bazarkit, 13, (retval, SETTING_VALUE*, pVal))                       \
  X(I, propput, bazarkit, 13, (in, SETTING_VALUE, newVal))                          \
  X(I, propget, tidewellAvailable, 14, (retval, SETTING_VALUE*, pVal))              \
  X(I, propget, serp, 15, (retval, SETTING_VALUE*, pVal))                           \
  X(I, propput, serp, 15, (in, SETTING_VALUE, newVal))                              \
  X(I, propget, serpPopup, 16, (retval, SETTING_VALUE*, pVal))                      \
  X(I, propput, serpPopup, 16, (in, SETTING_VALUE, newVal))                         \
  X(I, propget, welcomePageShown, 17, (retval, SETTING_VALUE*, pVal))               \
  X(I, method, Reset, 18, (none, void, ))
/* The accessors differ in cost: CSettings answers a get from mapped memory, but a put waits for a
   task to the broker and can fail, so its HRESULT needs checking. Reset is the last entry, in slot
   33. */
ZYN_DECLARE_INTERFACE(ISettings, ZYN_OLEAUTOMATION_NONEXTENSIBLE, ZYN_IFACE_ISettings);

/* IBrokerServer has no members of its own. */
#define ZYN_IFACE_IBrokerServer(X, I)
/* With an empty list the table holds just the three IUnknown slots. The list macro still has to
   exist, because the declaration takes it by name. */
ZYN_DECLARE_INTERFACE(IBrokerServer, ZYN_OLEAUTOMATION, ZYN_IFACE_IBrokerServer);

/* Every entry here takes a single slot, settings being a getter without a setter, so slot and
   number keep step: slot is number plus 2, from QueryUrlInfo in 3 to GetCouponData in 26.
   Yes-or-no answers come back as LONG. The tab id from RegisterNewTab is a ULONG, but
   SetBrowserActionIcon takes it as a LONG of the same 32 bits. A window handle travels as
   ULONGLONG, wide enough for 32-bit and 64-bit processes. */
#define ZYN_IFACE_IService(X, I)                                                                                 \
  X(I, method, QueryUrlInfo, 1, (in, SAFEARRAY*, urls), (in, BSTR, referrer), (in, ULONG, tabId),                \
    (out, IUrlInfoArray**, response))                                                                            \
  X(I, method, MatchSERPRule, 2, (in, BSTR, url), (out, ISearchColoringRule**, serpRule))                        \
  X(I, method, MatchDNTRule, 3, (in, BSTR, url), (in, BSTR, host), (out, IDNTRule**, dntRule),                   \
    (out, LONG*, isActive), (out, BSTR*, mockFile))                                                              \
  X(I, method, SwitchToTidewell, 4, (in, BSTR, url))                                                             \
  X(I, method, CheckTidewellAvailability, 5, (in, BSTR, url), (out, LONG*, available))                           \
  X(I, method, SetTidewellStateForDomain, 6, (in, BSTR, domain), (in, LONG, enabled))                            \
  X(I, method, RegisterNewTab, 7, (in, ULONGLONG, hWnd), (out, ULONG*, tabId))                                   \
  X(I, method, SetBrowserActionIcon, 8, (in, LONG, tabId), (in, COLOR, iconColor), (in, COLOR, badgeColor),      \
    (in, ULONG, badgeNumber))                                                                                    \
  X(I, method, UnregisterTab, 9, (in, ULONG, tabId))                                                             \
  X(I, propget, settings, 10, (retval, ISettings**, pVal))                                                       \
  X(I, method, GetNotification, 11, (in, ULONG, tabId), (out, INotificationsArray**, notifications))             \
  X(I, method, IsBazarkitDomainEnabled, 12, (in, BSTR, url), (out, LONG*, enabled))                              \
  X(I, method, QueryBazarKitOffers, 13, (in, BSTR, url), (in, BSTR, selectorResponse), (out, IBSTRArray**, offers)) \
  X(I, method, SetDNTRuleStateForDomain, 14, (in, INT, ruleID), (in, BSTR, domain), (in, LONG, allowed))         \
  X(I, method, TemporarilyDisableBazarKitDomain, 15, (in, BSTR, domain))                                         \
  X(I, method, AllowPhishingDomain, 16, (in, BSTR, url))                                                         \
  X(I, method, IsPhishingDomainAllowed, 17, (in, BSTR, url), (out, LONG*, state))                                \
  X(I, method, AllowTypoDomain, 18, (in, BSTR, url))                                                             \
  X(I, method, IsTypoDomainAllowed, 19, (in, BSTR, url), (out, LONG*, state))                                    \
  X(I, method, WelcomePageWasShown, 20, (none, void, ))                                                          \
  X(I, method, SendVote, 21, (in, BSTR, domain), (in, ULONG, rating), (in, ULONGLONG, flags))                    \
  X(I, method, CopyTextIntoClipboard, 22, (in, BSTR, code))                                                      \
  X(I, method, AddCouponData, 23, (in, BSTR, couponDataJson), (out, ULONG*, couponId))                           \
  X(I, method, GetCouponData, 24, (in, ULONG, couponId), (out, BSTR*, couponDataJson))
/* CService implements these by running one task per call over the pipe, so a caller should expect
   each to wait for the broker. Objects and strings from out parameters belong to the caller, who
   releases or frees them. */
ZYN_DECLARE_INTERFACE(IService, ZYN_OLEAUTOMATION_NONEXTENSIBLE, ZYN_IFACE_IService);

/* ---- dispinterfaces ------------------------------------------------------------------------------------ */

ZYN_DECLARE_DISPINTERFACE(_IServiceEvents);
/* Having no members, the event interfaces give a sink nothing to handle yet; they fix the ids
   under which it connects. */
ZYN_DECLARE_DISPINTERFACE(_IBrokerServerEvents);

#endif
