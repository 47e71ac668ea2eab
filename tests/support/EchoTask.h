// A task for exercising the pipe: the broker answers a Vote with rating + 1 and the flags it got, so each call
// can tell its own reply. Header only: used by programs that link the library's code.
#pragma once

#include "broker/Messages.h"
#include "broker/RemoteTask.h"

#include <cstdint>
#include <memory>

namespace zyntest {

class EchoTask : public RemoteTask {
 public:
  explicit EchoTask(uint32_t rating = 0, uint64_t flags = 0xF00D) : m_rating(rating), m_flags(flags) {}
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override {
    remote::task::VoteResponse response;
    response.set_success(true);
    response.set_rating(task.vote().rating() + 1);
    response.set_flags(task.vote().flags());
    *reply = SerializeToBuffer(response);
    return S_OK;
  }
  HRESULT SetupTask() override {
    m_task.set_type(remote::task::Task::Vote);
    m_task.mutable_vote()->set_rating(m_rating);
    m_task.mutable_vote()->set_flags(m_flags);
    return S_OK;
  }
  HRESULT ProcessTaskResonse() override {
    remote::task::VoteResponse response;
    if (!ParseFromVector(response, m_reply)) return E_FAIL;
    return response.success() && response.rating() == m_rating + 1 && response.flags() == m_flags ? S_OK : E_FAIL;
  }

 private:
  uint32_t m_rating;
  uint64_t m_flags;
};

// A factory for the broker's test seam: Vote tasks are echoed, every other type gets no object.
inline std::unique_ptr<RemoteTask> EchoTasks(int32_t type) {
  return type == remote::task::Task::Vote ? std::make_unique<EchoTask>() : nullptr;
}

}  // namespace zyntest
