// The local product server client against the double on a free port (the module's port preset to it): the
// identity texts, the yes/no questions, and both sides of the relay task. The fixed candidate ports are tested
// in ports/local_server_ports_test.cpp.
#include "LocalServer.pb.h"
#include "broker/Messages.h"
#include "core/LocalServer.h"
#include "core/QueryLocalServerTask.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/winhttp/winhttp.h"
#include "tests/support/DataFolder.h"
#include "tests/support/HexText.h"
#include "tests/support/LocalServerDouble.h"
#include "tests/support/TaskExchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zyntest::LocalServerDouble;
using Mode = LocalServerDouble::Mode;
using Command = LocalServerCommandRequest;

// Upper-case digit pairs, as the expected bodies below are written.
std::string Hex(const std::string& bytes) { return zyntest::SpacedHex(bytes, zyntest::HexCase::kUpper); }

// The tab side of the relay with its Task and reply in reach, as the pipe would carry them.
using TabSide = zyntest::Tab<QueryLocalServerTask>;

// The module is one object for the whole process, so SetUp points it at this test's double and
// TearDown takes the port back to 0, the value for "no server known". This double speaks plain
// HTTP; the relay test, which needs TLS, starts a second one of its own.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyntest::UseDataFolder("[Cloud]\r\nCaFile=" + zyntest::TestCertificateFile() + "\r\n");
    ASSERT_TRUE(m_server.Start());
    _AtlModule.LocalServerPort().store(static_cast<uint16_t>(m_server.Port()));
  }
  void TearDown() override { _AtlModule.LocalServerPort().store(0); }

  LocalServerDouble m_server;
};

