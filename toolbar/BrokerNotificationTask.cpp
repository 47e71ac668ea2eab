/*
 * Carries queued toolbar clicks from the broker to one tab. The tab side puts its id into the
 * request, the broker side drains that tab's entries from the toolbar unit into a reply, and the
 * tab side turns the reply into an array for the caller. The tab id has to be set before the task
 * is set up, and there is no result until a reply has been parsed.
 */
#include "toolbar/BrokerNotificationTask.h"

#include "broker/Messages.h"
#include "com/NotificationsArray.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "module/zynMqtIEBrokerModule.h"
#include "toolbar/BrowserAction.h"

using remote::task::BrokerNotification;
using remote::task::BrokerNotificationResponse;
using remote::task::Task;

namespace {

// The toolbar unit's kind of a button click.
constexpr LONG kButtonClicked = 1;

}  // namespace

HRESULT BrokerNotificationTask::SetTabId(uint32_t tabId) {
  m_tabId = tabId;
  return S_OK;
}

HRESULT BrokerNotificationTask::GetResultObject(INotificationsArray** result) {
  if (result == nullptr) return E_INVALIDARG;
  *result = m_result;
  if (*result != nullptr) (*result)->AddRef();
  return S_OK;
}

HRESULT BrokerNotificationTask::SetupTask() {
  ScopeTrace trace(u"BrokerNotificationTask::SetupTask");
  Log(u"Setting up task to get notifications for tabId: %d", kLogInfo, m_tabId);
  m_task.set_type(Task::BrokerNotification);
  // A task whose tab id was not set carries 0, which Execute refuses.
  m_task.mutable_brokernotification()->set_tabid(static_cast<int32_t>(m_tabId));
  return S_OK;
}

HRESULT BrokerNotificationTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(u"BrokerNotificationTask::Execute");
  if (!task.has_brokernotification() || !task.brokernotification().has_tabid() ||
      task.brokernotification().tabid() == 0 || reply == nullptr) {
    return E_INVALIDARG;
  }
  const LONG tabId = task.brokernotification().tabid();
  Log(u"Executing task for tabId: %d", kLogInfo, tabId);
  std::vector<LONG> kinds;
  _AtlModule.GetBrowserAction().GetNotifications(tabId, kinds);
  BrokerNotificationResponse response;
  for (LONG kind : kinds) {
    // Other kinds are left out of the reply, although GetNotifications has already removed them
    // from the queue.
    if (kind == kButtonClicked) response.add_type(BrokerNotificationResponse::buttonClicked);
  }
  *reply = SerializeToBuffer(response);
  return S_OK;
}

HRESULT BrokerNotificationTask::ProcessTaskResonse() {
  ScopeTrace trace(u"BrokerNotificationTask::ProcessTaskResonse");
  Log(u"Processing response", kLogInfo);
  BrokerNotificationResponse response;
  if (!ParseReply(response, u"Deserializing task response")) return E_FAIL;
  const bool debug = IsDebugLogging();

  // The array class is part of this library: it is made here rather than through the class registration.
  CComPtr<INotificationsArray> array;
  CNotificationsArray::CreateInstance(&array);
  if (!array) return E_FAIL;
  // Stored before the loop, so entries read ahead of a bad one stay reachable. A reply that does
  // not parse returns earlier and leaves the former array in place.
  m_result = array;

  if (debug) Log(u"Populating vector with notifications", kLogDebug);
  for (int i = 0; i < response.type_size(); ++i) {
    if (response.type(i) != BrokerNotificationResponse::buttonClicked) {
      return zyn::LogFailure(E_INVALIDARG);
    }
    m_result->Add(buttonClicked);
  }
  return S_OK;
}
