// A task: one request of the add-on to the broker. The same class runs on both sides: the tab side sets its
// inputs and calls Run (SetupTask, SendTask, ProcessTaskResonse); the broker side calls Execute with the
// received Task and writes the reply body.
#pragma once

#include "RemoteTasks.pb.h"
#include "platform/base/base.h"

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <vector>

class RemoteTask {
 public:
  RemoteTask() = default;
  RemoteTask(const RemoteTask&) = delete;
  RemoteTask& operator=(const RemoteTask&) = delete;
  virtual ~RemoteTask() = default;

  // Broker side: does the work for the received Task and writes the reply body.
  virtual HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) = 0;
  // Tab side: sets the Task's type and its one sub-message from the object's inputs.
  virtual HRESULT SetupTask() = 0;
  // Tab side: serializes the Task and exchanges it over the pipe; E_INVALIDARG (nothing sent) when the Task
  // serializes to nothing.
  virtual HRESULT SendTask();
  // Tab side: parses the reply body into the object's results.
  virtual HRESULT ProcessTaskResonse() = 0;

  // Tab side: SetupTask, SendTask and ProcessTaskResonse, stopping at the first failure.
  HRESULT Run();
  // The pipe client: one request frame out, one reply frame back, appended to the reply. Never waits for the
  // pipe: no broker gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) at once. Blocks until the broker answers or
  // closes. A failed open, write or read gives its HRESULT; a short reply, or one above kMaxPipeBody, E_FAIL;
  // a structured exception during the exchange E_UNEXPECTED.
  HRESULT SendTaskData(const std::vector<uint8_t>& request);

 protected:
  // Tab side: parses the reply into `response`, logging `deserializing` at DEBUG first. False for an empty
  // reply (nothing logged) or one that does not parse.
  bool ParseReply(google::protobuf::MessageLite& response,
                  const WCHAR* deserializing = u"Deserializing task response data") const;

  std::vector<uint8_t> m_reply;
  remote::task::Task m_task;
};

// The pipe of the broker and the largest body either side accepts.
extern const WCHAR kBrokerPipeName[];
constexpr uint32_t kMaxPipeBody = 16u * 1024u * 1024u;
