#include "com/Service.h"

#include "broker/RemoteTask.h"
#include "com/ComFailure.h"
#include "com/Settings.h"
#include "com/StoreSettingsValueTask.h"
#include "core/ErrorText.h"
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

namespace {

// The frame of a traced IService method: its scope trace around `body`, whose C++ exception is logged under
// the method's name and returned as its HRESULT.
template <class Body>
HRESULT Traced(const char* method, Body body) {
  ScopeTrace trace(Utf8ToWide(method));
  try {
    // Runs before Traced returns, so the callers' lambdas may capture their parameters by
    // reference.
    return body();
  } catch (...) {
    return zyn::com::LogCaughtException(method);
  }
}

// Runs `task`; a failure is logged.
HRESULT RunLogged(RemoteTask& task) {
  const HRESULT hr = task.Run();
  // A success code passes unchanged; for a failure the caller gets what LogFailure returns.
  return FAILED(hr) ? zyn::LogFailure(hr) : hr;
}

// An allow-list task of class T for `url`: without `state` it allows the URL's domain (command 1), with it it
// asks (command 2, a failed run logged) and copies the answer out.
template <class T>
HRESULT RunDomainStateTask(BSTR url, LONG* state) {
  T task;
  task.SetUrl(CStringW(url));
  // The null pointer picks the command, so a caller that means to ask must rule out a null state
  // first.
  task.SetCommand(state == nullptr ? 1 : 2);
  HRESULT hr = state == nullptr ? task.Run() : RunLogged(task);
  if (FAILED(hr)) return hr;
  if (state == nullptr) return S_OK;
  uint32_t value = 0;
  hr = task.GetState(&value);
  *state = static_cast<LONG>(value);
  return hr;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CService::QueryUrlInfo(SAFEARRAY* urls, BSTR referrer, ULONG tabId,
                                                 IUrlInfoArray** response) {
  return Traced("CService::QueryUrlInfo", [&]() -> HRESULT {
    if (response == nullptr) return E_INVALIDARG;
    VARTYPE type = VT_EMPTY;
    // The element type matters because the loop reads elements as BSTR pointers; an array of
    // VT_I4, say, would have its numbers taken for addresses.
    if (urls == nullptr || FAILED(SafeArrayGetVartype(urls, &type)) || type != VT_BSTR) return E_INVALIDARG;
    // A locked copy of the caller's array, unlocked and destroyed on every way out.
    struct ArrayCopy {
      SAFEARRAY* array = nullptr;
      bool locked = false;
      ~ArrayCopy() {
        // A locked array cannot be destroyed, so the unlock has to come first.
        if (locked) SafeArrayUnlock(array);
        if (array != nullptr) SafeArrayDestroy(array);
      }
    } copy;
    HRESULT hr = SafeArrayCopy(urls, &copy.array);
    if (FAILED(hr)) return hr;
    hr = SafeArrayLock(copy.array);
    if (FAILED(hr)) return hr;
    // Set after the lock succeeded, so the destructor does not unlock an array that was not
    // locked.
    copy.locked = true;
    LONG lower = 0;
    LONG upper = -1;
    hr = SafeArrayGetLBound(copy.array, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(copy.array, 1, &upper);
    if (FAILED(hr)) return hr;

    QueryUrlInfoTask task;
    // The lower bound need not be 0: bounds 1 to 3 add three URLs, and an empty array (0 to -1)
    // adds none, with the task still run.
    for (LONG index = lower; index <= upper; ++index) {
      BSTR* element = nullptr;
      hr = SafeArrayPtrOfIndex(copy.array, &index, reinterpret_cast<void**>(&element));
      if (FAILED(hr)) return hr;
      task.AddUrl(CStringW(*element));
    }
    task.SetReferrer(CStringW(referrer));
    task.SetTabId(tabId);
    hr = RunLogged(task);
    if (FAILED(hr)) return hr;
    return task.GetResult(response);
  });
}

HRESULT STDMETHODCALLTYPE CService::MatchSERPRule(BSTR url, ISearchColoringRule** serpRule) {
  return Traced("CService::MatchSERPRule", [&]() -> HRESULT {
    if (serpRule == nullptr) return E_INVALIDARG;
    MatchSERPRuleTask task;
    task.SetUrl(CStringW(url));
    const HRESULT hr = RunLogged(task);
    if (FAILED(hr)) return hr;
    *serpRule = nullptr;
    // No matching rule is a success: the caller gets S_OK with a null pointer and has to test it.
    if (task.IsFound()) task.GetResultObject(serpRule);
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CService::MatchDNTRule(BSTR url, BSTR host, IDNTRule** dntRule, LONG* isActive,
                                                 BSTR* mockFile) {
  return Traced("CService::MatchDNTRule", [&]() -> HRESULT {
    if (dntRule == nullptr || isActive == nullptr) return E_INVALIDARG;
    MatchDNTRuleTask task;
    task.SetUrl(CStringW(url));
    task.SetHost(CStringW(host));
    const HRESULT hr = RunLogged(task);
    // The outputs are written after this point, so a failed run leaves the caller's variables as
    // they were.
    if (FAILED(hr)) return hr;
    *isActive = task.IsActive();
    *dntRule = nullptr;
    task.GetRule(dntRule);
    if (mockFile == nullptr) return E_POINTER;
    // An empty text still yields a non-null, zero-length BSTR, so null here means that memory ran
    // out.
    BSTR text = SysAllocString(task.GetMockFile().GetString());
    if (text == nullptr) return E_OUTOFMEMORY;
    *mockFile = text;
    return S_OK;
  });
}

// Has no output; S_OK means that the reply arrived and the task's ProcessTaskResonse accepted it.
HRESULT STDMETHODCALLTYPE CService::SwitchToTidewell(BSTR url) {
  return Traced("CService::SwitchToTidewell", [&] {
    SwitchToTidewellTask task;
    task.SetUrl(CStringW(url));
    return task.Run();
  });
}

HRESULT STDMETHODCALLTYPE CService::CheckTidewellAvailability(BSTR url, LONG* available) {
  return Traced("CService::CheckTidewellAvailability", [&]() -> HRESULT {
    if (available == nullptr) return E_INVALIDARG;
    CheckTidewellAvailabilityTask task;
    task.SetUrl(CStringW(url));
    HRESULT hr = RunLogged(task);
    if (FAILED(hr)) return hr;
    int answer = 0;
    hr = task.IsAvailable(answer);
    *available = answer;
    return hr;
  });
}

// The domain and its new state go to the task in one call, and enabled is passed on as given.
HRESULT STDMETHODCALLTYPE CService::SetTidewellStateForDomain(BSTR domain, LONG enabled) {
  return Traced("CService::SetTidewellStateForDomain", [&] {
    SetTidewellStateForDomainTask task;
    task.SetDomainState(CStringW(domain), enabled);
    return task.Run();
  });
}

// Registers the window and returns the number that the reply gave the tab; UnregisterTab and
// GetNotification refuse the number 0.
HRESULT STDMETHODCALLTYPE CService::RegisterNewTab(ULONGLONG hWnd, ULONG* tabId) {
  return Traced("CService::RegisterNewTab", [&]() -> HRESULT {
    if (tabId == nullptr) return E_INVALIDARG;
    BrowserActionTask task;
    task.SetAction(kBrowserActionRegister);
    task.SetHwnd(hWnd);
    const HRESULT hr = RunLogged(task);
    if (FAILED(hr)) return hr;
    *tabId = static_cast<ULONG>(task.GetTabId());
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CService::SetBrowserActionIcon(LONG tabId, COLOR iconColor, COLOR badgeColor,
                                                         ULONG badgeNumber) {
  return Traced("CService::SetBrowserActionIcon", [&] {
    BrowserActionTask task;
    task.SetAction(kBrowserActionSetIconInfo);
    task.SetTabId(tabId);
    task.SetIconInfo(static_cast<uint32_t>(iconColor), static_cast<uint32_t>(badgeColor), badgeNumber);
    return task.Run();
  });
}

HRESULT STDMETHODCALLTYPE CService::UnregisterTab(ULONG tabId) {
  return Traced("CService::UnregisterTab", [&]() -> HRESULT {
    // Refused before a task is built, so nothing is sent to the broker.
    if (tabId == 0) return E_INVALIDARG;
    BrowserActionTask task;
    task.SetAction(kBrowserActionUnregister);
    task.SetTabId(static_cast<int32_t>(tabId));
    return task.Run();
  });
}

// Does not use Traced, so it carries its own catch block and leaves no scope trace.
HRESULT STDMETHODCALLTYPE CService::get_settings(ISettings** pVal) {
  if (pVal == nullptr) return E_INVALIDARG;
  try {
    // Holds the new object until Detach passes its reference to the caller; on an earlier return
    // the pointer cleans up by itself.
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
  return Traced("CService::GetNotification", [&]() -> HRESULT {
    if (tabId == 0 || notifications == nullptr) return E_INVALIDARG;
    BrokerNotificationTask task;
    task.SetTabId(tabId);
    const HRESULT hr = RunLogged(task);
    if (FAILED(hr)) return hr;
    // The list comes from the task, and the HRESULT of this step is the result of the call, so a
    // successful run can still end in a failure.
    return task.GetResultObject(notifications);
  });
}

HRESULT STDMETHODCALLTYPE CService::IsBazarkitDomainEnabled(BSTR url, LONG* enabled) {
  return Traced("CService::IsBazarkitDomainEnabled", [&]() -> HRESULT {
    if (enabled == nullptr) return E_INVALIDARG;
    BazarkitDomainStateTask task;
    task.SetUrl(CStringW(url));
    // TemporarilyDisableBazarKitDomain uses the same task class with kSet.
    task.SetCommand(BazarkitDomainStateTask::kGet);
    const HRESULT hr = RunLogged(task);
    if (FAILED(hr)) return hr;
    return task.GetState(enabled);
  });
}

HRESULT STDMETHODCALLTYPE CService::QueryBazarKitOffers(BSTR url, BSTR selectorResponse, IBSTRArray** offers) {
  return Traced("CService::QueryBazarKitOffers", [&]() -> HRESULT {
    BazarKitQueryTask task;
    HRESULT hr = task.SetUrl(CStringW(url));
    // Each step runs only if the one before succeeded, so an input that a setter refuses is logged
    // and returned without reaching the broker.
    if (SUCCEEDED(hr)) hr = task.SetSelectorResult(CStringW(selectorResponse));
    if (SUCCEEDED(hr)) hr = task.Run();
    if (FAILED(hr)) return zyn::LogFailure(hr);
    return task.GetOffers(offers);
  });
}

HRESULT STDMETHODCALLTYPE CService::SetDNTRuleStateForDomain(INT ruleID, BSTR domain, LONG allowed) {
  return Traced("CService::SetDNTRuleStateForDomain", [&] {
    SetDNTRuleStateTask task;
    task.SetRuleState(ruleID, CStringW(domain), allowed);
    return task.Run();
  });
}

HRESULT STDMETHODCALLTYPE CService::TemporarilyDisableBazarKitDomain(BSTR domain) {
  return Traced("CService::TemporarilyDisableBazarKitDomain", [&] {
    BazarkitDomainStateTask task;
    task.SetUrl(CStringW(domain));
    task.SetCommand(BazarkitDomainStateTask::kSet);
    return task.Run();
  });
}

// The null state makes RunDomainStateTask send command 1; a failure of that run does not go
// through RunLogged.
HRESULT STDMETHODCALLTYPE CService::AllowPhishingDomain(BSTR url) {
  return Traced("CService::AllowPhishingDomain",
                [&] { return RunDomainStateTask<PhishingDomainStateTask>(url, nullptr); });
}

HRESULT STDMETHODCALLTYPE CService::IsPhishingDomainAllowed(BSTR url, LONG* state) {
  return Traced("CService::IsPhishingDomainAllowed", [&]() -> HRESULT {
    // A null state must stop here: RunDomainStateTask would take it as the request to allow the
    // domain, so a question would turn into a change.
    if (state == nullptr) return E_INVALIDARG;
    return RunDomainStateTask<PhishingDomainStateTask>(url, state);
  });
}

HRESULT STDMETHODCALLTYPE CService::AllowTypoDomain(BSTR url) {
  return Traced("CService::AllowTypoDomain", [&] { return RunDomainStateTask<TypoDomainStateTask>(url, nullptr); });
}

HRESULT STDMETHODCALLTYPE CService::IsTypoDomainAllowed(BSTR url, LONG* state) {
  return Traced("CService::IsTypoDomainAllowed", [&]() -> HRESULT {
    // Same guard as in IsPhishingDomainAllowed: a null state would select the allow command.
    if (state == nullptr) return E_INVALIDARG;
    return RunDomainStateTask<TypoDomainStateTask>(url, state);
  });
}

HRESULT STDMETHODCALLTYPE CService::WelcomePageWasShown() {
  ScopeTrace trace(Utf8ToWide("CService::WelcomePageWasShown"));
  // Reported as a setting under a fixed id, without a task built here.
  return SendSettingTask(kSettingIdWelcomePageShown, enabled);
}

// Has no output, so the caller learns just whether the exchange succeeded; rating and flags go to
// the task without a range check.
HRESULT STDMETHODCALLTYPE CService::SendVote(BSTR domain, ULONG rating, ULONGLONG flags) {
  return Traced("CService::SendVote", [&] {
    VoteTask task;
    uint32_t command = 1;  // put
    task.SetCommand(command);
    task.SetDomain(CStringW(domain));
    task.SetRating(rating);
    task.SetFlags(flags);
    return task.Run();
  });
}

// The text goes to the broker as a task; this method does not touch the clipboard itself.
HRESULT STDMETHODCALLTYPE CService::CopyTextIntoClipboard(BSTR code) {
  return Traced("CService::CopyTextIntoClipboard", [&] {
    CopyTextIntoClipboardTask task;
    task.SetCode(CStringW(code));
    return task.Run();
  });
}

HRESULT STDMETHODCALLTYPE CService::AddCouponData(BSTR couponDataJson, ULONG* couponId) {
  return Traced("CService::AddCouponData", [&]() -> HRESULT {
    if (couponId == nullptr) return E_INVALIDARG;
    CouponDataTask task;
    task.SetCommand(CouponDataTask::kPut);
    task.SetCouponDataJson(CStringW(couponDataJson));
    const HRESULT hr = RunLogged(task);
    if (task.IsRefused()) *couponId = 0;
    if (FAILED(hr)) return hr;
    *couponId = task.GetCouponId();
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CService::GetCouponData(ULONG couponId, BSTR* couponDataJson) {
  return Traced("CService::GetCouponData", [&]() -> HRESULT {
    if (couponDataJson == nullptr) return E_INVALIDARG;
    CouponDataTask task;
    task.SetCommand(CouponDataTask::kGet);
    task.SetCouponId(couponId);
    const HRESULT hr = RunLogged(task);
    if (FAILED(hr)) return hr;
    // Empty JSON text still makes a non-null BSTR, so null means that memory ran out. The caller
    // frees the string.
    BSTR text = SysAllocString(task.GetCouponDataJson().GetString());
    if (text == nullptr) return E_OUTOFMEMORY;
    *couponDataJson = text;
    return S_OK;
  });
}
