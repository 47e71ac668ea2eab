/*
 * Looks up the system's message for an HRESULT, falling back to a fixed sentence, and logs it;
 * LogFailure passes the code through so a caller can log and return in one statement.
 */
#include "core/ErrorText.h"

#include "core/Log.h"

namespace {

constexpr int kFacilityWindows = 8;

}  // namespace

CStringW GetErrorText(HRESULT hr) {
  // 0x80080005 has facility 8 and is looked up as 5; other facilities keep the whole value.
  const DWORD id = HRESULT_FACILITY(hr) == kFacilityWindows ? static_cast<DWORD>(HRESULT_CODE(hr))
                                                             : static_cast<DWORD>(hr);
  LPWSTR buffer = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, id,
                                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer), 0,
                                      nullptr);
  if (length != 0 && buffer != nullptr) {
    CStringW text(buffer, static_cast<int>(length));
    // The system allocated the buffer, so it is freed here, after text has taken its copy.
    LocalFree(buffer);
    return text;
  }
  CStringW text;
  text.Format(u"[Could not find a description for error # %#x.]\n", id);
  return text;
}

namespace zyn {

HRESULT LogFailure(HRESULT hr) {
  Log(u"0x%x - %s", kLogError, hr, GetErrorText(hr).GetString());
  return hr;
}

}  // namespace zyn
