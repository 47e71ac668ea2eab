// The broker's HTTP client against a real server on loopback: what goes on the wire, answers whatever their
// status, each kind of failure as its own WinHTTP error with a log line, trust, proxy, and the cloud host
// settings.
#include "core/Query.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/kernel32/handles.h"
#include "platform/winhttp/winhttp.h"
#include "tests/support/DataFolder.h"
#include "tests/support/LocalServerDouble.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyntest::LocalServerDouble;
using namespace std::chrono_literals;

// The range constructor copies byte for byte, so a zero byte in the text is kept and no terminator
// is added.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
// Each char becomes one UTF-16 unit without decoding, so this gives the right text for ASCII only.
CStringW Wide(const std::string& ascii) { return CStringW(std::u16string(ascii.begin(), ascii.end())); }

// With this setting in place the TLS server of these tests is trusted; without it the same
// exchange ends in a secure failure.
std::string CaFileIni() { return "[Cloud]\r\nCaFile=" + zyntest::TestCertificateFile() + "\r\n"; }

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyntest::UseDataFolder("");
    zyntest::StartNewLog();
    CRegKey settings;  // no user id stored yet
    if (settings.Open(HKEY_CURRENT_USER, kSettingsKeyPath) == ERROR_SUCCESS) settings.DeleteValue(u"userID");
    ASSERT_TRUE(m_server.Start());
  }
  void TearDown() override { SetQueryTimeoutForTests(0); }

  // One exchange with the test server.
  HRESULT Exchange(Query& query, const std::string& body = "x", const CStringW& verb = u"POST",
                   const CStringW& path = u"/command", BOOL secure = FALSE) {
    // Send is tried only after a successful Open. The caller gets one HRESULT, the first failure
    // of the two steps, and the query keeps body, headers and last error for further checks.
    HRESULT hr = query.Open(u"localhost", static_cast<uint16_t>(m_server.Port()), path, secure, verb);
    return SUCCEEDED(hr) ? query.Send(Bytes(body)) : hr;
  }

  // Returns a copy of the newest request. ASSERT cannot be used in a function that returns a
  // value, so an empty list is reported with ADD_FAILURE and an empty request goes back; calling
  // back() on an empty vector would be undefined.
  LocalServerDouble::Request LastRequest() {
    std::vector<LocalServerDouble::Request> requests = m_server.Requests();
    if (requests.empty()) {
      ADD_FAILURE() << "no request arrived";
      return {};
    }
    return requests.back();
  }

  LocalServerDouble m_server;
};

// Exactly the client's own lines go out: no Accept, Content-Type or Expect of the library underneath, and the
// cookie only for a stored user id without a line break.
TEST_F(HttpClientTest, EveryRequestCarriesExactlyItsHeaders) {
  struct Case {
    const char16_t* userId;  // null: never stored
    const char* cookie;      // null: no Cookie line
  };
  const Case cases[] = {
      {nullptr, nullptr},          {u"", nullptr},     {u"a\r\nb", nullptr},
      {u"a\nb", nullptr},          {u"a\rb", nullptr}, {u"a\r\nX-Injected: 1", nullptr},
      {u"U-1 x", "userid=U-1 x;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie != nullptr ? c.cookie : "no cookie");
    if (c.userId != nullptr) {
      ASSERT_EQ(_AtlModule.GetSettingsStore().SetUserId(c.userId), S_OK);
    }
    const int refusals = zyntest::CountInLog("ERROR", "the stored user id holds a line break; no cookie sent");
    Query query;
    ASSERT_EQ(Exchange(query, "body!"), S_OK);
    const bool lineBreak =
        c.userId != nullptr && std::u16string_view(c.userId).find_first_of(u"\r\n") != std::u16string_view::npos;
    EXPECT_EQ(zyntest::CountInLog("ERROR", "the stored user id holds a line break; no cookie sent"),
              refusals + (lineBreak ? 1 : 0));
    const LocalServerDouble::Request request = LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/command");
    EXPECT_EQ(request.body, "body!");
    std::set<std::string> names;
    for (const auto& header : request.headers) names.insert(header.first);
    std::set<std::string> expected = {"Host", "User-Agent", "Content-Length", "Pragma", "Cache-Control"};
    if (c.cookie != nullptr) expected.insert("Cookie");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(request.headers.size(), expected.size()) << "each line once";
    EXPECT_EQ(request.Header("User-Agent"), std::vector<std::string>{"nexil! MQT IE plugin"});
    EXPECT_EQ(request.Header("Host"), std::vector<std::string>{"localhost:" + std::to_string(m_server.Port())});
    EXPECT_EQ(request.Header("Content-Length"), std::vector<std::string>{"5"});
    EXPECT_EQ(request.Header("Pragma"), std::vector<std::string>{"no-cache"});
    EXPECT_EQ(request.Header("Cache-Control"), std::vector<std::string>{"no-cache"});
    if (c.cookie != nullptr) {
      EXPECT_EQ(request.Header("Cookie"), std::vector<std::string>{c.cookie});
    }
  }
}

// An empty body still needs its Content-Length of 0, which tells the server that nothing follows.
// Path and verb differ from the defaults of Exchange, so a client that fixed either of them would
// fail here.
TEST_F(HttpClientTest, AnEmptyBodyIsSentWithItsLengthAndTheVerbIsKept) {
  Query query;
  ASSERT_EQ(Exchange(query, "", u"PUT", u"/v3/urlVote"), S_OK);
  const LocalServerDouble::Request request = LastRequest();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.path, "/v3/urlVote");
  EXPECT_EQ(request.Header("Content-Length"), std::vector<std::string>{"0"});
  EXPECT_TRUE(request.Header("Content-Type").empty());
}

