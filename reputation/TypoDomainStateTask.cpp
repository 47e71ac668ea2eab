#include "reputation/TypoDomainStateTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "reputation/DomainAllowList.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

using remote::task::Task;
using remote::task::TypoDomainState;
using remote::task::TypoDomainStateResponse;

HRESULT TypoDomainStateTask::SetUrl(const CStringW& url) {
  m_url = url;
  return S_OK;
}

HRESULT TypoDomainStateTask::SetCommand(uint32_t command) {
  m_command = command;
  return S_OK;
}

HRESULT TypoDomainStateTask::GetState(uint32_t* state) const {
  *state = m_state;
  return S_OK;
}

HRESULT TypoDomainStateTask::SetupTask() {
  ScopeTrace trace(u"TypoDomainStateTask::SetupTask");
  Log(u"Setting up TypoDomainState task", kLogInfo);
  if (IsDebugLogging()) Log(u"command: %d, state: %d, url: %s", kLogDebug, m_command, m_state, m_url.GetString());
  m_task.set_type(Task::TypoDomainState);
  TypoDomainState* request = m_task.mutable_typodomainstate();
  // Through reflection: a command the enum does not know travels in its wire form (the broker's parse then
  // refuses the Task) instead of tripping the generated setter's check.
  request->GetReflection()->SetEnumValue(request, TypoDomainState::descriptor()->FindFieldByName("command"),
                                         static_cast<int>(m_command));
  request->set_url(WideToUtf8(m_url).str());
  if (m_command == TypoDomainState::set) request->set_state(m_state != 0);
  return S_OK;
}

HRESULT TypoDomainStateTask::ProcessTaskResonse() {
  ScopeTrace trace(u"TypoDomainStateTask::ProcessTaskResonse");
  Log(u"Processing task response data", kLogInfo);
  if (m_reply.empty()) return E_FAIL;
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Deserializing task response data", kLogDebug);
  TypoDomainStateResponse response;
  if (!ParseFromVector(response, m_reply) || !response.has_success()) return E_FAIL;
  if (response.success() && m_command == TypoDomainState::get) m_state = response.enabled() ? 1 : 0;
  if (debug) Log(u"task response: %d", kLogDebug, m_state);
  return S_OK;
}

HRESULT TypoDomainStateTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(u"TypoDomainStateTask::Execute");
  Log(u"Executing task", kLogInfo);
  if (reply == nullptr || !task.has_typodomainstate()) return E_INVALIDARG;
  const TypoDomainState& request = task.typodomainstate();
  if (!request.has_url() || !request.has_command()) return E_INVALIDARG;

  TypoDomainStateResponse response;
  HRESULT hr = E_FAIL;
  if (request.command() == TypoDomainState::set) {
    hr = SetDomainState(request);
  } else if (request.command() == TypoDomainState::get) {
    bool allowed = false;
    hr = GetDomainState(request, allowed);
    response.set_enabled(allowed);
  }
  response.set_success(SUCCEEDED(hr));
  *reply = SerializeToBuffer(response);
  return hr;
}

HRESULT TypoDomainStateTask::GetDomainState(const TypoDomainState& request, bool& allowed) {
  allowed = false;
  if (!request.has_url()) return E_INVALIDARG;
  CStringW domain;
  if (FAILED(AllowListDomain(Utf8ToWide(CStringA(request.url())), domain))) return E_INVALIDARG;
  return IsDomainAllowed(kTypoAllowListKey, domain, allowed);
}

HRESULT TypoDomainStateTask::SetDomainState(const TypoDomainState& request) {
  if (!request.has_url()) return E_INVALIDARG;
  CStringW domain;
  if (FAILED(AllowListDomain(Utf8ToWide(CStringA(request.url())), domain))) return E_INVALIDARG;
  return AllowDomain(kTypoAllowListKey, domain);
}
