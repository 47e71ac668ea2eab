#include "pageservices/BazarkitDomainStateTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "platform/registry.h"

#include <atomic>
#include <ctime>

using remote::task::BazarKitDomainState;
using remote::task::BazarKitDomainStateResponse;
using remote::task::Task;

const WCHAR kBazarKitKeyPath[] = u"Software\\Nexil Software\\MQTv2\\BazarKit\\";

namespace {

constexpr WCHAR kEveryHost[] = u"*";

int64_t SystemClock() { return static_cast<int64_t>(std::time(nullptr)); }

std::atomic<BazarKitClock> g_clock{&SystemClock};

int64_t Now() { return g_clock.load()(); }

// The host of the message's url; E_INVALIDARG without a url or a host.
HRESULT HostOf(const BazarKitDomainState& message, CStringW& host) {
  if (!message.has_url()) return E_INVALIDARG;
  if (FAILED(GetDomainFromUrl(Utf8ToWide(CStringA(message.url())), host)) || host.IsEmpty()) return E_INVALIDARG;
  return S_OK;
}

// The REG_DWORD `name`; 0 when it is missing or not a REG_DWORD.
DWORD ReadTime(HKEY key, LPCWSTR name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value)) {
    return 0;
  }
  return value;
}

}  // namespace

void SetBazarKitClockForTests(BazarKitClock clock) { g_clock.store(clock != nullptr ? clock : &SystemClock); }

HRESULT BazarkitDomainStateTask::SetUrl(const CStringW& url) {
  m_url = url;
  return S_OK;
}

HRESULT BazarkitDomainStateTask::SetCommand(uint32_t command) {
  m_command = command;
  return S_OK;
}

HRESULT BazarkitDomainStateTask::GetState(LONG* state) const {
  if (state != nullptr) *state = static_cast<LONG>(m_state);
  return S_OK;
}

HRESULT BazarkitDomainStateTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("BazarkitDomainStateTask::SetupTask"));
  Log(u"Setting up BazarkitDomainState task", kLogInfo);
  const bool debug = IsDebugLogging();
  m_task.set_type(Task::BazarKitDomainState);
  BazarKitDomainState* message = m_task.mutable_bazarkitdomainstate();
  if (debug) Log(u"  command: %d", kLogDebug, m_command);
  // Any command travels as it is: the wire form of a value the enum does not know, never the asserting setter.
  message->GetReflection()->SetEnumValue(message, BazarKitDomainState::descriptor()->FindFieldByName("command"),
                                         static_cast<int>(m_command));
  if (m_command == kSet) {
    if (debug) Log(u"  new state: %d", kLogDebug, m_state);
    message->set_state(m_state != 0);
  }
  if (debug) Log(u"  url: %s", kLogDebug, m_url.GetString());
  message->set_url(WideToUtf8(m_url).str());
  return S_OK;
}

HRESULT BazarkitDomainStateTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("BazarkitDomainStateTask::ProcessTaskResonse"));
  Log(u"Processing task response data", kLogInfo);
  BazarKitDomainStateResponse response;
  if (!ParseReply(response) || !response.has_success()) return E_FAIL;
  // A get that failed answers "not enabled" (the state stays); a change that was not made fails.
  if (!response.success()) return m_command == kGet ? S_OK : E_FAIL;
  if (m_command == kGet) {
    if (!response.has_enabled()) return E_FAIL;
    m_state = response.enabled() ? 1 : 0;
    if (IsDebugLogging()) Log(u"  state: %d", kLogDebug, m_state);
  }
  return S_OK;
}

HRESULT BazarkitDomainStateTask::SetState(const BazarKitDomainState& message) {
  ScopeTrace trace(Utf8ToWide("BazarkitDomainStateTask::SetState"));
  CStringW host;
  HRESULT hr = HostOf(message, host);
  if (FAILED(hr)) return hr;
  const DWORD until = static_cast<DWORD>(static_cast<uint64_t>(Now() + kBazarKitDisableSeconds));
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(HKEY_CURRENT_USER, kBazarKitKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  error = RegSetValueExW(key, host, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&until), sizeof(until));
  RegCloseKey(key);
  return HRESULT_FROM_WIN32(error);
}

HRESULT BazarkitDomainStateTask::GetState(const BazarKitDomainState& message, bool& enabled) {
  ScopeTrace trace(Utf8ToWide("BazarkitDomainStateTask::GetState"));
  enabled = false;
  CStringW host;
  HRESULT hr = HostOf(message, host);
  if (FAILED(hr)) return hr;
  DWORD until = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kBazarKitKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
    const DWORD hostTime = ReadTime(key, host);
    const DWORD everyHostTime = ReadTime(key, kEveryHost);
    until = hostTime > everyHostTime ? hostTime : everyHostTime;
    RegCloseKey(key);
  }
  enabled = static_cast<int64_t>(until) < Now();
  return S_OK;
}

HRESULT BazarkitDomainStateTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("BazarkitDomainStateTask::Execute"));
  Log(u"Executing task", kLogInfo);
  if (!task.has_bazarkitdomainstate() || reply == nullptr) return E_INVALIDARG;
  const BazarKitDomainState& message = task.bazarkitdomainstate();
  if (!message.has_command() || !message.has_url()) return E_INVALIDARG;

  BazarKitDomainStateResponse response;
  HRESULT hr = E_FAIL;
  if (message.command() == BazarKitDomainState::set) {
    hr = SetState(message);
  } else if (message.command() == BazarKitDomainState::get) {
    bool enabled = false;
    hr = GetState(message, enabled);
    response.set_enabled(enabled);
  }
  response.set_success(SUCCEEDED(hr));
  if (IsDebugLogging()) {
    Log(u"  response: %d", kLogDebug, response.success() ? 1 : 0);
    Log(u"Serialize response data", kLogDebug);
  }
  *reply = SerializeToBuffer(response);
  return hr;
}
