#include "core/Utilities.h"

namespace {

// Removes the first of `prefixes` that `text` starts with.
void RemoveOnePrefix(CStringW& text, std::initializer_list<const char16_t*> prefixes) {
  for (const char16_t* prefix : prefixes) {
    int n = static_cast<int>(std::char_traits<char16_t>::length(prefix));
    if (text.Left(n) == prefix) {
      text = text.Mid(n);
      return;
    }
  }
}

// Removes a leading scheme ("letters://", any case) and any user information of the authority. A backslash ends
// the authority as a slash does: browsers read it so in web urls.
void RemoveSchemeAndUserInfo(CStringW& text) {
  int colon = text.Find(u"://");
  if (colon > 0) {
    bool isScheme = true;
    for (int i = 0; i < colon && isScheme; ++i) {
      char16_t c = text.GetAt(i);
      bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
      bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
      isScheme = letter || (i > 0 && other);
    }
    if (isScheme) text = text.Mid(colon + 3);
  }
  int authorityEnd = text.FindOneOf(u"/\\?#");
  CStringW authority = authorityEnd < 0 ? text : text.Left(authorityEnd);
  int at = authority.ReverseFind(u'@');
  if (at >= 0) text = text.Mid(at + 1);
}

}  // namespace

HRESULT GetDomainFromUrl(const CStringW& url, CStringW& host) {
  if (url.IsEmpty()) return E_INVALIDARG;
  host.Empty();
  CStringW text = url;
  RemoveSchemeAndUserInfo(text);
  RemoveOnePrefix(text, {u"www.", u"www2."});
  int cut = text.FindOneOf(u":/\\?&#");
  if (cut >= 0) text.Truncate(cut);
  host = text;
  return host.IsEmpty() ? E_FAIL : S_OK;
}

HRESULT GetSecondLevelDomain(const CStringW& url, CStringW& domain) {
  if (url.IsEmpty()) return E_INVALIDARG;
  domain.Empty();
  CStringW host;
  if (FAILED(GetDomainFromUrl(url, host)) || host.IsEmpty()) return E_INVALIDARG;
  int lastDot = host.ReverseFind(u'.');
  // Refuses a host without a dot, such as "localhost", and one whose only dot comes first.
  if (lastDot <= 0) return E_FAIL;
  CStringW top = host.Mid(lastDot + 1);
  if (top.IsEmpty()) return E_FAIL;
  CStringW rest = host.Left(lastDot);
  int dot = rest.ReverseFind(u'.');
  // "mail.example.com" leaves "mail.example" in rest, so second is "example" and the result
  // "example.com".
  CStringW second = dot < 0 ? rest : rest.Mid(dot + 1);
  if (second.IsEmpty()) return E_FAIL;
  domain.Format(u"%s.%s", second.GetString(), top.GetString());
  return S_OK;
}
