/*
 * Serves each read from memory shared with the broker and turns each change into a task for it.
 * FinalConstruct opens the mapping and keeps a pointer to its block; GetWord and GetPath then read
 * through that pointer, with a member pointer choosing the field. Puts and Reset go through
 * SendSettingTask instead and never touch the block, so a getter shows a new value only once the
 * broker has written it there.
 */
#include "com/Settings.h"

#include "com/StoreSettingsValueTask.h"

HRESULT CSettings::FinalConstruct() noexcept {
  HRESULT hr = m_mapping.OpenReadOnly();
  if (FAILED(hr)) return hr;
  // The pointer belongs to m_mapping and is usable only while that mapping stays open. It is taken
  // after the open succeeded; until then it is null, which the getters test for.
  m_block = m_mapping.Block();
  return S_OK;
}

// The word is copied as it is, whatever its value.
HRESULT CSettings::GetWord(uint32_t SettingsBlock::*word, SETTING_VALUE* value) const noexcept {
  // Tested before the out pointer, so a call with no block and a null value gives E_FAIL. On
  // either failure nothing is written.
  if (m_block == nullptr) return E_FAIL;
  if (value == nullptr) return E_INVALIDARG;
  *value = static_cast<SETTING_VALUE>(LoadSettingWord(m_block->*word));
  return S_OK;
}

// A copy of the field's text up to its first zero, and never beyond the field.
HRESULT CSettings::GetPath(WCHAR (SettingsBlock::*path)[kSettingsPathChars], BSTR* value) const noexcept {
  if (m_block == nullptr) return E_FAIL;
  if (value == nullptr) return E_INVALIDARG;
  const WCHAR* text = m_block->*path;
  // The bound is tested before the character is read, so a field filled to its last character ends
  // the loop at kSettingsPathChars without reading past it. A field holding "C:\A" and then a zero
  // gives length 4.
  UINT length = 0;
  while (length < kSettingsPathChars && text[length] != 0) ++length;
  BSTR copy = SysAllocStringLen(text, length);
  // An empty field still yields an allocated BSTR of length 0, so null here means that memory ran
  // out. On success the caller owns the copy and frees it with SysFreeString.
  if (copy == nullptr) return E_OUTOFMEMORY;
  *value = copy;
  return S_OK;
}

STDMETHODIMP CSettings::get_programPath(BSTR* pVal) { return GetPath(&SettingsBlock::programPath, pVal); }
STDMETHODIMP CSettings::get_dataPath(BSTR* pVal) { return GetPath(&SettingsBlock::dataPath, pVal); }

STDMETHODIMP CSettings::get_dnt(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::dnt, pVal); }
// The first argument in this and the other puts is the setting id, which must match the broker's
// numbering: id 0 travels in Settings field 1. The value is not checked here; anything but enabled
// or disabled is sent as unset.
STDMETHODIMP CSettings::put_dnt(SETTING_VALUE newVal) { return SendSettingTask(0, static_cast<uint32_t>(newVal)); }
STDMETHODIMP CSettings::get_dntSocial(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::dntSocial, pVal); }
STDMETHODIMP CSettings::put_dntSocial(SETTING_VALUE newVal) {
  return SendSettingTask(1, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_dntAdTracking(SETTING_VALUE* pVal) {
  return GetWord(&SettingsBlock::dntAdTracking, pVal);
}
STDMETHODIMP CSettings::put_dntAdTracking(SETTING_VALUE newVal) {
  return SendSettingTask(2, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_dntWebAnalytics(SETTING_VALUE* pVal) {
  return GetWord(&SettingsBlock::dntWebAnalytics, pVal);
}
STDMETHODIMP CSettings::put_dntWebAnalytics(SETTING_VALUE newVal) {
  return SendSettingTask(3, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_dntOthers(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::dntOthers, pVal); }
STDMETHODIMP CSettings::put_dntOthers(SETTING_VALUE newVal) {
  return SendSettingTask(4, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_phishing(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::phishing, pVal); }
STDMETHODIMP CSettings::put_phishing(SETTING_VALUE newVal) {
  return SendSettingTask(5, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_tidewell(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::tidewell, pVal); }
STDMETHODIMP CSettings::put_tidewell(SETTING_VALUE newVal) {
  return SendSettingTask(6, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_hostmender(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::hostmender, pVal); }
STDMETHODIMP CSettings::put_hostmender(SETTING_VALUE newVal) {
  return SendSettingTask(7, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_hostmenderAutoRedirect(SETTING_VALUE* pVal) {
  return GetWord(&SettingsBlock::hostmenderAutoRedirect, pVal);
}
STDMETHODIMP CSettings::put_hostmenderAutoRedirect(SETTING_VALUE newVal) {
  return SendSettingTask(8, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_community(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::community, pVal); }
STDMETHODIMP CSettings::put_community(SETTING_VALUE newVal) {
  return SendSettingTask(9, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_bazarkit(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::bazarkit, pVal); }
STDMETHODIMP CSettings::put_bazarkit(SETTING_VALUE newVal) {
  return SendSettingTask(10, static_cast<uint32_t>(newVal));
}
// Has no matching put in this class, so script can read this word but not change it here.
STDMETHODIMP CSettings::get_tidewellAvailable(SETTING_VALUE* pVal) {
  return GetWord(&SettingsBlock::tidewellAvailable, pVal);
}
STDMETHODIMP CSettings::get_serp(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::serp, pVal); }
STDMETHODIMP CSettings::put_serp(SETTING_VALUE newVal) { return SendSettingTask(11, static_cast<uint32_t>(newVal)); }
STDMETHODIMP CSettings::get_serpPopup(SETTING_VALUE* pVal) { return GetWord(&SettingsBlock::serpPopup, pVal); }
STDMETHODIMP CSettings::put_serpPopup(SETTING_VALUE newVal) {
  return SendSettingTask(12, static_cast<uint32_t>(newVal));
}
STDMETHODIMP CSettings::get_welcomePageShown(SETTING_VALUE* pVal) {
  return GetWord(&SettingsBlock::welcomePageShown, pVal);
}

// The 0 is a filler, since SetupTask does not read the value for this id.
STDMETHODIMP CSettings::Reset() { return SendSettingTask(kSettingIdReset, 0); }
