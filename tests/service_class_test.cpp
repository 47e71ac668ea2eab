#include "com/Service.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/ServiceCallArguments.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using zyntest::NewService;

TEST(ServiceClass, InterfacesAndAggregation) {
  CComPtr<IService> service = NewService();
  CComPtr<ISupportErrorInfo> errorInfo;
  ASSERT_EQ(service->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)), S_OK);
  // S_OK is given for IService alone of the two; S_FALSE is the regular answer for an interface
  // without error information and not a failure.
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IService), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_ISettings), S_FALSE);
  CComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(service->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);

  IClassFactory* factory = nullptr;
  // Builds the factory from the class's own creator function, with no registration involved. The
  // raw pointer owns a reference, which the Release at the end gives back.
  ASSERT_EQ(CService::_ClassFactoryCreatorClass::CreateInstance(
                reinterpret_cast<void*>(&CService::_CreatorClass::CreateInstance), IID_IClassFactory,
                reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  // A non-null outer object asks for aggregation, which the class refuses. The next call passes no
  // outer object and fails for its missing output pointer instead.
  EXPECT_EQ(factory->CreateInstance(service, IID_IUnknown, reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IService, nullptr), E_POINTER);
  factory->Release();
}

TEST(ServiceClass, SettingsWithoutABroker) {
  CComPtr<IService> service = NewService();
  // The argument is checked before the broker is needed: a null pointer gives E_INVALIDARG, not
  // the file-not-found error of the next call.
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
  zyntest::ServiceCallArguments a(u"http://www.example.test/page", u"example.test", u"{\"code\": \"SAVE10\"}");
  ASSERT_TRUE(a.made);
  CComPtr<ISettings> settings;
  struct Case {
    const char* method;
    std::function<HRESULT()> call;
  };
  const Case cases[] = {
      {"QueryUrlInfo", [&] { return service->QueryUrlInfo(a.urls, a.url, 2, &a.infos); }},
      {"MatchSERPRule", [&] { return service->MatchSERPRule(a.url, &a.serp); }},
      {"MatchDNTRule", [&] { return service->MatchDNTRule(a.url, a.domain, &a.dnt, &a.state, &a.text); }},
      {"SwitchToTidewell", [&] { return service->SwitchToTidewell(a.url); }},
      {"CheckTidewellAvailability", [&] { return service->CheckTidewellAvailability(a.url, &a.state); }},
      {"SetTidewellStateForDomain", [&] { return service->SetTidewellStateForDomain(a.domain, 1); }},
      {"RegisterNewTab", [&] { return service->RegisterNewTab(0x10004, &a.id); }},
      {"SetBrowserActionIcon", [&] { return service->SetBrowserActionIcon(2, green, green, 3); }},
      {"UnregisterTab", [&] { return service->UnregisterTab(2); }},
      {"GetNotification", [&] { return service->GetNotification(2, &a.notifications); }},
      {"IsBazarkitDomainEnabled", [&] { return service->IsBazarkitDomainEnabled(a.url, &a.state); }},
      {"QueryBazarKitOffers", [&] { return service->QueryBazarKitOffers(a.url, a.json, &a.offers); }},
      {"SetDNTRuleStateForDomain", [&] { return service->SetDNTRuleStateForDomain(5, a.domain, 1); }},
      {"TemporarilyDisableBazarKitDomain", [&] { return service->TemporarilyDisableBazarKitDomain(a.domain); }},
      {"AllowPhishingDomain", [&] { return service->AllowPhishingDomain(a.url); }},
      {"IsPhishingDomainAllowed", [&] { return service->IsPhishingDomainAllowed(a.url, &a.state); }},
      {"AllowTypoDomain", [&] { return service->AllowTypoDomain(a.url); }},
      {"IsTypoDomainAllowed", [&] { return service->IsTypoDomainAllowed(a.url, &a.state); }},
      {"SendVote", [&] { return service->SendVote(a.domain, 4, 0); }},
      {"CopyTextIntoClipboard", [&] { return service->CopyTextIntoClipboard(a.domain); }},
      {"AddCouponData", [&] { return service->AddCouponData(a.json, &a.id); }},
      {"GetCouponData", [&] { return service->GetCouponData(1, &a.text); }},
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
  EXPECT_EQ(service->GetNotification(0, &a.notifications), E_INVALIDARG) << "refused before the pipe";
}

}  // namespace
