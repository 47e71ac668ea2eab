// The browser-action task (Task type BrowserAction): a tab registers its window and gets its tab id,
// unregisters, or sets the icon state that the toolbar button shows while the tab is in front.
#pragma once

#include "broker/RemoteTask.h"
#include "com/zynMqtIEBrokerLib.h"

#include <cstdint>

// The actions (the values of the pipe's BrowserAction.Action).
inline constexpr int32_t kBrowserActionRegister = 1;
inline constexpr int32_t kBrowserActionUnregister = 2;
inline constexpr int32_t kBrowserActionSetIconInfo = 3;

class BrowserActionTask : public RemoteTask {
 public:
  BrowserActionTask() = default;
  ~BrowserActionTask() override = default;

  // Broker side: registers, unregisters or restyles through the module's toolbar unit and answers a
  // BrowserActionResponse {success, tabId}. E_INVALIDARG and no reply without a browseraction message.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: action, window and tab id always; the colours when they map; the badge number. E_INVALIDARG
  // (nothing sent) for a badge colour outside 0 to 3.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for no reply, a bad reply or success false; else takes the answered tab id.
  HRESULT ProcessTaskResonse() override;

  HRESULT SetAction(const int32_t& action);
  HRESULT SetHwnd(uint64_t hwnd);
  HRESULT SetTabId(int32_t tabId);
  // COM colours (0 gray to 3 red) and the badge number, taken as they come.
  HRESULT SetIconInfo(uint32_t iconColor, uint32_t badgeColor, uint32_t badgeNumber);
  int32_t GetTabId() const { return m_tabId; }

  // COM COLOR to the pipe's Color, and the pipe's Color to the toolbar's colour index; E_INVALIDARG for
  // anything else.
  static HRESULT ToProtoColor(uint32_t color, int& protoColor);
  static HRESULT FromProtoColor(int protoColor, int32_t& colorIndex);

 private:
  HRESULT RegisterTab(const remote::task::BrowserAction& message, int32_t& tabId);
  HRESULT UnRegisterTab(const remote::task::BrowserAction& message);
  HRESULT SetBrowserActionIconInfo(const remote::task::BrowserAction& message);

  uint64_t m_hwnd = 0;
  int32_t m_action = 0;
  int32_t m_tabId = 0;
  uint32_t m_iconColor = green;
  uint32_t m_badgeColor = green;
  uint32_t m_badgeNumber = 0;
};
