#include "module/zynMqtIEBrokerModule.h"

#include "broker/BrokerServer.h"
#include "core/LocalServer.h"
#include "com/BSTRArray.h"
#include "com/Bazarkit.h"
#include "com/Blocker.h"
#include "com/BrokerNotification.h"
#include "com/DNTRule.h"
#include "com/NotificationsArray.h"
#include "com/Phishing.h"
#include "com/SearchColoringRule.h"
#include "com/Service.h"
#include "com/Settings.h"
#include "com/Sorvat.h"
#include "com/TypeLibrary.h"
#include "com/Typo.h"
#include "com/UrlInfo.h"
#include "com/UrlInfoArray.h"
#include "platform/events.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

// The class table, in registration order.
BEGIN_OBJECT_MAP(g_objectMap)
OBJECT_ENTRY(CLSID_BrokerServer, CBrokerServer)
OBJECT_ENTRY(CLSID_blocker, CBlocker)
OBJECT_ENTRY(CLSID_BSTRArray, CBSTRArray)
OBJECT_ENTRY(CLSID_dntRule, CDNTRule)
OBJECT_ENTRY(CLSID_BrokerNotification, CBrokerNotification)
OBJECT_ENTRY(CLSID_NotificationsArray, CNotificationsArray)
OBJECT_ENTRY(CLSID_phishing, CPhishing)
OBJECT_ENTRY(CLSID_bazarkit, CBazarkit)
OBJECT_ENTRY(CLSID_SearchColoringRule, CSearchColoringRule)
OBJECT_ENTRY(CLSID_Service, CService)
OBJECT_ENTRY(CLSID_settings, CSettings)
OBJECT_ENTRY(CLSID_typo, CTypo)
OBJECT_ENTRY(CLSID_urlInfo, CUrlInfo)
OBJECT_ENTRY(CLSID_UrlInfoArray, CUrlInfoArray)
OBJECT_ENTRY(CLSID_sorvat, CSorvat)
END_OBJECT_MAP()

// Sets the calling thread's locale for a scope and puts the previous one back.
class ScopedThreadLocale {
 public:
  explicit ScopedThreadLocale(LCID locale) : m_previous(GetThreadLocale()) { SetThreadLocale(locale); }
  ~ScopedThreadLocale() { SetThreadLocale(m_previous); }
  ScopedThreadLocale(const ScopedThreadLocale&) = delete;
  ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

 private:
  LCID m_previous;
};

}  // namespace

CzynMqtIEBrokerModule _AtlModule;

CzynMqtIEBrokerModule::CzynMqtIEBrokerModule() {
  SetObjectMap(g_objectMap);
  SetRegistryResources(ZynRegistryResources());
  SetTypeLib(&TYPELIB_zynMqtIEBrokerLib);
  m_settingsStore.SetAvailabilityQuery(QueryTidewellAvailable);
  DecideRole();
}

CzynMqtIEBrokerModule::~CzynMqtIEBrokerModule() noexcept {
  // The toolbar's watcher logs: it stops while the log lock and the data folder still exist.
  m_browserAction.StopWatcher();
  if (m_pBrokerServer != nullptr) {
    DestroyBrokerServerObject(m_pBrokerServer);
    m_pBrokerServer = nullptr;
  }
}

void CzynMqtIEBrokerModule::DecideRole() {
  WCHAR path[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  CStringW host(path);
  host.MakeLower();
  if (host.Find(u"iexplore.exe") < 0) return;
  HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, kBrokerReadyEventName);
  if (ready != nullptr) {
    CloseHandle(ready);
    return;
  }
  m_pBrokerServer = CreateBrokerServerObject();
}

HRESULT CzynMqtIEBrokerModule::AddCommonRGSReplacements(IRegistrarBase* registrar) noexcept {
  return registrar->AddReplacement(u"APPID", kZynMqtIEBrokerAppId);
}

HRESULT CzynMqtIEBrokerModule::RegisterLibrary() {
  ScopedThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
  return DllRegisterServer();
}

HRESULT CzynMqtIEBrokerModule::UnregisterLibrary() {
  ScopedThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
  return DllUnregisterServer();
}

HRESULT CzynMqtIEBrokerModule::Install(BOOL install, LPCWSTR commandLine) {
  if (commandLine != nullptr && _wcsicmp(commandLine, u"user") == 0) AtlSetPerUserRegistration(true);
  if (!install) return UnregisterLibrary();
  HRESULT hr = RegisterLibrary();
  if (FAILED(hr)) UnregisterLibrary();  // clean up what was written; the registration's failure is the result
  return hr;
}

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

// ---- logging state ----

namespace {

constexpr WCHAR kDataFolderKey[] = u"Software\\NEXIL Software\\Nexil";
constexpr WCHAR kDataFolderValue[] = u"DataFolder";
constexpr ULONG kDataFolderChars = 260;
constexpr int32_t kMinLogSize = 4096;
constexpr int32_t kMaxLogSizeLimit = 104857600;

}  // namespace

HRESULT CzynMqtIEBrokerModule::GetDataFolder(CStringW& folder) {
  zyn::CriticalSectionLock lock(m_logLock);
  if (m_dataFolder.IsEmpty()) {
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kDataFolderKey, KEY_READ | KEY_WOW64_32KEY) == ERROR_SUCCESS) {
      WCHAR buffer[kDataFolderChars] = {};
      ULONG chars = kDataFolderChars;
      // A value that does not fit the buffer is refused whole rather than cut to another folder's name.
      LONG rc = key.QueryStringValue(kDataFolderValue, buffer, &chars);
      if (rc != ERROR_SUCCESS || buffer[0] == 0) {
        return rc != ERROR_SUCCESS ? HRESULT_FROM_WIN32(rc) : E_FAIL;
      }
      m_dataFolder = buffer;
    }
  }
  folder = m_dataFolder;
  if (!m_logSettingsLoaded) LoadLogSettings();
  return S_OK;
}

void CzynMqtIEBrokerModule::ResetStateForTests() {
  zyn::CriticalSectionLock lock(m_logLock);
  m_dataFolder.Empty();
  m_logSettingsLoaded = false;
  m_debugLogging = false;
  m_maxLogSize = kDefaultMaxLogSize;
  m_startupFlag = 1;
}

void CzynMqtIEBrokerModule::LoadLogSettings() {
  zyn::CriticalSectionLock lock(m_logLock);
  CStringW iniPath;
  iniPath.Format(u"%s\\nexil5.ini", m_dataFolder.GetString());
  // KiB to bytes in 32-bit two's complement: the product wraps (the missing key's default becomes negative).
  UINT kib = GetPrivateProfileIntW(u"Common", u"LogMaxSize", kDefaultMaxLogSize, iniPath);
  int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(kib) * 1024u);
  m_maxLogSize = (bytes >= kMinLogSize && bytes <= kMaxLogSizeLimit) ? bytes : kDefaultMaxLogSize;
  m_debugLogging = GetPrivateProfileIntW(u"Common", u"DebugLogging", 0, iniPath) != 0;
  m_logSettingsLoaded = true;
}
