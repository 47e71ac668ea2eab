// The typo allow list over the pipe (Task type TypoDomainState): command 1 allows the domain of a page
// URL, command 2 asks whether it is allowed. The broker keeps the list in the registry (DomainAllowList.h).
#pragma once

#include "reputation/DomainStateTask.h"

class TypoDomainStateTask
    : public DomainStateTask<remote::task::TypoDomainState, remote::task::TypoDomainStateResponse> {
 public:
  TypoDomainStateTask();
  ~TypoDomainStateTask() override = default;

  // As DomainStateTask.h describes, over this list's Task type.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  HRESULT SetupTask() override;
  HRESULT ProcessTaskResonse() override;
};
