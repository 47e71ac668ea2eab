// The add-on's view of its settings in a tab process. Getters read the broker's shared settings block directly
// (mapped read-only); every put and Reset sends one settings task to the broker, which writes the registry and
// the block.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "core/SettingsBlock.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

class CSettings : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CSettings, &CLSID_settings>,
                  public ISettings {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SETTINGS)
  DECLARE_NOT_AGGREGATABLE(CSettings)

  BEGIN_COM_MAP(CSettings)
  COM_INTERFACE_ENTRY(ISettings)
  END_COM_MAP()

  // Maps the broker's block; fails (and no object is made) when there is none, typically with the HRESULT of
  // ERROR_FILE_NOT_FOUND while no broker runs, or when the mapping of that name is no settings block.
  HRESULT FinalConstruct() noexcept;

  ZYN_INTERFACE_MEMBERS(ISettings)

 private:
  HRESULT GetWord(uint32_t SettingsBlock::*word, SETTING_VALUE* value) const noexcept;
  HRESULT GetPath(WCHAR (SettingsBlock::*path)[kSettingsPathChars], BSTR* value) const noexcept;

  SettingsBlockMapping m_mapping;
  const SettingsBlock* m_block = nullptr;
};
