/*
 * Carries a command for the local server inside a Task and runs it on the receiving side.
 * SetCommand has to come before SetupTask, which copies the id and the parameters into m_task.
 * Execute turns such a task into a server request, exchanges it over one port and hands back the
 * raw answer body, which ProcessTaskResonse later parses from m_reply. The module's
 * LocalServerPort links separate calls: a successful ACKNOWLEDGEMENT stores it, and the other
 * commands read it.
 */
#include "core/QueryLocalServerTask.h"

#include "LocalServer.pb.h"
#include "broker/Messages.h"
#include "core/LocalServer.h"
#include "core/Log.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

using remote::task::LocalServerQuery;
using remote::task::Task;

namespace {

// The command id as the server's enum, when it is one of its values.
bool ToServerCommand(const LocalServerQuery& query, LocalServerCommandRequest::Command& command) {
  // The validity test comes before the cast, so Execute builds requests only from values the enum
  // defines.
  if (!query.has_commandid() || !LocalServerCommandRequest::Command_IsValid(query.commandid())) return false;
  command = static_cast<LocalServerCommandRequest::Command>(query.commandid());
  return true;
}

// The relayed ACKNOWLEDGEMENT: the first candidate port whose answer carries the handshake word is kept.
HRESULT RelayAcknowledgement(const LocalServerCommandRequest& request, std::vector<uint8_t>* reply) {
  const std::string handshake = LocalServerHandshakeWord();
  // Holds the outcome of the port tried last: if the first port cannot be reached and the second
  // answers without the handshake word, the caller gets E_FAIL, not the first port's error.
  HRESULT result = E_FAIL;
  for (uint16_t port : kLocalServerPorts) {
    std::vector<uint8_t> body;
    HRESULT hr = ExchangeWithLocalServer(port, TRUE, request, body);
    if (FAILED(hr)) {
      result = hr;
      continue;
    }
    LocalServerCommandResponse response;
    ParseFromVector(response, body);
    // The count is tested first because values(0) needs an element; an answer without values is
    // treated like one from a different server.
    if (response.values_size() >= 1 && LocalServerText(response.values(0)) == handshake) {
      // From here on, Execute sends the other commands to this port.
      _AtlModule.LocalServerPort().store(port);
      *reply = std::move(body);
      return S_OK;
    }
    result = E_FAIL;
  }
  return result;
}

}  // namespace

void QueryLocalServerTask::SetCommand(uint32_t commandId, std::vector<CStringW> params) {
  m_commandId = commandId;
  m_params = std::move(params);
}

HRESULT QueryLocalServerTask::SetupTask() {
  Log(u"Setting up QueryLocalServer task", kLogInfo);
  const bool debug = IsDebugLogging();
  if (debug) {
    Log(u"  commandID: %d", kLogDebug, static_cast<int>(m_commandId));
    Log(u"  params:", kLogDebug);
  }
  m_task.set_type(Task::LocalServerQuery);
  LocalServerQuery* query = m_task.mutable_localquery();
  // Any id travels as it is: an id the enum does not know goes out in the field's wire form (the broker's
  // parse then refuses the Task), never through the generated setter, which asserts.
  query->GetReflection()->SetEnumValue(query, LocalServerQuery::descriptor()->FindFieldByName("commandID"),
                                       static_cast<int>(m_commandId));
  for (const CStringW& param : m_params) {
    if (debug) Log(u"    %s", kLogDebug, param.GetString());
    query->add_param(WideToUtf8(param).str());
  }
  return S_OK;
}

HRESULT QueryLocalServerTask::ProcessTaskResonse() {
  Log(u"Processing task response data", kLogInfo);
  // Zero bytes can be a valid protobuf message, so an empty reply has to be caught before parsing
  // or it could pass as an answer without values.
  if (m_reply.empty()) return E_FAIL;
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Deserialize task response data", kLogDebug);
  LocalServerCommandResponse response;
  if (!ParseFromVector(response, m_reply)) {
    Log(u"Local server answer is malformed (%u bytes)", kLogError, static_cast<unsigned>(m_reply.size()));
    return E_FAIL;
  }
  if (debug) Log(u"  responses", kLogDebug);
  for (const std::string& value : response.values()) {
    CStringW answer = Utf8ToWide(CStringA(value));
    if (debug) Log(u"    %s", kLogDebug, answer.GetString());
    // Moved only after the log line above has used the text. The answers are appended, so a second
    // call on the same object adds to those already there.
    m_answers.push_back(std::move(answer));
  }
  return S_OK;
}

HRESULT QueryLocalServerTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  Log(u"Executing task", kLogInfo);
  if (!task.has_localquery() || reply == nullptr) return E_INVALIDARG;
  LocalServerCommandRequest::Command command;
  if (!ToServerCommand(task.localquery(), command)) return E_FAIL;
  LocalServerCommandRequest request = MakeLocalServerRequest(command);
  for (const std::string& param : task.localquery().param()) request.add_params(param);

  // Handled before the port is looked up, since this command is the one that finds the port and
  // has to work while it is still 0.
  if (command == LocalServerCommandRequest::ACKNOWLEDGEMENT) {
    if (IsDebugLogging()) Log(u"Command is ACKNOWLEDGEMENT, initialize local server", kLogDebug);
    return RelayAcknowledgement(request, reply);
  }
  const uint16_t port = _AtlModule.LocalServerPort().load();
  if (port == 0) {
    Log(u"No local server known: command %d not relayed", kLogError, static_cast<int>(command));
    return E_FAIL;
  }
  // The answer goes into a local first, so a failed exchange leaves the caller's reply untouched.
  std::vector<uint8_t> body;
  HRESULT hr = ExchangeWithLocalServer(port, TRUE, request, body);
  if (SUCCEEDED(hr)) *reply = std::move(body);
  return hr;
}
