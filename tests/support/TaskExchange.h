// A task carried as the pipe carries it: the tab's request to the factory's task object, that object's reply
// back to the tab. Header only: used by programs that link the library's code.
#pragma once

#include "RemoteTasks.pb.h"
#include "broker/Messages.h"
#include "broker/RemoteTask.h"
#include "broker/TaskFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zyntest {

// A tab-side task whose request and reply can be reached.
template <class T>
class Tab : public T {
 public:
  using RemoteTask::m_reply;
  using RemoteTask::m_task;
};

// The results of one exchange: the broker's work, the tab's reading of the reply, and the reply's bytes.
struct Exchange {
  HRESULT execute = E_UNEXPECTED;
  HRESULT process = E_UNEXPECTED;
  std::vector<uint8_t> reply;
};

// The tab's request as the pipe carries it to the factory's task object, and that object's reply back.
template <class T>
Exchange Carry(Tab<T>& tab) {
  Exchange result;
  EXPECT_EQ(tab.SetupTask(), S_OK);
  remote::task::Task received;
  EXPECT_TRUE(ParseFromVector(received, SerializeToBuffer(tab.m_task)));
  std::unique_ptr<RemoteTask> broker = CreateTask(received.type());
  if (broker == nullptr) {
    ADD_FAILURE() << "no task object for type " << received.type();
    return result;
  }
  result.execute = broker->Execute(received, &result.reply);
  tab.m_reply = result.reply;
  result.process = tab.ProcessTaskResonse();
  return result;
}

}  // namespace zyntest
