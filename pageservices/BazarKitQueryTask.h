// The shopping-offers query (Task type BazarKitQuery): the tab sends a page URL and its selector result; the
// broker asks the offers service with an OfferRequest over plain HTTP and replies with the service's answer
// unchanged; the tab turns each item of that OfferResponse into one JSON text of an IBSTRArray.
#pragma once

#include "OfferMessage.pb.h"
#include "broker/RemoteTask.h"
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl/atl.h"
#include "platform/base/strings.h"

#include <string>
#include <vector>

// Fixed parts of every OfferRequest: the maker's tag and this client's identifier at the offers service.
inline constexpr char kOffersTag[] = "nexil";
inline constexpr char kOffersClientId[] = "4B1F7C2E-93A5-4D6B-8E0C-5A7D2F9E1B36";
// The offers service: host setting "OffersHost" of section "Cloud", default port, path and verb.
inline constexpr WCHAR kOffersHostSetting[] = u"OffersHost";
inline constexpr uint16_t kOffersPort = 80;
inline constexpr WCHAR kOffersPath[] = u"/offers";
inline constexpr WCHAR kOffersVerb[] = u"POST";

class BazarKitQueryTask : public RemoteTask {
 public:
  using UserStatus = com::nexil::quiboproxy::proto::OfferRequest::UserStatus;

  BazarKitQueryTask() = default;
  ~BazarKitQueryTask() override = default;

  // Broker side: E_INVALIDARG without a bazarkitquery carrying url and selectorResult; the failure of the
  // host setting, Open or Send. Each failure writes no reply. Otherwise the reply is the answer body as it came,
  // whatever its status.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the URL and the selector result as UTF-8.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for an empty reply, one that is not an OfferResponse, or one without items. Otherwise S_OK,
  // with an array of one JSON text per item (no array when it cannot be created); an item the converter cannot
  // write is logged and left out.
  HRESULT ProcessTaskResonse() override;

  // E_INVALIDARG (nothing stored) for an empty text.
  HRESULT SetUrl(const CStringW& url);
  HRESULT SetSelectorResult(const CStringW& selectorResult);
  // The array with a reference added (null when there is none); E_POINTER for a null out pointer.
  HRESULT GetOffers(IBSTRArray** offers);

  // The country of the URL's host: its last label, except "com", "org" and "net", which are "us". Starts as
  // "us"; E_INVALIDARG for an empty URL or a host without a dot, E_FAIL for an empty host.
  static HRESULT CountryFromUrl(const CStringW& url, CStringW& country);
  // The shopping setting "bazarKit" (registry, default enabled): unset NEW, disabled OPT_OUT, enabled OPT_IN.
  static HRESULT GetUserStatus(UserStatus* status);
  // The selector result's member "voucherSearch" read as a boolean when the root is an object and the member is
  // neither null nor an empty array or object; true in every other case (also for text that is not JSON).
  static bool ReadVoucherSearch(const std::string& selectorResult);

 private:
  CStringW m_url;
  CStringW m_selectorResult;
  CComPtr<IBSTRArray> m_offers;
};
