// The IService methods and the settings object when the calling thread's BSTR and SAFEARRAY allocations fail
// (the platform's allocation countdown), through a broker in this process: each such failure is the method's
// E_OUTOFMEMORY, leaves its out-parameter as it was and costs the broker nothing.
#include "OfferMessage.pb.h"
#include "com/Service.h"
#include "core/LocalServer.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/oleaut32/bstr.h"
#include "platform/oleaut32/safearray.h"
#include "platform/oleaut32/test_hooks.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessBroker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

namespace {

using com::nexil::quiboproxy::proto::OfferResponse;

// Scope traces in the log, so that the suite can wait for the broker's threads at its end.
const std::string kDebugLogging = "[Common]\r\nDebugLogging=1\r\n";

// Until destroyed, the calling thread's allocations fail after `successes` more.
class FailingAllocations {
 public:
  explicit FailingAllocations(int successes) { zyn::com::SetAllocationFailureCountdown(successes); }
  ~FailingAllocations() { zyn::com::SetAllocationFailureCountdown(-1); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// A SAFEARRAY of BSTRs, destroyed with the holder.
struct UrlArray {
  explicit UrlArray(std::initializer_list<const char16_t*> urls) {
    array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(urls.size()));
    LONG index = 0;
    for (const char16_t* url : urls) {
      CComBSTR text(url);
      SafeArrayPutElement(array, &index, text.m_str);
      ++index;
    }
  }
  ~UrlArray() { SafeArrayDestroy(array); }
  UrlArray(const UrlArray&) = delete;
  UrlArray& operator=(const UrlArray&) = delete;
  SAFEARRAY* array = nullptr;
};

class ServiceAllocation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_offers = std::make_unique<zyntest::CloudDouble>();
    ASSERT_NE(s_offers->Port(), 0);
    OfferResponse answer;
    answer.add_items()->set_url("http://shop.test/p");
    answer.add_items()->set_url("http://shop.test/q");
    s_offers->Handle("POST", "/offers", zyntest::Answer(answer.SerializeAsString()));
    zyntest::UseDataFolder(kDebugLogging + zyntest::CloudSection({{"OffersHost", s_offers->HostSetting()}}, false));
    // The tab creates the offers' array through COM, as the add-on's process does.
    AtlSetPerUserRegistration(true);
    ASSERT_EQ(_AtlModule.DllRegisterServer(), S_OK);
    AtlSetPerUserRegistration(false);
    SetLocalServerHandshakeWordForTests("ZQXJV");  // the broker's start finds no server on the fixed ports
    ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  }
  // The offers double goes once the broker no longer uses it.
  static void TearDownTestSuite() {
    zyntest::WaitForBrokerIdle();
    s_offers.reset();
  }

  void SetUp() override {
    ASSERT_EQ(CService::CreateInstance(&m_service), S_OK);
    // The pipe is there once a call gets through.
    ULONG id = 0;
    ASSERT_EQ(zyntest::Eventually([&] { return m_service->AddCouponData(CComBSTR(u"{\"code\": \"A\"}"), &id); }),
              S_OK);
    m_couponId = id;
  }

  static std::unique_ptr<zyntest::CloudDouble> s_offers;
  CComPtr<IService> m_service;
  ULONG m_couponId = 0;
};

std::unique_ptr<zyntest::CloudDouble> ServiceAllocation::s_offers;

