#include "core/Query.h"

#include "core/ErrorText.h"
#include "core/Log.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/kernel32/ini.h"

#include <atomic>

namespace {

// Open reads this once per request, so a new value affects only requests opened later; being
// atomic, it can change while other threads open theirs.
std::atomic<int> g_timeoutMs{kQueryTimeoutMs};

// The handle is taken by reference and set to null, so a second Close, such as the destructor's
// after an explicit one, does nothing.
void CloseInternetHandle(HINTERNET& handle) {
  if (handle != nullptr) {
    WinHttpCloseHandle(handle);
    handle = nullptr;
  }
}

CStringW ErrorLine(HRESULT hr) {
  CStringW text = GetErrorText(hr);
  text.TrimRight();
  return text;
}

// A CR or LF would end the cookie line early and turn the rest of the user id into a header of its
// own.
bool HoldsLineBreak(const CStringW& text) { return text.FindOneOf(u"\r\n") >= 0; }

// "<data folder>\nexil5.ini"; false (logged) when the data folder cannot be read.
bool CloudIniPath(CStringW& path) {
  CStringW folder;
  HRESULT hr = _AtlModule.GetDataFolder(folder);
  if (FAILED(hr)) {
    Log(u"Cloud settings: no data folder: 0x%x - %s", kLogError, hr, ErrorLine(hr).GetString());
    return false;
  }
  path.Format(u"%s\\nexil5.ini", folder.GetString());
  return true;
}

CStringW ReadCloudSetting(LPCWSTR key, const CStringW& iniPath) {
  // A value longer than 1023 characters is cut there, since the last place holds the terminator.
  WCHAR value[1024] = {};
  GetPrivateProfileStringW(u"Cloud", key, u"", value, static_cast<DWORD>(std::size(value)), iniPath);
  return CStringW(value);
}

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(WCHAR c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool IsLabelCharacter(WCHAR c) {
  return IsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'_';
}

// A host name or an IPv4 address: dot-separated labels of letters, digits, '-' and '_', none empty, none
// longer than 63 characters, none starting or ending with '-'.
bool IsHostName(std::u16string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find(u'.', start);
    // For "a.b" the first pass checks "a" and the second "b", where no dot is left. A trailing
    // dot, as in "a.", sets start to the text's length; substr then gives an empty label, which is
    // refused.
    const std::u16string_view label = name.substr(start, dot == std::u16string_view::npos ? name.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-') return false;
    for (WCHAR c : label) {
      if (!IsLabelCharacter(c)) return false;
    }
    if (dot == std::u16string_view::npos) return true;
    start = dot + 1;
  }
}

// An IPv6 address as written between brackets: hexadecimal groups, ':' and a dotted IPv4 tail.
bool IsIpv6Literal(std::u16string_view text) {
  // Only the characters are checked, not the grouping. The shortest address is "::", hence the
  // minimum of two; a zone suffix such as "%1" is refused for its '%'.
  if (text.size() < 2 || text.find(u':') == std::u16string_view::npos) return false;
  for (WCHAR c : text) {
    if (!IsHexDigit(c) && c != u':' && c != u'.') return false;
  }
  return true;
}

bool ParsePort(std::u16string_view text, uint16_t& port) {
  // Five digits keep the sum at 99999 or less, so it cannot overflow; "65536" passes this test and
  // is refused by the range check below. Leading zeros count as digits: "00080" gives 80.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (WCHAR c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool ParseHostSetting(std::u16string_view text, CStringW& host, uint16_t& port) {
  std::u16string_view name = text;
  std::u16string_view portText;
  bool hasPort = false;
  if (!text.empty() && text.front() == u'[') {
    const size_t close = text.find(u']');
    if (close == std::u16string_view::npos || !IsIpv6Literal(text.substr(1, close - 1))) return false;
    // The brackets stay part of the host. "[::1]:8443" has its ']' at index 4, so the name is
    // "[::1]", the rest ":8443" and the port text "8443".
    name = text.substr(0, close + 1);
    const std::u16string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != u':') return false;
      portText = rest.substr(1);
      hasPort = true;
    }
  } else {
    // The first colon splits the text, so an IPv6 address without brackets is refused: "::1"
    // leaves an empty name, and "fe80::1" leaves the port text ":1".
    const size_t colon = text.find(u':');
    if (colon != std::u16string_view::npos) {
      name = text.substr(0, colon);
      portText = text.substr(colon + 1);
      hasPort = true;
    }
    if (!IsHostName(name)) return false;
  }
  // Starts from the caller's default port. The flag tells "host", which keeps that default, from
  // "host:", whose empty port text is refused.
  uint16_t parsedPort = port;
  if (hasPort && !ParsePort(portText, parsedPort)) return false;
  host = CStringW(name);
  port = parsedPort;
  return true;
}

}  // namespace

