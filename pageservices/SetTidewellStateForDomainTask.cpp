#include "pageservices/SetTidewellStateForDomainTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "pageservices/CheckTidewellAvailabilityTask.h"
#include "platform/registry.h"

using remote::task::SetTidewellStateForDomain;
using remote::task::Task;
using remote::task::TaskResponse;

HRESULT SetTidewellStateForDomainTask::SetDomainState(const CStringW& domain, int state) {
  m_domain = domain;
  m_state = state;
  return S_OK;
}

HRESULT SetTidewellStateForDomainTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("SetTidewellStateForDomainTask::SetupTask"));
  Log(u"Setting up SetTidewellStateForDomain task", kLogInfo);
  m_task.set_type(Task::SetTidewellStateForDomain);
  if (IsDebugLogging()) Log(u"domain: %s, state: %d", kLogDebug, m_domain.GetString(), m_state);
  SetTidewellStateForDomain* message = m_task.mutable_settidewellstatefordomain();
  message->set_domain(WideToUtf8(m_domain).str());
  // The state is reduced to a flag: 0 is off, and any other number, such as 2 or -1, is on.
  message->set_state(m_state != 0);
  return S_OK;
}

HRESULT SetTidewellStateForDomainTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("SetTidewellStateForDomainTask::ProcessTaskResonse"));
  Log(u"Processing task response data", kLogInfo);
  TaskResponse response;
  if (!ParseReply(response)) return E_FAIL;
  m_success = response.success() ? 1 : 0;
  if (IsDebugLogging()) Log(u"task response: %d", kLogDebug, m_success);
  return m_success != 0 ? S_OK : E_FAIL;
}

HRESULT SetTidewellStateForDomainTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("SetTidewellStateForDomainTask::Execute"));
  Log(u"Executing task", kLogInfo);
  if (!task.has_settidewellstatefordomain() || reply == nullptr) return E_INVALIDARG;
  const SetTidewellStateForDomain& message = task.settidewellstatefordomain();
  const CStringW domain = Utf8ToWide(CStringA(message.domain()));

  HKEY key = nullptr;
  // Opens the key or creates it with its missing parents, so the first state ever stored needs no
  // preparation.
  LONG error = RegCreateKeyExW(HKEY_CURRENT_USER, kTidewellKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
  if (error == ERROR_SUCCESS) {
    const DWORD value = message.state() ? 1 : 0;
    // An existing value for the domain is overwritten, so the latest state counts. Turning a
    // domain off stores 0 and does not delete the value.
    error = RegSetValueExW(key, domain, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    // Closes the key whether or not the write worked; `error` still holds the result of the write.
    RegCloseKey(key);
  }
  TaskResponse response;
  response.set_success(error == ERROR_SUCCESS);
  *reply = SerializeToBuffer(response);
  // HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK, so success needs no case of its own. The
  // reply is filled before this in either case.
  return HRESULT_FROM_WIN32(error);
}
