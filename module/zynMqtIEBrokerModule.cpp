#include "module/zynMqtIEBrokerModule.h"

CzynMqtIEBrokerModule _AtlModule;

CStringW CzynMqtIEBrokerModule::GetGuid() const {
  std::lock_guard<std::mutex> lock(m_identityLock);
  return m_guid;
}

CStringW CzynMqtIEBrokerModule::GetXuid() const {
  std::lock_guard<std::mutex> lock(m_identityLock);
  return m_xuid;
}

void CzynMqtIEBrokerModule::SetGuid(const CStringW& guid) {
  std::lock_guard<std::mutex> lock(m_identityLock);
  m_guid = guid;
}

void CzynMqtIEBrokerModule::SetXuid(const CStringW& xuid) {
  std::lock_guard<std::mutex> lock(m_identityLock);
  m_xuid = xuid;
}