void SetQueryTimeoutForTests(int milliseconds) { g_timeoutMs = milliseconds > 0 ? milliseconds : kQueryTimeoutMs; }

Query::~Query() { Close(); }

HRESULT Query::Fail(const WCHAR* step) {
  // Read first, because formatting and logging may overwrite the last error.
  HRESULT hr = zyn::HResultFromLastError();
  m_lastError = hr;
  Log(u"%s: %s failed: 0x%x - %s", kLogError, m_target.GetString(), step, hr, ErrorLine(hr).GetString());
  return hr;
}

HRESULT Query::Open(const CStringW& host, uint16_t port, const CStringW& path, BOOL secure, const CStringW& verb) {
  // Set before the first WinHTTP call, since Fail names the target in its log line.
  m_target.Format(u"%s %s://%s:%u%s", verb.GetString(), secure ? u"https" : u"http", host.GetString(),
                  static_cast<unsigned>(port), path.GetString());
  m_session = WinHttpOpen(kQueryUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  // Each step runs only if the one before gave a handle, so a failure anywhere leaves m_request
  // null and the single test below covers all three calls.
  if (m_session != nullptr) m_connection = WinHttpConnect(m_session, host, port, 0);
  if (m_connection != nullptr) {
    const DWORD flags = WINHTTP_FLAG_BYPASS_PROXY_CACHE | (secure ? WINHTTP_FLAG_SECURE : 0);
    m_request =
        WinHttpOpenRequest(m_connection, verb, path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  }
  if (m_request == nullptr) {
    // Fail comes before Close, as closing the handles could replace the error that is to be
    // reported.
    HRESULT hr = Fail(u"open");
    Close();
    return hr;
  }

  const int timeout = g_timeoutMs.load();
  // The four values limit name resolution, connecting, sending and receiving separately, so a
  // whole exchange can take longer than one time-out.
  WinHttpSetTimeouts(m_request, timeout, timeout, timeout, timeout);

  const CStringW caFile = GetCloudCaFile();
  // A refused certificate file is logged but does not fail Open; m_lastError stays as it was.
  if (!caFile.IsEmpty() &&
      !WinHttpSetOption(m_session, WINHTTP_OPTION_ZYN_EXTRA_CA_FILE, const_cast<WCHAR*>(caFile.GetString()),
                        static_cast<DWORD>(caFile.GetLength()))) {
    const HRESULT hr = zyn::HResultFromLastError();
    Log(u"Cloud setting CaFile \"%s\" not used: 0x%x - %s", kLogError, caFile.GetString(), hr,
        ErrorLine(hr).GetString());
  }

  CStringW userId;
  if (SUCCEEDED(_AtlModule.GetSettingsStore().GetUserId(userId)) && !userId.IsEmpty()) {
    if (HoldsLineBreak(userId)) {
      Log(u"%s: the stored user id holds a line break; no cookie sent", kLogError, m_target.GetString());
    } else {
      CStringW cookie;
      cookie.Format(kQueryCookieFormat, userId.GetString());
      // The length -1 tells WinHTTP that the header text is null-terminated.
      WinHttpAddRequestHeaders(m_request, cookie, static_cast<DWORD>(-1), 0);
    }
  }
  return S_OK;
}

HRESULT Query::Send(const std::vector<uint8_t>& body) {
  // The copy in the member keeps the bytes in place while WinHTTP uses the pointer, whatever the
  // caller does with its own vector.
  m_requestBody = body;
  const DWORD length = static_cast<DWORD>(m_requestBody.size());
  LPVOID data = m_requestBody.empty() ? WINHTTP_NO_REQUEST_DATA : m_requestBody.data();
  // The two equal lengths say that this call carries the whole body and no more data follows.
  if (!WinHttpSendRequest(m_request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0)) {
    return Fail(u"send");
  }
  if (!WinHttpReceiveResponse(m_request, nullptr)) return Fail(u"receive");
  if (!ReadResponseHeaders()) return Fail(u"header query");
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(m_request, &available)) return Fail(u"body read");
    if (available == 0) return S_OK;
    std::vector<uint8_t> buffer(available);
    DWORD read = 0;
    if (!WinHttpReadData(m_request, buffer.data(), available, &read)) return Fail(u"body read");
    // Bytes are appended and never cleared here, so a second Send on the same object would add to
    // the first answer.
    m_responseBody.insert(m_responseBody.end(), buffer.begin(), buffer.begin() + read);
    if (read < available) return S_OK;
  }
}

