// The phishing allow list over the pipe (Task type PhishingDomainState): command 1 allows the domain of a page
// URL, command 2 asks whether it is allowed. The broker keeps the list in the registry (DomainAllowList.h).
#pragma once

#include "reputation/DomainStateTask.h"

class PhishingDomainStateTask
    : public DomainStateTask<remote::task::PhishingDomainState, remote::task::PhishingDomainStateResponse> {
 public:
  PhishingDomainStateTask();
  ~PhishingDomainStateTask() override = default;

  // As DomainStateTask.h describes, over this list's Task type.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  HRESULT SetupTask() override;
  HRESULT ProcessTaskResonse() override;

  // Broker side: the list lookup for the sub-message's URL (E_INVALIDARG without a URL or its domain).
  HRESULT GetDomainState(const remote::task::PhishingDomainState& request, bool& allowed) override;
};
