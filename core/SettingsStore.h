// The broker-side owner of the add-on's settings (registry key "Settings").
#pragma once

#include "platform/strings.h"

#include <mutex>

class SettingsStore {
 public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The stored user id, read again from the registry on every call.
  HRESULT GetUserId(CStringW& userId);
  HRESULT SetUserId(const CStringW& userId);

  HRESULT ReadString(LPCWSTR name, CStringW& value);
  HRESULT WriteString(LPCWSTR name, const CStringW& value);

 private:
  std::mutex m_userIdLock;
  CStringW m_userId;
};

// HKCU "Software\Nexil Software\MQTv2\Settings\"
extern const WCHAR kSettingsKeyPath[];
