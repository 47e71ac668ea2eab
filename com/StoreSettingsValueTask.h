// The settings task (Task type Settings): a tab's change of one setting, a reset of all settings, or the mark
// that the welcome page was shown, applied by the broker through its settings store.
#pragma once

#include "broker/RemoteTask.h"

#include <cstdint>

// Setting ids: 0 to 12 are the settings of kSettingDefinitions (core/SettingsStore.h); then the two actions.
inline constexpr uint32_t kSettingIdReset = 13;
inline constexpr uint32_t kSettingIdWelcomePageShown = 14;

class StoreSettingsValueTask : public RemoteTask {
 public:
  StoreSettingsValueTask() = default;
  ~StoreSettingsValueTask() override = default;

  // Broker side: applies the received settings (each present setting, then a reset, then the welcome-page mark,
  // stopping at the first failure) and answers a TaskResponse. E_FAIL and no reply without a settings message.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: a Settings message with the one field of the setting id (none for an unknown id).
  HRESULT SetupTask() override;
  // Tab side: E_FAIL unless the reply is a TaskResponse with success true (a change the broker could not make
  // fails; the broker's block may hold the new value all the same).
  HRESULT ProcessTaskResonse() override;

  // The setting id (0 to 14) and its COM SETTING_VALUE (not looked at for ids 13 and 14).
  HRESULT SetSetting(uint32_t settingId, uint32_t settingValue);

 private:
  uint32_t m_settingId = 0;
  uint32_t m_settingValue = 0;
};

// The tab side of every put, Reset and IService::WelcomePageWasShown: one settings task over the pipe; the
// task's run result (a C++ exception is logged and returned as its HRESULT).
HRESULT SendSettingTask(uint32_t settingId, uint32_t settingValue) noexcept;
