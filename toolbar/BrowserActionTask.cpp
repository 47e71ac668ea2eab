/*
 * Carries one request about a browser tab from the tab's process to the toolbar button in the
 * broker process and brings the answer back. On the tab side the setters store plain values,
 * SetupTask copies them into the task message, and ProcessTaskResonse later reads the reply. On
 * the broker side Execute picks a handler by the action, and the handler checks the fields it
 * needs before it calls the module's toolbar unit. The setters must run before SetupTask, since it
 * copies the values as they stand at that moment.
 */
#include "toolbar/BrowserActionTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "module/zynMqtIEBrokerModule.h"
#include "toolbar/BrowserAction.h"

#include <cstdint>
#include <limits>

using BrowserActionMessage = remote::task::BrowserAction;
using remote::task::BrowserActionResponse;
using remote::task::Task;

HRESULT BrowserActionTask::SetAction(const int32_t& action) {
  m_action = action;
  return S_OK;
}

HRESULT BrowserActionTask::SetHwnd(uint64_t hwnd) {
  m_hwnd = hwnd;
  return S_OK;
}

HRESULT BrowserActionTask::SetTabId(int32_t tabId) {
  m_tabId = tabId;
  return S_OK;
}

HRESULT BrowserActionTask::SetIconInfo(uint32_t iconColor, uint32_t badgeColor, uint32_t badgeNumber) {
  m_iconColor = iconColor;
  m_badgeColor = badgeColor;
  m_badgeNumber = badgeNumber;
  return S_OK;
}

