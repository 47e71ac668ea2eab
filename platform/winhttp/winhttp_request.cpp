// One request's exchange over libcurl: a private multi handle drives the transfer so that the send and receive
// time-outs are measured as pauses, to the millisecond; the final response's header lines and its body are
// collected in memory (the body bounded by kMaxHttpResponseBody).
#include "platform/winhttp/winhttp_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

namespace zyn::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
constexpr int kMaxPollMs = 1000;
const char kLoopbackNames[] = "localhost,127.0.0.1,::1";

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state the callbacks share with the loop.
struct Transfer {
  Clock::time_point lastActivity = Clock::now();
  bool connected = false;  // a connection stands (TLS included) and the request is about to go out
  curl_off_t uploaded = 0;
  curl_off_t bodyLength = 0;
  bool headersComplete = false;  // the final response's header block has arrived
  bool tooLarge = false;
  bool outOfMemory = false;
  std::vector<std::string> lines;
  std::vector<uint8_t> body;

  bool Sending() const { return uploaded < bodyLength; }
  void Touch() { lastActivity = Clock::now(); }
};

// Each call holds one line of a header block, with its CR LF; a status line starts a new block (an interim
// response, a redirect hop) and the blank line ends one.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer->Touch();
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      transfer->lines.assign(1, std::string(line));
      transfer->headersComplete = false;
    } else if (line.empty()) {
      // "HTTP/1.1 1xx": an interim block; any other block is final unless another status line follows.
      const std::string& status = transfer->lines.empty() ? std::string() : transfer->lines.front();
      const size_t code = status.find(' ');
      transfer->headersComplete = code != std::string::npos && status.compare(code + 1, 1, "1") != 0;
    } else if (!transfer->headersComplete) {
      transfer->lines.emplace_back(line);  // trailers after the body are not part of the block
    }
  } catch (const std::bad_alloc&) {
    transfer->outOfMemory = true;
    return 0;
  }
  return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer->Touch();
  if (transfer->body.size() + bytes > kMaxHttpResponseBody) {
    transfer->tooLarge = true;
    return 0;
  }
  try {
    transfer->body.insert(transfer->body.end(), data, data + bytes);
  } catch (const std::bad_alloc&) {
    transfer->outOfMemory = true;
    return 0;
  }
  return bytes;
}

int OnProgress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/, curl_off_t ulnow) {
  auto* transfer = static_cast<Transfer*>(user);
  if (ulnow != transfer->uploaded) {
    transfer->uploaded = ulnow;
    transfer->Touch();
  }
  return 0;
}

// Called once a connection stands, before a request goes out on it (also for each redirect hop).
int OnConnected(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->connected = true;
  transfer->headersComplete = false;
  transfer->Touch();
  return CURL_PREREQFUNC_OK;
}

DWORD ErrorOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the schemes are always http and https: an answer that is not HTTP
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_URL_MALFORMAT:
      return ERROR_WINHTTP_INVALID_URL;
    case CURLE_FILESIZE_EXCEEDED:
      return ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WINHTTP_INTERNAL_ERROR;
  }
}

bool HasHeader(const std::vector<std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const std::string& line) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           strncasecmp(line.c_str(), name.data(), name.size()) == 0;
  });
}

std::string Url(const Request& request) {
  const Connection& connection = *request.connection;
  std::string url = request.secure ? "https://" : "http://";
  const bool ipv6 = connection.host.find(':') != std::string::npos;
  url += ipv6 ? "[" + connection.host + "]" : connection.host;
  if (connection.port != INTERNET_DEFAULT_PORT) url += ":" + std::to_string(connection.port);
  return url + request.path;
}

// The environment's no_proxy list with the loopback names added.
std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  if (env == nullptr || *env == '\0') return kLoopbackNames;
  return std::string(env) + "," + kLoopbackNames;
}

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The request lines that go out: the caller's, then what the flags add, then the removal of libcurl's own.
bool BuildHeaderList(const Request& request, std::unique_ptr<curl_slist, SlistDeleter>& list) {
  std::vector<std::string> lines = request.headers;
  if (request.bypassProxyCache) {
    if (!HasHeader(lines, "Pragma")) lines.emplace_back("Pragma: no-cache");
    if (!HasHeader(lines, "Cache-Control")) lines.emplace_back("Cache-Control: no-cache");
  }
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (!HasHeader(lines, name)) lines.push_back(std::string(name) + ":");
  }
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
  }
  return true;
}

