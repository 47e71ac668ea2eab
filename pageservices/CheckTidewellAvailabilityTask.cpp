#include "pageservices/CheckTidewellAvailabilityTask.h"

#include "LocalServer.pb.h"
#include "broker/Messages.h"
#include "core/LocalServer.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"

using remote::task::CheckTidewell;
using remote::task::CheckTidewellResponse;
using remote::task::Task;

const WCHAR kTidewellKeyPath[] = u"Software\\Nexil Software\\MQTv2\\Tidewell\\";

HRESULT LocalServerYesNo(int& answer, uint32_t command, const CStringW& param) {
  answer = 0;
  std::vector<CStringW> params;
  // An empty parameter is left out, not sent as an empty string: the availability question goes
  // without parameters, the site questions with the URL.
  if (!param.IsEmpty()) params.push_back(param);
  bool yes = false;
  HRESULT hr = AskLocalServer(_AtlModule, static_cast<LocalServerCommandRequest::Command>(command), params,
                              YesAnswerRule::kExactBytes, yes);
  answer = yes ? 1 : 0;
  return hr;
}

HRESULT CheckTidewellAvailabilityTask::SetUrl(const CStringW& url) {
  m_url = url;
  return S_OK;
}

HRESULT CheckTidewellAvailabilityTask::IsAvailable(int& available) const {
  available = m_available;
  return S_OK;
}

HRESULT CheckTidewellAvailabilityTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("CheckTidewellAvailabilityTask::SetupTask"));
  Log(u"Setting up check tidewell availability task", kLogInfo);
  m_task.set_type(Task::CheckTidewell);
  m_task.mutable_checktidewell()->set_url(WideToUtf8(m_url).str());
  return S_OK;
}

HRESULT CheckTidewellAvailabilityTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("CheckTidewellAvailabilityTask::ProcessTaskResonse"));
  Log(u"Processing task response", kLogInfo);
  CheckTidewellResponse response;
  // A reply that does not parse returns before m_available is written, so IsAvailable keeps the
  // earlier answer, 0 on a new task.
  if (!ParseReply(response, u"Deserializing response data")) return E_FAIL;
  m_available = response.tidewellavailable() ? 1 : 0;
  if (IsDebugLogging()) Log(u"Tidewell is available: %d", kLogDebug, m_available);
  return S_OK;
}

HRESULT CheckTidewellAvailabilityTask::LocalServerQuery(int& answer, uint32_t command, const CStringW& param) {
  ScopeTrace trace(Utf8ToWide("CheckTidewellAvailabilityTask::LocalServerQuery"));
  Log(u"Local server query", kLogInfo);
  return LocalServerYesNo(answer, command, param);
}

HRESULT CheckTidewellAvailabilityTask::GetDomainState(const CStringW& domain, int& state) {
  ScopeTrace trace(Utf8ToWide("CheckTidewellAvailabilityTask::GetDomainState"));
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, kTidewellKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this query yields only type and size, so a longer value, say an 8-byte
  // REG_QWORD, is refused before anything is read into the 4-byte `value`. An empty `domain` would
  // name the key's default value, which is why Execute skips the call for an empty host.
  error = RegQueryValueExW(key, domain, nullptr, &type, nullptr, &size);
  DWORD value = 0;
  if (error == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(value))) error = ERROR_INVALID_DATA;
  if (error == ERROR_SUCCESS) {
    size = sizeof(value);
    // The value can change between the two queries, so the type is checked again; `size` gives the
    // room in `value`, and data grown past it fails with ERROR_MORE_DATA.
    error = RegQueryValueExW(key, domain, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    if (error == ERROR_SUCCESS && type != REG_DWORD) error = ERROR_INVALID_DATA;
  }
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  state = value != 0 ? 1 : 0;
  return S_OK;
}

HRESULT CheckTidewellAvailabilityTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("CheckTidewellAvailabilityTask::Execute"));
  Log(u"Execute task", kLogInfo);
  if (!task.has_checktidewell() || reply == nullptr) return E_INVALIDARG;
  const bool debug = IsDebugLogging();
  CheckTidewellResponse response;
  response.set_tidewellavailable(false);
  const CStringW url = Utf8ToWide(CStringA(task.checktidewell().url()));

  if (debug) Log(u"Checking if tidewell is available", kLogDebug);
  int available = 0;
  HRESULT hr = LocalServerQuery(available, LocalServerCommandRequest::IS_TIDEWELL_AVAILABLE, CStringW());
  if (SUCCEEDED(hr) && available != 0) {
    if (debug) Log(u"Tidewell is available", kLogDebug);
    CStringW host;
    const HRESULT hostResult = GetDomainFromUrl(url, host);
    // The user's choice for the host: 0 means not to offer it; 1, or no choice stored, means go on.
    int state = 1;
    if (!host.IsEmpty()) {
      if (debug) Log(u"Checking if tidewell should be offered for domain: %s", kLogDebug, host.GetString());
      // The result can be dropped because `state` is written only on success: a missing key or a
      // value of the wrong type leaves it at 1.
      GetDomainState(host, state);
    }
    if (state != 0) {
      if (debug) Log(u"Tidewell should be offered", kLogDebug);
      if (SUCCEEDED(hostResult) && !host.IsEmpty()) {
        int banking = 0;
        int custom = 0;
        const HRESULT bankingResult = LocalServerQuery(banking, LocalServerCommandRequest::IS_BANKING_SITE, url);
        const HRESULT customResult = LocalServerQuery(custom, LocalServerCommandRequest::IS_TIDEWELL_CUSTOM_SITE, url);
        // Both questions must succeed before either counts: banking 1 with a failed custom query
        // still answers no. When both succeed, 0 and 1 give yes, 0 and 0 give no.
        if (SUCCEEDED(bankingResult) && SUCCEEDED(customResult)) {
          if (debug) Log(u"Domain is banking site: %d, is custom site: %d", kLogDebug, banking, custom);
          response.set_tidewellavailable(banking != 0 || custom != 0);
        }
      }
    }
  }
  if (debug) Log(u"Serializing response", kLogDebug);
  *reply = SerializeToBuffer(response);
  return S_OK;
}
