/* The public header compiled as C: the slot numbers of its vtables, and calls through them that the C++ tests
 * make on the library's objects. */
#include "com/zynMqtIEBrokerLib.h"

#include <stddef.h>

#define SLOT(vtbl, member) ((int)(offsetof(vtbl, member) / sizeof(void*)))

/* Pairs of (slot in the C vtable, slot the interface is documented with). */
const int zyn_c_slots[][2] = {
    {SLOT(IUrlInfoVtbl, QueryInterface), 0},
    {SLOT(IUrlInfoVtbl, get_sorvat), 3},
    {SLOT(IUrlInfoVtbl, get_isPhishingPage), 13},
    {SLOT(IUrlInfoVtbl, get_isBazarkitPage), 16},
    {SLOT(IUrlInfoVtbl, put_url), 18},
    {SLOT(ISorvatVtbl, put_flags), 10},
    {SLOT(IPhishingVtbl, put_ttl), 8},
    {SLOT(IBlockerVtbl, put_block), 4},
    {SLOT(ITypoVtbl, put_isTypo), 10},
    {SLOT(IBazarkitVtbl, put_selector), 8},
    {SLOT(ISearchColoringRuleVtbl, put_css), 10},
    {SLOT(IDNTRuleVtbl, get_settings), 13},
    {SLOT(IDNTRuleVtbl, put_CATEGORY), 16},
    {SLOT(IBrokerNotificationVtbl, put_type), 4},
    {SLOT(IUrlInfoArrayVtbl, GetAt), 5},
    {SLOT(IBSTRArrayVtbl, GetAt), 5},
    {SLOT(INotificationsArrayVtbl, GetAt), 5},
    {SLOT(ISettingsVtbl, get_programPath), 3},
    {SLOT(ISettingsVtbl, get_tidewellAvailable), 27},
    {SLOT(ISettingsVtbl, get_welcomePageShown), 32},
    {SLOT(ISettingsVtbl, Reset), 33},
    {SLOT(IServiceVtbl, QueryUrlInfo), 3},
    {SLOT(IServiceVtbl, SetBrowserActionIcon), 10},
    {SLOT(IServiceVtbl, get_settings), 12},
    {SLOT(IServiceVtbl, WelcomePageWasShown), 22},
    {SLOT(IServiceVtbl, GetCouponData), 26},
    {(int)(sizeof(IBrokerServerVtbl) / sizeof(void*)), 3},
};
const int zyn_c_slot_count = (int)(sizeof(zyn_c_slots) / sizeof(zyn_c_slots[0]));

/* Puts url and reads it back, then reads isBazarkitPage. */
HRESULT zyn_c_url_info_round_trip(IUrlInfo* info, BSTR url, BSTR* urlOut, LONG* bazarkitPage) {
  HRESULT hr = info->lpVtbl->put_url(info, url);
  if (SUCCEEDED(hr)) hr = info->lpVtbl->get_url(info, urlOut);
  if (SUCCEEDED(hr)) hr = info->lpVtbl->get_isBazarkitPage(info, bazarkitPage);
  return hr;
}

/* Puts and gets the last property of IDNTRule. */
HRESULT zyn_c_dnt_rule_category(IDNTRule* rule, CATEGORY value, CATEGORY* out) {
  HRESULT hr = rule->lpVtbl->put_CATEGORY(rule, value);
  if (SUCCEEDED(hr)) hr = rule->lpVtbl->get_CATEGORY(rule, out);
  return hr;
}

/* Adds one notification and reads back the length and the entry; releases one reference to the list. */
HRESULT zyn_c_notifications(INotificationsArray* list, INT* length, NOTIFICATON_TYPE* first) {
  IUnknown* unknown = NULL;
  HRESULT hr = list->lpVtbl->QueryInterface(list, &IID_IUnknown, (void**)&unknown);
  if (FAILED(hr)) return hr;
  unknown->lpVtbl->Release(unknown);
  hr = list->lpVtbl->Add(list, buttonClicked);
  if (SUCCEEDED(hr)) hr = list->lpVtbl->GetLength(list, length);
  if (SUCCEEDED(hr)) hr = list->lpVtbl->GetAt(list, 0, first);
  list->lpVtbl->Release(list);
  return hr;
}
