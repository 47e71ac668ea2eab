#include "reputation/QueryUrlInfoTask.h"

#include "Urlinfo.pb.h"
#include "broker/Messages.h"
#include "com/Bazarkit.h"
#include "com/Blocker.h"
#include "com/Phishing.h"
#include "com/Sorvat.h"
#include "com/Typo.h"
#include "com/UrlInfo.h"
#include "com/UrlInfoArray.h"
#include "core/Log.h"
#include "core/Query.h"
#include "core/ScopeTrace.h"
#include "core/SettingsStore.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "reputation/ClientKeyStore.h"
#include "reputation/EncryptedBody.h"
#include "toolbar/BrowserAction.h"

#include <algorithm>
#include <string>

using com::nexil::cloud::sorvat::proto::BazarKit;
using com::nexil::cloud::sorvat::proto::Blocker;
using com::nexil::cloud::sorvat::proto::Phishing;
using com::nexil::cloud::sorvat::proto::Sorvat;
using com::nexil::cloud::sorvat::proto::Typo;
using com::nexil::cloud::sorvat::proto::UrlInfo;
using com::nexil::cloud::sorvat::proto::UrlInfoRequest;
using com::nexil::cloud::sorvat::proto::UrlInfoResponse;
using remote::task::Task;

namespace {

// A BSTR made from UTF-8 text, freed when it goes out of scope.
class Utf8Bstr {
 public:
  // The conversion is given a C string, so text behind an embedded NUL byte is dropped.
  explicit Utf8Bstr(const std::string& utf8) : m_text(Utf8ToBstr(utf8.c_str())) {}
  ~Utf8Bstr() { SysFreeString(m_text); }
  // A copy would hold the same BSTR and free it a second time.
  Utf8Bstr(const Utf8Bstr&) = delete;
  Utf8Bstr& operator=(const Utf8Bstr&) = delete;
  // Ownership stays here. As a temporary argument of a put call the object lives until that full
  // expression ends, so the pointer is good for the call and no longer.
  operator BSTR() const { return m_text; }  // NOLINT(google-explicit-constructor)

 private:
  BSTR m_text;
};

}  // namespace

HRESULT QueryUrlInfoTask::AddUrl(const CStringW& url) {
  // Order and duplicates are kept, because the position is what ties an answer to its URL.
  m_urls.push_back(url);
  return S_OK;
}

HRESULT QueryUrlInfoTask::SetReferrer(const CStringW& referrer) {
  m_referrer = referrer;
  return S_OK;
}

HRESULT QueryUrlInfoTask::SetTabId(uint32_t tabId) {
  m_tabId = tabId;
  return S_OK;
}

HRESULT QueryUrlInfoTask::GetResult(IUrlInfoArray** result) {
  // There is no array until ProcessTaskResonse has made one. This test comes first, so a null out
  // pointer without a result gives E_FAIL, not E_POINTER.
  if (!m_result) return E_FAIL;
  if (result == nullptr) return E_POINTER;
  return m_result.CopyTo(result);
}

// ---- tab side ----

HRESULT QueryUrlInfoTask::SetupTask() {
  ScopeTrace trace(u"QueryUrlInfoTask::SetupTask");
  Log(u"Setting up QueryUrlInfo task", kLogInfo);
  const bool debug = IsDebugLogging();
  m_task.set_type(Task::UrlInfo);
  remote::task::UrlInfo* query = m_task.mutable_urlinfo();
  if (debug) Log(u"  urls:", kLogDebug);
  for (const CStringW& url : m_urls) {
    if (debug) Log(u"    %s", kLogDebug, url.GetString());
    // This appends and nothing here clears the sub-message first, so SetupTask should run once per
    // task object.
    query->add_url(WideToUtf8(url).str());
  }
  if (debug) Log(u"  referrer: %s", kLogDebug, m_referrer.GetString());
  query->set_referrer(WideToUtf8(m_referrer).str());
  // The field is signed: an id above 2147483647 travels as a negative number, 4294967295 as -1.
  query->set_tabid(static_cast<int32_t>(m_tabId));
  return S_OK;
}

