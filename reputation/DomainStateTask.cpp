#include "reputation/DomainStateTask.h"

#include "RemoteTasks.pb.h"
#include "core/Log.h"
#include "core/Utilities.h"
#include "reputation/DomainAllowList.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

template <class Request, class Response>
HRESULT DomainStateTask<Request, Response>::SetUrl(const CStringW& url) {
  m_url = url;
  return S_OK;
}

template <class Request, class Response>
HRESULT DomainStateTask<Request, Response>::SetCommand(uint32_t command) {
  m_command = command;
  return S_OK;
}

template <class Request, class Response>
HRESULT DomainStateTask<Request, Response>::GetState(uint32_t* state) const {
  *state = m_state;
  return S_OK;
}

template <class Request, class Response>
void DomainStateTask<Request, Response>::FillRequest(Request& request) const {
  // Through reflection: a command the enum does not know travels in its wire form (the broker's parse then
  // refuses the Task) instead of tripping the generated setter's check.
  request.GetReflection()->SetEnumValue(&request, Request::descriptor()->FindFieldByName("command"),
                                        static_cast<int>(m_command));
  request.set_url(WideToUtf8(m_url).str());
  if (m_command == Request::set) request.set_state(m_state != 0);
}

template <class Request, class Response>
HRESULT DomainStateTask<Request, Response>::ReadReply(bool& taken) {
  taken = false;
  Log(u"Processing task response data", kLogInfo);
  Response response;
  if (!ParseReply(response) || !response.has_success()) return E_FAIL;
  // A get that failed answers "not allowed" (the state stays); a change that was not made fails.
  if (!response.success()) return m_command == Request::get ? S_OK : E_FAIL;
  if (m_command == Request::get) {
    m_state = response.enabled() ? 1 : 0;
    taken = true;
  }
  return S_OK;
}

template <class Request, class Response>
HRESULT DomainStateTask<Request, Response>::RunCommand(const Request& request, Response& response) {
  // Stays E_FAIL when neither branch matches, so an unknown command is answered with success =
  // false.
  HRESULT hr = E_FAIL;
  if (request.command() == Request::set) {
    hr = SetDomainState(request);
  } else if (request.command() == Request::get) {
    bool allowed = false;
    hr = GetDomainState(request, allowed);
    // Set even when the lookup failed: a get whose URL has no domain answers enabled = false,
    // success = false and returns E_INVALIDARG.
    response.set_enabled(allowed);
  }
  response.set_success(SUCCEEDED(hr));
  return hr;
}

template <class Request, class Response>
HRESULT DomainStateTask<Request, Response>::GetDomainState(const Request& request, bool& allowed) {
  allowed = false;
  if (!request.has_url()) return E_INVALIDARG;
  return IsUrlAllowed(m_listKey, Utf8ToWide(CStringA(request.url())), allowed);
}

template <class Request, class Response>
HRESULT DomainStateTask<Request, Response>::SetDomainState(const Request& request) {
  if (!request.has_url()) return E_INVALIDARG;
  return AllowUrl(m_listKey, Utf8ToWide(CStringA(request.url())));
}

// The template bodies are visible only here, so a further message pair needs its own
// instantiation, or its users fail to link.
template class DomainStateTask<remote::task::PhishingDomainState, remote::task::PhishingDomainStateResponse>;
template class DomainStateTask<remote::task::TypoDomainState, remote::task::TypoDomainStateResponse>;
