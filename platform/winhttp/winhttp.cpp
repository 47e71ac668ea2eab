// The HTTP handles and their calls; the exchange itself is in winhttp_request.cpp.
#include "platform/winhttp/winhttp.h"

#include "platform/base/strings.h"
#include "platform/kernel32/paths.h"
#include "platform/winhttp/winhttp_request.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <unistd.h>

namespace zyn::http {
namespace {

// The text of a WCHAR argument: `length` characters, or up to the first zero for (DWORD)-1.
std::u16string_view ArgumentText(LPCWSTR text, DWORD length) {
  // A null argument reads as empty text, so callers that treat null and empty differently must
  // test for null themselves, as WinHttpOpenRequest does.
  if (text == nullptr) return {};
  if (length == static_cast<DWORD>(-1)) return std::u16string_view(text);
  return std::u16string_view(text, length);
}

// The colon and percent sign are let through for IPv6 addresses with a zone, and everything from
// 0x80 up for names outside ASCII. Brackets are not in the set, so an unpaired one fails the
// check.
bool IsHostCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' ||
         c == u'_' || c == u':' || c == u'%' || c >= 0x80;
}

// The host as it goes into a URL (UTF-8, IPv6 without brackets); empty when it cannot be a host.
std::string CheckedHost(std::u16string_view name) {
  // The brackets come off here because Url() in winhttp_request.cpp puts them back around any host
  // that holds a colon. "[::1]" is kept as "::1", and "[]" becomes empty and is refused below.
  if (name.size() >= 2 && name.front() == u'[' && name.back() == u']') name = name.substr(1, name.size() - 2);
  // The bound counts UTF-16 units, before the conversion to UTF-8.
  if (name.empty() || name.size() > 253) return {};
  for (char16_t c : name) {
    if (!IsHostCharacter(c)) return {};
  }
  return zyn::Utf16ToUtf8(name);
}

bool IsTokenCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

// Visible ASCII and any non-ASCII character: what a request target may hold here.
bool IsPathText(std::u16string_view path) {
  if (path.empty() || path.front() != u'/') return false;
  // Blanks, CR and LF are refused because they would end the target or the request line early. A
  // query string passes, since '?' is visible ASCII.
  return std::all_of(path.begin(), path.end(), [](char16_t c) { return c > 0x20 && c != 0x7F; });
}

// Turns a handle into the object of the type the caller needs, or null with the last error set.
// The returned shared pointer keeps the object alive for the whole call, even if the handle is
// closed meanwhile.
template <class T>
std::shared_ptr<T> Lookup(HINTERNET handle) {
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object) return nullptr;  // ERROR_INVALID_HANDLE
  auto typed = std::dynamic_pointer_cast<T>(object);
  if (!typed) {
    // A session handle given where a request is needed is a valid HTTP handle of the wrong type; a
    // handle to some other kernel object is no HTTP handle at all. The two cases get different
    // errors.
    SetLastError(std::dynamic_pointer_cast<InternetObject>(object) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE
                                                                   : ERROR_INVALID_HANDLE);
  }
  return typed;
}

HINTERNET Insert(std::shared_ptr<InternetObject> object) { return InsertHandle(std::move(object)); }

// Controls other than the tab (a lone CR or LF among them) have no place in a header line.
bool IsControl(char16_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F; }

}  // namespace

// Checks every line before it touches `lines`, so one bad line leaves the caller's list as it was.
// Empty text and blank lines are accepted and add nothing.
bool ParseHeaderLines(std::u16string_view text, std::vector<std::string>& lines) {
  std::vector<std::string> parsed;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(u"\r\n", pos);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(pos, end - pos);
    // Steps over the CR LF, and past the end after the last line, which stops the loop. For "A:
    // 1\r\nB: 2" (10 characters) the first line ends at 4 and pos becomes 6; the second ends at 10
    // and pos becomes 12.
    pos = end + 2;
    if (line.empty()) continue;
    // The CR LF pairs are already cut away, so a CR or LF found here stands alone and could start
    // a header of its own on the wire.
    if (std::any_of(line.begin(), line.end(), IsControl)) return false;
    const size_t colon = line.find(u':');
    if (colon == 0 || colon == std::u16string_view::npos) return false;
    if (!std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenCharacter)) {
      return false;
    }
    parsed.push_back(zyn::Utf16ToUtf8(line));
  }
  // Lines are appended without merging, so a name given twice is kept twice.
  lines.insert(lines.end(), parsed.begin(), parsed.end());
  return true;
}

}  // namespace zyn::http

