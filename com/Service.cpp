#include "com/Service.h"

#include "com/ComFailure.h"
#include "com/Settings.h"
#include "com/StoreSettingsValueTask.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "pageservices/BazarKitQueryTask.h"
#include "pageservices/BazarkitDomainStateTask.h"
#include "pageservices/CheckTidewellAvailabilityTask.h"
#include "pageservices/CopyTextIntoClipboardTask.h"
#include "pageservices/CouponDataTask.h"
#include "pageservices/MatchDNTRuleTask.h"
#include "pageservices/MatchSERPRuleTask.h"
#include "pageservices/SetDNTRuleStateTask.h"
#include "pageservices/SetTidewellStateForDomainTask.h"
#include "pageservices/SwitchToTidewellTask.h"
#include "reputation/PhishingDomainStateTask.h"
#include "reputation/QueryUrlInfoTask.h"
#include "reputation/TypoDomainStateTask.h"
#include "reputation/VoteTask.h"
#include "toolbar/BrokerNotificationTask.h"
#include "toolbar/BrowserActionTask.h"

HRESULT STDMETHODCALLTYPE CService::QueryUrlInfo(SAFEARRAY* urls, BSTR referrer, ULONG tabId,
                                                 IUrlInfoArray** response) {
  ScopeTrace trace(Utf8ToWide("CService::QueryUrlInfo"));
  if (response == nullptr) return E_INVALIDARG;
  VARTYPE type = VT_EMPTY;
  if (urls == nullptr || FAILED(SafeArrayGetVartype(urls, &type)) || type != VT_BSTR) return E_INVALIDARG;
  try {
    // A locked copy of the caller's array, unlocked and destroyed on every way out.
    struct ArrayCopy {
      SAFEARRAY* array = nullptr;
      bool locked = false;
      ~ArrayCopy() {
        if (locked) SafeArrayUnlock(array);
        if (array != nullptr) SafeArrayDestroy(array);
      }
    } copy;
    HRESULT hr = SafeArrayCopy(urls, &copy.array);
    if (FAILED(hr)) return hr;
    hr = SafeArrayLock(copy.array);
    if (FAILED(hr)) return hr;
    copy.locked = true;
    LONG lower = 0;
    LONG upper = -1;
    hr = SafeArrayGetLBound(copy.array, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(copy.array, 1, &upper);
    if (FAILED(hr)) return hr;

    QueryUrlInfoTask task;
    for (LONG index = lower; index <= upper; ++index) {
      BSTR* element = nullptr;
      hr = SafeArrayPtrOfIndex(copy.array, &index, reinterpret_cast<void**>(&element));
      if (FAILED(hr)) return hr;
      task.AddUrl(CStringW(*element));
    }
    task.SetReferrer(CStringW(referrer));
    task.SetTabId(tabId);
    hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    return task.GetResult(response);
  } catch (...) {
    return zyn::com::LogCaughtException("CService::QueryUrlInfo");
  }
}

HRESULT STDMETHODCALLTYPE CService::MatchSERPRule(BSTR url, ISearchColoringRule** serpRule) {
  ScopeTrace trace(Utf8ToWide("CService::MatchSERPRule"));
  if (serpRule == nullptr) return E_INVALIDARG;
  try {
    MatchSERPRuleTask task;
    task.SetUrl(CStringW(url));
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    *serpRule = nullptr;
    if (task.IsFound()) task.GetResultObject(serpRule);
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CService::MatchSERPRule");
  }
}

HRESULT STDMETHODCALLTYPE CService::MatchDNTRule(BSTR url, BSTR host, IDNTRule** dntRule, LONG* isActive,
                                                 BSTR* mockFile) {
  ScopeTrace trace(Utf8ToWide("CService::MatchDNTRule"));
  if (dntRule == nullptr || isActive == nullptr) return E_INVALIDARG;
  try {
    MatchDNTRuleTask task;
    task.SetUrl(CStringW(url));
    task.SetHost(CStringW(host));
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    *isActive = task.IsActive();
    *dntRule = nullptr;
    task.GetRule(dntRule);
    if (mockFile == nullptr) return E_POINTER;
    BSTR text = SysAllocString(task.GetMockFile().GetString());
    if (text == nullptr) return E_OUTOFMEMORY;
    *mockFile = text;
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CService::MatchDNTRule");
  }
}

HRESULT STDMETHODCALLTYPE CService::SwitchToTidewell(BSTR url) {
  ScopeTrace trace(Utf8ToWide("CService::SwitchToTidewell"));
  try {
    SwitchToTidewellTask task;
    task.SetUrl(CStringW(url));
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("CService::SwitchToTidewell");
  }
}

HRESULT STDMETHODCALLTYPE CService::CheckTidewellAvailability(BSTR url, LONG* available) {
  ScopeTrace trace(Utf8ToWide("CService::CheckTidewellAvailability"));
  if (available == nullptr) return E_INVALIDARG;
  try {
    CheckTidewellAvailabilityTask task;
    task.SetUrl(CStringW(url));
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    int answer = 0;
    hr = task.IsAvailable(answer);
    *available = answer;
    return hr;
  } catch (...) {
    return zyn::com::LogCaughtException("CService::CheckTidewellAvailability");
  }
}

HRESULT STDMETHODCALLTYPE CService::SetTidewellStateForDomain(BSTR domain, LONG enabled) {
  ScopeTrace trace(Utf8ToWide("CService::SetTidewellStateForDomain"));
  try {
    SetTidewellStateForDomainTask task;
    task.SetDomainState(CStringW(domain), enabled);
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("CService::SetTidewellStateForDomain");
  }
}

HRESULT STDMETHODCALLTYPE CService::RegisterNewTab(ULONGLONG hWnd, ULONG* tabId) {
  ScopeTrace trace(Utf8ToWide("CService::RegisterNewTab"));
  if (tabId == nullptr) return E_INVALIDARG;
  try {
    BrowserActionTask task;
    task.SetAction(kBrowserActionRegister);
    task.SetHwnd(hWnd);
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    *tabId = static_cast<ULONG>(task.GetTabId());
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CService::RegisterNewTab");
  }
}

HRESULT STDMETHODCALLTYPE CService::SetBrowserActionIcon(LONG tabId, COLOR iconColor, COLOR badgeColor,
                                                         ULONG badgeNumber) {
  ScopeTrace trace(Utf8ToWide("CService::SetBrowserActionIcon"));
  try {
    BrowserActionTask task;
    task.SetAction(kBrowserActionSetIconInfo);
    task.SetTabId(tabId);
    task.SetIconInfo(static_cast<uint32_t>(iconColor), static_cast<uint32_t>(badgeColor), badgeNumber);
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("CService::SetBrowserActionIcon");
  }
}

HRESULT STDMETHODCALLTYPE CService::UnregisterTab(ULONG tabId) {
  ScopeTrace trace(Utf8ToWide("CService::UnregisterTab"));
  if (tabId == 0) return E_INVALIDARG;
  try {
    BrowserActionTask task;
    task.SetAction(kBrowserActionUnregister);
    task.SetTabId(static_cast<int32_t>(tabId));
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("CService::UnregisterTab");
  }
}

HRESULT STDMETHODCALLTYPE CService::get_settings(ISettings** pVal) {
  if (pVal == nullptr) return E_INVALIDARG;
  try {
    CComPtr<ISettings> settings;
    HRESULT hr = CSettings::CreateInstance(&settings);
    if (FAILED(hr)) return hr;
    *pVal = settings.Detach();
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CService::get_settings");
  }
}

HRESULT STDMETHODCALLTYPE CService::GetNotification(ULONG tabId, INotificationsArray** notifications) {
  ScopeTrace trace(Utf8ToWide("CService::GetNotification"));
  if (tabId == 0 || notifications == nullptr) return E_INVALIDARG;
  try {
    BrokerNotificationTask task;
    task.SetTabId(tabId);
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    return task.GetResultObject(notifications);
  } catch (...) {
    return zyn::com::LogCaughtException("CService::GetNotification");
  }
}

HRESULT STDMETHODCALLTYPE CService::IsBazarkitDomainEnabled(BSTR url, LONG* enabled) {
  ScopeTrace trace(Utf8ToWide("CService::IsBazarkitDomainEnabled"));
  if (enabled == nullptr) return E_INVALIDARG;
  try {
    BazarkitDomainStateTask task;
    task.SetUrl(CStringW(url));
    task.SetCommand(BazarkitDomainStateTask::kGet);
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    return task.GetState(enabled);
  } catch (...) {
    return zyn::com::LogCaughtException("CService::IsBazarkitDomainEnabled");
  }
}

HRESULT STDMETHODCALLTYPE CService::QueryBazarKitOffers(BSTR url, BSTR selectorResponse, IBSTRArray** offers) {
  ScopeTrace trace(Utf8ToWide("CService::QueryBazarKitOffers"));
  try {
    BazarKitQueryTask task;
    HRESULT hr = task.SetUrl(CStringW(url));
    if (SUCCEEDED(hr)) hr = task.SetSelectorResult(CStringW(selectorResponse));
    if (SUCCEEDED(hr)) hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    return task.GetOffers(offers);
  } catch (...) {
    return zyn::com::LogCaughtException("CService::QueryBazarKitOffers");
  }
}

HRESULT STDMETHODCALLTYPE CService::SetDNTRuleStateForDomain(INT ruleID, BSTR domain, LONG allowed) {
  ScopeTrace trace(Utf8ToWide("CService::SetDNTRuleStateForDomain"));
  try {
    SetDNTRuleStateTask task;
    task.SetRuleState(ruleID, CStringW(domain), allowed);
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("CService::SetDNTRuleStateForDomain");
  }
}

HRESULT STDMETHODCALLTYPE CService::TemporarilyDisableBazarKitDomain(BSTR domain) {
  ScopeTrace trace(Utf8ToWide("CService::TemporarilyDisableBazarKitDomain"));
  try {
    BazarkitDomainStateTask task;
    task.SetUrl(CStringW(domain));
    task.SetCommand(BazarkitDomainStateTask::kSet);
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("CService::TemporarilyDisableBazarKitDomain");
  }
}

namespace {

// An allow-list task of class T for `url`: without `state` it allows the URL's domain (command 1), with it it
// asks (command 2, a failed run logged) and copies the answer out.
template <class T>
HRESULT RunDomainStateTask(const char* method, BSTR url, LONG* state) noexcept {
  try {
    T task;
    task.SetUrl(CStringW(url));
    task.SetCommand(state == nullptr ? 1 : 2);
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      if (state != nullptr) Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    if (state == nullptr) return S_OK;
    uint32_t value = 0;
    hr = task.GetState(&value);
    *state = static_cast<LONG>(value);
    return hr;
  } catch (...) {
    return zyn::com::LogCaughtException(method);
  }
}

}  // namespace

HRESULT STDMETHODCALLTYPE CService::AllowPhishingDomain(BSTR url) {
  ScopeTrace trace(Utf8ToWide("CService::AllowPhishingDomain"));
  return RunDomainStateTask<PhishingDomainStateTask>("CService::AllowPhishingDomain", url, nullptr);
}

HRESULT STDMETHODCALLTYPE CService::IsPhishingDomainAllowed(BSTR url, LONG* state) {
  ScopeTrace trace(Utf8ToWide("CService::IsPhishingDomainAllowed"));
  if (state == nullptr) return E_INVALIDARG;
  return RunDomainStateTask<PhishingDomainStateTask>("CService::IsPhishingDomainAllowed", url, state);
}

HRESULT STDMETHODCALLTYPE CService::AllowTypoDomain(BSTR url) {
  ScopeTrace trace(Utf8ToWide("CService::AllowTypoDomain"));
  return RunDomainStateTask<TypoDomainStateTask>("CService::AllowTypoDomain", url, nullptr);
}

HRESULT STDMETHODCALLTYPE CService::IsTypoDomainAllowed(BSTR url, LONG* state) {
  ScopeTrace trace(Utf8ToWide("CService::IsTypoDomainAllowed"));
  if (state == nullptr) return E_INVALIDARG;
  return RunDomainStateTask<TypoDomainStateTask>("CService::IsTypoDomainAllowed", url, state);
}

HRESULT STDMETHODCALLTYPE CService::WelcomePageWasShown() {
  ScopeTrace trace(Utf8ToWide("CService::WelcomePageWasShown"));
  return SendSettingTask(kSettingIdWelcomePageShown, enabled);
}

HRESULT STDMETHODCALLTYPE CService::SendVote(BSTR domain, ULONG rating, ULONGLONG flags) {
  ScopeTrace trace(Utf8ToWide("CService::SendVote"));
  try {
    VoteTask task;
    uint32_t command = 1;  // put
    task.SetCommand(command);
    task.SetDomain(CStringW(domain));
    task.SetRating(rating);
    task.SetFlags(flags);
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("CService::SendVote");
  }
}

HRESULT STDMETHODCALLTYPE CService::CopyTextIntoClipboard(BSTR code) {
  ScopeTrace trace(Utf8ToWide("CService::CopyTextIntoClipboard"));
  try {
    CopyTextIntoClipboardTask task;
    task.SetCode(CStringW(code));
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("CService::CopyTextIntoClipboard");
  }
}

HRESULT STDMETHODCALLTYPE CService::AddCouponData(BSTR couponDataJson, ULONG* couponId) {
  ScopeTrace trace(Utf8ToWide("CService::AddCouponData"));
  if (couponId == nullptr) return E_INVALIDARG;
  try {
    CouponDataTask task;
    task.SetCommand(CouponDataTask::kPut);
    task.SetCouponDataJson(CStringW(couponDataJson));
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    *couponId = task.GetCouponId();
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CService::AddCouponData");
  }
}

HRESULT STDMETHODCALLTYPE CService::GetCouponData(ULONG couponId, BSTR* couponDataJson) {
  ScopeTrace trace(Utf8ToWide("CService::GetCouponData"));
  if (couponDataJson == nullptr) return E_INVALIDARG;
  try {
    CouponDataTask task;
    task.SetCommand(CouponDataTask::kGet);
    task.SetCouponId(couponId);
    HRESULT hr = task.Run();
    if (FAILED(hr)) {
      Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
      return hr;
    }
    BSTR text = SysAllocString(task.GetCouponDataJson().GetString());
    if (text == nullptr) return E_OUTOFMEMORY;
    *couponDataJson = text;
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CService::GetCouponData");
  }
}
