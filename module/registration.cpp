#include "module/registration.h"

#include "com/zynMqtIEBrokerLib.h"

namespace {

constexpr OLECHAR kAppIdScript[] = u"HKCR\r\n{\r\n}\r\n";

// Every class: a kept CLSID key; under it the class key, removed and rewritten on registration, titled, with
// its in-process server (apartment threaded), its type library and version. No ProgID.
constexpr OLECHAR kClassScript[] =
    u"HKCR\r\n"
    u"{\r\n"
    u"\tNoRemove CLSID\r\n"
    u"\t{\r\n"
    u"\t\tForceRemove %CLSID% = s '%DESCRIPTION%'\r\n"
    u"\t\t{\r\n"
    u"\t\t\tInprocServer32 = s '%MODULE%'\r\n"
    u"\t\t\t{\r\n"
    u"\t\t\t\tval ThreadingModel = s 'Apartment'\r\n"
    u"\t\t\t}\r\n"
    u"\t\t\tTypeLib = s '%LIBID%'\r\n"
    u"\t\t\tVersion = s '1.0'\r\n"
    u"\t\t}\r\n"
    u"\t}\r\n"
    u"}\r\n";

constexpr _ATL_REGISTRY_RESOURCE kResources[] = {
    {IDR_ZYNMQTIEBROKER, kAppIdScript, nullptr, nullptr},
    {IDR_SERVICE, kClassScript, &CLSID_Service, u"Service Class"},
    {IDR_BROKERSERVER, kClassScript, &CLSID_BrokerServer, u"BrokerServer Class"},
    {IDR_URLINFO, kClassScript, &CLSID_urlInfo, u"UrlInfo Class"},
    {IDR_SORVAT, kClassScript, &CLSID_sorvat, u"Sorvat Class"},
    {IDR_PHISHING, kClassScript, &CLSID_phishing, u"Phishing Class"},
    {IDR_BLOCKER, kClassScript, &CLSID_blocker, u"Blocker Class"},
    {IDR_TYPO, kClassScript, &CLSID_typo, u"Typo Class"},
    {IDR_BAZARKIT, kClassScript, &CLSID_bazarkit, u"Bazarkit Class"},
    {IDR_URLINFOARRAY, kClassScript, &CLSID_UrlInfoArray, u"UrlInfoArray Class"},
    {IDR_SETTINGS, kClassScript, &CLSID_settings, u"Settings Class"},
    {IDR_SEARCHCOLORINGRULE, kClassScript, &CLSID_SearchColoringRule, u"SearchColoringRule Class"},
    {IDR_DNTRULE, kClassScript, &CLSID_dntRule, u"DNTRule Class"},
    {IDR_BSTRARRAY, kClassScript, &CLSID_BSTRArray, u"BSTRArray Class"},
    {IDR_BROKERNOTIFICATION, kClassScript, &CLSID_BrokerNotification, u"Notification Class"},
    {IDR_NOTIFICATIONSARRAY, kClassScript, &CLSID_NotificationsArray, u"NotificationsArray Class"},
    {0, nullptr, nullptr, nullptr},
};

}  // namespace

const _ATL_REGISTRY_RESOURCE* ZynRegistryResources() { return kResources; }
