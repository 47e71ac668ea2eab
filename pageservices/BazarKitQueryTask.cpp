#include "pageservices/BazarKitQueryTask.h"

#include "broker/Messages.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/Query.h"
#include "core/ScopeTrace.h"
#include "core/SettingsStore.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "pageservices/JsonConverter.h"
#include "platform/cocreate.h"

#include <json/json.h>

using com::nexil::quiboproxy::proto::OfferRequest;
using com::nexil::quiboproxy::proto::OfferResponse;
using remote::task::BazarKitQuery;
using remote::task::Task;

namespace {

constexpr DWORD kAllContexts = 0x17;

// A JSON value as a boolean: a bool itself, a number when not zero, a string when not empty, an array or object
// when it has elements.
bool JsonTruth(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue:
      return value.asBool();
    case Json::intValue:
      return value.asLargestInt() != 0;
    case Json::uintValue:
      return value.asLargestUInt() != 0;
    case Json::realValue:
      return value.asDouble() != 0.0;
    case Json::stringValue:
      return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue:
      return !value.empty();
    case Json::nullValue:
      break;
  }
  return false;
}

}  // namespace

HRESULT BazarKitQueryTask::SetUrl(const CStringW& url) {
  if (url.IsEmpty()) return E_INVALIDARG;
  m_url = url;
  return S_OK;
}

HRESULT BazarKitQueryTask::SetSelectorResult(const CStringW& selectorResult) {
  if (selectorResult.IsEmpty()) return E_INVALIDARG;
  m_selectorResult = selectorResult;
  return S_OK;
}

HRESULT BazarKitQueryTask::GetOffers(IBSTRArray** offers) {
  if (offers == nullptr) return E_POINTER;
  *offers = m_offers;
  if (*offers != nullptr) (*offers)->AddRef();
  return S_OK;
}

HRESULT BazarKitQueryTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("BazarKitQueryTask::SetupTask"));
  Log(u"Setting up BazarKitQuery task", kLogInfo);
  m_task.set_type(Task::BazarKitQuery);
  BazarKitQuery* query = m_task.mutable_bazarkitquery();
  if (IsDebugLogging()) {
    Log(u"  url: %s, selectorResult: %s", kLogDebug, m_url.GetString(), m_selectorResult.GetString());
  }
  query->set_url(WideToUtf8(m_url).str());
  query->set_selectorresult(WideToUtf8(m_selectorResult).str());
  return S_OK;
}

HRESULT BazarKitQueryTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("BazarKitQueryTask::ProcessTaskResonse"));
  Log(u"Processing task response data", kLogInfo);
  if (m_reply.empty()) return E_FAIL;
  if (IsDebugLogging()) Log(u"Deserializing task response data", kLogDebug);
  OfferResponse response;
  if (!ParseFromVector(response, m_reply)) {
    Log(u"Offers answer is malformed (%u bytes)", kLogError, static_cast<unsigned>(m_reply.size()));
    return E_FAIL;
  }
  if (response.items_size() == 0) return E_FAIL;

  m_offers.Release();
  const HRESULT created =
      CoCreateInstance(CLSID_BSTRArray, nullptr, kAllContexts, IID_IBSTRArray, reinterpret_cast<void**>(&m_offers));
  if (FAILED(created)) zyn::LogFailure(created);
  if (FAILED(created) || !m_offers) return S_OK;
  for (const OfferResponse::Item& item : response.items()) {
    std::string json;
    try {
      json = MessageToJson(item);
    } catch (const j2pb_error& e) {
      Log(u"%s", kLogError, Utf8ToWide(CStringA(e.what())).GetString());
      continue;
    }
    const CStringW text = Utf8ToWide(CStringA(std::move(json)));
    if (text.IsEmpty()) continue;
    BSTR element = SysAllocStringLen(text.GetString(), static_cast<UINT>(text.GetLength()));
    if (element == nullptr) return E_OUTOFMEMORY;
    m_offers->Add(element);
    SysFreeString(element);
  }
  return S_OK;
}

HRESULT BazarKitQueryTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("BazarKitQueryTask::Execute"));
  Log(u"Executing task", kLogInfo);
  if (reply == nullptr || !task.has_bazarkitquery()) return E_INVALIDARG;
  const BazarKitQuery& query = task.bazarkitquery();
  if (!query.has_url() || !query.has_selectorresult()) return E_INVALIDARG;

  OfferRequest request;
  request.set_tag(kOffersTag);
  request.set_uuid(kOffersClientId);
  request.set_url(query.url());
  request.set_query(query.selectorresult());
  UserStatus status = OfferRequest::NEW;
  if (SUCCEEDED(GetUserStatus(&status))) request.set_status(status);
  CStringW country;
  CountryFromUrl(Utf8ToWide(CStringA(query.url())), country);  // a failure leaves "us"
  request.set_country(WideToUtf8(country).str());
  request.set_vouchersearch(ReadVoucherSearch(query.selectorresult()));
  FillIdentity(request.mutable_identity());

  CStringW host;
  uint16_t port = kOffersPort;
  HRESULT hr = GetCloudHost(kOffersHostSetting, kOffersPort, host, port);
  if (FAILED(hr)) return hr;
  Query offers;
  hr = offers.Open(host, port, kOffersPath, FALSE, kOffersVerb);
  if (FAILED(hr)) return hr;
  hr = offers.Send(SerializeToBuffer(request));
  if (FAILED(hr)) return hr;
  *reply = std::move(offers.m_responseBody);
  offers.Close();
  return S_OK;
}

HRESULT BazarKitQueryTask::CountryFromUrl(const CStringW& url, CStringW& country) {
  country = u"us";
  if (url.IsEmpty()) return E_INVALIDARG;
  CStringW host;
  GetDomainFromUrl(url, host);
  if (host.IsEmpty()) return E_FAIL;
  const int dot = host.ReverseFind(u'.');
  if (dot < 0) return E_INVALIDARG;
  const CStringW label = host.Mid(dot + 1);
  if (label != u"com" && label != u"org" && label != u"net") country = label;
  return S_OK;
}

HRESULT BazarKitQueryTask::GetUserStatus(UserStatus* status) {
  if (status == nullptr) return E_POINTER;
  switch (_AtlModule.GetSettingsStore().ReadSettingValue(u"bazarKit", enabled)) {
    case unset:
      *status = OfferRequest::NEW;
      return S_OK;
    case disabled:
      *status = OfferRequest::OPT_OUT;
      return S_OK;
    case enabled:
      *status = OfferRequest::OPT_IN;
      return S_OK;
  }
  return E_INVALIDARG;
}

bool BazarKitQueryTask::ReadVoucherSearch(const std::string& selectorResult) {
  Json::Value root;
  try {
    // Comments allowed, any root. A text read only in part (also one nested too deep, which throws) leaves
    // what was read before the fault in `root`, and that is looked at.
    Json::Reader reader;
    reader.parse(selectorResult, root);
  } catch (const Json::Exception& e) {
    Log(u"Selector result read in part: %s", kLogError, Utf8ToWide(CStringA(e.what())).GetString());
  }
  if (!root.isObject()) return true;
  const Json::Value& member = root["voucherSearch"];
  if (member.isNull() || ((member.isArray() || member.isObject()) && member.empty())) return true;
  return JsonTruth(member);
}
