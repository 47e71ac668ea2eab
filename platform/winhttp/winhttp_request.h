// The objects behind the HTTP handles of platform/winhttp/winhttp.h, and the exchange of one request over libcurl.
#pragma once

#include "platform/kernel32/handles.h"
#include "platform/winhttp/winhttp.h"

#include <memory>
#include <string>
#include <vector>

namespace zyn::http {

// Base of the three handle kinds.
class InternetObject : public KernelObject {};

class Session : public InternetObject {
 public:
  std::string userAgent;    // UTF-8; empty: no User-Agent line
  bool useProxy = true;     // WINHTTP_ACCESS_TYPE_DEFAULT_PROXY
  std::string extraCaFile;  // native path, or empty
};

class Connection : public InternetObject {
 public:
  std::shared_ptr<const Session> session;
  std::string host;  // UTF-8, IPv6 without brackets
  INTERNET_PORT port = INTERNET_DEFAULT_PORT;
};

// Time-outs in milliseconds, 0 for none.
struct Timeouts {
  DWORD resolve = 0;
  DWORD connect = 60000;
  DWORD send = 30000;
  DWORD receive = 30000;
};

// What the exchange produced.
struct Exchange {
  DWORD sendError = 0;                   // fails WinHttpSendRequest
  DWORD receiveError = 0;                // fails WinHttpReceiveResponse
  DWORD bodyError = 0;                   // reported once the body's bytes are read
  std::vector<std::string> headerLines;  // the final response's lines, without CR LF
  std::vector<uint8_t> body;
};

class Request : public InternetObject {
 public:
  std::shared_ptr<const Connection> connection;
  std::string verb;  // "POST"
  std::string path;  // "/command"
  bool secure = false;
  bool bypassProxyCache = false;
  Timeouts timeouts;
  std::vector<std::string> headers;  // "Name: value", UTF-8

  enum class State { kOpen, kSent, kReceived } state = State::kOpen;
  Exchange exchange;
  size_t readOffset = 0;
};

// Runs `request` with `body` and fills request.exchange. Never throws.
void RunExchange(Request& request, const uint8_t* body, size_t bodyLength) noexcept;

// Splits header text into lines and checks each ("Name: value"); false (nothing added) for a malformed one.
bool ParseHeaderLines(std::u16string_view text, std::vector<std::string>& lines);

}  // namespace zyn::http