// Sets every option of the transfer; false when libcurl refuses one.
bool Configure(CURL* easy, const Request& request, Transfer& transfer, curl_slist* headers, const std::string& url,
               const std::string& noProxy, const uint8_t* body, size_t bodyLength) {
  static const uint8_t kNoBody = 0;
  const Session& session = *request.connection->session;
  const Timeouts& t = request.timeouts;
  const long connectMs = t.connect == 0 ? 0 : static_cast<long>(t.connect) + static_cast<long>(t.resolve);
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };

  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, request.secure ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!session.extraCaFile.empty()) set(CURLOPT_CAINFO, session.extraCaFile.c_str());  // the system's path stays
  if (session.useProxy) {
    set(CURLOPT_NOPROXY, noProxy.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  } else {
    set(CURLOPT_PROXY, "");
  }
  if (!session.userAgent.empty()) set(CURLOPT_USERAGENT, session.userAgent.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpResponseBody));

  if (bodyLength == 0 && request.verb == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (bodyLength == 0 && request.verb == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
    set(CURLOPT_POSTFIELDS, bodyLength != 0 ? static_cast<const void*>(body) : static_cast<const void*>(&kNoBody));
    if (request.verb != "POST") set(CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    transfer.bodyLength = static_cast<curl_off_t>(bodyLength);
  }

  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set(CURLOPT_PREREQFUNCTION, OnConnected);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
  return ok;
}

// Drives the transfer to its end; ERROR_WINHTTP_TIMEOUT when a send or receive pause ran out, else 0 with the
// transfer's own result in `result`.
DWORD Drive(CURLM* multi, Transfer& transfer, const Timeouts& timeouts, CURLcode& result) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return ERROR_WINHTTP_INTERNAL_ERROR;
    if (running == 0) break;
    int waitMs = kMaxPollMs;
    if (transfer.connected) {
      const DWORD limit = transfer.Sending() ? timeouts.send : timeouts.receive;
      if (limit != 0) {
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transfer.lastActivity);
        if (idle.count() >= static_cast<long long>(limit)) return ERROR_WINHTTP_TIMEOUT;
        waitMs = static_cast<int>(std::min<long long>(waitMs, static_cast<long long>(limit) - idle.count()));
      }
    }
    if (curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr) != CURLM_OK) {
      return ERROR_WINHTTP_INTERNAL_ERROR;
    }
  }
  int left = 0;
  result = CURLE_GOT_NOTHING;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  return 0;
}

// Files the error under the phase it ended: before the request went out, before the header block was whole,
// or during the body.
void FileError(Exchange& exchange, const Transfer& transfer, DWORD error) {
  if (!transfer.connected || (transfer.Sending() && !transfer.headersComplete)) {
    exchange.sendError = error;
  } else if (!transfer.headersComplete) {
    exchange.receiveError = error;
  } else {
    exchange.bodyError = error;
  }
}

}  // namespace

void RunExchange(Request& request, const uint8_t* body, size_t bodyLength) noexcept {
  Exchange& exchange = request.exchange;
  exchange = Exchange{};
  try {
    InitCurlOnce();
    Transfer transfer;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    const std::string url = Url(request);
    const std::string noProxy = NoProxyList();
    if (!easy || !multi || !BuildHeaderList(request, headers)) {
      exchange.sendError = ERROR_NOT_ENOUGH_MEMORY;
      return;
    }
    if (!Configure(easy.get(), request, transfer, headers.get(), url, noProxy, body, bodyLength) ||
        curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
      exchange.sendError = ERROR_WINHTTP_INTERNAL_ERROR;
      return;
    }
    CURLcode result = CURLE_OK;
    DWORD error = Drive(multi.get(), transfer, request.timeouts, result);
    curl_multi_remove_handle(multi.get(), easy.get());

    if (error == 0 && result != CURLE_OK) error = ErrorOfCurl(result);
    if (transfer.outOfMemory) error = ERROR_NOT_ENOUGH_MEMORY;
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      // The whole answer is refused: its header block is not handed out and its bytes are dropped.
      exchange.receiveError = ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
      return;
    }
    if (error == 0 && !transfer.headersComplete) error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    if (error != 0) FileError(exchange, transfer, error);
    exchange.headerLines = std::move(transfer.lines);
    exchange.body = std::move(transfer.body);
  } catch (const std::bad_alloc&) {
    exchange = Exchange{};
    exchange.sendError = ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace zyn::http
