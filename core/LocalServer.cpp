/*
 * Talks to the local server in protobuf messages, with ExchangeWithLocalServer carrying each
 * request. FindLocalServerPort comes first: it stores the port in the module, where InitGuids and
 * AskLocalServer read it. InitGuids then keeps the identity texts in the same module. The
 * handshake word is shared state behind a mutex.
 */
#include "core/LocalServer.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/Query.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"

#include <mutex>

namespace {

constexpr WCHAR kLocalServerHost[] = u"localhost";
constexpr WCHAR kLocalServerPath[] = u"/command";
constexpr WCHAR kLocalServerVerb[] = u"POST";
constexpr LocalServerCommandRequest::Kind kRequestKind = LocalServerCommandRequest::KIND_1;

std::mutex g_handshakeLock;
std::string g_handshakeWord = kLocalServerHandshakeWord;  // under g_handshakeLock

// 8-bit text in the ANSI code page, up to its first zero byte.
CStringW AnsiToWide(const std::string& value) {
  // With length -1 the count includes the closing zero: "abc" gives 4, and the resize below drops
  // it to 3. An empty text gives 1 and a failed conversion 0, so both return an empty string.
  const int chars = MultiByteToWideChar(CP_ACP, 0, value.c_str(), -1, nullptr, 0);
  if (chars <= 1) return CStringW();
  std::u16string wide(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(CP_ACP, 0, value.c_str(), -1, wide.data(), chars);
  wide.resize(static_cast<size_t>(chars - 1));
  return CStringW(std::move(wide));
}

}  // namespace

std::string LocalServerHandshakeWord() {
  std::lock_guard<std::mutex> lock(g_handshakeLock);
  // Returned by value, so the copy is made under the lock and a later change cannot touch it.
  return g_handshakeWord;
}

void SetLocalServerHandshakeWordForTests(const char* word) {
  std::lock_guard<std::mutex> lock(g_handshakeLock);
  g_handshakeWord = word != nullptr ? word : kLocalServerHandshakeWord;
}

LocalServerCommandRequest MakeLocalServerRequest(LocalServerCommandRequest::Command command,
                                                 const std::vector<std::string>& params) {
  LocalServerCommandRequest request;
  request.set_command(command);
  request.set_kind(kRequestKind);
  for (const std::string& param : params) request.add_params(param);
  return request;
}

HRESULT ExchangeWithLocalServer(uint16_t port, BOOL secure, const LocalServerCommandRequest& request,
                                std::vector<uint8_t>& body) {
  Query query;
  HRESULT hr = query.Open(kLocalServerHost, port, kLocalServerPath, secure, kLocalServerVerb);
  if (FAILED(hr)) return hr;
  hr = query.Send(SerializeToBuffer(request));
  if (FAILED(hr)) return hr;
  // Reached only on success, so after a failure body still holds what the caller put there.
  body = std::move(query.m_responseBody);
  return S_OK;
}

std::string_view LocalServerText(const std::string& value) {
  // The view points into value, so it must not outlive that string or be used after the string
  // changes.
  return std::string_view(value.c_str());  // up to the first zero
}

HRESULT FindLocalServerPort(CzynMqtIEBrokerModule& module) {
  const LocalServerCommandRequest request = MakeLocalServerRequest(LocalServerCommandRequest::ACKNOWLEDGEMENT);
  // Read once, so all ports are judged by the same word even if it is replaced during the search.
  const std::string handshake = LocalServerHandshakeWord();
  for (uint16_t port : kLocalServerPorts) {
    std::vector<uint8_t> body;
    // A failed exchange only rules out this port: if 27275 does not answer, 18821 is tried next.
    if (FAILED(ExchangeWithLocalServer(port, FALSE, request, body))) continue;
    LocalServerCommandResponse response;
    ParseFromVector(response, body);  // a malformed answer counts as far as it was read
    // The count is checked first because values(0) must not be read from an empty list.
    if (response.values_size() >= 1 && LocalServerText(response.values(0)) == handshake) {
      module.LocalServerPort().store(port);
      Log(u"Local server found on port %u", kLogInfo, static_cast<unsigned>(port));
      return S_OK;
    }
  }
  Log(u"No local server found", kLogInfo);
  return E_FAIL;
}

HRESULT InitGuids(CzynMqtIEBrokerModule& module) {
  std::vector<uint8_t> body;
  HRESULT hr = ExchangeWithLocalServer(module.LocalServerPort().load(), FALSE,
                                       MakeLocalServerRequest(LocalServerCommandRequest::GET_GUIDS), body);
  if (FAILED(hr)) return hr;
  if (body.empty()) return S_OK;
  LocalServerCommandResponse response;
  ParseFromVector(response, body);  // a malformed answer counts as far as it was read
  if (response.values_size() >= 1) module.SetGuid(AnsiToWide(response.values(0)));
  // Tested separately from the first value, so an answer with one value sets the GUID and leaves
  // the XUID as it was.
  if (response.values_size() >= 2) module.SetXuid(AnsiToWide(response.values(1)));
  if (IsDebugLogging()) {
    Log(u"  guid: %s", kLogDebug, module.GetGuid().GetString());
    Log(u"  xuid: %s", kLogDebug, module.GetXuid().GetString());
  }
  return S_OK;
}

HRESULT AskLocalServer(CzynMqtIEBrokerModule& module, LocalServerCommandRequest::Command command,
                       const std::vector<CStringW>& params, YesAnswerRule rule, bool& yes) {
  // Cleared before anything can fail, so each early return leaves the answer at no.
  yes = false;
  const uint16_t port = module.LocalServerPort().load();
  if (port == 0) return S_OK;
  std::vector<std::string> utf8;
  utf8.reserve(params.size());
  for (const CStringW& param : params) utf8.push_back(WideToUtf8(param).str());
  std::vector<uint8_t> body;
  HRESULT hr = ExchangeWithLocalServer(port, FALSE, MakeLocalServerRequest(command, utf8), body);
  if (FAILED(hr)) return hr;

  LocalServerCommandResponse response;
  const bool parsed = ParseFromVector(response, body);
  // The rules differ on a first value of "yes" followed by a zero byte: LocalServerText cuts it to
  // "yes" and accepts it, while the comparison of the whole string sees four bytes and says no.
  if (rule == YesAnswerRule::kParsedText) {
    if (!parsed) {
      Log(u"Local server answer to command %d is empty or malformed (%u bytes)", kLogError, static_cast<int>(command),
          static_cast<unsigned>(body.size()));
      return E_FAIL;
    }
    yes = response.values_size() >= 1 && LocalServerText(response.values(0)) == "yes";
  } else {
    // After a failed parse this still looks at whatever values were read, and having none means
    // no, not an error.
    yes = response.values_size() >= 1 && response.values(0) == "yes";
  }
  return S_OK;
}

HRESULT QueryTidewellAvailable(bool& available) {
  return AskLocalServer(_AtlModule, LocalServerCommandRequest::IS_TIDEWELL_AVAILABLE, {}, YesAnswerRule::kParsedText,
                        available);
}