using namespace zyn::http;

HINTERNET WinHttpOpen(LPCWSTR userAgent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass, DWORD flags) {
  try {
    if ((accessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && accessType != WINHTTP_ACCESS_TYPE_NO_PROXY) ||
        proxyName != nullptr || proxyBypass != nullptr || flags != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->userAgent = zyn::Utf16ToUtf8(ArgumentText(userAgent, static_cast<DWORD>(-1)));
    // The user agent becomes a header line, and a line break in it would begin another one.
    if (session->userAgent.find_first_of("\r\n") != std::string::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    session->useProxy = accessType == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    return Insert(std::move(session));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HINTERNET WinHttpConnect(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT port, DWORD reserved) {
  try {
    auto session = Lookup<Session>(sessionHandle);
    if (!session) return nullptr;
    if (reserved != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    connection->host = CheckedHost(ArgumentText(serverName, static_cast<DWORD>(-1)));
    // Covers a null or empty name, one that is too long and one with a refused character, as
    // CheckedHost returns an empty string for each.
    if (connection->host.empty()) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return nullptr;
    }
    // The connection shares ownership of its session, so the session's handle may be closed first.
    connection->session = std::move(session);
    // Port 0 is stored as it is. Url() then leaves the port out and the scheme decides: 80 for
    // http, 443 for https.
    connection->port = port;
    return Insert(std::move(connection));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HINTERNET WinHttpOpenRequest(HINTERNET connectionHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                             LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags) {
  try {
    auto connection = Lookup<Connection>(connectionHandle);
    if (!connection) return nullptr;
    const std::u16string_view verbText = verb != nullptr ? std::u16string_view(verb) : u"GET";
    const std::u16string_view pathText = objectName != nullptr ? std::u16string_view(objectName) : u"/";
    const bool versionOk = version == nullptr || std::u16string_view(version) == u"HTTP/1.1";
    const DWORD knownFlags = WINHTTP_FLAG_SECURE | WINHTTP_FLAG_BYPASS_PROXY_CACHE;
    // Null selects the default verb or path, but an empty string is refused. Unknown flag bits are
    // refused too, rather than ignored.
    if (verbText.empty() || !std::all_of(verbText.begin(), verbText.end(), IsTokenCharacter) || !IsPathText(pathText) ||
        !versionOk || referrer != nullptr || acceptTypes != nullptr || (flags & ~knownFlags) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto request = std::make_shared<Request>();
    request->connection = std::move(connection);
    request->verb = zyn::Utf16ToUtf8(verbText);
    request->path = zyn::Utf16ToUtf8(pathText);
    // Chooses the scheme in Url() and also limits redirects to https in Configure().
    request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
    request->bypassProxyCache = (flags & WINHTTP_FLAG_BYPASS_PROXY_CACHE) != 0;
    return Insert(std::move(request));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL WinHttpAddRequestHeaders(HINTERNET requestHandle, LPCWSTR headers, DWORD length, DWORD modifiers) {
  try {
    auto request = Lookup<Request>(requestHandle);
    if (!request) return FALSE;
    if (headers == nullptr || (modifiers != 0 && modifiers != WINHTTP_ADDREQ_FLAG_ADD)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The header list is read once, while the exchange runs, so a line added after sending could
    // have no effect.
    if (request->state != Request::State::kOpen) {
      SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    if (!ParseHeaderLines(ArgumentText(headers, length), request->headers)) {
      SetLastError(ERROR_WINHTTP_INVALID_HEADER);
      return FALSE;
    }
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

// Takes a request handle only. The values are read during WinHttpSendRequest, so they must be set
// before it.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout, int receiveTimeout) {
  auto request = Lookup<Request>(handle);
  if (!request) return FALSE;
  const int values[] = {resolveTimeout, connectTimeout, sendTimeout, receiveTimeout};
  if (std::any_of(std::begin(values), std::end(values), [](int v) { return v < -1; })) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both 0 and -1 become 0, which Configure() and Drive() take as no limit; 5000 stays 5000.
  auto milliseconds = [](int v) { return v <= 0 ? DWORD{0} : static_cast<DWORD>(v); };
  request->timeouts = {milliseconds(resolveTimeout), milliseconds(connectTimeout), milliseconds(sendTimeout),
                       milliseconds(receiveTimeout)};
  return TRUE;
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
  try {
    // The option is checked before the handle, so an unknown option gives the same error whatever
    // handle comes with it.
    if (option != WINHTTP_OPTION_ZYN_EXTRA_CA_FILE) {
      SetLastError(ERROR_WINHTTP_INVALID_OPTION);
      return FALSE;
    }
    auto session = Lookup<Session>(handle);
    if (!session) return FALSE;
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The length counts characters, not bytes, unlike the buffer length of WinHttpQueryHeaders.
    const std::u16string path(ArgumentText(static_cast<LPCWSTR>(buffer), bufferLength));
    std::string native = zyn::ToNativePath(path);
    if (native.empty()) return FALSE;  // the path's error
    if (access(native.c_str(), R_OK) != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // The path belongs to the session and is read when an exchange starts, so it also applies to
    // requests that are already open but not yet sent.
    session->extraCaFile = std::move(native);
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL WinHttpSendRequest(HINTERNET requestHandle, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR /*context*/) {
  try {
    auto request = Lookup<Request>(requestHandle);
    if (!request) return FALSE;
    if (totalLength != optionalLength || (optional == nullptr && optionalLength != 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (request->state != Request::State::kOpen) {
      SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    // This runs before the state changes, so after a malformed header list the request is still
    // open and can be sent again with a corrected one.
    if (headers != nullptr && !ParseHeaderLines(ArgumentText(headers, headersLength), request->headers)) {
      SetLastError(ERROR_WINHTTP_INVALID_HEADER);
      return FALSE;
    }
    // Set before the exchange, so a request is used up even when its exchange fails, and a retry
    // needs a new request handle.
    request->state = Request::State::kSent;
    // Blocks until the exchange has ended and reports only through request->exchange. The caller's
    // body buffer is therefore needed no longer than this call.
    RunExchange(*request, static_cast<const uint8_t*>(optional), optionalLength);
    // Only a failure of the send phase is reported here. Receive and body errors stay in the
    // exchange for the later calls, so TRUE does not mean that an answer arrived.
    if (request->exchange.sendError != 0) {
      SetLastError(request->exchange.sendError);
      return FALSE;
    }
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL WinHttpReceiveResponse(HINTERNET requestHandle, LPVOID reserved) {
  auto request = Lookup<Request>(requestHandle);
  if (!request) return FALSE;
  if (reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // After a success the state is kReceived, so a second call fails here. After a receive error it
  // stays kSent, and a repeated call gives the same error.
  if (request->state != Request::State::kSent || request->exchange.sendError != 0) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  if (request->exchange.receiveError != 0) {
    SetLastError(request->exchange.receiveError);
    return FALSE;
  }
  // Opens the way for WinHttpQueryHeaders and the body calls, which all require this state. A body
  // error does not prevent it.
  request->state = Request::State::kReceived;
  return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET requestHandle, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                         LPDWORD index) {
  try {
    auto request = Lookup<Request>(requestHandle);
    if (!request) return FALSE;
    if (bufferLength == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if ((infoLevel != WINHTTP_QUERY_RAW_HEADERS && infoLevel != WINHTTP_QUERY_RAW_HEADERS_CRLF) || name != nullptr ||
        index != nullptr) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    if (request->state != Request::State::kReceived) {
      SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    std::u16string block;
    for (const std::string& line : request->exchange.headerLines) {
      // Going through unsigned char keeps byte 0xE9 as U+00E9; a signed char would be
      // sign-extended to 0xFFE9.
      for (unsigned char c : line) block += static_cast<char16_t>(c);  // ISO-8859-1
      // The explicit length of 1 is needed because a view built from the bare literal would stop
      // at the zero and be empty.
      block += infoLevel == WINHTTP_QUERY_RAW_HEADERS ? std::u16string_view(u"\0", 1) : u"\r\n";
    }
    // RAW_HEADERS ends with one more zero; both forms then carry the terminating zero.
    if (infoLevel == WINHTTP_QUERY_RAW_HEADERS) block += u'\0';
    // For the single line "HTTP/1.1 200 OK" (15 characters) the block has 17 in either form, so 36
    // bytes are needed with the final zero, and a successful call reports 34.
    const size_t needed = (block.size() + 1) * sizeof(WCHAR);
    if (buffer == nullptr || *bufferLength < needed) {
      *bufferLength = static_cast<DWORD>(needed);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // c_str() ends with a zero, so copying `needed` bytes takes the terminator along.
    std::memcpy(buffer, block.c_str(), needed);
    *bufferLength = static_cast<DWORD>(block.size() * sizeof(WCHAR));
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

namespace {

// The request whose body may be read, or null with the last error.
std::shared_ptr<Request> ReadableRequest(HINTERNET handle) {
  // A failed lookup has already set its own error, and the null is passed on unchanged.
  auto request = Lookup<Request>(handle);
  if (request && request->state != Request::State::kReceived) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return nullptr;
  }
  return request;
}

constexpr size_t kChunkBytes = 8192;

}  // namespace

BOOL WinHttpQueryDataAvailable(HINTERNET requestHandle, LPDWORD numberOfBytesAvailable) {
  auto request = ReadableRequest(requestHandle);
  if (!request) return FALSE;
  // Cannot wrap below zero: WinHttpReadData alone advances readOffset, and by no more than what is
  // left.
  const size_t left = request->exchange.body.size() - request->readOffset;
  // An error during the body waits until the bytes that did arrive have been read.
  if (left == 0 && request->exchange.bodyError != 0) {
    SetLastError(request->exchange.bodyError);
    return FALSE;
  }
  // Nothing is consumed, so repeated calls give the same number. A body of 20000 bytes, read as
  // announced, is offered as 8192, 8192 and 3616, then 0.
  if (numberOfBytesAvailable != nullptr) *numberOfBytesAvailable = static_cast<DWORD>(std::min(left, kChunkBytes));
  return TRUE;
}

BOOL WinHttpReadData(HINTERNET requestHandle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
  auto request = ReadableRequest(requestHandle);
  if (!request) return FALSE;
  if (bytesRead == nullptr || (buffer == nullptr && bytesToRead != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t left = request->exchange.body.size() - request->readOffset;
  if (left == 0 && request->exchange.bodyError != 0) {
    *bytesRead = 0;
    SetLastError(request->exchange.bodyError);
    return FALSE;
  }
  // May exceed the 8 KiB that WinHttpQueryDataAvailable announces, since the whole body is already
  // in memory.
  const size_t count = std::min<size_t>(left, bytesToRead);
  // With a count of 0 the buffer may be null, which memcpy must not be given.
  if (count != 0) std::memcpy(buffer, request->exchange.body.data() + request->readOffset, count);
  request->readOffset += count;
  *bytesRead = static_cast<DWORD>(count);
  return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  // Keeps handles of other kernel objects from being closed through this call. The looked-up
  // reference is dropped before CloseHandle runs.
  if (!Lookup<InternetObject>(handle)) return FALSE;
  return CloseHandle(handle);
}
