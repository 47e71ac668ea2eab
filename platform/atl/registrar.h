// The registrar: runs registry scripts in the .rgs language.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove %CLSID% = s '%DESCRIPTION%'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// A script is a list of root keys (HKCR / HKEY_CLASSES_ROOT, HKCU / HKEY_CURRENT_USER, HKLM /
// HKEY_LOCAL_MACHINE, HKU / HKEY_USERS), each with a braced body of keys. A key is
// [ForceRemove | NoRemove | Delete] name [= type value] [{ body }]; "val name = type value" sets a named value.
// Types: s (REG_SZ), e (REG_EXPAND_SZ), d (REG_DWORD, decimal or 0x hex), b (REG_BINARY, hex digits),
// m (REG_MULTI_SZ, items separated by \0). Names and values are bare words or quoted with '...' ('' for a quote).
// %NAME% is replaced by the replacement NAME (an unknown one is an error); %% is a percent sign.
// Keywords, types and root names ignore case.
//
// Registration creates every key and sets its values; a ForceRemove key is deleted with its subtree first; a
// Delete key is deleted. Unregistration removes what registration added: a ForceRemove key with its subtree,
// the named values of a plain key, and then the plain key itself once no subkey is left under it; NoRemove keys
// stay (their bodies are still unregistered); Delete keys are left alone.
// HKCR lands in HKLM\Software\Classes, or in HKCU\Software\Classes in per-user mode.
// Results: S_OK; DISP_E_EXCEPTION for a script that does not parse; the registry failure in HRESULT form.
#pragma once

#include "platform/advapi32/registry.h"
#include "platform/ole32/com_base.h"

#include <string>
#include <utility>
#include <vector>

#define DISP_E_EXCEPTION ((HRESULT)0x80020009L)

// What the module hands to AddCommonRGSReplacements: the replacements of a script run.
class IRegistrarBase {
 public:
  virtual HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
  virtual HRESULT ClearReplacements() = 0;

 protected:
  ~IRegistrarBase() = default;
};

class CRegObject : public IRegistrarBase {
 public:
  // Per-user mode starts as the process-wide setting of AtlSetPerUserRegistration.
  CRegObject();
  virtual ~CRegObject() = default;

  HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) override;
  HRESULT ClearReplacements() override;

  HRESULT StringRegister(LPCOLESTR script);
  HRESULT StringUnregister(LPCOLESTR script);

  void SetPerUser(bool perUser) { m_perUser = perUser; }
  bool PerUser() const { return m_perUser; }

 private:
  HRESULT Run(LPCOLESTR script, bool registering);

  std::vector<std::pair<std::u16string, std::u16string>> m_replacements;
  bool m_perUser;
};

// Per-user registration for the rest of the process (DllInstall with "user").
HRESULT AtlSetPerUserRegistration(bool bEnable);
HRESULT AtlGetPerUserRegistration(bool* pbEnabled);

namespace zyn::com {

// The parsed form of a script, for callers that check a script before running it.
struct RegistryScriptValue {
  DWORD type = REG_SZ;
  std::vector<BYTE> data;  // as stored (a string with its terminating zero)
};

struct RegistryScriptKey {
  enum class Flag { Normal, ForceRemove, NoRemove, Delete };
  Flag flag = Flag::Normal;
  std::u16string name;
  bool hasDefault = false;
  RegistryScriptValue defaultValue;
  std::vector<std::pair<std::u16string, RegistryScriptValue>> values;
  std::vector<RegistryScriptKey> subKeys;
};

struct RegistryScriptRoot {
  std::u16string rootName;  // as written (HKCR, HKEY_LOCAL_MACHINE, ...)
  std::vector<RegistryScriptKey> keys;
};

// Parses `script` with `replacements` applied; DISP_E_EXCEPTION (and `error` set to a short reason) when it does
// not parse.
HRESULT ParseRegistryScript(std::u16string_view script,
                            const std::vector<std::pair<std::u16string, std::u16string>>& replacements,
                            std::vector<RegistryScriptRoot>& roots, std::string* error = nullptr);

}  // namespace zyn::com
