// The client of the local product server: a LocalServerCommandRequest POSTed to "localhost" "/command" on the
// server's port, answered by a LocalServerCommandResponse. The port discovery and the identity texts of the
// broker's start, and the yes/no questions of the settings store and the secure-browser tasks.
#pragma once

#include "LocalServer.pb.h"
#include "platform/base/strings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CzynMqtIEBrokerModule;

// The server's candidate ports, in the order they are tried.
inline constexpr uint16_t kLocalServerPorts[] = {27275, 18821, 7754};
// The word the product's server answers ACKNOWLEDGEMENT with, as its first value.
inline constexpr char kLocalServerHandshakeWord[] = "NEXIL";

// The handshake word in use: kLocalServerHandshakeWord unless a test replaced it.
std::string LocalServerHandshakeWord();
// Test seam: another handshake word (null restores kLocalServerHandshakeWord).
void SetLocalServerHandshakeWordForTests(const char* word);

// A request for `command` with kind 1 and the parameters (UTF-8) in order.
LocalServerCommandRequest MakeLocalServerRequest(LocalServerCommandRequest::Command command,
                                                 const std::vector<std::string>& params = {});

// The exchange: Query::Open ("localhost", `port`, "/command", `secure`, "POST"), Query::Send with the serialized
// request; `body` receives the response body. The Open or Send failure, else S_OK.
HRESULT ExchangeWithLocalServer(uint16_t port, BOOL secure, const LocalServerCommandRequest& request,
                                std::vector<uint8_t>& body);

// A value of an answer as 8-bit text: up to its first zero byte.
std::string_view LocalServerText(const std::string& value);

// Tries the candidate ports in order over HTTP with ACKNOWLEDGEMENT; keeps in the module the first whose answer's
// first value is the handshake word (S_OK). None: E_FAIL and the port stays as it was.
HRESULT FindLocalServerPort(CzynMqtIEBrokerModule& module);

// GET_GUIDS on the module's port over HTTP: the first value becomes the module's GUID text and the second its
// XUID text (ANSI code page); an answer that does not parse counts as far as it was read, and one without
// values changes nothing. The Open or Send failure, else S_OK.
HRESULT InitGuids(CzynMqtIEBrokerModule& module);

// How a yes/no question reads its answer.
enum class YesAnswerRule {
  // An empty or unparsable answer is E_FAIL; yes is a first value "yes" up to its first zero byte.
  kParsedText,
  // The parse is not consulted (an empty answer is no); yes is a first value of exactly the bytes "yes".
  kExactBytes,
};

// One yes/no command on the module's port over HTTP, with the parameters (wide text, sent as UTF-8). No port
// known (0): S_OK and no, nothing sent. Else the Open or Send failure, or the rule's result.
HRESULT AskLocalServer(CzynMqtIEBrokerModule& module, LocalServerCommandRequest::Command command,
                       const std::vector<CStringW>& params, YesAnswerRule rule, bool& yes);

// The settings store's question at the broker's start: IS_TIDEWELL_AVAILABLE, kParsedText.
HRESULT QueryTidewellAvailable(bool& available);
