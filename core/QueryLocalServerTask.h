// The local-server relay (Task type LocalServerQuery): a pipe client's command for the local product server,
// sent by the broker over HTTPS; the server's answer body comes back unchanged as the reply.
#pragma once

#include "broker/RemoteTask.h"
#include "platform/base/strings.h"

#include <cstdint>
#include <vector>

class QueryLocalServerTask : public RemoteTask {
 public:
  QueryLocalServerTask() = default;
  ~QueryLocalServerTask() override = default;

  // Broker side. E_INVALIDARG without a localquery, E_FAIL for a command id that does not exist (no reply in
  // either case). ACKNOWLEDGEMENT tries the candidate ports in order and keeps the first that answers with the
  // handshake word (its answer is the reply; none: the last failure, E_FAIL when ports answered otherwise, and
  // the port unchanged); any other command goes to the module's port. The reply is the answer body unchanged;
  // the result is the exchange's.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the command id (whatever its value) and the parameters (UTF-8). Always S_OK.
  HRESULT SetupTask() override;
  // Tab side: the reply parsed as LocalServerCommandResponse into the answers; E_FAIL when it is empty or
  // does not parse.
  HRESULT ProcessTaskResonse() override;

  void SetCommand(uint32_t commandId, std::vector<CStringW> params);
  const std::vector<CStringW>& GetAnswers() const { return m_answers; }

 private:
  uint32_t m_commandId = 0;
  std::vector<CStringW> m_params;
  std::vector<CStringW> m_answers;
};