BOOL Query::ReadResponseHeaders() {
  DWORD size = 0;
  // Called without a buffer to learn the size: the expected outcome is ERROR_INSUFFICIENT_BUFFER
  // with the needed bytes in size.
  BOOL result = WinHttpQueryHeaders(m_request, WINHTTP_QUERY_RAW_HEADERS, WINHTTP_HEADER_NAME_BY_INDEX,
                                    WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) return result;
  // The size is in bytes and a WCHAR takes two, hence the division.
  std::vector<WCHAR> buffer(size / 2);
  if (!WinHttpQueryHeaders(m_request, WINHTTP_QUERY_RAW_HEADERS, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return FALSE;
  }
  // The block is a list of null-terminated lines closed by one more null. For "AB\0C\0\0" the loop
  // adds "AB" and "C"; at the last null i equals start, so no empty line is added.
  size_t start = 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != 0) continue;
    if (i > start) m_responseHeaders.emplace_back(buffer.data() + start, static_cast<int>(i - start));
    start = i + 1;
  }
  return TRUE;
}

HRESULT Query::Close() {
  // Handles are closed in the reverse of the order in which Open made them, each child before its
  // parent.
  CloseInternetHandle(m_request);
  CloseInternetHandle(m_connection);
  CloseInternetHandle(m_session);
  return S_OK;
}

HRESULT GetCloudHost(LPCWSTR key, uint16_t defaultPort, CStringW& host, uint16_t& port) {
  CStringW iniPath;
  if (!CloudIniPath(iniPath)) return E_FAIL;
  const CStringW value = ReadCloudSetting(key, iniPath);
  if (value.IsEmpty()) {
    Log(u"Cloud setting %s is missing (section \"Cloud\" of %s)", kLogError, key, iniPath.GetString());
    return E_FAIL;
  }
  CStringW parsedHost;
  // With a default of 443, "host" gives port 443 and "host:8080" gives 8080.
  uint16_t parsedPort = defaultPort;
  if (!ParseHostSetting(value.view(), parsedHost, parsedPort)) {
    Log(u"Cloud setting %s is not a host or host:port: \"%s\"", kLogError, key, value.GetString());
    return E_INVALIDARG;
  }
  host = parsedHost;
  port = parsedPort;
  return S_OK;
}

CStringW GetCloudCaFile() {
  CStringW iniPath;
  // An unreadable data folder gives the same empty result as an unset key, and Open then sets no
  // extra certificate file.
  return CloudIniPath(iniPath) ? ReadCloudSetting(u"CaFile", iniPath) : CStringW();
}
