#include "com/Service.h"
#include "tests/support/InProcessBroker.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using zyntest::NewService;

TEST(ServiceClass, InterfacesAndAggregation) {
  CComPtr<IService> service = NewService();
  CComPtr<ISupportErrorInfo> errorInfo;
  ASSERT_EQ(service->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IService), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_ISettings), S_FALSE);
  CComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(service->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CService::_ClassFactoryCreatorClass::CreateInstance(
                reinterpret_cast<void*>(&CService::_CreatorClass::CreateInstance), IID_IClassFactory,
                reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(factory->CreateInstance(service, IID_IUnknown, reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IService, nullptr), E_POINTER);
  factory->Release();
}

TEST(ServiceClass, SettingsWithoutABroker) {
  CComPtr<IService> service = NewService();
  EXPECT_EQ(service->get_settings(nullptr), E_INVALIDARG);
  ISettings* settings = nullptr;
  EXPECT_EQ(service->get_settings(&settings), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(settings, nullptr);
  EXPECT_EQ(service->WelcomePageWasShown(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Every one of the 24 methods needs the broker: without one each fails with the pipe's "file not found"
// (none claims success, none is left unimplemented, none fails on a check of its own first).
TEST(ServiceClass, EveryBrokerMethodFailsWithoutABroker) {
  CComPtr<IService> service = NewService();
  CComBSTR url(u"http://www.example.test/page");
  CComBSTR domain(u"example.test");
  CComBSTR json(u"{\"code\": \"SAVE10\"}");
  SAFEARRAY* urls = SafeArrayCreateVector(VT_BSTR, 0, 1);
  ASSERT_NE(urls, nullptr);
  LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(urls, &index, url.m_str), S_OK);

  LONG state = 0;
  ULONG id = 0;
  BSTR text = nullptr;
  CComPtr<IUrlInfoArray> infos;
  CComPtr<ISearchColoringRule> serp;
  CComPtr<IDNTRule> dnt;
  CComPtr<INotificationsArray> notifications;
  CComPtr<IBSTRArray> offers;
  CComPtr<ISettings> settings;
  struct Case {
    const char* method;
    std::function<HRESULT()> call;
  };
  const Case cases[] = {
      {"QueryUrlInfo", [&] { return service->QueryUrlInfo(urls, url, 2, &infos); }},
      {"MatchSERPRule", [&] { return service->MatchSERPRule(url, &serp); }},
      {"MatchDNTRule", [&] { return service->MatchDNTRule(url, domain, &dnt, &state, &text); }},
      {"SwitchToTidewell", [&] { return service->SwitchToTidewell(url); }},
      {"CheckTidewellAvailability", [&] { return service->CheckTidewellAvailability(url, &state); }},
      {"SetTidewellStateForDomain", [&] { return service->SetTidewellStateForDomain(domain, 1); }},
      {"RegisterNewTab", [&] { return service->RegisterNewTab(0x10004, &id); }},
      {"SetBrowserActionIcon", [&] { return service->SetBrowserActionIcon(2, green, green, 3); }},
      {"UnregisterTab", [&] { return service->UnregisterTab(2); }},
      {"GetNotification", [&] { return service->GetNotification(2, &notifications); }},
      {"IsBazarkitDomainEnabled", [&] { return service->IsBazarkitDomainEnabled(url, &state); }},
      {"QueryBazarKitOffers", [&] { return service->QueryBazarKitOffers(url, json, &offers); }},
      {"SetDNTRuleStateForDomain", [&] { return service->SetDNTRuleStateForDomain(5, domain, 1); }},
      {"TemporarilyDisableBazarKitDomain", [&] { return service->TemporarilyDisableBazarKitDomain(domain); }},
      {"AllowPhishingDomain", [&] { return service->AllowPhishingDomain(url); }},
      {"IsPhishingDomainAllowed", [&] { return service->IsPhishingDomainAllowed(url, &state); }},
      {"AllowTypoDomain", [&] { return service->AllowTypoDomain(url); }},
      {"IsTypoDomainAllowed", [&] { return service->IsTypoDomainAllowed(url, &state); }},
      {"SendVote", [&] { return service->SendVote(domain, 4, 0); }},
      {"CopyTextIntoClipboard", [&] { return service->CopyTextIntoClipboard(domain); }},
      {"AddCouponData", [&] { return service->AddCouponData(json, &id); }},
      {"GetCouponData", [&] { return service->GetCouponData(1, &text); }},
      {"get_settings", [&] { return service->get_settings(&settings); }},
      {"WelcomePageWasShown", [&] { return service->WelcomePageWasShown(); }},
      {"SetBrowserActionIcon of tab 0", [&] { return service->SetBrowserActionIcon(0, red, gray, 0); }},
  };
  EXPECT_EQ(std::size(cases), 25u) << "the 24 methods, and tab 0 of SetBrowserActionIcon";
  for (const Case& c : cases) {
    const HRESULT hr = c.call();
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << c.method << " gave 0x" << std::hex << hr;
  }
  EXPECT_EQ(service->UnregisterTab(0), E_INVALIDARG) << "refused before the pipe";
  EXPECT_EQ(service->GetNotification(0, &notifications), E_INVALIDARG) << "refused before the pipe";
  SysFreeString(text);
  SafeArrayDestroy(urls);
}

}  // namespace
