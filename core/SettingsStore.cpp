#include "core/SettingsStore.h"

#include "core/Utilities.h"
#include "platform/advapi32/registry.h"
#include "platform/kernel32/security.h"

#include <cstring>
#include <string_view>
#include <vector>

const WCHAR kSettingsKeyPath[] = u"Software\\Nexil Software\\MQTv2\\Settings\\";

namespace {

// Reads and writes both name the 32-bit registry view, so a 32-bit and a 64-bit process work on
// the same key.
constexpr REGSAM kReadAccess = KEY_QUERY_VALUE | KEY_WOW64_32KEY;
constexpr REGSAM kWriteAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY;

constexpr WCHAR kWelcomePageShownValue[] = u"welcomePageShown";
constexpr DWORD kWelcomePageShownMark = 4010;
constexpr WCHAR kUserIdValue[] = u"userID";
constexpr WCHAR kDataFolderSuffix[] = u"Sorvat\\IE\\";

// Setting ids in the order the settings are loaded, and in the order a reset writes them.
constexpr int kLoadOrder[] = {5, 6, 9, 7, 8, 0, 1, 2, 3, 4, 10, 11, 12};
// The order matters when a reset breaks off. If the registry write for id 6 fails, ids 5, 7 and 8
// are at their defaults in both places, id 6 only in the block, and the rest keep their old
// values.
constexpr int kResetOrder[] = {5, 7, 8, 6, 9, 0, 1, 2, 3, 4, 10, 11, 12};

// Compares whole names and is case-sensitive: "hostMender" does not match "hostMenderAuto", and
// "DNT" finds nothing.
const SettingDefinition* FindSetting(LPCWSTR name) {
  if (name == nullptr) return nullptr;
  const std::u16string_view wanted(name);
  for (const SettingDefinition& setting : kSettingDefinitions) {
    if (wanted == setting.registryName) return &setting;
  }
  return nullptr;
}

// Null for a number outside the enumeration, which StoreSettingValueLocked turns into E_INVALIDARG
// before it writes anything.
const WCHAR* RegistryText(SETTING_VALUE value) {
  switch (value) {
    case unset:
      return u"unset";
    case disabled:
      return u"false";
    case enabled:
      return u"true";
  }
  return nullptr;
}

// The folder of the registered library: the default value of the class's InProcServer32 key, from the machine's
// classes or from the merged class view (which also holds a per-user registration).
HRESULT ReadServerPath(CStringW& serverPath) {
  LPOLESTR clsid = nullptr;
  HRESULT hr = StringFromCLSID(CLSID_BrokerServer, &clsid);
  if (FAILED(hr)) return hr;
  CStringW machineKey;
  machineKey.Format(u"SOFTWARE\\Classes\\CLSID\\%s\\InProcServer32", clsid);
  CStringW classesKey;
  classesKey.Format(u"CLSID\\%s\\InprocServer32", clsid);
  CoTaskMemFree(clsid);

  // The machine's registration wins; the merged view is consulted only when the first place cannot
  // be opened or read.
  const std::pair<HKEY, const CStringW*> places[] = {{HKEY_LOCAL_MACHINE, &machineKey},
                                                     {HKEY_CLASSES_ROOT, &classesKey}};
  LONG rc = ERROR_FILE_NOT_FOUND;
  for (const auto& [root, path] : places) {
    CRegKey key;
    rc = key.Open(root, *path, KEY_READ);
    if (rc != ERROR_SUCCESS) continue;
    WCHAR buffer[kSettingsPathChars] = {};
    ULONG chars = kSettingsPathChars;
    rc = key.QueryStringValue(nullptr, buffer, &chars);
    if (rc != ERROR_SUCCESS) continue;
    // Ends the text inside the buffer whatever the query left in the last unit.
    buffer[kSettingsPathChars - 1] = 0;
    serverPath = buffer;
    return S_OK;
  }
  // Holds the error of the last place tried, not of the first.
  return HRESULT_FROM_WIN32(rc);
}

// Fills a path field: the text, then zeros to the end of the field. The text fits with its terminator.
void WritePathField(WCHAR (&field)[kSettingsPathChars], const CStringW& text) {
  // InitPaths has checked the longer of its two texts, so length is at most 259 and at least one
  // zero follows. Clearing the whole remainder also removes the tail of a longer path written
  // earlier.
  const size_t length = static_cast<size_t>(text.GetLength());
  std::memcpy(field, text.GetString(), length * sizeof(WCHAR));
  std::memset(field + length, 0, (kSettingsPathChars - length) * sizeof(WCHAR));
}

}  // namespace

// ---- registry ----

HRESULT SettingsStore::ReadDword(LPCWSTR name, DWORD& value) {
  value = 0;
  CRegKey key;
  LONG rc = key.Open(HKEY_CURRENT_USER, kSettingsKeyPath, kReadAccess);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  return HRESULT_FROM_WIN32(key.QueryDWORDValue(name, value));
}

