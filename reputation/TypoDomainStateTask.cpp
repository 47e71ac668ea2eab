/*
 * Runs commands on the typo allow list across the pipe. The tab calls SetupTask to pack the
 * command into m_task and, once the reply is in, ProcessTaskResonse to read it; between the two,
 * Execute does the broker's part through RunCommand.
 */
#include "reputation/TypoDomainStateTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "reputation/DomainAllowList.h"

using remote::task::Task;
using remote::task::TypoDomainState;
using remote::task::TypoDomainStateResponse;

TypoDomainStateTask::TypoDomainStateTask() : DomainStateTask(kTypoAllowListKey) {}

HRESULT TypoDomainStateTask::SetupTask() {
  ScopeTrace trace(u"TypoDomainStateTask::SetupTask");
  Log(u"Setting up TypoDomainState task", kLogInfo);
  if (IsDebugLogging()) Log(u"command: %d, state: %d, url: %s", kLogDebug, m_command, m_state, m_url.GetString());
  m_task.set_type(Task::TypoDomainState);
  FillRequest(*m_task.mutable_typodomainstate());
  return S_OK;
}

HRESULT TypoDomainStateTask::ProcessTaskResonse() {
  ScopeTrace trace(u"TypoDomainStateTask::ProcessTaskResonse");
  bool taken = false;
  const HRESULT hr = ReadReply(taken);
  if (SUCCEEDED(hr) && IsDebugLogging()) Log(u"task response: %d", kLogDebug, m_state);
  return hr;
}

HRESULT TypoDomainStateTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(u"TypoDomainStateTask::Execute");
  Log(u"Executing task", kLogInfo);
  if (reply == nullptr || !task.has_typodomainstate()) return E_INVALIDARG;
  const TypoDomainState& request = task.typodomainstate();
  // Both fields are required whatever the command is; a request lacking one is refused before
  // RunCommand, with *reply unchanged.
  if (!request.has_url() || !request.has_command()) return E_INVALIDARG;

  TypoDomainStateResponse response;
  // `hr` is only returned at the end, so a failed command still produces a serialized response.
  const HRESULT hr = RunCommand(request, response);
  *reply = SerializeToBuffer(response);
  return hr;
}
