// The clipboard task (Task type CopyTextIntoClipboard): the broker process puts a coupon code on the clipboard,
// as CF_TEXT holding the code's UTF-8 bytes and a terminating zero.
#pragma once

#include "broker/RemoteTask.h"
#include "platform/strings.h"

// Puts the UTF-8 form of `text` on the clipboard (emptied first) as CF_TEXT. E_FAIL when the memory block cannot
// be had; otherwise the HRESULT of the failing platform call (E_FAIL if it left no error), for example
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) while another program holds the clipboard open. The clipboard is
// closed again on every path, and the block is freed unless the clipboard took it.
HRESULT CopyTextToClipboard(const CStringW& text);

class CopyTextIntoClipboardTask : public RemoteTask {
 public:
  CopyTextIntoClipboardTask() = default;
  ~CopyTextIntoClipboardTask() override = default;

  // Broker side: E_INVALIDARG and no reply without a copytextintoclipboard or its code. Else the copy, answered
  // with its success; returns the copy's result.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the code.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for an empty reply, one that does not parse, or one whose success is not true (the copy
  // failed).
  HRESULT ProcessTaskResonse() override;

  HRESULT SetCode(const CStringW& code);

 private:
  CStringW m_code;
};
