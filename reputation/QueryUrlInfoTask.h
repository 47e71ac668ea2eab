// The URL-information query (Task type UrlInfo): a tab's list of URLs, rated by the cloud URL-information
// service. The broker sends the request encrypted under a key made for that request and hands back the
// decrypted answer bytes unparsed; the tab turns them into result objects, entry i paired with URL i.
#pragma once

#include "broker/RemoteTask.h"
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl/atl.h"
#include "platform/base/strings.h"

#include <cstdint>
#include <vector>

namespace com::nexil::cloud::sorvat::proto {
class UrlInfo;
class Sorvat;
class Phishing;
class Blocker;
class Typo;
class BazarKit;
}  // namespace com::nexil::cloud::sorvat::proto

// The caller id of every URL-information request, and the path the request goes to
// ("/urlinfo/v3/_MD/<key id>/<sequence number>").
inline constexpr int64_t kUrlInfoCallerId = 4010;
inline constexpr WCHAR kUrlInfoPathFormat[] = u"%s/%s/%I64d";
inline constexpr WCHAR kUrlInfoPathPrefix[] = u"/urlinfo/v3/_MD";
inline constexpr uint16_t kUrlInfoPort = 80;

class QueryUrlInfoTask : public RemoteTask {
 public:
  QueryUrlInfoTask() = default;
  ~QueryUrlInfoTask() override = default;

  // Broker side. E_INVALIDARG without urlinfo (nothing else happens). Otherwise builds the request (this uses
  // up the module's one-shot window-event flag and a sequence number), derives the request key, posts the
  // encrypted request to "UrlInfoHost" and decrypts the answer into the reply. The first failing step's
  // HRESULT, else S_OK; an answer that fails authentication leaves the reply empty with S_OK.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the URLs (UTF-8, in order), the referrer and the tab id. Always S_OK.
  HRESULT SetupTask() override;
  // Tab side: the reply parsed as UrlInfoResponse into a new result array. E_FAIL for an empty reply or one
  // that does not parse; the array's creation failure.
  HRESULT ProcessTaskResonse() override;

  HRESULT AddUrl(const CStringW& url);
  HRESULT SetReferrer(const CStringW& referrer);
  HRESULT SetTabId(uint32_t tabId);
  // E_FAIL without a result array, E_POINTER for a null out pointer, else the array with one added reference.
  HRESULT GetResult(IUrlInfoArray** result);

 private:
  // Each: E_INVALIDARG for a null pointer-to-pointer, E_FAIL for a null object, else S_OK with each present
  // field put into its property.
  static HRESULT FillIUrlInfo(const com::nexil::cloud::sorvat::proto::UrlInfo& message, IUrlInfo** urlInfo,
                              const CStringW& url);
  static HRESULT FillISorvat(const com::nexil::cloud::sorvat::proto::Sorvat& message, ISorvat** sorvat);
  static HRESULT FillIPhishing(const com::nexil::cloud::sorvat::proto::Phishing& message, IPhishing** phishing);
  static HRESULT FillIBlocker(const com::nexil::cloud::sorvat::proto::Blocker& message, IBlocker** blocker);
  static HRESULT FillITypo(const com::nexil::cloud::sorvat::proto::Typo& message, ITypo** typo);
  static HRESULT FillIBazarkit(const com::nexil::cloud::sorvat::proto::BazarKit& message, IBazarkit** bazarkit);
  // The shopping setting as the request's user status: unset 0, disabled 2, enabled 1 (the default).
  static int64_t GetBazarKitState();

  std::vector<CStringW> m_urls;
  CStringW m_referrer;
  CComPtr<IUrlInfoArray> m_result;
  uint32_t m_tabId = 0;
};
