// The typo allow list over the pipe (Task type TypoDomainState): command 1 allows the domain of a page
// URL, command 2 asks whether it is allowed. The broker keeps the list in the registry (DomainAllowList.h).
#pragma once

#include "broker/RemoteTask.h"
#include "platform/strings.h"

#include <cstdint>

class TypoDomainStateTask : public RemoteTask {
 public:
  TypoDomainStateTask() = default;
  ~TypoDomainStateTask() override = default;

  // Broker side: E_INVALIDARG and no reply without the sub-message, its url or its command; else the reply
  // {success, enabled (get only)} and the result of the command (E_FAIL for an unknown one).
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the sub-message with command and url; `state` only for command 1.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for no reply, one that does not parse or one without `success`; a successful get takes
  // `enabled` as its state. S_OK also when the broker reports failure (the state then stays).
  HRESULT ProcessTaskResonse() override;

  HRESULT SetUrl(const CStringW& url);
  HRESULT SetCommand(uint32_t command);
  HRESULT GetState(uint32_t* state) const;

  // Broker side: the list lookup for the sub-message's URL (E_INVALIDARG without a URL or its domain).
  HRESULT GetDomainState(const remote::task::TypoDomainState& request, bool& allowed);
  // Broker side: allows the sub-message's URL's domain.
  HRESULT SetDomainState(const remote::task::TypoDomainState& request);

 private:
  CStringW m_url;
  uint32_t m_command = 0;
  uint32_t m_state = 0;
};
