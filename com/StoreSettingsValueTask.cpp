/*
 * Carries one settings change from a tab to the broker. In the tab, SendSettingTask must store the
 * id and value with SetSetting before Run, because SetupTask builds the Settings message from
 * those two members; ProcessTaskResonse then reduces the reply to S_OK or E_FAIL. In the broker,
 * Execute leaves the members alone, reads the received message, applies it through the module's
 * settings store and writes a TaskResponse.
 */
#include "com/StoreSettingsValueTask.h"

#include "broker/Messages.h"
#include "com/ComFailure.h"
#include "core/Log.h"
#include "core/SettingsStore.h"
#include "module/zynMqtIEBrokerModule.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

using remote::task::Settings;
using remote::task::Task;
using remote::task::TaskResponse;

namespace {

// Setting ids in the order the broker applies them.
constexpr uint32_t kApplyOrder[] = {0, 1, 2, 3, 4, 10, 7, 8, 9, 6, 5, 11, 12};

// The Settings field of setting id 0 to 12 is numbered id + 1.
const google::protobuf::FieldDescriptor* SettingField(uint32_t settingId) {
  // Id 12 looks up field 13. A number without a field gives null, so callers must keep to ids 0 to
  // 12: SetupTask does so by its test against kSettingIdReset, Execute by taking its ids from
  // kApplyOrder.
  return Settings::descriptor()->FindFieldByNumber(static_cast<int>(settingId) + 1);
}

// COM SETTING_VALUE to the pipe's SettingValue; anything but disabled and enabled travels as unset.
Settings::SettingValue ToPipeValue(uint32_t value) {
  switch (value) {
    case disabled:
      return Settings::disabled;
    case enabled:
      return Settings::enabled;
    default:
      return Settings::unset;
  }
}

// The pipe's SettingValue to COM; anything but enabled and disabled is unset.
SETTING_VALUE ToComValue(int value) {
  switch (value) {
    case Settings::enabled:
      return enabled;
    case Settings::disabled:
      return disabled;
    default:
      return unset;
  }
}

}  // namespace

HRESULT StoreSettingsValueTask::SetSetting(uint32_t settingId, uint32_t settingValue) {
  m_settingId = settingId;
  m_settingValue = settingValue;
  return S_OK;
}

HRESULT StoreSettingsValueTask::SetupTask() {
  Log(u"Setting up StoreSettingsValue task", kLogInfo);
  if (IsDebugLogging()) Log(u"  setting: %d, settingValue: %d", kLogDebug, m_settingId, m_settingValue);
  m_task.set_type(Task::Settings);
  Settings* settings = m_task.mutable_settings();
  if (m_settingId < kSettingIdReset) {
    // Reflection picks the field at run time, so one line serves all 13 settings: id 3 with value
    // 2 sets field 4 to enabled.
    settings->GetReflection()->SetEnumValue(settings, SettingField(m_settingId), ToPipeValue(m_settingValue));
  } else if (m_settingId == kSettingIdReset) {
    settings->set_reset(true);
  } else if (m_settingId == kSettingIdWelcomePageShown) {
    settings->set_welcomepageshown(true);
  }
  return S_OK;
}

HRESULT StoreSettingsValueTask::ProcessTaskResonse() {
  TaskResponse response;  // no reply, or no success, is a change not made
  if (!ParseReply(response) || !response.success()) return E_FAIL;
  return S_OK;
}

HRESULT StoreSettingsValueTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  Log(u"Executing task", kLogInfo);
  if (!task.has_settings() || reply == nullptr) return E_FAIL;
  const Settings& settings = task.settings();
  const google::protobuf::Reflection* reflection = settings.GetReflection();
  SettingsStore& store = _AtlModule.GetSettingsStore();

  HRESULT hr = S_OK;
  for (uint32_t id : kApplyOrder) {
    const google::protobuf::FieldDescriptor* field = SettingField(id);
    // An absent field leaves its setting alone, so a message with one field causes one store call.
    if (!reflection->HasField(settings, field)) continue;
    hr = store.StoreSettingValue(kSettingDefinitions[id].registryName,
                                 ToComValue(reflection->GetEnumValue(settings, field)));
    // Values stored before the failure stay stored. The failed hr also keeps the reset and the
    // welcome-page mark below from running.
    if (FAILED(hr)) break;
  }
  if (SUCCEEDED(hr) && settings.has_reset()) hr = store.ResetSettings();
  if (SUCCEEDED(hr) && settings.has_welcomepageshown()) hr = store.SetWelcomePageShown(settings.welcomepageshown());

  TaskResponse response;
  response.set_success(SUCCEEDED(hr));
  if (IsDebugLogging()) {
    Log(u"  response: %d", kLogDebug, response.success() ? 1 : 0);
    Log(u"Serialize response data", kLogDebug);
  }
  *reply = SerializeToBuffer(response);
  // A failed change is reported twice: to the tab as success false in the reply, and to the caller
  // in the broker as this HRESULT.
  return hr;
}

HRESULT SendSettingTask(uint32_t settingId, uint32_t settingValue) noexcept {
  try {
    StoreSettingsValueTask task;
    task.SetSetting(settingId, settingValue);
    return task.Run();
  } catch (...) {
    return zyn::com::LogCaughtException("SendSettingTask");
  }
}