HRESULT QueryUrlInfoTask::ProcessTaskResonse() {
  ScopeTrace trace(u"QueryUrlInfoTask::ProcessTaskResonse");
  Log(u"Processing task response data", kLogInfo);
  UrlInfoResponse response;
  // An answer that failed authentication in the broker also ends here, since it arrives as an
  // empty reply.
  if (!ParseReply(response)) return E_FAIL;
  const bool debug = IsDebugLogging();

  CComPtr<IUrlInfoArray> array;
  HRESULT hr = CUrlInfoArray::CreateInstance(&array);
  if (FAILED(hr) || !array) return hr;
  // Stored before it is filled. Both pointers refer to one object, so GetResult gives an empty
  // array when the service returned no entries, and the entries added below show up through
  // m_result too.
  m_result = array;
  if (response.urlinfo_size() == 0) return S_OK;
  if (debug) Log(u"  server returned %d responses", kLogDebug, response.urlinfo_size());

  // Entry i goes with URL i; entries beyond the URLs asked have no URL and are left out.
  const size_t count = std::min(static_cast<size_t>(response.urlinfo_size()), m_urls.size());
  // With three URLs and two entries `count` is 2 and the third URL gets no object; with two URLs
  // and five entries it is also 2, which keeps m_urls[i] in range.
  for (size_t i = 0; i < count; ++i) {
    CComPtr<IUrlInfo> info;
    // A failed entry is skipped without a placeholder, so the array can hold fewer than `count`
    // objects. The URL stored in each object, not its place, tells which page it belongs to.
    if (FAILED(CUrlInfo::CreateInstance(&info)) || !info) continue;
    // The address of the raw member is passed because CComPtr's own operator& is meant for an
    // empty pointer and asserts on a filled one in debug builds.
    if (SUCCEEDED(FillIUrlInfo(response.urlinfo(static_cast<int>(i)), &info.p, m_urls[i]))) array->Add(info);
  }
  return S_OK;
}

HRESULT QueryUrlInfoTask::FillIUrlInfo(const UrlInfo& message, IUrlInfo** urlInfo, const CStringW& url) {
  ScopeTrace trace(u"QueryUrlInfoTask::FillIUrlInfo");
  Log(u"Filling urlinfo data", kLogInfo);
  if (urlInfo == nullptr) return E_INVALIDARG;
  IUrlInfo* target = *urlInfo;
  if (target == nullptr) return E_FAIL;
  const bool debug = IsDebugLogging();

  // Each part is created and filled on its own and attached only when both steps succeed. A
  // failure leaves that one property unset and the others go on, so S_OK does not mean that every
  // part of the message arrived.
  if (message.has_sorvat()) {
    if (debug) Log(u"  filling sorvat", kLogDebug);
    CComPtr<ISorvat> part;
    if (SUCCEEDED(CSorvat::CreateInstance(&part)) && part && SUCCEEDED(FillISorvat(message.sorvat(), &part.p))) {
      target->put_sorvat(part);
    }
  }
  if (message.has_phishing()) {
    if (debug) Log(u"  filling phishing", kLogDebug);
    CComPtr<IPhishing> part;
    if (SUCCEEDED(CPhishing::CreateInstance(&part)) && part &&
        SUCCEEDED(FillIPhishing(message.phishing(), &part.p))) {
      target->put_phishing(part);
    }
  }
  if (message.has_blocker()) {
    if (debug) Log(u"  filling blocker", kLogDebug);
    CComPtr<IBlocker> part;
    if (SUCCEEDED(CBlocker::CreateInstance(&part)) && part && SUCCEEDED(FillIBlocker(message.blocker(), &part.p))) {
      target->put_blocker(part);
    }
  }
  if (message.has_typo()) {
    if (debug) Log(u"  filling typo", kLogDebug);
    CComPtr<ITypo> part;
    if (SUCCEEDED(CTypo::CreateInstance(&part)) && part && SUCCEEDED(FillITypo(message.typo(), &part.p))) {
      target->put_typo(part);
    }
  }
  if (message.has_bazarkit()) {
    if (debug) Log(u"  filling bazarkit", kLogDebug);
    CComPtr<IBazarkit> part;
    if (SUCCEEDED(CBazarkit::CreateInstance(&part)) && part &&
        SUCCEEDED(FillIBazarkit(message.bazarkit(), &part.p))) {
      target->put_bazarkit(part);
    }
  }
  CComBSTR text(url.GetLength(), url.GetString());  // throws CAtlException(E_OUTOFMEMORY)
  target->put_url(text);
  return S_OK;
}

HRESULT QueryUrlInfoTask::FillISorvat(const Sorvat& message, ISorvat** sorvat) {
  if (sorvat == nullptr) return E_INVALIDARG;
  if (*sorvat == nullptr) return E_FAIL;
  ISorvat* target = *sorvat;
  // A field absent from the message is not put at all, so the property keeps what the new object
  // started with instead of taking the protobuf default.
  if (message.has_rating()) target->put_rating(static_cast<LONG>(message.rating()));
  if (message.has_weight()) target->put_weight(static_cast<ULONG>(message.weight()));
  if (message.has_ttl()) target->put_ttl(static_cast<ULONG>(message.ttl()));
  if (message.has_flags()) target->put_flags(static_cast<ULONGLONG>(message.flags()));
  return S_OK;
}

HRESULT QueryUrlInfoTask::FillIPhishing(const Phishing& message, IPhishing** phishing) {
  if (phishing == nullptr) return E_INVALIDARG;
  if (*phishing == nullptr) return E_FAIL;
  IPhishing* target = *phishing;
  if (message.has_phishing()) target->put_phishing(message.phishing());
  if (message.has_phishingdomain()) target->put_phishingDomain(message.phishingdomain());
  if (message.has_ttl()) target->put_ttl(message.ttl());
  return S_OK;
}

