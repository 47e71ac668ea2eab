// The HTTP client of the platform layer: sessions, connections and requests with the platform's calls, over
// libcurl. A request is synchronous: WinHttpSendRequest runs the whole exchange (connect, send, receive the
// final response's header block and its body, held in memory); WinHttpReceiveResponse, WinHttpQueryHeaders,
// WinHttpQueryDataAvailable and WinHttpReadData then hand out what arrived.
//
// What goes on the wire: the request line (HTTP/1.1), Host, User-Agent (the session's, when not empty),
// Content-Length for a request with a body or any verb but GET and HEAD, Pragma and Cache-Control "no-cache"
// for WINHTTP_FLAG_BYPASS_PROXY_CACHE, and the caller's own headers. Nothing else: libcurl's default Accept,
// Content-Type and Expect lines are removed.
//
// Defaults that the caller does not set: certificates and host names are always verified (against the
// system's trust store plus the session's WINHTTP_OPTION_ZYN_EXTRA_CA_FILE); redirects are followed (at most
// 10, never from https to http); no decompression, no cookies kept, no credentials. The default proxy is the
// environment's (http_proxy, https_proxy, no_proxy); loopback names and addresses never use a proxy.
//
// Errors, each a thread's last error (every failing call sets a non-zero one):
//   ERROR_WINHTTP_TIMEOUT               a phase went past its time-out
//   ERROR_WINHTTP_NAME_NOT_RESOLVED     the host (or proxy) name did not resolve
//   ERROR_WINHTTP_CANNOT_CONNECT        the connection was refused or could not be made
//   ERROR_WINHTTP_CONNECTION_ERROR      the connection was reset or broke off mid-exchange
//   ERROR_WINHTTP_SECURE_FAILURE        the TLS handshake failed or the certificate is not trusted
//   ERROR_WINHTTP_INVALID_SERVER_RESPONSE  the server closed without an answer, or the answer is not HTTP
//   ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW  the response body is larger than kMaxHttpResponseBody
//   ERROR_WINHTTP_REDIRECT_FAILED       too many redirects, or one the policy refuses
// A failure before the request went out fails WinHttpSendRequest; one before the response's header block was
// complete fails WinHttpReceiveResponse (also for a body over the bound: the body is dropped); one during the
// body is reported by WinHttpQueryDataAvailable or WinHttpReadData once the bytes that did arrive are read.
#pragma once

#include "platform/base/base.h"

#include <cstdint>

typedef LPVOID HINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_DEFAULT_PORT 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr
#define WINHTTP_NO_REFERER nullptr
#define WINHTTP_DEFAULT_ACCEPT_TYPES nullptr
#define WINHTTP_NO_ADDITIONAL_HEADERS nullptr
#define WINHTTP_NO_REQUEST_DATA nullptr
#define WINHTTP_HEADER_NAME_BY_INDEX nullptr
#define WINHTTP_NO_OUTPUT_BUFFER nullptr
#define WINHTTP_NO_HEADER_INDEX nullptr

#define WINHTTP_FLAG_BYPASS_PROXY_CACHE 0x00000100
#define WINHTTP_FLAG_REFRESH WINHTTP_FLAG_BYPASS_PROXY_CACHE
#define WINHTTP_FLAG_SECURE 0x00800000

#define WINHTTP_ADDREQ_FLAG_ADD 0x20000000

#define WINHTTP_QUERY_RAW_HEADERS 21
#define WINHTTP_QUERY_RAW_HEADERS_CRLF 22

// The layer's own session option: the path (Windows or native form, WCHAR text, length in characters or -1)
// of a PEM file of certificates trusted in addition to the system's. Set on a session; its requests use it.
#define WINHTTP_OPTION_ZYN_EXTRA_CA_FILE 0x5A590001

#define ERROR_WINHTTP_TIMEOUT 12002L
#define ERROR_WINHTTP_INTERNAL_ERROR 12004L
#define ERROR_WINHTTP_INVALID_URL 12005L
#define ERROR_WINHTTP_UNRECOGNIZED_SCHEME 12006L
#define ERROR_WINHTTP_NAME_NOT_RESOLVED 12007L
#define ERROR_WINHTTP_INVALID_OPTION 12009L
#define ERROR_WINHTTP_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_WINHTTP_INCORRECT_HANDLE_STATE 12019L
#define ERROR_WINHTTP_CANNOT_CONNECT 12029L
#define ERROR_WINHTTP_CONNECTION_ERROR 12030L
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_WINHTTP_INVALID_HEADER 12153L
#define ERROR_WINHTTP_REDIRECT_FAILED 12156L
#define ERROR_WINHTTP_SECURE_FAILURE 12175L
#define ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW 12184L

