#include "com/Service.h"

#include "com/ComFailure.h"
#include "com/Settings.h"
#include "com/StoreSettingsValueTask.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"

namespace {

// Methods whose task class is not part of the library yet answer that they are not implemented.
HRESULT NotBuilt(const char* method) {
  ScopeTrace trace(Utf8ToWide(method));
  return E_NOTIMPL;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CService::QueryUrlInfo(SAFEARRAY*, BSTR, ULONG, IUrlInfoArray**) {
  return NotBuilt("CService::QueryUrlInfo");
}

HRESULT STDMETHODCALLTYPE CService::MatchSERPRule(BSTR, ISearchColoringRule**) {
  return NotBuilt("CService::MatchSERPRule");
}

HRESULT STDMETHODCALLTYPE CService::MatchDNTRule(BSTR, BSTR, IDNTRule**, LONG*, BSTR*) {
  return NotBuilt("CService::MatchDNTRule");
}

HRESULT STDMETHODCALLTYPE CService::SwitchToTidewell(BSTR) { return NotBuilt("CService::SwitchToTidewell"); }

HRESULT STDMETHODCALLTYPE CService::CheckTidewellAvailability(BSTR, LONG*) {
  return NotBuilt("CService::CheckTidewellAvailability");
}

HRESULT STDMETHODCALLTYPE CService::SetTidewellStateForDomain(BSTR, LONG) {
  return NotBuilt("CService::SetTidewellStateForDomain");
}

HRESULT STDMETHODCALLTYPE CService::RegisterNewTab(ULONGLONG, ULONG*) { return NotBuilt("CService::RegisterNewTab"); }

HRESULT STDMETHODCALLTYPE CService::SetBrowserActionIcon(LONG, COLOR, COLOR, ULONG) {
  return NotBuilt("CService::SetBrowserActionIcon");
}

HRESULT STDMETHODCALLTYPE CService::UnregisterTab(ULONG) { return NotBuilt("CService::UnregisterTab"); }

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

HRESULT STDMETHODCALLTYPE CService::GetNotification(ULONG, INotificationsArray**) {
  return NotBuilt("CService::GetNotification");
}

HRESULT STDMETHODCALLTYPE CService::IsBazarkitDomainEnabled(BSTR, LONG*) {
  return NotBuilt("CService::IsBazarkitDomainEnabled");
}

HRESULT STDMETHODCALLTYPE CService::QueryBazarKitOffers(BSTR, BSTR, IBSTRArray**) {
  return NotBuilt("CService::QueryBazarKitOffers");
}

HRESULT STDMETHODCALLTYPE CService::SetDNTRuleStateForDomain(INT, BSTR, LONG) {
  return NotBuilt("CService::SetDNTRuleStateForDomain");
}

HRESULT STDMETHODCALLTYPE CService::TemporarilyDisableBazarKitDomain(BSTR) {
  return NotBuilt("CService::TemporarilyDisableBazarKitDomain");
}

HRESULT STDMETHODCALLTYPE CService::AllowPhishingDomain(BSTR) { return NotBuilt("CService::AllowPhishingDomain"); }

HRESULT STDMETHODCALLTYPE CService::IsPhishingDomainAllowed(BSTR, LONG*) {
  return NotBuilt("CService::IsPhishingDomainAllowed");
}

HRESULT STDMETHODCALLTYPE CService::AllowTypoDomain(BSTR) { return NotBuilt("CService::AllowTypoDomain"); }

HRESULT STDMETHODCALLTYPE CService::IsTypoDomainAllowed(BSTR, LONG*) {
  return NotBuilt("CService::IsTypoDomainAllowed");
}

HRESULT STDMETHODCALLTYPE CService::WelcomePageWasShown() {
  ScopeTrace trace(Utf8ToWide("CService::WelcomePageWasShown"));
  return SendSettingTask(kSettingIdWelcomePageShown, enabled);
}

HRESULT STDMETHODCALLTYPE CService::SendVote(BSTR, ULONG, ULONGLONG) { return NotBuilt("CService::SendVote"); }

HRESULT STDMETHODCALLTYPE CService::CopyTextIntoClipboard(BSTR) {
  return NotBuilt("CService::CopyTextIntoClipboard");
}

HRESULT STDMETHODCALLTYPE CService::AddCouponData(BSTR, ULONG*) { return NotBuilt("CService::AddCouponData"); }

HRESULT STDMETHODCALLTYPE CService::GetCouponData(ULONG, BSTR*) { return NotBuilt("CService::GetCouponData"); }
