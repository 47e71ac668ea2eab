/*
 * Converts GUIDs to and from braced hex text, hands out task memory from the C heap and counts COM
 * initialisation per thread. Formatting runs through StringFromGUID2, which the allocating
 * variants call on a fresh CoTaskMemAlloc block that the caller then owns. Parsing runs through
 * ParseGuid, a strict left-to-right scan on a shared cursor. The only mutable state is the
 * thread-local apartment record, so no locking is needed.
 */
#include "platform/ole32/com_base.h"

#include <cstdlib>

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";
constexpr int kGuidChars = 38;  // without the terminating zero

// Writes the most significant digit first and advances the caller's cursor, without a terminator:
// 0x1F with 4 digits gives "001F".
void PutHex(char16_t*& out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *out++ = kHex[(value >> (4 * i)) & 0xF];
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Stops at the first character that is not a hex digit, the terminating zero included, so short
// text is never read past its end.
bool ReadHex(const char16_t*& in, int digits, uint32_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(*in);
    if (d < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(d);
    ++in;
  }
  return true;
}

bool Expect(const char16_t*& in, char16_t c) {
  if (*in != c) return false;
  ++in;
  return true;
}

// Fills `guid` field by field, so a failure midway leaves it partly written; callers parse into a
// local for that reason.
bool ParseGuid(LPCOLESTR text, GUID& guid) {
  const char16_t* p = text;
  uint32_t v = 0;
  if (!Expect(p, u'{') || !ReadHex(p, 8, v)) return false;
  guid.Data1 = v;
  if (!Expect(p, u'-') || !ReadHex(p, 4, v)) return false;
  guid.Data2 = static_cast<WORD>(v);
  if (!Expect(p, u'-') || !ReadHex(p, 4, v)) return false;
  guid.Data3 = static_cast<WORD>(v);
  if (!Expect(p, u'-')) return false;
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !Expect(p, u'-')) return false;
    if (!ReadHex(p, 2, v)) return false;
    guid.Data4[i] = static_cast<BYTE>(v);
  }
  return Expect(p, u'}') && *p == 0;
}

HRESULT GuidToTaskString(REFGUID guid, LPOLESTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *out, kGuidChars + 1);
  return S_OK;
}

struct ApartmentState {
  ULONG count = 0;
  DWORD model = 0;
};
thread_local ApartmentState t_apartment;

// Keeps only the 0x2 bit, so other flags never count as a change of model: 0x6 and 0x2 both give
// 2.
DWORD ModelOf(DWORD coInit) { return coInit & COINIT_APARTMENTTHREADED; }

}  // namespace

extern "C" {

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < kGuidChars + 1) return 0;
  char16_t* out = lpsz;
  *out++ = u'{';
  PutHex(out, rguid.Data1, 8);
  *out++ = u'-';
  PutHex(out, rguid.Data2, 4);
  *out++ = u'-';
  PutHex(out, rguid.Data3, 4);
  *out++ = u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) *out++ = u'-';
    PutHex(out, rguid.Data4[i], 2);
  }
  *out++ = u'}';
  *out = 0;
  return kGuidChars + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return GuidToTaskString(rclsid, lplpsz); }
HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return GuidToTaskString(riid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *pclsid = GUID_NULL;
    return S_OK;
  }
  // The caller's id stays untouched when the text is malformed.
  GUID guid;
  if (!ParseGuid(lpsz, guid)) return CO_E_CLASSSTRING;
  *pclsid = guid;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (lpiid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *lpiid = GUID_NULL;
    return S_OK;
  }
  GUID guid;
  if (!ParseGuid(lpsz, guid)) return E_INVALIDARG;
  *lpiid = guid;
  return S_OK;
}

// Asks for at least one byte, because malloc(0) may return null, which callers would take for lack
// of memory.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
  ApartmentState& state = t_apartment;
  if (state.count > 0) {
    if (state.model != ModelOf(dwCoInit)) return RPC_E_CHANGED_MODE;
    ++state.count;
    return S_FALSE;
  }
  state.model = ModelOf(dwCoInit);
  state.count = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize(void) {
  ApartmentState& state = t_apartment;
  // At zero a surplus call does nothing rather than wrap the unsigned count; the thread's next
  // CoInitializeEx may then choose either model.
  if (state.count > 0) --state.count;
}

}  // extern "C"