// The largest response body a request accepts (64 MiB).
inline constexpr uint64_t kMaxHttpResponseBody = 64ull * 1024 * 1024;

// A session: the user agent and the proxy policy (WINHTTP_ACCESS_TYPE_DEFAULT_PROXY or _NO_PROXY; a named
// proxy and a bypass list are not supported: ERROR_INVALID_PARAMETER). Only synchronous use (flags 0).
HINTERNET WinHttpOpen(LPCWSTR userAgent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass, DWORD flags);

// A connection to `serverName` (a host name, an IPv4 address or an IPv6 address, with or without brackets) and
// port (INTERNET_DEFAULT_PORT: 80 or 443 by the request's scheme). Makes no network traffic. An empty name, or
// one with characters no host has ('/', '@', blanks, controls, ...), fails with ERROR_WINHTTP_INVALID_URL.
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, DWORD reserved);

// A request: the verb (null: "GET"; a token of letters), the path (null: "/"; no blanks or controls), version
// null or "HTTP/1.1", no referrer, no accept types (others: ERROR_INVALID_PARAMETER). Flags:
// WINHTTP_FLAG_SECURE (https) and WINHTTP_FLAG_BYPASS_PROXY_CACHE. Its time-outs are the platform's defaults
// (resolve none, connect 60 s, send 30 s, receive 30 s) until WinHttpSetTimeouts.
HINTERNET WinHttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR* acceptTypes, DWORD flags);

// Adds header lines ("Name: value", several separated by CR LF; `length` in characters or (DWORD)-1 up to the
// first zero). Text is sent as UTF-8. A line without a name and a colon, or with a control character (a lone
// CR or LF among them), fails with ERROR_WINHTTP_INVALID_HEADER and adds nothing. Modifiers: 0 or
// WINHTTP_ADDREQ_FLAG_ADD.
BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers);

// The four time-outs of a request in milliseconds; 0 or -1 means none. Resolve and connect together bound the
// time until the connection stands (TLS included); send bounds each pause while the body goes out, receive
// each pause while waiting for or reading the answer. Another negative value: ERROR_INVALID_PARAMETER.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout, int receiveTimeout);

// WINHTTP_OPTION_ZYN_EXTRA_CA_FILE on a session (a file that cannot be read: ERROR_FILE_NOT_FOUND); any other
// option fails with ERROR_WINHTTP_INVALID_OPTION.
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);

// Runs the exchange (see the top of this file). Additional headers as for WinHttpAddRequestHeaders; the body
// is `optional` with `optionalLength` bytes, and `totalLength` must equal it (no later writes). Once per
// request (a second call: ERROR_WINHTTP_INCORRECT_HANDLE_STATE).
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength,
                        DWORD totalLength, DWORD_PTR context);

// Succeeds when the final response's header block arrived; else the exchange's error. `reserved` must be null.
BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);

// The final response's header block as WCHAR text (bytes as ISO-8859-1): WINHTTP_QUERY_RAW_HEADERS gives each
// line (status line first) ended by a zero and one more zero at the end; WINHTTP_QUERY_RAW_HEADERS_CRLF each
// line ended by CR LF and then a zero. `bufferLength` is in bytes: without a buffer, or with one too small,
// the call fails with ERROR_INSUFFICIENT_BUFFER and sets it to the size needed with the final zero; on
// success it is the size without the final zero. Other levels, a header name or an index:
// ERROR_NOT_SUPPORTED. Before a response: ERROR_WINHTTP_INCORRECT_HANDLE_STATE.
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                         LPDWORD index);

// Bytes that the next read hands out without waiting (up to 8 KiB at a time); 0 at the end of the body.
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD numberOfBytesAvailable);

// Copies up to `bytesToRead` bytes of the body; 0 bytes read at its end.
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);

// Closes a session, connection or request handle (children keep what they need of their parents). Any other
// handle: ERROR_INVALID_HANDLE.
BOOL WinHttpCloseHandle(HINTERNET handle);
