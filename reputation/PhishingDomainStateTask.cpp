/*
 * Carries one phishing allow-list command from the tab to the broker and the answer back. In the
 * tab, SetupTask packs the command into m_task, and once the reply is in, ProcessTaskResonse has
 * the base class read it. In the broker, Execute checks the message, leaves the work to RunCommand
 * and serializes the response.
 */
#include "reputation/PhishingDomainStateTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "reputation/DomainAllowList.h"

using remote::task::PhishingDomainState;
using remote::task::PhishingDomainStateResponse;
using remote::task::Task;

// GetDomainState names the same key itself, so a change of list has to be made in both places.
PhishingDomainStateTask::PhishingDomainStateTask() : DomainStateTask(kPhishingAllowListKey) {}

HRESULT PhishingDomainStateTask::SetupTask() {
  ScopeTrace trace(u"PhishingDomainStateTask::SetupTask");
  Log(u"Setting up PhishingDomainState task", kLogInfo);
  if (IsDebugLogging()) {
    Log(u"  command: %d, url: %s, state: %d", kLogDebug, m_command, m_url.GetString(), m_state);
  }
  m_task.set_type(Task::PhishingDomainState);
  // The mutable accessor also creates the sub-message, without which Execute answers E_INVALIDARG.
  FillRequest(*m_task.mutable_phishingdomainstate());
  return S_OK;
}

HRESULT PhishingDomainStateTask::ProcessTaskResonse() {
  ScopeTrace trace(u"PhishingDomainStateTask::ProcessTaskResonse");
  bool taken = false;
  const HRESULT hr = ReadReply(taken);
  if (taken && IsDebugLogging()) Log(u"domain state: %d", kLogDebug, m_state);
  return hr;
}

HRESULT PhishingDomainStateTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(u"PhishingDomainStateTask::Execute");
  Log(u"Executing task", kLogInfo);
  if (reply == nullptr || !task.has_phishingdomainstate()) return E_INVALIDARG;
  const PhishingDomainState& request = task.phishingdomainstate();
  if (!request.has_url() || !request.has_command()) return E_INVALIDARG;

  PhishingDomainStateResponse response;
  // A failing command does not end the method: the response is serialized whatever `hr` is, so the
  // caller gets both a reply and the HRESULT.
  const HRESULT hr = RunCommand(request, response);
  if (IsDebugLogging()) {
    Log(u"task finished with: %d", kLogDebug, response.success() ? 1 : 0);
    Log(u"Serializing response data", kLogDebug);
  }
  *reply = SerializeToBuffer(response);
  return hr;
}

HRESULT PhishingDomainStateTask::GetDomainState(const PhishingDomainState& request, bool& allowed) {
  // Cleared before the first check, so a request without a URL leaves a definite "not allowed"
  // behind.
  allowed = false;
  if (!request.has_url()) return E_INVALIDARG;
  const CStringW url = Utf8ToWide(CStringA(request.url()));
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Getting domain state for %s", kLogDebug, url.GetString());
  // IsUrlAllowed fails only for a URL without a domain.
  const HRESULT hr = IsUrlAllowed(kPhishingAllowListKey, url, allowed);
  if (FAILED(hr)) return hr;
  if (debug) Log(u"  state: %d", kLogDebug, allowed ? 1 : 0);
  return hr;
}
