// The shared settings block "zynMqtIEBroker.SettingsFileMapping": 1100 bytes that the broker writes and every tab
// process reads directly. Little-endian; each setting is one aligned 32-bit word holding a COM SETTING_VALUE
// (0 unset, 1 disabled, 2 enabled), written with a single store and read without a lock.
#pragma once

#include "platform/base/base.h"
#include "platform/kernel32/mappings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr WCHAR kSettingsFileMappingName[] = u"zynMqtIEBroker.SettingsFileMapping";

// Units of a path field, the terminating zero included.
inline constexpr size_t kSettingsPathChars = 260;

struct SettingsBlock {
  WCHAR programPath[kSettingsPathChars];  // folder of the registered library, ending in a backslash
  WCHAR dataPath[kSettingsPathChars];     // programPath followed by "Sorvat\IE\"
  uint32_t dnt;
  uint32_t dntSocial;
  uint32_t dntAdTracking;
  uint32_t dntWebAnalytics;
  uint32_t dntOthers;
  uint32_t phishing;
  uint32_t tidewell;
  uint32_t tidewellAvailable;  // unset until the local product server was asked
  uint32_t hostmender;
  uint32_t hostmenderAutoRedirect;
  uint32_t community;
  uint32_t bazarkit;
  uint32_t serp;
  uint32_t serpPopup;
  uint32_t welcomePageShown;  // enabled = shown, disabled = not shown, unset until the broker read it
};

static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(SettingsBlock) == 1100);
static_assert(offsetof(SettingsBlock, programPath) == 0);
static_assert(offsetof(SettingsBlock, dataPath) == 520);
static_assert(offsetof(SettingsBlock, dnt) == 1040);
static_assert(offsetof(SettingsBlock, dntSocial) == 1044);
static_assert(offsetof(SettingsBlock, dntAdTracking) == 1048);
static_assert(offsetof(SettingsBlock, dntWebAnalytics) == 1052);
static_assert(offsetof(SettingsBlock, dntOthers) == 1056);
static_assert(offsetof(SettingsBlock, phishing) == 1060);
static_assert(offsetof(SettingsBlock, tidewell) == 1064);
static_assert(offsetof(SettingsBlock, tidewellAvailable) == 1068);
static_assert(offsetof(SettingsBlock, hostmender) == 1072);
static_assert(offsetof(SettingsBlock, hostmenderAutoRedirect) == 1076);
static_assert(offsetof(SettingsBlock, community) == 1080);
static_assert(offsetof(SettingsBlock, bazarkit) == 1084);
static_assert(offsetof(SettingsBlock, serp) == 1088);
static_assert(offsetof(SettingsBlock, serpPopup) == 1092);
static_assert(offsetof(SettingsBlock, welcomePageShown) == 1096);
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);

// One setting word, read and written as a single 32-bit access (the reader's view may be read-only: a load
// never writes).
inline uint32_t LoadSettingWord(const uint32_t& word) noexcept {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_relaxed);
}
inline void StoreSettingWord(uint32_t& word, uint32_t value) noexcept {
  std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
}

// The mapping of the block and its view, released together: the view is unmapped, then the handle closed.
class SettingsBlockMapping {
 public:
  SettingsBlockMapping() = default;
  SettingsBlockMapping(const SettingsBlockMapping&) = delete;
  SettingsBlockMapping& operator=(const SettingsBlockMapping&) = delete;
  ~SettingsBlockMapping() { Close(); }

  // Broker: creates the block (zero-filled) or opens the existing one, and maps its 1100 bytes read-write.
  // The HRESULT of the last error on failure, with nothing kept.
  HRESULT Create(LPSECURITY_ATTRIBUTES security) noexcept {
    Close();
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(sizeof(SettingsBlock)), kSettingsFileMappingName);
    if (mapping == nullptr) return zyn::HResultFromLastError();
    return MapView(mapping, FILE_MAP_ALL_ACCESS, sizeof(SettingsBlock));
  }

  // Tab: opens the broker's block read-only and maps the whole mapping. No block of that name: the HRESULT of
  // ERROR_FILE_NOT_FOUND. A mapping of any other size than a block's is not the broker's block and is refused
  // with the HRESULT of ERROR_INVALID_DATA.
  HRESULT OpenReadOnly() noexcept {
    Close();
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, kSettingsFileMappingName);
    if (mapping == nullptr) return zyn::HResultFromLastError();
    HRESULT hr = MapView(mapping, FILE_MAP_READ, 0);
    if (FAILED(hr)) return hr;
    if (m_mappingSize != sizeof(SettingsBlock)) {
      Close();
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    return S_OK;
  }

  // The mapped block; null when nothing is mapped.
  SettingsBlock* Block() const noexcept { return static_cast<SettingsBlock*>(m_view); }

  void Close() noexcept {
    if (m_view != nullptr) UnmapViewOfFile(m_view);
    if (m_mapping != nullptr) CloseHandle(m_mapping);
    m_view = nullptr;
    m_mappingSize = 0;
    m_mapping = nullptr;
    m_viewAccess = 0;
  }

 private:
  // Maps `bytes` (0: all) of `mapping` from offset 0 and takes ownership of the handle.
  HRESULT MapView(HANDLE mapping, DWORD access, SIZE_T bytes) noexcept {
    void* view = MapViewOfFile(mapping, access, 0, 0, bytes);
    if (view == nullptr) {
      HRESULT hr = zyn::HResultFromLastError();
      CloseHandle(mapping);
      return hr;
    }
    m_view = view;
    m_mappingSize = bytes != 0 ? bytes : zyn::GetViewSize(view);
    m_mapping = mapping;
    m_viewOffset = 0;
    m_viewAccess = access;
    return S_OK;
  }

  void* m_view = nullptr;
  SIZE_T m_mappingSize = 0;
  HANDLE m_mapping = nullptr;
  ULONGLONG m_viewOffset = 0;
  DWORD m_viewAccess = 0;
};