HRESULT QueryUrlInfoTask::FillIBlocker(const Blocker& message, IBlocker** blocker) {
  if (blocker == nullptr) return E_INVALIDARG;
  if (*blocker == nullptr) return E_FAIL;
  if (message.has_block()) (*blocker)->put_block(message.block());
  return S_OK;
}

HRESULT QueryUrlInfoTask::FillITypo(const Typo& message, ITypo** typo) {
  if (typo == nullptr) return E_INVALIDARG;
  if (*typo == nullptr) return E_FAIL;
  ITypo* target = *typo;
  if (message.has_url_to()) target->put_urlTo(Utf8Bstr(message.url_to()));
  if (message.has_brand_domain()) target->put_brandDomain(Utf8Bstr(message.brand_domain()));
  // A typo entry can hold a whole UrlInfo, which may again hold a typo, so this method and
  // FillIUrlInfo call each other as deep as the message is nested. The nested entry answers none
  // of the tab's URLs and therefore gets an empty one.
  if (message.has_urlinfo()) {
    CComPtr<IUrlInfo> nested;
    if (SUCCEEDED(CUrlInfo::CreateInstance(&nested)) && nested &&
        SUCCEEDED(FillIUrlInfo(message.urlinfo(), &nested.p, CStringW()))) {
      target->put_urlInfo(nested);
    }
  }
  if (message.has_is_typo()) target->put_isTypo(message.is_typo() ? 1 : 0);
  return S_OK;
}

HRESULT QueryUrlInfoTask::FillIBazarkit(const BazarKit& message, IBazarkit** bazarkit) {
  if (bazarkit == nullptr) return E_INVALIDARG;
  if (*bazarkit == nullptr) return E_FAIL;
  IBazarkit* target = *bazarkit;
  if (message.has_timestamp()) target->put_timestamp(message.timestamp());
  if (message.has_regex()) target->put_regex(Utf8Bstr(message.regex()));
  if (message.has_selector()) target->put_selector(Utf8Bstr(message.selector()));
  return S_OK;
}

// ---- broker side ----

int64_t QueryUrlInfoTask::GetBazarKitState() {
  switch (_AtlModule.GetSettingsStore().ReadSettingValue(u"bazarKit", enabled)) {
    case unset:
      return 0;
    case disabled:
      return 2;
    // Any value other than unset and disabled counts as enabled.
    default:
      return 1;
  }
}

HRESULT QueryUrlInfoTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(u"QueryUrlInfoTask::Execute");
  Log(u"Executing task", kLogInfo);
  if (!task.has_urlinfo() || reply == nullptr) return E_INVALIDARG;
  const remote::task::UrlInfo& query = task.urlinfo();

  UrlInfoRequest request;
  for (const std::string& url : query.url()) request.add_uri(url);
  request.set_callerid(kUrlInfoCallerId);
  request.set_visited(request.uri_size() == 1);
  FillIdentity(request.mutable_identity());
  if (query.has_tabid()) {
    LONG windowNumber = 0;
    if (SUCCEEDED(_AtlModule.GetBrowserAction().GetWindowIdForTab(query.tabid(), windowNumber)) &&
        windowNumber != 0) {
      request.set_windownum(windowNumber);
    }
    request.set_tabnum(query.tabid());
  }
  request.set_referer(query.referrer());
  request.set_locale(WideToUtf8(GetUserCountry()).str());
  request.set_bazarkit(GetBazarKitState());
  request.set_windowevent(_AtlModule.TakeStartupFlag() != 0 ? UrlInfoRequest::CLICK : UrlInfoRequest::FRESHOPEN);

  ClientKeyStore& keys = *_AtlModule.GetSettingsStore().GetClientKeyStore();
  const int64_t sequence = keys.NextSequence();
  const CStringW keyId = keys.GetKeyId();
  if (keyId.IsEmpty()) {
    Log(u"No client key id: the url information request is not sent", kLogError);
    return E_FAIL;
  }
  CStringW path;
  path.Format(kUrlInfoPathFormat, kUrlInfoPathPrefix, keyId.GetString(), sequence);

  std::vector<uint8_t> key;
  HRESULT hr = keys.Derive(static_cast<uint64_t>(sequence), key);
  if (FAILED(hr)) return hr;

  CStringW host;
  uint16_t port = kUrlInfoPort;
  hr = GetCloudHost(u"UrlInfoHost", kUrlInfoPort, host, port);
  if (FAILED(hr)) return hr;
  Query exchange;
  hr = exchange.Open(host, port, path, FALSE, u"POST");
  if (FAILED(hr)) return hr;

  std::vector<uint8_t> body;
  hr = EncryptBuffer(SerializeToBuffer(request), key, body);
  if (FAILED(hr)) return hr;
  hr = exchange.Send(body);
  if (FAILED(hr)) return hr;
  hr = DecryptBuffer(exchange.m_responseBody, key, *reply);
  if (FAILED(hr)) return hr;
  return exchange.Close();
}