TEST_F(LocalServerTest, InitGuidsTakesTheIdentityFromTheAnswer) {
  struct Case {
    const char* what;
    Mode mode;
    std::vector<std::string> values;
    HRESULT result;
    const char16_t* guid;
    const char16_t* xuid;
    const char* raw = nullptr;  // the body as it is, in place of `values`
  };
  const Case cases[] = {
      {"two values", Mode::kAnswer, {"G-1", "X-1"}, S_OK, u"G-1", u"X-1"},
      {"one value: the XUID stays", Mode::kAnswer, {"G-2"}, S_OK, u"G-2", u"old-x"},
      {"three values", Mode::kAnswer, {"G-3", "X-3", "more"}, S_OK, u"G-3", u"X-3"},
      {"ANSI code page, up to a zero",
       Mode::kAnswer,
       {"\xe9t\xe9", std::string("X\0tail", 6)},
       S_OK,
       u"\u00e9t\u00e9",
       u"X"},
      {"no values (an empty body)", Mode::kAnswer, {}, S_OK, u"old-g", u"old-x"},
      {"not a message", Mode::kGarbage, {}, S_OK, u"old-g", u"old-x"},
      {"a value, then bytes that do not parse", Mode::kAnswer, {}, S_OK, u"G9", u"old-x", "\x0a\x02G9<"},
      {"values 1 and detail 2, by hand", Mode::kAnswer, {}, S_OK, u"G-1", u"X-1",
       "\x0a\x03G-1\x0a\x03X-1\x12\x01" "d"},
      {"closed unanswered",
       Mode::kClose,
       {},
       HRESULT_FROM_WIN32(ERROR_WINHTTP_INVALID_SERVER_RESPONSE),
       u"old-g",
       u"old-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _AtlModule.SetGuid(u"old-g");
    _AtlModule.SetXuid(u"old-x");
    m_server.SetMode(c.mode);
    m_server.SetAnswer(Command::GET_GUIDS, c.values);
    m_server.SetHandler(nullptr);
    if (c.raw != nullptr) {
      m_server.SetHandler([&](const httplib::Request&, httplib::Response& response) {
        response.set_content(c.raw, "application/octet-stream");
      });
    }
    EXPECT_EQ(InitGuids(_AtlModule), c.result);
    EXPECT_EQ(_AtlModule.GetGuid(), c.guid);
    EXPECT_EQ(_AtlModule.GetXuid(), c.xuid);
    EXPECT_EQ(Hex(m_server.Requests().back().body), "08 0A 18 01") << "GET_GUIDS, kind 1, nothing else";
  }
}

// The settings store's rule (the answer must parse; "yes" up to a zero) and the secure-browser tasks' rule
// (the parse is not consulted; exactly "yes").
TEST_F(LocalServerTest, YesNoQuestionsReadTheAnswerByTheirRule) {
  struct Answer {
    const char* what;
    Mode mode;
    std::vector<std::string> values;
  };
  struct Case {
    Answer answer;
    HRESULT textResult;
    bool textYes;
    HRESULT exactResult;
    bool exactYes;
  };
  const HRESULT closed = HRESULT_FROM_WIN32(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  // The five bytes "yes", zero, "x" are cut at the zero by the text rule and so mean yes, while
  // the exact rule compares all five and says no. An empty body and one that is not a message are
  // E_FAIL by the text rule, but S_OK with a no by the exact rule. The length 5 is given because
  // the string would otherwise end at the zero.
  const Case cases[] = {
      {{"yes", Mode::kAnswer, {"yes"}}, S_OK, true, S_OK, true},
      {{"yes, then more values", Mode::kAnswer, {"yes", "no"}}, S_OK, true, S_OK, true},
      {{"no", Mode::kAnswer, {"no"}}, S_OK, false, S_OK, false},
      {{"YES", Mode::kAnswer, {"YES"}}, S_OK, false, S_OK, false},
      {{"yes and a blank", Mode::kAnswer, {"yes "}}, S_OK, false, S_OK, false},
      {{"yes, a zero, more", Mode::kAnswer, {std::string("yes\0x", 5)}}, S_OK, true, S_OK, false},
      {{"no values (an empty body)", Mode::kAnswer, {}}, E_FAIL, false, S_OK, false},
      {{"not a message", Mode::kGarbage, {}}, E_FAIL, false, S_OK, false},
      {{"closed unanswered", Mode::kClose, {}}, closed, false, closed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.what);
    m_server.SetMode(c.answer.mode);
    m_server.SetAnswer(Command::IS_TIDEWELL_AVAILABLE, c.answer.values);
    // Starting from true makes the result visible: where false is expected, the call must have
    // written it, even when it returns an error.
    bool yes = true;
    EXPECT_EQ(AskLocalServer(_AtlModule, Command::IS_TIDEWELL_AVAILABLE, {}, YesAnswerRule::kParsedText, yes),
              c.textResult);
    EXPECT_EQ(yes, c.textYes);
    yes = true;
    EXPECT_EQ(AskLocalServer(_AtlModule, Command::IS_TIDEWELL_AVAILABLE, {}, YesAnswerRule::kExactBytes, yes),
              c.exactResult);
    EXPECT_EQ(yes, c.exactYes);
  }
  // The last case left the double closing its connections, so the mode and the answer are set
  // again.
  m_server.SetMode(Mode::kAnswer);
  m_server.SetAnswer(Command::IS_TIDEWELL_AVAILABLE, {"yes"});
  bool available = false;
  EXPECT_EQ(QueryTidewellAvailable(available), S_OK);
  EXPECT_TRUE(available);
  // The rule changes how an answer is read and not what is sent: both rules and
  // QueryTidewellAvailable produce the same bytes, command 6 and kind 1 without parameters.
  for (const LocalServerDouble::Request& request : m_server.Requests()) {
    EXPECT_EQ(Hex(request.body), "08 06 18 01");
  }
}

TEST_F(LocalServerTest, AYesNoQuestionSendsItsParametersAsUtf8AndNothingWithoutAPort) {
  bool yes = true;
  EXPECT_EQ(
      AskLocalServer(_AtlModule, Command::IS_BANKING_SITE, {u"http://bank.test/"}, YesAnswerRule::kExactBytes, yes),
      S_OK);
  EXPECT_FALSE(yes);
  EXPECT_EQ(Hex(m_server.Requests().back().body),
            "08 0C 12 11 68 74 74 70 3A 2F 2F 62 61 6E 6B 2E 74 65 73 74 2F 18 01");
  EXPECT_EQ(AskLocalServer(_AtlModule, Command::SWITCH_TO_TIDEWELL, {u"\u00fc"}, YesAnswerRule::kExactBytes, yes),
            S_OK);
  EXPECT_TRUE(yes);
  // The length byte counts encoded bytes and not characters: the single U+00FC becomes C3 BC, so
  // it is 02.
  EXPECT_EQ(Hex(m_server.Requests().back().body), "08 07 12 02 C3 BC 18 01");

  const size_t sent = m_server.Requests().size();
  _AtlModule.LocalServerPort().store(0);
  yes = true;
  // With port 0 the question is a plain no with S_OK, while the relay task reports E_FAIL for the
  // same state.
  EXPECT_EQ(QueryTidewellAvailable(yes), S_OK);
  EXPECT_FALSE(yes);
  EXPECT_EQ(m_server.Requests().size(), sent) << "no server known: nothing sent";
}

// Tab side to broker side and back, as the pipe carries the task: the command goes out over HTTPS unchanged and
// the server's body comes back byte for byte.
TEST_F(LocalServerTest, TheRelayCarriesACommandAndItsAnswerUnchanged) {
  LocalServerDouble tls(true);
  ASSERT_TRUE(tls.Start());
  // The relay speaks HTTPS, so the port must lead to the TLS double; against the fixture's plain
  // one the handshake fails, as the refusal test below shows.
  _AtlModule.LocalServerPort().store(static_cast<uint16_t>(tls.Port()));
  tls.SetAnswer(Command::GET_PROPERTIES, {"p\xc3\xa9", "", "two"});

  TabSide tab;
  tab.SetCommand(Command::GET_PROPERTIES, {u"name", u"\u00e9t\u00e9"});
  ASSERT_EQ(tab.SetupTask(), S_OK);
  remote::task::Task received;
  // Parsing the serialized bytes, rather than handing over tab.m_task, tests the crossing of the
  // pipe and would show a required field left unset.
  ASSERT_TRUE(ParseFromVector(received, SerializeToBuffer(tab.m_task)));
  EXPECT_EQ(received.type(), remote::task::Task::LocalServerQuery);

  QueryLocalServerTask broker;
  std::vector<uint8_t> reply;
  ASSERT_EQ(broker.Execute(received, &reply), S_OK);
  ASSERT_EQ(tls.Commands().size(), 1u);
  const LocalServerCommandRequest sent = tls.Commands()[0];
  EXPECT_EQ(sent.command(), Command::GET_PROPERTIES);
  EXPECT_EQ(sent.kind(), Command::KIND_1);
  ASSERT_EQ(sent.params_size(), 2);
  EXPECT_EQ(sent.params(1), "\xc3\xa9t\xc3\xa9");
  LocalServerCommandResponse answer;
  answer.add_values("p\xc3\xa9");
  answer.add_values("");
  answer.add_values("two");
  // The empty value in the middle has to survive as an entry of its own; dropping it would move
  // "two" to second place.
  EXPECT_EQ(std::string(reply.begin(), reply.end()), answer.SerializeAsString());
  EXPECT_EQ(_AtlModule.LocalServerPort().load(), tls.Port()) << "only ACKNOWLEDGEMENT changes the port";

  tab.m_reply = reply;
  ASSERT_EQ(tab.ProcessTaskResonse(), S_OK);
  // The relay's values are read as UTF-8, so C3 A9 becomes one character; InitGuids, by contrast,
  // reads its values in the ANSI code page.
  EXPECT_EQ(tab.GetAnswers(), (std::vector<CStringW>{u"p\u00e9", u"", u"two"}));
}

TEST_F(LocalServerTest, TheRelayRefusesWhatItCannotCarry) {
  struct Case {
    const char* what;
    std::function<void(remote::task::Task&)> build;
    uint16_t port;  // 0: the plain double's
    HRESULT result;
  };
  auto command = [](int id) {
    return [id](remote::task::Task& task) {
      task.set_type(remote::task::Task::LocalServerQuery);
      task.mutable_localquery()->set_commandid(static_cast<remote::task::LocalServerQuery::CommandID>(id));
    };
  };
  const Case cases[] = {
      {"no localquery", [](remote::task::Task& task) { task.set_type(remote::task::Task::LocalServerQuery); }, 0,
       E_INVALIDARG},
      {"no command id", [](remote::task::Task& task) { task.mutable_localquery()->add_param("p"); }, 0, E_FAIL},
      {"HTTPS to a plain server", command(Command::GET_PROPERTIES), 0,
       HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_FAILURE)},
      {"no server known", command(Command::LOG_MESSAGE), 1, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the table, 1 is a marker for "no server known" and is stored as 0; it is not used as a
    // port. The other cases keep the double's port, so their errors cannot come from a missing
    // server.
    _AtlModule.LocalServerPort().store(c.port == 1 ? 0 : static_cast<uint16_t>(m_server.Port()));
    remote::task::Task task;
    c.build(task);
    QueryLocalServerTask broker;
    std::vector<uint8_t> reply;
    EXPECT_EQ(broker.Execute(task, &reply), c.result);
    EXPECT_TRUE(reply.empty());
  }
  EXPECT_TRUE(m_server.Requests().empty()) << "the TLS handshake failed before any request";
}

// An id the command list does not know goes out as it is, never through the asserting setter; the broker's
// parse then refuses the Task (its required field is missing).
TEST_F(LocalServerTest, TheTabSideSendsAnyCommandIdAndReadsOnlyAWholeAnswer) {
  for (uint32_t id : {2u, 8u, 0u, 99u}) {
    SCOPED_TRACE(id);
    TabSide tab;
    tab.SetCommand(id, {});
    ASSERT_EQ(tab.SetupTask(), S_OK);
    const std::vector<uint8_t> bytes = SerializeToBuffer(tab.m_task);
    const std::string wire(bytes.begin(), bytes.end());
    // 22 is field 4 with a length, 02 the count of bytes that follow, and 08 field 1 as a varint.
    // These ids are below 128 and fit in one byte: 99 gives 22 02 08 63.
    EXPECT_NE(wire.find(std::string("\x22\x02\x08", 3) + static_cast<char>(id)), std::string::npos) << Hex(wire);
    remote::task::Task parsed;
    EXPECT_FALSE(ParseFromVector(parsed, bytes));
  }

  struct Case {
    const char* what;
    std::string reply;
    HRESULT result;
  };
  // The second reply announces five bytes and brings two. The third holds "a" and then an empty
  // value, which counts, so there are two answers. The literals are split because a hex escape
  // takes in the hex digits after it: "\x05ab" would be read as one number.
  const Case cases[] = {
      {"empty", "", E_FAIL},
      {"not a message",
       std::string("\x0a\x05"
                   "ab",
                   4),
       E_FAIL},
      {"values",
       std::string("\x0a\x01"
                   "a\x0a\x00",
                   5),
       S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TabSide tab;
    tab.m_reply.assign(c.reply.begin(), c.reply.end());
    EXPECT_EQ(tab.ProcessTaskResonse(), c.result);
    EXPECT_EQ(tab.GetAnswers().size(), SUCCEEDED(c.result) ? 2u : 0u);
  }
}

}  // namespace
