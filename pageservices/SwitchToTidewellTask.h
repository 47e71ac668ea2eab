// The secure-browser switch task (Task type SwitchToTidewell): the broker asks the local product server to open
// a URL in the secure browser.
#pragma once

#include "broker/RemoteTask.h"
#include "platform/base/strings.h"

#include <cstdint>

class SwitchToTidewellTask : public RemoteTask {
 public:
  SwitchToTidewellTask() = default;
  ~SwitchToTidewellTask() override = default;

  // Broker side: E_INVALIDARG without a switchtotidewell, the exchange's failure, each with no reply; else S_OK
  // with the answer whether the secure browser opened the URL.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the url.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for an empty reply or one that does not parse; the answer itself is not kept.
  HRESULT ProcessTaskResonse() override;

  // Broker side: LocalServerYesNo (CheckTidewellAvailabilityTask.h).
  HRESULT LocalServerQuery(int& answer, uint32_t command, const CStringW& param);

  HRESULT SetUrl(const CStringW& url);

 private:
  CStringW m_url;
};