HRESULT BrowserActionTask::ToProtoColor(uint32_t color, int& protoColor) {
  switch (color) {
    case gray:
      protoColor = BrowserActionMessage::gray;
      return S_OK;
    case green:
      protoColor = BrowserActionMessage::green;
      return S_OK;
    case orange:
      protoColor = BrowserActionMessage::orange;
      return S_OK;
    case red:
      protoColor = BrowserActionMessage::red;
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

// The indexes are spelled out case by case because the toolbar unit uses them as positions, for
// example 3 for the red icon file name, so they do not depend on the numbering in the message. On
// failure colorIndex is left untouched.
HRESULT BrowserActionTask::FromProtoColor(int protoColor, int32_t& colorIndex) {
  switch (protoColor) {
    case BrowserActionMessage::gray:
      colorIndex = 0;
      return S_OK;
    case BrowserActionMessage::green:
      colorIndex = 1;
      return S_OK;
    case BrowserActionMessage::orange:
      colorIndex = 2;
      return S_OK;
    case BrowserActionMessage::red:
      colorIndex = 3;
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HRESULT BrowserActionTask::SetupTask() {
  ScopeTrace trace(u"BrowserActionTask::SetupTask");
  Log(u"Setting up browser action task", kLogInfo);
  m_task.set_type(Task::BrowserAction);
  if (IsDebugLogging()) Log(u"Filling browser action task data", kLogDebug);
  BrowserActionMessage* message = m_task.mutable_browseraction();
  // The action goes out as given (the broker's parser refuses one outside the enum).
  message->GetReflection()->SetEnumValue(message, BrowserActionMessage::descriptor()->FindFieldByNumber(1), m_action);
  message->set_hwnd(m_hwnd);
  message->set_tabid(m_tabId);
  int color = 0;
  // An icon colour that does not map only leaves its field unset; a request to set the icon is
  // then answered with E_FAIL by SetBrowserActionIconInfo.
  if (SUCCEEDED(ToProtoColor(m_iconColor, color))) message->set_iconcolor(static_cast<BrowserActionMessage::Color>(color));
  // This result becomes the method's own. The members start as green, so a register or unregister
  // task passes without a call to SetIconInfo.
  const HRESULT hr = ToProtoColor(m_badgeColor, color);
  if (SUCCEEDED(hr)) message->set_badgecolor(static_cast<BrowserActionMessage::Color>(color));
  // The wire field is signed: numbers beyond its range are sent as its largest value.
  constexpr uint32_t kLargest = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  // For example, 3000000000 goes out as 2147483647; a plain cast would make it negative.
  message->set_bagdenumber(static_cast<int32_t>(m_badgeNumber > kLargest ? kLargest : m_badgeNumber));
  return hr;
}

HRESULT BrowserActionTask::ProcessTaskResonse() {
  ScopeTrace trace(u"BrowserActionTask::ProcessTaskResonse");
  Log(u"Processing task response", kLogInfo);
  BrowserActionResponse response;
  if (!ParseReply(response, u"Deserializing response data")) return E_FAIL;
  // A reply that lacks the success field counts as a success.
  if (response.has_success() && !response.success()) return E_FAIL;
  // Execute fills in the id in each reply, and it is 0 unless a tab was registered. After a
  // successful icon change m_tabId is therefore 0, and a reused task needs SetTabId again.
  if (response.has_tabid()) m_tabId = response.tabid();
  return S_OK;
}

HRESULT BrowserActionTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(u"BrowserActionTask::Execute");
  Log(u"Executing task", kLogInfo);
  if (!task.has_browseraction() || reply == nullptr) return E_INVALIDARG;
  const BrowserActionMessage& message = task.browseraction();
  const bool debug = IsDebugLogging();
  if (debug) Log(u"Task action is: %d", kLogDebug, static_cast<int>(message.action()));

  int32_t tabId = 0;
  HRESULT hr = E_FAIL;
  switch (message.action()) {
    case BrowserActionMessage::registerBrowserAction:
      hr = RegisterTab(message, tabId);
      break;
    case BrowserActionMessage::unregisterBrowserAction:
      UnRegisterTab(message);  // an unknown tab is no failure to the tab
      hr = S_OK;
      break;
    case BrowserActionMessage::setIconInfo:
      hr = SetBrowserActionIconInfo(message);
      break;
    default:
      hr = E_FAIL;
      break;
  }

  BrowserActionResponse response;
  // A failed action still gets a reply, with success false and id 0, so the tab learns of it
  // besides the HRESULT returned here.
  response.set_success(SUCCEEDED(hr));
  response.set_tabid(SUCCEEDED(hr) ? tabId : 0);
  if (debug) {
    Log(u"Task response is: success = %d, tabId = %d", kLogDebug, response.success() ? 1 : 0, response.tabid());
    Log(u"Serializing response data", kLogDebug);
  }
  *reply = SerializeToBuffer(response);
  return hr;
}

HRESULT BrowserActionTask::RegisterTab(const BrowserActionMessage& message, int32_t& tabId) {
  ScopeTrace trace(u"BrowserActionTask::RegisterTab");
  Log(u"Registerring new tab", kLogInfo);
  if (!message.has_hwnd()) return E_INVALIDARG;
  // Window handles are 32-bit values: the low half names the window.
  const uintptr_t window = static_cast<uint32_t>(message.hwnd());
  LONG id = 0;
  const HRESULT hr = _AtlModule.GetBrowserAction().AddTab(reinterpret_cast<HWND>(window), id);
  if (SUCCEEDED(hr)) tabId = id;
  return hr;
}

HRESULT BrowserActionTask::UnRegisterTab(const BrowserActionMessage& message) {
  ScopeTrace trace(u"BrowserActionTask::UnRegisterTab");
  Log(u"Unregistering tab", kLogInfo);
  if (!message.has_tabid()) return E_INVALIDARG;
  return _AtlModule.GetBrowserAction().RemoveTab(message.tabid());
}

HRESULT BrowserActionTask::SetBrowserActionIconInfo(const BrowserActionMessage& message) {
  ScopeTrace trace(u"BrowserActionTask::SetBrowserActionIconInfo");
  Log(u"Setting up browser action info", kLogInfo);
  if (!message.has_tabid()) return E_INVALIDARG;
  if (!message.has_iconcolor()) return E_FAIL;
  // The state is built completely before the toolbar unit sees it, so a message refused here
  // changes nothing on the button.
  IconInfo info;
  if (FAILED(FromProtoColor(message.iconcolor(), info.iconColor))) return E_INVALIDARG;
  // Without a badge colour a number in the message is ignored, and 0 means no badge. With a colour
  // the number is required.
  if (!message.has_badgecolor()) {
    info.badgeNumber = 0;
    info.badgeColor = 0;
  } else {
    if (FAILED(FromProtoColor(message.badgecolor(), info.badgeColor))) return E_INVALIDARG;
    if (!message.has_bagdenumber()) return E_INVALIDARG;
    info.badgeNumber = message.bagdenumber();
  }
  return _AtlModule.GetBrowserAction().SetBrowserInfoIconForTab(message.tabid(), info);
}
