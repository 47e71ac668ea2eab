#include "pageservices/SetDNTRuleStateTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "platform/registry.h"

using remote::task::Task;
using remote::task::TaskResponse;

const WCHAR kDNTKeyPath[] = u"Software\\Nexil Software\\MQTv2\\DNT\\";

namespace {

constexpr REGSAM kReadWrite = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY;

// Creates or opens `name` below `parent` for reading and writing.
LONG CreateKey(HKEY parent, LPCWSTR name, CRegKey& key) {
  HKEY created = nullptr;
  // Creates missing levels of the path too, and opens an existing key with its values intact.
  // `key` takes ownership of the handle just on success.
  LONG error = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, kReadWrite, nullptr, &created,
                               nullptr);
  if (error == ERROR_SUCCESS) key.Attach(created);
  return error;
}

}  // namespace

HRESULT SetDNTRuleStateTask::SetRuleState(const INT& ruleId, const CStringW& domain, LONG state) {
  // The id travels unsigned and Execute casts it back: -1 is sent as 4294967295 and stored under
  // the name "-1", the same signed form the reader uses.
  m_ruleId = static_cast<uint32_t>(ruleId);
  m_domain = domain;
  m_state = state;
  return S_OK;
}

HRESULT SetDNTRuleStateTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("SetDNTRuleStateTask::SetupTask"));
  Log(u"Setting up SetDNTRuleState task", kLogInfo);
  if (IsDebugLogging()) {
    Log(u"domain: %s, state: %d, ruleId: %d", kLogDebug, m_domain.GetString(), m_state, static_cast<int>(m_ruleId));
  }
  m_task.set_type(Task::SetDNTRuleState);
  remote::task::SetDNTRuleState* request = m_task.mutable_setdntrulestate();
  request->set_domain(WideToUtf8(m_domain).str());
  request->set_ruleid(m_ruleId);
  // Any nonzero state counts as on, so 2 is sent as true and stored as 1.
  request->set_state(m_state != 0);
  return S_OK;
}

HRESULT SetDNTRuleStateTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("SetDNTRuleStateTask::Execute"));
  Log(u"Executing task", kLogInfo);
  if (!task.has_setdntrulestate() || reply == nullptr) return E_INVALIDARG;
  const remote::task::SetDNTRuleState request = task.setdntrulestate();

  CRegKey dnt;
  CRegKey domain;
  // Each step runs only after the one before succeeded, so `error` keeps the first failure for
  // both the reply and the result.
  LONG error = CreateKey(HKEY_CURRENT_USER, kDNTKeyPath, dnt);
  if (error == ERROR_SUCCESS) error = CreateKey(dnt, Utf8ToWide(CStringA(request.domain())), domain);
  if (error == ERROR_SUCCESS) {
    CStringW name;
    name.Format(u"%d", static_cast<int>(request.ruleid()));
    const DWORD value = request.state() ? 1 : 0;
    error = RegSetValueExW(domain, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  }

  TaskResponse response;
  response.set_success(error == ERROR_SUCCESS);
  if (IsDebugLogging()) {
    Log(u" task success: %d", kLogDebug, response.success() ? 1 : 0);
    Log(u"Serializing task response data", kLogDebug);
  }
  *reply = SerializeToBuffer(response);
  // The reply is already filled at this point, so success false is in it even when this returns an
  // error.
  return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT SetDNTRuleStateTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("SetDNTRuleStateTask::ProcessTaskResonse"));
  Log(u"Processing task response data", kLogInfo);
  TaskResponse response;
  if (!ParseReply(response)) return E_FAIL;
  m_success = response.success() ? 1 : 0;
  return m_success != 0 ? S_OK : E_FAIL;
}