// No status is looked at: the body is the answer, and the raw header lines come along.
TEST_F(HttpClientTest, AnswersAreTakenWhateverTheirStatus) {
  struct Case {
    const char* what;
    int status;
    std::vector<std::string> pieces;  // written one after the other
  };
  // The two pieces of the last row make one body of 8192 + 3000 = 11192 bytes, so the client has
  // to go on reading after the first piece and append the second.
  const Case cases[] = {
      {"500 with a body", 500, {"ok"}},
      {"no body", 200, {}},
      {"404 in two pieces", 404, {std::string(8192, 'a'), std::string(3000, 'b')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    // The server's threads keep their own copy: they may still be in a write when the answer is complete.
    const auto pieces = std::make_shared<const std::vector<std::string>>(c.pieces);
    // The handler runs on the server's threads and captures by value, so it does not depend on the
    // locals of this loop pass.
    m_server.SetHandler(
        [pieces, status = c.status, size = whole.size()](const httplib::Request&, httplib::Response& response) {
          response.status = status;
          // Without a content provider the answer has no body, yet its header lines must still
          // hold "Content-Length: 0", as checked below.
          if (size == 0) return;
          // The library calls the provider again until all of the announced size is written, each
          // time with the offset reached so far. The loop looks for the piece that starts there:
          // offset 0 gives the first piece, offset 8192 the second.
          response.set_content_provider(size, "text/plain", [pieces](size_t offset, size_t, httplib::DataSink& sink) {
            size_t start = 0;
            for (const std::string& piece : *pieces) {
              if (start == offset) {
                sink.write(piece.data(), piece.size());
                std::this_thread::sleep_for(20ms);  // the pieces arrive apart
                break;
              }
              start += piece.size();
            }
            // True tells the library to go on; false would abort the answer.
            return true;
          });
        });
    Query query;
    ASSERT_EQ(Exchange(query), S_OK);
    EXPECT_EQ(Text(query.m_responseBody), whole);
    ASSERT_FALSE(query.m_responseHeaders.empty());
    // Twelve characters cover "HTTP/1.1 " and the three status digits; the reason phrase after
    // them is not compared.
    EXPECT_EQ(query.m_responseHeaders.front().Left(12), Wide("HTTP/1.1 " + std::to_string(c.status)));
    const std::string length = "Content-Length: " + std::to_string(whole.size());
    bool found = false;
    for (const CStringW& line : query.m_responseHeaders) {
      // The blank line that ends a header block must not show up as an entry of its own.
      EXPECT_FALSE(line.IsEmpty());
      // Lines are kept as name, colon, space and value without their line end, so the whole line
      // can be compared.
      found = found || line == Wide(length);
    }
    EXPECT_TRUE(found) << length;
  }
}

// As the platform does by default, a redirect is followed; only the final answer's lines are kept.
TEST_F(HttpClientTest, ARedirectIsFollowedAndOnlyTheFinalAnswerKept) {
  // Any path but /old gets the final answer, so the test can tell from the body that the second
  // request was made.
  m_server.SetHandler([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/old") {
      response.set_redirect("/new", 302);
    } else {
      response.set_content("final", "text/plain");
    }
  });
  Query query;
  ASSERT_EQ(Exchange(query, "x", u"POST", u"/old"), S_OK);
  EXPECT_EQ(Text(query.m_responseBody), "final");
  ASSERT_FALSE(query.m_responseHeaders.empty());
  EXPECT_EQ(query.m_responseHeaders.front(), u"HTTP/1.1 200 OK");
  // "Location:" has nine characters. Only the 302 answer carries it, so finding it would mean that
  // lines of the first answer were kept.
  for (const CStringW& line : query.m_responseHeaders) EXPECT_NE(line.Left(9), u"Location:");
  // This has to be an ASSERT, since the next line indexes the second request.
  ASSERT_EQ(m_server.Requests().size(), 2u);
  EXPECT_EQ(m_server.Requests()[1].path, "/new");
}

// Each failure is its own WinHTTP error and a log line; the client (and the server) go on afterwards.
TEST_F(HttpClientTest, FailuresAreDistinctWinHttpErrorsAndLogged) {
  LocalServerDouble tls(true);
  ASSERT_TRUE(tls.Start());
  LocalServerDouble gone;
  ASSERT_TRUE(gone.Start());
  const uint16_t nothingListens = static_cast<uint16_t>(gone.Port());
  gone.Stop();
  auto oversized = [](bool announced) {
    return [announced](const httplib::Request&, httplib::Response& response) {
      auto chunk = std::make_shared<std::string>(1 << 20, 'z');
      auto provider = [chunk](size_t offset, httplib::DataSink& sink) {
        if (offset > kMaxHttpResponseBody) {
          sink.done();
        } else {
          sink.write(chunk->data(), chunk->size());
        }
        return true;
      };
      if (announced) {
        response.set_content_provider(kMaxHttpResponseBody + 1, "application/octet-stream",
                                      [chunk](size_t, size_t length, httplib::DataSink& sink) {
                                        sink.write(chunk->data(), std::min(length, chunk->size()));
                                        return true;
                                      });
      } else {
        response.set_chunked_content_provider("application/octet-stream", provider);
      }
    };
  };

  struct Case {
    const char* what;
    DWORD error;
    std::function<HRESULT(Query&)> run;
  };
  const Case cases[] = {
      {"refused", ERROR_WINHTTP_CANNOT_CONNECT,
       [&](Query& q) {
         HRESULT hr = q.Open(u"localhost", nothingListens, u"/command", FALSE, u"POST");
         return SUCCEEDED(hr) ? q.Send(Bytes("x")) : hr;
       }},
      {"stalled", ERROR_WINHTTP_TIMEOUT,
       [&](Query& q) {
         m_server.SetMode(LocalServerDouble::Mode::kStall);
         return Exchange(q);
       }},
      {"closed unanswered", ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
       [&](Query& q) {
         m_server.SetMode(LocalServerDouble::Mode::kClose);
         return Exchange(q);
       }},
      {"reset", ERROR_WINHTTP_CONNECTION_ERROR,
       [&](Query& q) {
         m_server.SetMode(LocalServerDouble::Mode::kReset);
         return Exchange(q);
       }},
      {"untrusted certificate", ERROR_WINHTTP_SECURE_FAILURE,
       [&](Query& q) {
         HRESULT hr = q.Open(u"localhost", static_cast<uint16_t>(tls.Port()), u"/command", TRUE, u"POST");
         return SUCCEEDED(hr) ? q.Send(Bytes("x")) : hr;
       }},
      {"TLS to a plain server", ERROR_WINHTTP_SECURE_FAILURE,
       [&](Query& q) { return Exchange(q, "x", u"POST", u"/command", TRUE); }},
      {"announced body over the bound", ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW,
       [&](Query& q) {
         m_server.SetHandler(oversized(true));
         return Exchange(q);
       }},
      {"streamed body over the bound", ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW,
       [&](Query& q) {
         m_server.SetHandler(oversized(false));
         return Exchange(q);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HRESULT expected = HRESULT_FROM_WIN32(c.error);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(expected));
    const int logged = zyntest::CountInLog("ERROR", std::string("failed: ") + hex);
    // Only the stall waits for the time-out: it ends after 0.3 s instead of 10 s. Every other case keeps the
    // default, so that a slow handshake on a loaded machine still fails as itself.
    SetQueryTimeoutForTests(c.error == ERROR_WINHTTP_TIMEOUT ? 300 : 0);
    const auto start = std::chrono::steady_clock::now();
    {
      Query query;
      EXPECT_EQ(c.run(query), expected);
      EXPECT_EQ(query.m_lastError, expected);
      EXPECT_TRUE(query.m_responseBody.empty()) << "no bytes of a failed answer";
    }
    SetQueryTimeoutForTests(0);
    if (c.error == ERROR_WINHTTP_TIMEOUT) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << "the test's time-out, not the default 10 s";
    }
    EXPECT_EQ(zyntest::CountInLog("ERROR", std::string("failed: ") + hex), logged + 1);

    m_server.SetMode(LocalServerDouble::Mode::kAnswer);
    m_server.SetHandler(nullptr);
    Query next;
    EXPECT_EQ(Exchange(next), S_OK) << "the next exchange works";
  }
}

TEST_F(HttpClientTest, TheCaFileSettingAddsTrust) {
  LocalServerDouble tls(true);
  ASSERT_TRUE(tls.Start());
  auto secure = [&](Query& q) {
    HRESULT hr = q.Open(u"localhost", static_cast<uint16_t>(tls.Port()), u"/command", TRUE, u"POST");
    return SUCCEEDED(hr) ? q.Send(Bytes("x")) : hr;
  };
  zyntest::WriteIni(CaFileIni());
  {
    Query query;
    EXPECT_EQ(secure(query), S_OK);
    EXPECT_EQ(tls.Requests().size(), 1u);
  }
  // A CaFile that cannot be read is logged and trusts nothing more.
  zyntest::WriteIni("[Cloud]\r\nCaFile=C:\\missing.pem\r\n");
  Query query;
  EXPECT_EQ(secure(query), HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_FAILURE));
  EXPECT_EQ(zyntest::CountInLog("ERROR", "Cloud setting CaFile \"C:\\missing.pem\" not used"), 1);
}

