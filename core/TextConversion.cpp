#include "core/Utilities.h"

#include "platform/oleaut32/bstr.h"

#include <vector>

namespace {

// Converts with the system conversion, measuring the whole input including its terminating zero.
// A measured length below 2 (empty input, or input the system cannot convert) gives an empty result.
template <typename From, typename To, typename Measure, typename Converter>
CStringT<To> Convert(const CStringT<From>& in, Measure measure, Converter convert) {
  int needed = measure(in.GetString());
  if (needed < 2) return CStringT<To>();
  std::vector<To> buffer(static_cast<size_t>(needed));
  if (convert(in.GetString(), buffer.data(), needed) == 0) return CStringT<To>();
  return CStringT<To>(buffer.data());
}

}  // namespace

CStringA WideToUtf8(const CStringW& wide) {
  return Convert<WCHAR, char>(
      wide, [](LPCWSTR s) { return WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr); },
      [](LPCWSTR s, char* out, int n) { return WideCharToMultiByte(CP_UTF8, 0, s, -1, out, n, nullptr, nullptr); });
}

CStringW Utf8ToWide(const CStringA& utf8) {
  return Convert<char, WCHAR>(
      utf8, [](LPCSTR s) { return MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0); },
      [](LPCSTR s, WCHAR* out, int n) { return MultiByteToWideChar(CP_UTF8, 0, s, -1, out, n); });
}

HRESULT BytesToHex(const std::vector<uint8_t>& bytes, CStringW& hex) {
  if (bytes.empty()) return E_INVALIDARG;
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  CStringW text;
  for (uint8_t b : bytes) {
    // High half first: 0x3F becomes "3F".
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  hex = text;
  return S_OK;
}

// Both 0 (unset) and 1 (disabled) count as not enabled.
bool IsSettingEnabled(int value) { return value == 2; }

BSTR Utf8ToBstr(const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  int measured = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (measured < 1) AtlThrow(E_OUTOFMEMORY);
  // measured includes the terminator, for which SysAllocStringLen adds a unit of its own: "ab"
  // measures 3, length is 2, and the 3 units decoded below just fit.
  const UINT length = static_cast<UINT>(measured - 1);
  BSTR result = SysAllocStringLen(nullptr, length);
  if (result == nullptr) AtlThrow(E_OUTOFMEMORY);
  int decoded = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, result, measured);
  if (decoded != measured) {
    // Nothing else owns the string yet, so it must be freed before the throw.
    SysFreeString(result);
    AtlThrow(E_OUTOFMEMORY);
  }
  return result;
}