HRESULT SettingsStore::ReadString(LPCWSTR name, CStringW& value) {
  value.Empty();
  CRegKey key;
  LONG rc = key.Open(HKEY_CURRENT_USER, kSettingsKeyPath, kReadAccess);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // The first query only measures. If the value grows before the second one, that query fails
  // instead of overrunning the buffer, and the extra zeroed unit guarantees a terminator.
  ULONG chars = 0;
  rc = key.QueryStringValue(name, nullptr, &chars);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  std::vector<WCHAR> buffer(chars + 1, 0);
  rc = key.QueryStringValue(name, buffer.data(), &chars);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  value = buffer.data();
  return S_OK;
}

HRESULT SettingsStore::WriteDword(LPCWSTR name, DWORD value) {
  CRegKey key;
  LONG rc = key.Create(HKEY_CURRENT_USER, kSettingsKeyPath, nullptr, REG_OPTION_NON_VOLATILE, kWriteAccess);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  return HRESULT_FROM_WIN32(key.SetDWORDValue(name, value));
}

HRESULT SettingsStore::WriteString(LPCWSTR name, const CStringW& value) {
  CRegKey key;
  LONG rc = key.Create(HKEY_CURRENT_USER, kSettingsKeyPath, nullptr, REG_OPTION_NON_VOLATILE, kWriteAccess);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  return HRESULT_FROM_WIN32(key.SetStringValue(name, value));
}

// ---- start-up ----

HRESULT SettingsStore::Init() {
  HRESULT hr = S_OK;
  if (m_block.load(std::memory_order_acquire) == nullptr) {  // a second call keeps the block it mapped
    CSecurityAttributes attributes;
    // Failing to build the attributes does not stop start-up: the block is then created with the
    // default security of the process.
    const bool secured = SUCCEEDED(CreateLowIntegritySecurityAttributes(attributes));
    hr = m_mapping.Create(secured ? &attributes : nullptr);
    if (FAILED(hr)) return hr;
    // Stored only once the view exists; the release pairs with the acquire loads, so a thread that
    // sees the pointer can use the block behind it.
    m_block.store(m_mapping.Block(), std::memory_order_release);
  }

  // LoadSettings takes m_lock itself, and the mutex is not recursive, so this call has to stay
  // outside the locked scope below.
  LoadSettings();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    bool shown = false;
    HRESULT welcome = IsWelcomePageShown(shown);
    // A missing or unreadable mark counts as not shown, so after this store the word is no longer
    // unset.
    StoreSettingWord(m_mapping.Block()->welcomePageShown, SUCCEEDED(welcome) && shown ? enabled : disabled);
  }

  // A failure here returns with the settings already published, but before the availability
  // question is put, which leaves that word untouched.
  hr = InitPaths();
  if (FAILED(hr)) return hr;

  bool available = false;
  // Asked without m_lock, so that a slow answer does not hold up threads storing settings.
  hr = QueryTidewellAvailable(available);
  if (FAILED(hr)) return hr;
  StoreSettingWord(m_mapping.Block()->tidewellAvailable, available ? enabled : disabled);
  return S_OK;
}

void SettingsStore::LoadSettings() {
  SettingsBlock* block = m_block.load(std::memory_order_acquire);
  if (block == nullptr) return;
  std::lock_guard<std::mutex> lock(m_lock);
  for (int id : kLoadOrder) {
    const SettingDefinition& setting = kSettingDefinitions[static_cast<size_t>(id)];
    StoreSettingWord(block->*setting.word,
                     static_cast<uint32_t>(ReadSettingValue(setting.registryName, setting.defaultValue)));
  }
}