// The environment's proxy is used, but never for loopback.
TEST_F(HttpClientTest, TheEnvironmentsProxyIsUsedExceptForLoopback) {
  // As in the failure test, a stopped server leaves a port that refuses connections, here standing
  // in for a proxy that is down.
  LocalServerDouble gone;
  ASSERT_TRUE(gone.Start());
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(gone.Port());
  gone.Stop();
  // The variable is set before either query is made, and it applies to the whole process.
  setenv("http_proxy", deadProxy.c_str(), 1);
  {
    Query local;
    // Through the dead proxy this exchange would fail, so success shows that localhost was reached
    // directly.
    EXPECT_EQ(Exchange(local), S_OK);
    Query remote;
    // Names under .invalid never resolve. A direct attempt would therefore end in a name
    // resolution error, while "cannot connect" can only come from trying the proxy.
    ASSERT_EQ(remote.Open(u"cloud.example.invalid", 80, u"/v5/ruleUpdate", FALSE, u"POST"), S_OK);
    EXPECT_EQ(remote.Send(Bytes("x")), HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT)) << "went to the proxy";
  }
  // Later tests in the same process must not inherit the dead proxy.
  unsetenv("http_proxy");
}

TEST_F(HttpClientTest, HandlesAreClosedOnceAndTheBodySurvivesClose) {
  m_server.SetHandler(
      [](const httplib::Request&, httplib::Response& response) { response.set_content("answer", "text/plain"); });
  const size_t before = zyn::OpenHandleCount();
  {
    Query query;
    ASSERT_EQ(Exchange(query), S_OK);
    EXPECT_EQ(zyn::OpenHandleCount(), before + 3);
    EXPECT_EQ(query.Close(), S_OK);
    EXPECT_EQ(query.Close(), S_OK);
    EXPECT_EQ(zyn::OpenHandleCount(), before);
    EXPECT_EQ(Text(query.m_responseBody), "answer");
    EXPECT_FALSE(query.m_responseHeaders.empty());
  }
  // A host that cannot be one fails Open itself, with nothing left open.
  for (const char16_t* host : {u"", u"a/b", u"a b", u"user@host"}) {
    Query query;
    EXPECT_EQ(query.Open(host, 80, u"/", FALSE, u"POST"), HRESULT_FROM_WIN32(ERROR_WINHTTP_INVALID_URL));
    EXPECT_EQ(zyn::OpenHandleCount(), before);
  }
  EXPECT_EQ(zyntest::CountInLog("ERROR", "open failed: 0x80072ee5"), 4);
}

