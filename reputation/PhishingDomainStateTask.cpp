#include "reputation/PhishingDomainStateTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "reputation/DomainAllowList.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

using remote::task::PhishingDomainState;
using remote::task::PhishingDomainStateResponse;
using remote::task::Task;

HRESULT PhishingDomainStateTask::SetUrl(const CStringW& url) {
  m_url = url;
  return S_OK;
}

HRESULT PhishingDomainStateTask::SetCommand(uint32_t command) {
  m_command = command;
  return S_OK;
}

HRESULT PhishingDomainStateTask::GetState(uint32_t* state) const {
  *state = m_state;
  return S_OK;
}

HRESULT PhishingDomainStateTask::SetupTask() {
  ScopeTrace trace(u"PhishingDomainStateTask::SetupTask");
  Log(u"Setting up PhishingDomainState task", kLogInfo);
  if (IsDebugLogging()) {
    Log(u"  command: %d, url: %s, state: %d", kLogDebug, m_command, m_url.GetString(), m_state);
  }
  m_task.set_type(Task::PhishingDomainState);
  PhishingDomainState* request = m_task.mutable_phishingdomainstate();
  // Through reflection: a command the enum does not know travels in its wire form (the broker's parse then
  // refuses the Task) instead of tripping the generated setter's check.
  request->GetReflection()->SetEnumValue(request, PhishingDomainState::descriptor()->FindFieldByName("command"),
                                         static_cast<int>(m_command));
  request->set_url(WideToUtf8(m_url).str());
  if (m_command == PhishingDomainState::set) request->set_state(m_state != 0);
  return S_OK;
}

HRESULT PhishingDomainStateTask::ProcessTaskResonse() {
  ScopeTrace trace(u"PhishingDomainStateTask::ProcessTaskResonse");
  Log(u"Processing task response data", kLogInfo);
  if (m_reply.empty()) return E_FAIL;
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Deserializing task response data", kLogDebug);
  PhishingDomainStateResponse response;
  if (!ParseFromVector(response, m_reply) || !response.has_success()) return E_FAIL;
  if (response.success() && m_command == PhishingDomainState::get) {
    if (debug) Log(u"domain state: %d", kLogDebug, response.enabled() ? 1 : 0);
    m_state = response.enabled() ? 1 : 0;
  }
  return S_OK;
}

HRESULT PhishingDomainStateTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(u"PhishingDomainStateTask::Execute");
  Log(u"Executing task", kLogInfo);
  if (reply == nullptr || !task.has_phishingdomainstate()) return E_INVALIDARG;
  const PhishingDomainState& request = task.phishingdomainstate();
  if (!request.has_url() || !request.has_command()) return E_INVALIDARG;

  PhishingDomainStateResponse response;
  HRESULT hr = E_FAIL;
  if (request.command() == PhishingDomainState::set) {
    hr = SetDomainState(request);
  } else if (request.command() == PhishingDomainState::get) {
    bool allowed = false;
    hr = GetDomainState(request, allowed);
    response.set_enabled(allowed);
  }
  response.set_success(SUCCEEDED(hr));
  if (IsDebugLogging()) {
    Log(u"task finished with: %d", kLogDebug, response.success() ? 1 : 0);
    Log(u"Serializing response data", kLogDebug);
  }
  *reply = SerializeToBuffer(response);
  return hr;
}

HRESULT PhishingDomainStateTask::GetDomainState(const PhishingDomainState& request, bool& allowed) {
  allowed = false;
  if (!request.has_url()) return E_INVALIDARG;
  const CStringW url = Utf8ToWide(CStringA(request.url()));
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Getting domain state for %s", kLogDebug, url.GetString());
  CStringW domain;
  if (FAILED(AllowListDomain(url, domain))) return E_INVALIDARG;
  HRESULT hr = IsDomainAllowed(kPhishingAllowListKey, domain, allowed);
  if (debug) Log(u"  state: %d", kLogDebug, allowed ? 1 : 0);
  return hr;
}

HRESULT PhishingDomainStateTask::SetDomainState(const PhishingDomainState& request) {
  if (!request.has_url()) return E_INVALIDARG;
  CStringW domain;
  if (FAILED(AllowListDomain(Utf8ToWide(CStringA(request.url())), domain))) return E_INVALIDARG;
  return AllowDomain(kPhishingAllowListKey, domain);
}