HRESULT SettingsStore::InitPaths() {
  SettingsBlock* block = m_block.load(std::memory_order_acquire);
  if (block == nullptr) return E_FAIL;
  CStringW serverPath;
  HRESULT hr = ReadServerPath(serverPath);
  if (FAILED(hr)) return hr;
  const int slash = serverPath.ReverseFind(u'\\');
  // A path with no backslash, or with nothing after the last one, gives no folder; the fields stay
  // as they were and Init goes on. With "C:\Apps\x.dll" slash is 7, programPath becomes "C:\Apps\"
  // and dataPath "C:\Apps\Sorvat\IE\".
  if (slash < 0 || slash == serverPath.GetLength() - 1) return S_OK;
  const CStringW programPath = serverPath.Left(slash + 1);
  const CStringW dataPath = programPath + kDataFolderSuffix;
  // Both fields hold at most kSettingsPathChars - 1 characters; a folder too long for either writes neither.
  if (static_cast<size_t>(dataPath.GetLength()) >= kSettingsPathChars) {
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  std::lock_guard<std::mutex> lock(m_lock);
  WritePathField(block->programPath, programPath);
  WritePathField(block->dataPath, dataPath);
  m_dataPath = dataPath;
  return S_OK;
}

HRESULT SettingsStore::QueryTidewellAvailable(bool& available) {
  available = false;
  if (!m_availabilityQuery) return S_OK;
  return m_availabilityQuery(available);
}

// ---- settings ----

SETTING_VALUE SettingsStore::ParseSettingValue(const CStringW& text, SETTING_VALUE defaultValue) {
  if (text == u"true") return enabled;
  if (text == u"false") return disabled;
  if (text == u"unset") return unset;
  return defaultValue;
}

SETTING_VALUE SettingsStore::ReadSettingValue(LPCWSTR name, SETTING_VALUE defaultValue) {
  CStringW text;
  if (FAILED(ReadString(name, text))) return defaultValue;
  return ParseSettingValue(text, defaultValue);
}

SETTING_VALUE SettingsStore::GetSettingValue(LPCWSTR name) const {
  const SettingsBlock* block = m_block.load(std::memory_order_acquire);
  const SettingDefinition* setting = FindSetting(name);
  if (block == nullptr || setting == nullptr) return unset;
  return static_cast<SETTING_VALUE>(LoadSettingWord(block->*setting->word));
}

HRESULT SettingsStore::StoreSettingValueLocked(SettingsBlock* block, LPCWSTR name, SETTING_VALUE value) {
  const WCHAR* text = RegistryText(value);
  if (name == nullptr || text == nullptr) return E_INVALIDARG;
  HRESULT hr = WriteString(name, text);
  // A name outside the table is still written to the registry; it just has no word to update.
  if (const SettingDefinition* setting = FindSetting(name)) {
    StoreSettingWord(block->*setting->word, static_cast<uint32_t>(value));
  }
  return hr;
}

HRESULT SettingsStore::StoreSettingValue(LPCWSTR name, SETTING_VALUE value) {
  SettingsBlock* block = m_block.load(std::memory_order_acquire);
  if (block == nullptr) return E_FAIL;
  std::lock_guard<std::mutex> lock(m_lock);
  return StoreSettingValueLocked(block, name, value);
}

HRESULT SettingsStore::ResetSettings() {
  SettingsBlock* block = m_block.load(std::memory_order_acquire);
  if (block == nullptr) return E_FAIL;
  // Held over the whole loop, so no other store can slip in between two defaults.
  std::lock_guard<std::mutex> lock(m_lock);
  HRESULT hr = S_OK;
  for (int id : kResetOrder) {
    const SettingDefinition& setting = kSettingDefinitions[static_cast<size_t>(id)];
    hr = StoreSettingValueLocked(block, setting.registryName, setting.defaultValue);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

// ---- welcome page ----

HRESULT SettingsStore::IsWelcomePageShown(bool& shown) {
  shown = false;
  DWORD mark = 0;
  HRESULT hr = ReadDword(kWelcomePageShownValue, mark);
  if (FAILED(hr)) return hr;
  shown = mark == kWelcomePageShownMark;
  return S_OK;
}

HRESULT SettingsStore::SetWelcomePageShown(bool shown) {
  SettingsBlock* block = m_block.load(std::memory_order_acquire);
  if (block == nullptr) return E_FAIL;
  if (!shown) return S_OK;
  std::lock_guard<std::mutex> lock(m_lock);
  // The word is set before the registry write, so readers of the block see the page as shown even
  // if that write fails.
  StoreSettingWord(block->welcomePageShown, enabled);
  return WriteDword(kWelcomePageShownValue, kWelcomePageShownMark);
}

// ---- user id and folders ----

HRESULT SettingsStore::GetUserId(CStringW& userId) {
  std::lock_guard<std::mutex> lock(m_userIdLock);
  // Hands out the id of the last successful call before reading afresh. If the read fails, the
  // caller gets the failure together with that older id; the copy is then gone, so a second
  // failure in a row leaves userId untouched.
  if (!m_userId.IsEmpty()) userId = m_userId;
  m_userId.Empty();
  CStringW fresh;
  HRESULT hr = ReadString(kUserIdValue, fresh);
  if (FAILED(hr)) return hr;
  m_userId = fresh;
  userId = fresh;
  return S_OK;
}

HRESULT SettingsStore::SetUserId(const CStringW& userId) {
  std::lock_guard<std::mutex> lock(m_userIdLock);
  HRESULT hr = WriteString(kUserIdValue, userId);
  // The copy changes only after the registry accepted the id, so it does not run ahead of the
  // stored value.
  if (SUCCEEDED(hr)) m_userId = userId;
  return hr;
}

HRESULT SettingsStore::GetDataPath(CStringW& path) const {
  if (m_block.load(std::memory_order_acquire) == nullptr) return E_FAIL;
  std::lock_guard<std::mutex> lock(m_lock);
  // Empty when InitPaths found no folder or failed, even though the result is S_OK.
  path = m_dataPath;
  return S_OK;
}