// The layer under the client: header injection is refused, and the raw header block in both forms.
TEST(WinHttpLayer, HeaderLinesAreCheckedAndTheRawBlockComesInBothForms) {
  LocalServerDouble server;
  ASSERT_TRUE(server.Start());
  // Each handle is made from the one before, so checking the last one covers the chain.
  HINTERNET session = WinHttpOpen(u"agent", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET connection = WinHttpConnect(session, u"127.0.0.1", static_cast<INTERNET_PORT>(server.Port()), 0);
  HINTERNET request = WinHttpOpenRequest(connection, u"POST", u"/command", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  for (const char16_t* bad :
       {u"X-A: 1\nInjected: 2", u"X-A: 1\rInjected: 2", u"no colon", u": empty name", u"Bad Name: v"}) {
    // A length of -1 means that the text ends at its zero. GetLastError is read directly
    // afterwards, before another call can change it.
    EXPECT_FALSE(WinHttpAddRequestHeaders(request, bad, static_cast<DWORD>(-1), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_HEADER));
  }
  // CR and LF together separate two headers in one call, whereas either alone was refused above.
  // The value U+00E9 must leave as UTF-8, the two bytes C3 A9.
  EXPECT_TRUE(WinHttpAddRequestHeaders(request, u"X-A: 1\r\nX-B: \u00e9", static_cast<DWORD>(-1), 0));
  DWORD early = 0;
  EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS, nullptr, nullptr, &early, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE)) << "no response yet";
  ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));
  // at() throws on an empty list, which gtest reports as a failure.
  const LocalServerDouble::Request seen = server.Requests().at(0);
  EXPECT_EQ(seen.Header("X-A"), std::vector<std::string>{"1"});
  EXPECT_EQ(seen.Header("X-B"), std::vector<std::string>{"\xc3\xa9"});
  EXPECT_EQ(seen.Header("Injected").size(), 0u);
  EXPECT_TRUE(seen.Header("Pragma").empty()) << "no cache bypass asked";

  for (DWORD level : {DWORD{WINHTTP_QUERY_RAW_HEADERS}, DWORD{WINHTTP_QUERY_RAW_HEADERS_CRLF}}) {
    SCOPED_TRACE(level);
    DWORD size = 0;
    // With no buffer the call fails but stores the size needed, in bytes and including the final
    // zero.
    EXPECT_FALSE(WinHttpQueryHeaders(request, level, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A WCHAR has two bytes, so size / 2 units fit exactly. The '?' filling shows that the final
    // zero was written by the call.
    std::vector<WCHAR> buffer(size / 2, u'?');
    // One unit too few must fail just like no buffer, and the variable must be raised back to the
    // full size.
    DWORD small = size - 2;
    EXPECT_FALSE(WinHttpQueryHeaders(request, level, nullptr, buffer.data(), &small, nullptr));
    EXPECT_EQ(small, size) << "too small: the size needed";
    ASSERT_TRUE(WinHttpQueryHeaders(request, level, nullptr, buffer.data(), &size, nullptr));
    // On success the meaning of size changes: it now leaves out the final zero and is two bytes
    // smaller than the buffer.
    ASSERT_EQ(size, buffer.size() * 2 - 2) << "the size without the final zero";
    EXPECT_EQ(buffer.back(), u'\0');
    const std::u16string block(buffer.data(), size / 2);
    // The string of one zero is built by count, because the literal u"\0" would convert to an
    // empty string.
    const std::u16string lineEnd = level == WINHTTP_QUERY_RAW_HEADERS ? std::u16string(1, u'\0') : u"\r\n";
    // The status line has 15 characters, so with its line end 16 or 17 are compared.
    EXPECT_EQ(block.substr(0, 15 + lineEnd.size()), u"HTTP/1.1 200 OK" + lineEnd);
    if (level == WINHTTP_QUERY_RAW_HEADERS) {
      // Both zeros lie inside the returned size: one ends the last line, the other the list. The
      // zero at the end of the buffer comes after them.
      EXPECT_EQ(block.substr(block.size() - 2), std::u16string(2, u'\0')) << "one more zero ends the list";
    } else {
      EXPECT_EQ(block.substr(block.size() - 2), u"\r\n");
      EXPECT_EQ(block.find(u'\0'), std::u16string::npos);
    }
  }
  // Handles are closed from the innermost outwards, the reverse of how they were made.
  for (HINTERNET handle : {request, connection, session}) EXPECT_TRUE(WinHttpCloseHandle(handle));
  // Closing a handle twice must be reported as an invalid handle.
  EXPECT_FALSE(WinHttpCloseHandle(request));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(HttpClientTest, CloudHostSettingsAreHostsOrHostsWithPorts) {
  struct Case {
    const char* line;  // of section "Cloud"; null: no such key
    HRESULT result;
    const char16_t* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"RulesHost=rules.cloud.example", S_OK, u"rules.cloud.example", 80},
      {"RulesHost = 127.0.0.1:8080 ", S_OK, u"127.0.0.1", 8080},
      {"RulesHost=[::1]:9", S_OK, u"[::1]", 9},
      {"RulesHost=[fe80::1]", S_OK, u"[fe80::1]", 80},
      {"RulesHost=local_host:65535", S_OK, u"local_host", 65535},
      {nullptr, E_FAIL, nullptr, 0},
      {"RulesHost=", E_FAIL, nullptr, 0},
      {"RulesHost=http://rules.example", E_INVALIDARG, nullptr, 0},
      {"RulesHost=rules.example/v5", E_INVALIDARG, nullptr, 0},
      {"RulesHost=rules.example:0", E_INVALIDARG, nullptr, 0},
      {"RulesHost=rules.example:65536", E_INVALIDARG, nullptr, 0},
      {"RulesHost=rules.example:", E_INVALIDARG, nullptr, 0},
      {"RulesHost=rules.example:8o", E_INVALIDARG, nullptr, 0},
      {"RulesHost=a b", E_INVALIDARG, nullptr, 0},
      {"RulesHost=-rules.example", E_INVALIDARG, nullptr, 0},
      {"RulesHost=rules..example", E_INVALIDARG, nullptr, 0},
      {"RulesHost=user@rules.example", E_INVALIDARG, nullptr, 0},
      {"RulesHost=::1", E_INVALIDARG, nullptr, 0},
      {"RulesHost=[::1", E_INVALIDARG, nullptr, 0},
      {"RulesHost=[host]", E_INVALIDARG, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "(missing)");
    zyntest::WriteIni(std::string("[Cloud]\r\nOffersHost=offers.example\r\n") + (c.line ? c.line : "") + "\r\n");
    CStringW host = u"kept";
    uint16_t port = 1;
    const int errors = zyntest::CountInLog("ERROR", "Cloud setting RulesHost is");
    EXPECT_EQ(GetCloudHost(u"RulesHost", 80, host, port), c.result);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(host, u"kept");
      EXPECT_EQ(port, 1);
      EXPECT_EQ(zyntest::CountInLog("ERROR", "Cloud setting RulesHost is"), errors + 1) << "a clear log line";
    }
  }
}

}  // namespace
