// The broker-side owner of the add-on's settings: the thirteen user settings, the welcome-page flag, the user id,
// the secure browser's availability and the add-on's folders. Settings live in the registry (HKCU
// "Software\Nexil Software\MQTv2\Settings\") and are published, with the folders, in the shared settings block
// (core/SettingsBlock.h), whose only writer is the broker's store.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "core/SettingsBlock.h"
#include "platform/base/strings.h"
#include "reputation/ClientKeyStore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// One of the thirteen settings: its registry value name, its word in the block and its default.
struct SettingDefinition {
  const WCHAR* registryName;
  uint32_t SettingsBlock::*word;
  SETTING_VALUE defaultValue;
};

// The thirteen settings, indexed by setting id (0 to 12).
inline constexpr std::array<SettingDefinition, 13> kSettingDefinitions = {{
    {u"dnt", &SettingsBlock::dnt, disabled},
    {u"dntSocial", &SettingsBlock::dntSocial, disabled},
    {u"dntAdTracking", &SettingsBlock::dntAdTracking, disabled},
    {u"dntWebAnalytics", &SettingsBlock::dntWebAnalytics, disabled},
    {u"dntOthers", &SettingsBlock::dntOthers, disabled},
    {u"phishing", &SettingsBlock::phishing, enabled},
    {u"tideWell", &SettingsBlock::tidewell, enabled},
    {u"hostMender", &SettingsBlock::hostmender, enabled},
    {u"hostMenderAuto", &SettingsBlock::hostmenderAutoRedirect, disabled},
    {u"crowdLens", &SettingsBlock::community, enabled},
    {u"bazarKit", &SettingsBlock::bazarkit, enabled},
    {u"serp", &SettingsBlock::serp, enabled},
    {u"serpPopup", &SettingsBlock::serpPopup, enabled},
}};

// HKCU "Software\Nexil Software\MQTv2\Settings\"
extern const WCHAR kSettingsKeyPath[];

class SettingsStore {
 public:
  // Asks the local product server whether the secure browser is available: S_OK with the answer, or the
  // exchange's failure.
  using AvailabilityQuery = std::function<HRESULT(bool& available)>;

  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Broker only, once: creates and maps the block, loads the settings and the welcome-page flag into it, finds
  // the folders and asks for the secure browser's availability. The first failure of mapping, folders and
  // availability question, else S_OK.
  HRESULT Init();

  // The setting's word in the block, by registry value name (exact); unset when the block is not mapped or the
  // name is none of the thirteen.
  SETTING_VALUE GetSettingValue(LPCWSTR name) const;
  // The setting as the registry holds it; `defaultValue` when it is missing, not a string or not recognised.
  SETTING_VALUE ReadSettingValue(LPCWSTR name, SETTING_VALUE defaultValue);
  // "true" enabled, "false" disabled, "unset" unset (exact); anything else `defaultValue`.
  static SETTING_VALUE ParseSettingValue(const CStringW& text, SETTING_VALUE defaultValue);
  // Writes the setting to the registry and to its word in the block (the word even when the registry write
  // fails; the registry write's result is returned). E_FAIL without a block.
  HRESULT StoreSettingValue(LPCWSTR name, SETTING_VALUE value);
  // Stores every setting's default, stopping at the first failure.
  HRESULT ResetSettings();
  // Shown exactly when the REG_DWORD "welcomePageShown" holds 4010.
  HRESULT IsWelcomePageShown(bool& shown);
  // Marks the welcome page as shown (false does nothing). E_FAIL without a block.
  HRESULT SetWelcomePageShown(bool shown);

  // The stored user id, read again from the registry on every call.
  HRESULT GetUserId(CStringW& userId);
  HRESULT SetUserId(const CStringW& userId);

  // The add-on's data folder as Init found it (the broker's own copy). E_FAIL without a block.
  HRESULT GetDataPath(CStringW& path) const;

  // The client-key store of the URL-information exchange.
  ClientKeyStore* GetClientKeyStore() { return &m_clientKeyStore; }

  // The question Init puts to the local product server. Without one, no server is known: the answer is no.
  // Set before Init.
  void SetAvailabilityQuery(AvailabilityQuery query) { m_availabilityQuery = std::move(query); }

  // Registry access to the settings key, opened or created for each call; HRESULT of the registry error. Reads
  // clear their output first and accept only REG_DWORD, or REG_SZ and REG_EXPAND_SZ (else ERROR_INVALID_DATA).
  HRESULT ReadDword(LPCWSTR name, DWORD& value);
  HRESULT ReadString(LPCWSTR name, CStringW& value);
  HRESULT WriteDword(LPCWSTR name, DWORD value);
  HRESULT WriteString(LPCWSTR name, const CStringW& value);

 private:
  HRESULT InitPaths();
  void LoadSettings();
  HRESULT QueryTidewellAvailable(bool& available);
  // StoreSettingValue with m_lock held.
  HRESULT StoreSettingValueLocked(SettingsBlock* block, LPCWSTR name, SETTING_VALUE value);

  SettingsBlockMapping m_mapping;
  std::atomic<SettingsBlock*> m_block{nullptr};
  // Held across each registry write and its block store, so that the registry and the block agree; also
  // guards the data path.
  mutable std::mutex m_lock;
  CStringW m_dataPath;
  AvailabilityQuery m_availabilityQuery;
  std::mutex m_userIdLock;
  CStringW m_userId;
  ClientKeyStore m_clientKeyStore;  // constructed last, destroyed first
};
