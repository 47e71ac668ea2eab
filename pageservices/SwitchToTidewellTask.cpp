/*
 * Both ends of one remote task. In the tab, SetUrl has to come before SetupTask, which copies the
 * stored URL as UTF-8 into the request, and ProcessTaskResonse later parses the reply bytes. In
 * the broker, Execute turns the URL back to UTF-16, puts it to the local server and serializes the
 * yes/no answer; it works from the message alone and does not use m_url.
 */
#include "pageservices/SwitchToTidewellTask.h"

#include "LocalServer.pb.h"
#include "broker/Messages.h"
#include "core/LocalServer.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "pageservices/CheckTidewellAvailabilityTask.h"

using remote::task::SwitchToTidewellResponse;
using remote::task::Task;
using remote::task::TaskResponse;

HRESULT SwitchToTidewellTask::SetUrl(const CStringW& url) {
  m_url = url;
  return S_OK;
}

HRESULT SwitchToTidewellTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("SwitchToTidewellTask::SetupTask"));
  Log(u"Setting up SwitchToTidewell task", kLogInfo);
  m_task.set_type(Task::SwitchToTidewell);
  if (IsDebugLogging()) Log(u"  url: %s", kLogDebug, m_url.GetString());
  m_task.mutable_switchtotidewell()->set_url(WideToUtf8(m_url).str());
  return S_OK;
}

HRESULT SwitchToTidewellTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("SwitchToTidewellTask::ProcessTaskResonse"));
  Log(u"Processing task response data", kLogInfo);
  TaskResponse response;  // the wire form of SwitchToTidewellResponse
  // A reply that parses gives S_OK even when it says the URL was not opened.
  return ParseReply(response) ? S_OK : E_FAIL;
}

HRESULT SwitchToTidewellTask::LocalServerQuery(int& answer, uint32_t command, const CStringW& param) {
  return LocalServerYesNo(answer, command, param);
}

HRESULT SwitchToTidewellTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("SwitchToTidewellTask::Execute"));
  Log(u"Executing task", kLogInfo);
  if (!task.has_switchtotidewell() || reply == nullptr) return E_INVALIDARG;
  const CStringW url = Utf8ToWide(CStringA(task.switchtotidewell().url()));
  int opened = 0;
  HRESULT hr = LocalServerQuery(opened, LocalServerCommandRequest::SWITCH_TO_TIDEWELL, url);
  // Returning before the reply is touched keeps a failed exchange distinct from an answered "no",
  // which is S_OK with false.
  if (FAILED(hr)) return hr;
  SwitchToTidewellResponse response;
  response.set_tidewellopened(opened != 0);
  if (IsDebugLogging()) Log(u"Serialize response data", kLogDebug);
  *reply = SerializeToBuffer(response);
  return S_OK;
}
