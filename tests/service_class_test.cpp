#include "com/Service.h"

#include <gtest/gtest.h>

namespace {

CComPtr<IService> NewService() {
  CComPtr<IService> service;
  EXPECT_EQ(CService::CreateInstance(&service), S_OK);
  return service;
}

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

TEST(ServiceClass, MethodsOfLaterServicesAreNotImplemented) {
  CComPtr<IService> service = NewService();
  LONG state = 0;
  ULONG id = 0;
  EXPECT_EQ(service->IsPhishingDomainAllowed(nullptr, &state), E_NOTIMPL);
  EXPECT_EQ(service->RegisterNewTab(1, &id), E_NOTIMPL);
  EXPECT_EQ(service->SendVote(nullptr, 1, 0), E_NOTIMPL);
}

}  // namespace
