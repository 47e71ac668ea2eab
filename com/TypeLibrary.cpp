/*
 * Builds the library's description entirely from constants. Three tables list the interfaces,
 * coclasses and enumerations, and the exported structure at the end points to them with their
 * lengths.
 */
#include "com/TypeLibrary.h"

namespace {

// Gives the address of the interface's static description, so the tables refer to it without
// copying.
template <class I>
constexpr const ZynTypeLibInterface* Info() {
  return &ZynInterfaceTraits<I>::info;
}

// Holds 17 entries: the default interfaces of the 15 coclasses below plus the two event
// interfaces.
constexpr const ZynTypeLibInterface* kInterfaces[] = {
    Info<IService>(),           Info<_IServiceEvents>(),      Info<IBrokerServer>(),
    Info<_IBrokerServerEvents>(), Info<IUrlInfo>(),           Info<ISorvat>(),
    Info<IPhishing>(),          Info<IBlocker>(),             Info<ITypo>(),
    Info<IBazarkit>(),          Info<IUrlInfoArray>(),        Info<ISettings>(),
    Info<ISearchColoringRule>(), Info<IDNTRule>(),            Info<IBSTRArray>(),
    Info<IBrokerNotification>(), Info<INotificationsArray>(),
};

// Each row gives name, CLSID, default interface and event interface; the last is null for classes
// that have no events.
constexpr ZynTypeLibCoClass kCoClasses[] = {
    {"Service", &CLSID_Service, Info<IService>(), Info<_IServiceEvents>()},
    {"BrokerServer", &CLSID_BrokerServer, Info<IBrokerServer>(), Info<_IBrokerServerEvents>()},
    {"urlInfo", &CLSID_urlInfo, Info<IUrlInfo>(), nullptr},
    {"sorvat", &CLSID_sorvat, Info<ISorvat>(), nullptr},
    {"phishing", &CLSID_phishing, Info<IPhishing>(), nullptr},
    {"blocker", &CLSID_blocker, Info<IBlocker>(), nullptr},
    {"typo", &CLSID_typo, Info<ITypo>(), nullptr},
    {"bazarkit", &CLSID_bazarkit, Info<IBazarkit>(), nullptr},
    {"UrlInfoArray", &CLSID_UrlInfoArray, Info<IUrlInfoArray>(), nullptr},
    {"settings", &CLSID_settings, Info<ISettings>(), nullptr},
    {"SearchColoringRule", &CLSID_SearchColoringRule, Info<ISearchColoringRule>(), nullptr},
    {"dntRule", &CLSID_dntRule, Info<IDNTRule>(), nullptr},
    {"BSTRArray", &CLSID_BSTRArray, Info<IBSTRArray>(), nullptr},
    {"BrokerNotification", &CLSID_BrokerNotification, Info<IBrokerNotification>(), nullptr},
    {"NotificationsArray", &CLSID_NotificationsArray, Info<INotificationsArray>(), nullptr},
};

constexpr ZynTypeLibEnum kEnums[] = {
    ZynEnumTraits<SETTING_VALUE>::info,
    ZynEnumTraits<COLOR>::info,
    ZynEnumTraits<NOTIFICATON_TYPE>::info,
    ZynEnumTraits<CATEGORY>::info,
};

}  // namespace

// External linkage comes from the extern declaration in the header; without that include,
// constexpr would keep the name local to this file. The lengths are computed from the arrays, so a
// new row is counted by itself.
constexpr ZynTypeLib TYPELIB_zynMqtIEBrokerLib = {
    "zynMqtIEBrokerLib",
    &LIBID_zynMqtIEBrokerLib,
    1,
    0,
    0x409,
    0,
    kInterfaces,
    sizeof(kInterfaces) / sizeof(kInterfaces[0]),
    kCoClasses,
    sizeof(kCoClasses) / sizeof(kCoClasses[0]),
    kEnums,
    sizeof(kEnums) / sizeof(kEnums[0]),
};
