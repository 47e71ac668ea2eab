// Arguments and out-parameters for calling each IService method once: a URL, a domain, a JSON text, an array of
// that one URL, and a place for every kind of result. Header only; frees what it holds.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl/atl.h"

namespace zyntest {

struct ServiceCallArguments {
  ServiceCallArguments(const char16_t* urlText, const char16_t* domainText, const char16_t* jsonText)
      : url(urlText), domain(domainText), json(jsonText), urls(SafeArrayCreateVector(VT_BSTR, 0, 1)) {
    LONG index = 0;
    made = urls != nullptr && SafeArrayPutElement(urls, &index, url.m_str) == S_OK;
  }
  ~ServiceCallArguments() {
    SysFreeString(text);
    SafeArrayDestroy(urls);
  }
  ServiceCallArguments(const ServiceCallArguments&) = delete;
  ServiceCallArguments& operator=(const ServiceCallArguments&) = delete;

  // Frees the text a call gave, before the next call.
  void FreeText() {
    SysFreeString(text);
    text = nullptr;
  }

  CComBSTR url, domain, json;
  SAFEARRAY* urls;
  bool made = false;  // the array holds the URL
  LONG state = 0;
  ULONG id = 0;
  BSTR text = nullptr;
  CComPtr<IUrlInfoArray> infos;
  CComPtr<ISearchColoringRule> serp;
  CComPtr<IDNTRule> dnt;
  CComPtr<INotificationsArray> notifications;
  CComPtr<IBSTRArray> offers;
};

}  // namespace zyntest
