// The module object: the one holder of process-wide state, and the COM module behind the library's entry
// points. Its constructor decides, while the library loads, whether this process becomes the broker.
#pragma once

#include "core/SettingsStore.h"
#include "module/registration.h"
#include "pageservices/BrowserRules.h"
#include "pageservices/CouponStore.h"
#include "platform/atl.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "toolbar/BrowserAction.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CBrokerServer;

class CzynMqtIEBrokerModule : public CAtlDllModuleT<CzynMqtIEBrokerModule> {
 public:
  DECLARE_REGISTRY_APPID_RESOURCEID(IDR_ZYNMQTIEBROKER, kZynMqtIEBrokerAppId)

  CzynMqtIEBrokerModule();
  ~CzynMqtIEBrokerModule() noexcept override;
  CzynMqtIEBrokerModule(const CzynMqtIEBrokerModule&) = delete;
  CzynMqtIEBrokerModule& operator=(const CzynMqtIEBrokerModule&) = delete;

  HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) noexcept override;

  // Registration of the classes and the type library (also per user after DllInstall's "user").
  HRESULT RegisterLibrary();
  HRESULT UnregisterLibrary();
  HRESULT Install(BOOL install, LPCWSTR commandLine);

  SettingsStore& GetSettingsStore() { return m_settingsStore; }
  BrowserRules& GetBrowserRules() { return m_browserRules; }
  BrowserAction& GetBrowserAction() { return m_browserAction; }
  CouponStore& GetCouponStore() { return m_couponStore; }

  // The identity texts handed out by the local product server; readers get a copy.
  CStringW GetGuid() const;
  CStringW GetXuid() const;
  void SetGuid(const CStringW& guid);
  void SetXuid(const CStringW& xuid);

  std::atomic<uint16_t>& LocalServerPort() { return m_localServerPort; }

  // S_OK when this process holds the broker server object, else E_FAIL. It stops nothing.
  HRESULT StopBrokerServer() const { return m_pBrokerServer != nullptr ? S_OK : E_FAIL; }

  // ---- logging state ----------------------------------------------------------------------------------------
  // The data folder (HKLM "Software\NEXIL Software\Nexil" "DataFolder"), cached once read; loads the log
  // settings on the first successful lookup. A missing key gives S_OK with an empty folder; a missing, empty,
  // unreadable or too long value fails and leaves `folder` untouched. Runs under the log lock.
  HRESULT GetDataFolder(CStringW& folder);
  // Reads "LogMaxSize" (KiB) and "DebugLogging" of section "Common" of "<data folder>\nexil5.ini".
  void LoadLogSettings();
  // The re-entrant lock of the log writer, held from the data-folder lookup to closing the log file.
  zyn::CriticalSection& GetLogLock() { return m_logLock; }
  bool IsDebugLogging() const { return m_debugLogging.load(std::memory_order_relaxed); }
  int32_t GetMaxLogSize() const { return m_maxLogSize.load(std::memory_order_relaxed); }

  // The one-shot window-event flag: 1 for the first call in the process, 0 after.
  DWORD TakeStartupFlag() { return m_startupFlag.exchange(0); }

  // Tests only: the logging state and the startup flag as a freshly loaded module has them (no data folder
  // cached, log settings not loaded and at their defaults, the flag not taken), so that tests of one process
  // do not see each other's.
  void ResetStateForTests();

  static constexpr int32_t kDefaultMaxLogSize = 2097152;
  // Many threads write a line each under the log lock, which is held only briefly: spin before sleeping.
  static constexpr DWORD kLogLockSpinCount = 4000;

 private:
  // Becomes the broker when the host is the browser and no broker has announced itself.
  void DecideRole();

  SettingsStore m_settingsStore;
  CStringW m_guid;
  CStringW m_xuid;
  std::atomic<uint16_t> m_localServerPort{0};
  BrowserRules m_browserRules;
  BrowserAction m_browserAction;
  zyn::CriticalSection m_logLock{kLogLockSpinCount};
  CouponStore m_couponStore;
  std::atomic<bool> m_debugLogging{false};
  std::atomic<int32_t> m_maxLogSize{kDefaultMaxLogSize};
  bool m_logSettingsLoaded = false;  // under the log lock
  CComObject<CBrokerServer>* m_pBrokerServer = nullptr;
  std::atomic<DWORD> m_startupFlag{1};
  CStringW m_dataFolder;  // under the log lock
  mutable std::mutex m_identityLock;  // guards m_guid and m_xuid
};

extern CzynMqtIEBrokerModule _AtlModule;

// Creates the broker server object of this process (null when it cannot be created).
CComObject<CBrokerServer>* CreateBrokerServerObject();
void DestroyBrokerServerObject(CComObject<CBrokerServer>* server);
