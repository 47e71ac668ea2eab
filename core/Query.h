// The HTTP client of the broker: one object carries one synchronous exchange (open with host, port, path,
// secure flag and verb; send one body; then read the whole response body from the object). It fixes the user
// agent, the proxy and cache policy, the time-outs and the user-id cookie; it looks at no status code and never
// retries. Every failed step is logged and its HRESULT kept in m_lastError.
//
// Also here: the cloud services' host settings, section "Cloud" of "<data folder>\nexil5.ini".
#pragma once

#include "platform/base/strings.h"
#include "platform/winhttp/winhttp.h"

#include <cstdint>
#include <vector>

class Query {
 public:
  Query() = default;
  virtual ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Prepares the request on a closed object; makes no network traffic. The failure of a WinHTTP step (the
  // handles made so far are closed again), else S_OK.
  HRESULT Open(const CStringW& host, uint16_t port, const CStringW& path, BOOL secure, const CStringW& verb);
  // Sends `body` once after a successful Open and reads the raw response header lines and the whole body,
  // whatever the status. The failure of a WinHTTP step (the bytes read before it stay), else S_OK.
  HRESULT Send(const std::vector<uint8_t>& body);
  // The header step of Send: the non-empty lines of the raw header block, in order.
  BOOL ReadResponseHeaders();
  // Closes the request, the connection and the session (each if open); the bodies and header lines remain.
  HRESULT Close();

  // The HRESULT of the last failed Open or Send; a success leaves it.
  HRESULT m_lastError = S_OK;
  std::vector<uint8_t> m_requestBody;
  std::vector<uint8_t> m_responseBody;  // read by the callers
  std::vector<CStringW> m_responseHeaders;

 private:
  // Stores and logs a failed step's HRESULT (E_FAIL when the last error is 0).
  HRESULT Fail(const WCHAR* step);

  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  HINTERNET m_request = nullptr;
  CStringW m_target;  // "VERB scheme://host:port/path", for the log
};

// The user agent and the four time-outs (milliseconds) of every request.
inline constexpr WCHAR kQueryUserAgent[] = u"nexil! MQT IE plugin";
inline constexpr int kQueryTimeoutMs = 10000;
// The cookie line with the stored user id.
inline constexpr WCHAR kQueryCookieFormat[] = u"Cookie: userid=%s;";

// Test seam: the four time-outs of later requests (0 restores kQueryTimeoutMs).
void SetQueryTimeoutForTests(int milliseconds);

// The host setting `key` of section "Cloud" ("UrlInfoHost", "RegistrationHost", "VotesHost", "RulesHost",
// "OffersHost"): "host" (a name, an IPv4 address or a bracketed IPv6 address) or "host:port" (1 to 65535; it
// replaces `defaultPort`). A missing or empty setting, or one that is not a host, logs why and fails (E_FAIL
// and E_INVALIDARG); `host` and `port` are then left as they were.
HRESULT GetCloudHost(LPCWSTR key, uint16_t defaultPort, CStringW& host, uint16_t& port);

// "CaFile" of section "Cloud": a PEM file of certificates trusted besides the system's (empty when unset).
CStringW GetCloudCaFile();
