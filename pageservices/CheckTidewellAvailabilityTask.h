// The secure-browser availability task (Task type CheckTidewell): should the secure browser be offered for a
// page? The broker asks the local product server whether the secure browser is available, reads the user's
// choice for the page's host (HKCU "Software\Nexil Software\MQTv2\Tidewell\", one REG_DWORD per domain), and
// asks whether the page is a banking site or one of the secure browser's custom sites.
#pragma once

#include "broker/RemoteTask.h"
#include "platform/base/strings.h"

#include <cstdint>

extern const WCHAR kTidewellKeyPath[];

// Broker side: one yes/no command to the local product server, with `param` (UTF-8) when it is not empty.
// No port known: S_OK and no, nothing sent; else the exchange's failure, or S_OK with yes (1) exactly when the
// first answer value is the bytes "yes".
HRESULT LocalServerYesNo(int& answer, uint32_t command, const CStringW& param);

class CheckTidewellAvailabilityTask : public RemoteTask {
 public:
  CheckTidewellAvailabilityTask() = default;
  ~CheckTidewellAvailabilityTask() override = default;

  // Broker side: E_INVALIDARG and no reply without a checktidewell. Otherwise always S_OK with the answer:
  // available when the product's secure browser is available, the host's stored choice is not 0 (no choice
  // stored counts as yes) and the page is a banking or a custom site; every failure on the way is no.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the url.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for an empty reply or one that does not parse; else the answer becomes the available flag.
  HRESULT ProcessTaskResonse() override;

  // Broker side: LocalServerYesNo, traced.
  HRESULT LocalServerQuery(int& answer, uint32_t command, const CStringW& param);
  // Broker side: the stored choice for `domain` as 1 or 0; HRESULT_FROM_WIN32 of the failure (no key, no value,
  // ERROR_INVALID_DATA for another type than REG_DWORD) with `state` untouched.
  HRESULT GetDomainState(const CStringW& domain, int& state);

  HRESULT SetUrl(const CStringW& url);
  HRESULT IsAvailable(int& available) const;

 private:
  CStringW m_url;
  int m_available = 0;
};
