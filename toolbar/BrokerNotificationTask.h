// The notification task (Task type BrokerNotification): a tab fetches the button clicks queued for it.
#pragma once

#include "broker/RemoteTask.h"
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl/atl.h"

#include <cstdint>

class BrokerNotificationTask : public RemoteTask {
 public:
  BrokerNotificationTask() = default;
  ~BrokerNotificationTask() override = default;

  // Broker side: takes the tab's queued clicks out of the toolbar unit's queue and answers one buttonClicked
  // each (0 bytes when none). E_INVALIDARG and no reply without a tab id or with tab id 0.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for no reply or a bad one; fills a new notifications array (E_INVALIDARG at an entry
  // other than buttonClicked, keeping the entries before it).
  HRESULT ProcessTaskResonse() override;

  HRESULT SetTabId(uint32_t tabId);
  // The result array with a reference added (null when there is none); E_INVALIDARG for a null pointer.
  HRESULT GetResultObject(INotificationsArray** result);

 private:
  uint32_t m_tabId = 0;
  CComPtr<INotificationsArray> m_result;
};
