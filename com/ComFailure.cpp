/*
 * Takes the HRESULT of the exception in flight first and then tries to log it, so a failure to log
 * does not change the result.
 */
#include "com/ComFailure.h"

#include "core/ErrorText.h"
#include "core/Log.h"

namespace zyn::com {

HRESULT LogCaughtException(const char* method) noexcept {
  HRESULT hr = HResultFromCurrentException();
  try {
    Log(u"%hs: 0x%x - %s", kLogError, method, hr, GetErrorText(hr).GetString());
  } catch (...) {
    // The line is dropped.
  }
  return hr;
}

}  // namespace zyn::com
