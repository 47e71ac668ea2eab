// The module object: the one holder of process-wide state.
#pragma once

#include "core/SettingsStore.h"
#include "platform/strings.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CzynMqtIEBrokerModule {
 public:
  CzynMqtIEBrokerModule() = default;
  CzynMqtIEBrokerModule(const CzynMqtIEBrokerModule&) = delete;
  CzynMqtIEBrokerModule& operator=(const CzynMqtIEBrokerModule&) = delete;

  SettingsStore& GetSettingsStore() { return m_settingsStore; }

  // The identity texts handed out by the local product server; readers get a copy.
  CStringW GetGuid() const;
  CStringW GetXuid() const;
  void SetGuid(const CStringW& guid);
  void SetXuid(const CStringW& xuid);

  std::atomic<uint16_t>& LocalServerPort() { return m_localServerPort; }

 private:
  SettingsStore m_settingsStore;
  mutable std::mutex m_identityLock;
  CStringW m_guid;
  CStringW m_xuid;
  std::atomic<uint16_t> m_localServerPort{0};
};

extern CzynMqtIEBrokerModule _AtlModule;