// Each method whose result is a new BSTR or array made on the tab side, with the allocations it may make before
// the failing one: every one of them failing is E_OUTOFMEMORY with the out-parameter untouched, and the same
// call with allocations that succeed gets through.
TEST_F(ServiceAllocation, AFailedAllocationIsOutOfMemoryAndLeavesTheOutParameter) {
  const BSTR untouched = reinterpret_cast<BSTR>(0x1);
  IUnknown* const noObject = reinterpret_cast<IUnknown*>(0x1);
  const CComBSTR script(u"http://cdn.test/a.js"), host(u"www.test"), empty(u""), shop(u"http://shop.test/p"),
      selector(u"{}");
  const UrlArray urls({u"http://a.test/", u"http://b.test/"});
  CComPtr<ISettings> settings;  // the broker makes the shared settings block after its pipe answers
  ASSERT_EQ(zyntest::Eventually([&] { return m_service->get_settings(&settings); }), S_OK);
  struct Case {
    const char* what;
    int allocations;  // the most that may succeed before the failing one
    // Makes the call; `text` is the BSTR out-parameter it fills (or leaves untouched), `object` an interface one.
    std::function<HRESULT(BSTR* text, IUnknown** object)> call;
  };
  const Case cases[] = {
      {"GetCouponData: the JSON text", 0,
       [&](BSTR* text, IUnknown**) { return m_service->GetCouponData(m_couponId, text); }},
      {"MatchDNTRule: the mock file", 0,
       [&](BSTR* text, IUnknown**) {
         CComPtr<IDNTRule> rule;
         LONG active = -1;
         return m_service->MatchDNTRule(script, host, &rule, &active, text);
       }},
      // The array is copied whole (descriptor, data, each BSTR) before the request is made: no URL information
      // is asked for (no service is named, so a request would fail with E_FAIL).
      {"QueryUrlInfo: the copy of the URL array", 3,
       [&](BSTR*, IUnknown** object) {
         return m_service->QueryUrlInfo(urls.array, empty, 3, reinterpret_cast<IUrlInfoArray**>(object));
       }},
      // Per offer item a BSTR, then its copy in the array, whose failure is ignored: the second item's BSTR
      // is the third allocation.
      {"QueryBazarKitOffers: an item's JSON text", 2,
       [&](BSTR*, IUnknown** object) {
         return m_service->QueryBazarKitOffers(shop, selector, reinterpret_cast<IBSTRArray**>(object));
       }},
      {"ISettings::get_programPath", 0, [&](BSTR* text, IUnknown**) { return settings->get_programPath(text); }},
      {"ISettings::get_dataPath", 0, [&](BSTR* text, IUnknown**) { return settings->get_dataPath(text); }},
  };
  for (const Case& c : cases) {
    for (int successes = 0; successes <= c.allocations; ++successes) {
      BSTR text = untouched;
      IUnknown* object = noObject;
      HRESULT hr = E_UNEXPECTED;
      {
        FailingAllocations failing(successes);
        hr = c.call(&text, &object);
      }
      EXPECT_EQ(hr, E_OUTOFMEMORY) << c.what << " after " << successes << " allocation(s)";
      EXPECT_EQ(text, untouched) << c.what;
      EXPECT_EQ(object, noObject) << c.what;
    }
    // The broker went on, and without failing allocations the call gets through.
    BSTR text = nullptr;
    IUnknown* object = nullptr;
    EXPECT_NE(c.call(&text, &object), E_OUTOFMEMORY) << c.what;
    SysFreeString(text);
    if (object != nullptr) object->Release();
  }
}

// An item whose copy into the array fails is left out; the others arrive.
TEST_F(ServiceAllocation, AnOfferItemTheArrayCannotCopyIsLeftOut) {
  const CComBSTR shop(u"http://shop.test/p"), selector(u"{}");
  CComPtr<IBSTRArray> offers;
  HRESULT hr = E_UNEXPECTED;
  {
    FailingAllocations failing(3);  // the first item's text and copy, the second's text
    hr = m_service->QueryBazarKitOffers(shop, selector, &offers);
  }
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(offers);
  INT length = 0;
  ASSERT_EQ(offers->GetLength(&length), S_OK);
  ASSERT_EQ(length, 1);
  CComBSTR first;
  ASSERT_EQ(offers->GetAt(0, &first), S_OK);
  EXPECT_EQ(std::u16string(first.m_str), u"{\"url\": \"http://shop.test/p\"}");
}

}  // namespace
