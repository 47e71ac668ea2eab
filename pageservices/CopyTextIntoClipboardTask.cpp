#include "pageservices/CopyTextIntoClipboardTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "platform/base.h"
#include "platform/clipboard.h"

#include <cstring>

using remote::task::Task;
using remote::task::TaskResponse;

HRESULT CopyTextToClipboard(const CStringW& text) {
  const CStringA utf8 = WideToUtf8(text);
  // The length counts UTF-8 bytes, not characters, plus one for the terminating zero: "é" takes 2
  // + 1 = 3 bytes, an empty text 1.
  const SIZE_T bytes = static_cast<SIZE_T>(utf8.GetLength()) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes);
  if (block == nullptr) return E_FAIL;
  void* data = GlobalLock(block);
  if (data == nullptr) {
    GlobalFree(block);
    return E_FAIL;
  }
  std::memcpy(data, utf8.GetString(), bytes);
  // A fixed block is never locked: unlocking it answers 0 with NO_ERROR, which is no failure.
  SetLastError(NO_ERROR);
  if (!GlobalUnlock(block) && GetLastError() != NO_ERROR) {
    const HRESULT hr = zyn::HResultFromLastError();
    GlobalFree(block);
    return hr;
  }
  if (!OpenClipboard(nullptr)) {
    // The error is read before GlobalFree, which may overwrite the thread's last error.
    const HRESULT hr = zyn::HResultFromLastError();
    GlobalFree(block);
    return hr;
  }
  HRESULT hr = S_OK;
  if (!EmptyClipboard()) {
    hr = zyn::HResultFromLastError();
  } else if (SetClipboardData(CF_TEXT, block) == nullptr) {
    hr = zyn::HResultFromLastError();
  } else {
    block = nullptr;  // the clipboard owns it now
  }
  // A failed close is reported only when nothing failed earlier, so the first error is the one
  // returned.
  if (!CloseClipboard() && SUCCEEDED(hr)) hr = zyn::HResultFromLastError();
  // Here `block` is non-null only if emptying or setting failed. After a handover it is null, even
  // when the close then fails, so the clipboard's memory is not freed.
  if (block != nullptr) GlobalFree(block);
  return hr;
}

HRESULT CopyTextIntoClipboardTask::SetCode(const CStringW& code) {
  m_code = code;
  return S_OK;
}

HRESULT CopyTextIntoClipboardTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("CopyTextIntoClipboardTask::SetupTask"));
  Log(u"Setting up CopyTextIntoClipboard task", kLogInfo);
  if (IsDebugLogging()) Log(u"  coupon code: %s", kLogDebug, m_code.GetString());
  m_task.set_type(Task::CopyTextIntoClipboard);
  m_task.mutable_copytextintoclipboard()->set_code(WideToUtf8(m_code).str());
  return S_OK;
}

HRESULT CopyTextIntoClipboardTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("CopyTextIntoClipboardTask::ProcessTaskResonse"));
  Log(u"Processing task response data", kLogInfo);
  TaskResponse response;
  if (!ParseReply(response) || !response.success()) return E_FAIL;
  if (IsDebugLogging()) Log(u"coupon code copied into clipboard: %s", kLogDebug, u"success");
  return S_OK;
}

HRESULT CopyTextIntoClipboardTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("CopyTextIntoClipboardTask::Execute"));
  Log(u"Executing task", kLogInfo);
  if (!task.has_copytextintoclipboard() || !task.copytextintoclipboard().has_code() || reply == nullptr) {
    return E_INVALIDARG;
  }
  const HRESULT hr = CopyTextToClipboard(Utf8ToWide(CStringA(task.copytextintoclipboard().code())));
  TaskResponse response;
  response.set_success(SUCCEEDED(hr));
  if (IsDebugLogging()) {
    Log(u"task finished with: %d", kLogDebug, response.success() ? 1 : 0);
    Log(u"Serializing response data", kLogDebug);
  }
  *reply = SerializeToBuffer(response);
  return hr;
}
