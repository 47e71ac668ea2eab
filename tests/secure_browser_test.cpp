// The secure-browser tasks against the local product server's double on a free port (the module's port preset
// to it): each task carried as the pipe carries it (tab request, broker work, tab reading of the reply), the
// per-domain choice in the registry, and the IService methods through a broker in this process.
#include "LocalServer.pb.h"
#include "RemoteTasks.pb.h"
#include "broker/Messages.h"
#include "broker/TaskFactory.h"
#include "core/LocalServer.h"
#include "module/zynMqtIEBrokerModule.h"
#include "pageservices/CheckTidewellAvailabilityTask.h"
#include "pageservices/SetTidewellStateForDomainTask.h"
#include "pageservices/SwitchToTidewellTask.h"
#include "platform/advapi32/registry.h"
#include "platform/winhttp/winhttp.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/LocalServerDouble.h"
#include "tests/support/RegistryRead.h"
#include "tests/support/TaskExchange.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zyntest::LocalServerDouble;
using Mode = LocalServerDouble::Mode;
using Command = LocalServerCommandRequest;
using zyntest::Carry;
using zyntest::Exchange;
using zyntest::Tab;

// What the double was asked: the command id and its parameters, in order; every request has kind 1.
struct Asked {
  int command;
  std::vector<std::string> params;
  // Compares the command and then the parameters in order, so whole vectors of requests can be
  // checked with a single EXPECT_EQ.
  bool operator==(const Asked&) const = default;
};

// A request of another kind fails the running test but is still listed, because EXPECT_EQ does not
// stop the function.
std::vector<Asked> AskedOf(const LocalServerDouble& server) {
  std::vector<Asked> asked;
  for (const LocalServerCommandRequest& request : server.Commands()) {
    EXPECT_EQ(request.kind(), Command::KIND_1);
    asked.push_back({request.command(), {request.params().begin(), request.params().end()}});
  }
  return asked;
}

// Text for failure messages. A command 7 with the single parameter "u" comes out as "7(u,) ", and
// one without parameters as "7() ".
std::string Printed(const std::vector<Asked>& asked) {
  std::string text;
  for (const Asked& a : asked) {
    text += std::to_string(a.command) + "(";
    for (const std::string& p : a.params) text += p + ",";
    text += ") ";
  }
  return text;
}

// Creates the key when it is missing and writes the bytes with whatever type the caller names, so
// a test can also store a value that is not a number. The first error is returned, and no write is
// tried after a failed Create.
LONG WriteChoice(const char16_t* name, DWORD type, const void* data, DWORD bytes) {
  CRegKey key;
  LONG error = key.Create(HKEY_CURRENT_USER, kTidewellKeyPath);
  return error != ERROR_SUCCESS ? error : key.SetValue(name, type, data, bytes);
}

// The stored choice for `name`: its REG_DWORD, or -1 when there is none.
long long StoredChoice(const char16_t* name) {
  CRegKey key;
  DWORD value = 0;
  // Open, unlike the Create in WriteChoice, does not make the key, so looking for a choice leaves
  // the registry as it was.
  if (key.Open(HKEY_CURRENT_USER, kTidewellKeyPath, KEY_READ) != ERROR_SUCCESS) return -1;
  return key.QueryDWORDValue(name, value) == ERROR_SUCCESS ? value : -1;
}

void ForgetChoices() { zyntest::DeleteProductKey(u"Tidewell"); }

// Gives each test a double of its own and points the module, which outlives the fixture, at it.
// The stored port is the only link between the two: a test that changes it decides which server
// the tasks talk to.
class SecureBrowserTest : public ::testing::Test {
 protected:
  // The log settings are read again from this ini: an earlier test may have had them read without a data folder.
  void SetUp() override {
    _AtlModule.ResetStateForTests();
    zyntest::UseDataFolder("[Common]\r\nDebugLogging=1\r\n");
    // Choices live in the registry and outlast a test. A 0 left behind for a host would end the
    // next availability check before the site questions.
    ForgetChoices();
    ASSERT_TRUE(m_server.Start());
    // The double has its port only once it has started, so this must follow Start.
    _AtlModule.LocalServerPort().store(static_cast<uint16_t>(m_server.Port()));
  }
  // Runs before m_server is destroyed, so the module does not keep the port of a server that is
  // gone.
  void TearDown() override { _AtlModule.LocalServerPort().store(0); }

  // The availability answer for `url` with the task's exchange results checked.
  int Check(const char16_t* url) {
    Tab<CheckTidewellAvailabilityTask> tab;
    tab.SetUrl(url);
    const Exchange exchange = Carry(tab);
    EXPECT_EQ(exchange.execute, S_OK) << "every failure on the way is an answer";
    EXPECT_EQ(exchange.process, S_OK);
    // Starts outside the two possible answers, so a call that leaves the value alone shows up as
    // -1 and not as a "no".
    int available = -1;
    EXPECT_EQ(tab.IsAvailable(available), S_OK);
    return available;
  }

  LocalServerDouble m_server;
};

TEST_F(SecureBrowserTest, AvailableWhenTheProductSaysYesAndThePageIsABankingOrCustomSite) {
  struct Case {
    const char* what;
    std::vector<std::string> available;  // the answer to IS_TIDEWELL_AVAILABLE
    Mode availableMode;
    const char* banking;
    const char* custom;
    int result;
    bool asksSites;
  };
  // The length is needed: built from the literal alone, the string would end at the zero and be a
  // plain "yes", which is a different case.
  const std::string yesZero("yes\0", 4);
  // Only the first value and its exact bytes count: the row "both" answers "yes" followed by "no"
  // and is still available, while "YES" and "yes " are not. Rows that fail the first question keep
  // "yes" for both sites, so the result 0 can come only from that first answer.
  const Case cases[] = {
      {"banking site", {"yes"}, Mode::kAnswer, "yes", "no", 1, true},
      {"custom site", {"yes"}, Mode::kAnswer, "no", "yes", 1, true},
      {"both", {"yes", "no"}, Mode::kAnswer, "yes", "yes", 1, true},
      {"neither", {"yes"}, Mode::kAnswer, "no", "no", 0, true},
      {"not available", {"no"}, Mode::kAnswer, "yes", "yes", 0, false},
      {"YES is no", {"YES"}, Mode::kAnswer, "yes", "yes", 0, false},
      {"a blank after yes is no", {"yes "}, Mode::kAnswer, "yes", "yes", 0, false},
      {"a zero after yes is no", {yesZero}, Mode::kAnswer, "yes", "yes", 0, false},
      {"no values", {}, Mode::kAnswer, "yes", "yes", 0, false},
      {"not a message", {"yes"}, Mode::kGarbage, "yes", "yes", 0, false},
      {"connection closed", {"yes"}, Mode::kClose, "yes", "yes", 0, false},
  };
  // The same address as the one given to Check, in the narrow form in which the double records it.
  // The path and the query are part of what is sent.
  const std::string url = "https://www.bank.test/login?user=1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh double for each row starts with an empty command list, so the full list can be
    // compared. The port has to be moved to it, since SetUp stored that of m_server.
    LocalServerDouble server;
    ASSERT_TRUE(server.Start());
    _AtlModule.LocalServerPort().store(static_cast<uint16_t>(server.Port()));
    server.SetAnswer(Command::IS_TIDEWELL_AVAILABLE, c.available);
    server.SetModeFor(Command::IS_TIDEWELL_AVAILABLE, c.availableMode);
    server.SetAnswer(Command::IS_BANKING_SITE, {c.banking});
    server.SetAnswer(Command::IS_TIDEWELL_CUSTOM_SITE, {c.custom});
    EXPECT_EQ(Check(u"https://www.bank.test/login?user=1"), c.result);
    std::vector<Asked> expected = {{Command::IS_TIDEWELL_AVAILABLE, {}}};
    // Both site questions are expected even when the first one is answered "yes": the row "banking
    // site" still ends with three commands, not two.
    if (c.asksSites) {
      expected.push_back({Command::IS_BANKING_SITE, {url}});
      expected.push_back({Command::IS_TIDEWELL_CUSTOM_SITE, {url}});
    }
    EXPECT_EQ(AskedOf(server), expected) << Printed(AskedOf(server));
  }
}

TEST_F(SecureBrowserTest, AFailedSiteQuestionIsNoAndTheOtherIsStillAsked) {
  m_server.SetAnswer(Command::IS_TIDEWELL_AVAILABLE, {"yes"});
  m_server.SetAnswer(Command::IS_TIDEWELL_CUSTOM_SITE, {"yes"});
  m_server.SetModeFor(Command::IS_BANKING_SITE, Mode::kClose);
  // The custom site answer "yes" is enough when the banking answer is a delivered "no", as in the
  // table above. Here the banking question gets no answer at all, and that makes the result 0.
  EXPECT_EQ(Check(u"http://bank.test/"), 0);
  const std::vector<Asked> expected = {{Command::IS_TIDEWELL_AVAILABLE, {}},
                                       {Command::IS_BANKING_SITE, {"http://bank.test/"}},
                                       {Command::IS_TIDEWELL_CUSTOM_SITE, {"http://bank.test/"}}};
  EXPECT_EQ(AskedOf(m_server), expected) << Printed(AskedOf(m_server));
}

// The user's choice for the host: 0 stops before the site questions; 1, none, or a value of another type goes on.
TEST_F(SecureBrowserTest, TheStoredChoiceForTheHostDecidesWhetherTheSitesAreAsked) {
  m_server.SetAnswer(Command::IS_TIDEWELL_AVAILABLE, {"yes"});
  m_server.SetAnswer(Command::IS_BANKING_SITE, {"yes"});
  struct Case {
    const char* what;
    DWORD type;  // REG_NONE: nothing stored
    std::u16string data;
    DWORD number;
    int result;
  };
  const Case cases[] = {
      {"nothing stored", REG_NONE, u"", 0, 1},
      {"0 stored", REG_DWORD, u"", 0, 0},
      {"1 stored", REG_DWORD, u"", 1, 1},
      {"any other number counts as 1", REG_DWORD, u"", 7, 1},
      {"a text \"0\" reads as nothing stored", REG_SZ, u"0", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetChoices();
    if (c.type == REG_DWORD) {
      ASSERT_EQ(WriteChoice(u"Bank.Test", REG_DWORD, &c.number, sizeof(c.number)), ERROR_SUCCESS);
    } else if (c.type == REG_SZ) {
      // The size counts the closing zero: (1 + 1) * 2 = 4 bytes, as many as a DWORD has. Only the
      // type tells this value apart from a stored number.
      ASSERT_EQ(WriteChoice(u"bank.test", REG_SZ, c.data.c_str(), (c.data.size() + 1) * sizeof(char16_t)),
                ERROR_SUCCESS);
    }
    // The double is shared by all rows and its list keeps growing, so the row's own requests are
    // the difference. Three are availability, banking and custom site; one is availability alone.
    const size_t before = m_server.Commands().size();
    EXPECT_EQ(Check(u"http://www.bank.test/x"), c.result);
    EXPECT_EQ(m_server.Commands().size() - before, c.result == 1 ? 3u : 1u);
  }
}

TEST_F(SecureBrowserTest, APageWithoutAHostIsNotAvailableAfterTheOfferLine) {
  m_server.SetAnswer(Command::IS_TIDEWELL_AVAILABLE, {"yes"});
  m_server.SetAnswer(Command::IS_BANKING_SITE, {"yes"});
  for (const char16_t* url : {u"http://", u""}) {
    const size_t before = m_server.Commands().size();
    // Counted before and after, because the log may already hold the same line from the previous
    // pass. The line is at DEBUG level, which SetUp turns on in the ini.
    const int lines = zyntest::CountInLog("DEBUG", "Tidewell should be offered");
    EXPECT_EQ(Check(url), 0);
    EXPECT_EQ(m_server.Commands().size() - before, 1u) << "only the availability question";
    EXPECT_EQ(zyntest::CountInLog("DEBUG", "Tidewell should be offered"), lines + 1);
  }
}

TEST_F(SecureBrowserTest, WithoutAKnownServerNothingIsSent) {
  // The double keeps running and would record a request, so its empty list at the end shows that
  // none reached it.
  _AtlModule.LocalServerPort().store(0);
  EXPECT_EQ(Check(u"http://bank.test/"), 0);

  Tab<SwitchToTidewellTask> tab;
  tab.SetUrl(u"http://bank.test/");
  const Exchange exchange = Carry(tab);
  // An unknown server is not a failure of the task: a reply is written that says "not opened". A
  // connection that closes, in the next test, gives an error and no reply.
  EXPECT_EQ(exchange.execute, S_OK);
  EXPECT_EQ(exchange.process, S_OK);
  remote::task::SwitchToTidewellResponse response;
  ASSERT_TRUE(ParseFromVector(response, exchange.reply));
  EXPECT_FALSE(response.tidewellopened());
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SecureBrowserTest, SwitchSendsTheUrlAndADeliveredNoIsSuccess) {
  struct Case {
    const char* what;
    const char16_t* url;
    Mode mode;
    std::vector<std::string> answer;
    HRESULT execute;
    HRESULT process;
    int opened;  // -1: no reply
    std::vector<std::string> params;
  };
  // The error of a server that hangs up without a valid response, as an HRESULT: 12152 is 0x2F78,
  // which becomes 0x80072F78.
  const HRESULT closed = HRESULT_FROM_WIN32(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  // The address is sent as UTF-8, so U+00E9 arrives as the two bytes C3 A9. An empty address gives
  // an empty parameter list, not a list with one empty string.
  const Case cases[] = {
      {"opened",
       u"https://bank.test/a?b=\u00e9",
       Mode::kAnswer,
       {"yes"},
       S_OK,
       S_OK,
       1,
       {"https://bank.test/a?b=\xc3\xa9"}},
      {"a delivered no", u"http://x.test/", Mode::kAnswer, {"no"}, S_OK, S_OK, 0, {"http://x.test/"}},
      {"an empty url has no parameter", u"", Mode::kAnswer, {"yes"}, S_OK, S_OK, 1, {}},
      {"connection closed", u"http://x.test/", Mode::kClose, {}, closed, E_FAIL, -1, {"http://x.test/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_server.SetMode(c.mode);
    m_server.SetAnswer(Command::SWITCH_TO_TIDEWELL, c.answer);
    Tab<SwitchToTidewellTask> tab;
    tab.SetUrl(c.url);
    const Exchange exchange = Carry(tab);
    EXPECT_EQ(exchange.execute, c.execute);
    EXPECT_EQ(exchange.process, c.process);
    if (c.opened < 0) {
      EXPECT_TRUE(exchange.reply.empty());
    } else {
      remote::task::SwitchToTidewellResponse response;
      ASSERT_TRUE(ParseFromVector(response, exchange.reply));
      EXPECT_EQ(response.tidewellopened(), c.opened == 1);
    }
    // Earlier rows are still in the list, so only its last entry belongs to this row. It is taken
    // by value because the vector from AskedOf is a temporary that ends with this statement.
    const Asked last = AskedOf(m_server).back();
    EXPECT_EQ(last, (Asked{Command::SWITCH_TO_TIDEWELL, c.params}));
  }
}

TEST_F(SecureBrowserTest, TheChoiceIsStoredUnderTheDomainAsGiven) {
  struct Case {
    const char16_t* domain;
    int state;
    long long stored;
  };
  // Any state but 0 is stored as 1, as the 5 shows. The second row differs from the first only in
  // case and replaces its 1 with 0, so each value has to be read right after its own write.
  const Case cases[] = {{u"Example.com", 5, 1}, {u"example.com", 0, 0}, {u"other.test", 1, 1}};
  for (const Case& c : cases) {
    Tab<SetTidewellStateForDomainTask> tab;
    tab.SetDomainState(c.domain, c.state);
    const Exchange exchange = Carry(tab);
    EXPECT_EQ(exchange.execute, S_OK);
    EXPECT_EQ(exchange.process, S_OK);
    EXPECT_EQ(tab.GetSuccess(), 1);
    EXPECT_EQ(StoredChoice(c.domain), c.stored);
  }
  EXPECT_EQ(StoredChoice(u"EXAMPLE.COM"), 0) << "one value, whatever the case";
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SecureBrowserTest, AFailedWriteIsAnsweredAsNoSuccess) {
  Tab<SetTidewellStateForDomainTask> tab;
  tab.SetDomainState(u"bank.test", 1);
  // Declared outside the block so that the results survive it. The registry must work again before
  // StoredChoice is called below, or its -1 would say nothing about the write.
  Exchange exchange;
  {
    zyntest::BrokenRegistry broken;
    exchange = Carry(tab);
  }
  EXPECT_TRUE(FAILED(exchange.execute));
  // The code keeps the Win32 facility, so the registry's own error is passed on and not replaced
  // by a general one.
  EXPECT_EQ(HRESULT_FACILITY(exchange.execute), FACILITY_WIN32);
  EXPECT_EQ(exchange.process, E_FAIL) << "the tab reads the answer: nothing was stored";
  EXPECT_EQ(tab.GetSuccess(), 0);
  EXPECT_EQ(StoredChoice(u"bank.test"), -1);
}

TEST_F(SecureBrowserTest, TasksWithoutTheirMessageAreRefusedWithoutAReply) {
  for (int type : {remote::task::Task::SwitchToTidewell, remote::task::Task::CheckTidewell,
                   remote::task::Task::SetTidewellStateForDomain}) {
    SCOPED_TRACE(type);
    // Only the type is set. It is enough for the factory to choose the task, but Execute finds no
    // message of that type to work on.
    remote::task::Task task;
    task.set_type(static_cast<remote::task::Task::TaskType>(type));
    std::unique_ptr<RemoteTask> broker = CreateTask(type);
    ASSERT_NE(broker, nullptr);
    std::vector<uint8_t> reply;
    EXPECT_EQ(broker->Execute(task, &reply), E_INVALIDARG);
    EXPECT_TRUE(reply.empty());
  }
  Tab<CheckTidewellAvailabilityTask> check;
  EXPECT_EQ(check.ProcessTaskResonse(), E_FAIL) << "an empty reply";
  // In protobuf's wire format this byte announces field 1 as a varint, and the number that should
  // follow is not there, so parsing fails.
  check.m_reply = {0x08};  // not a whole CheckTidewellResponse
  EXPECT_EQ(check.ProcessTaskResonse(), E_FAIL);
  EXPECT_TRUE(m_server.Requests().empty());
}

// ---- the IService methods, through a broker's pipe in this process ----

TEST_F(SecureBrowserTest, TheServiceMethodsThroughTheBroker) {
  SetLocalServerHandshakeWordForTests("ZQXJV");  // the broker's start finds no server on the fixed ports
  ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  CComPtr<IService> service;
  ASSERT_EQ(CService::CreateInstance(&service), S_OK);
  m_server.SetAnswer(Command::IS_TIDEWELL_AVAILABLE, {"yes"});
  m_server.SetAnswer(Command::IS_TIDEWELL_CUSTOM_SITE, {"yes"});

  CComBSTR url(u"http://www.custom.test/page");
  LONG available = -1;
  ASSERT_EQ(zyntest::Eventually([&] { return service->CheckTidewellAvailability(url, &available); }), S_OK);
  EXPECT_EQ(available, 1);
  EXPECT_EQ(service->CheckTidewellAvailability(url, nullptr), E_INVALIDARG);

  EXPECT_EQ(service->SetTidewellStateForDomain(CComBSTR(u"custom.test"), 0), S_OK);
  EXPECT_EQ(StoredChoice(u"custom.test"), 0);
  EXPECT_EQ(service->CheckTidewellAvailability(url, &available), S_OK);
  EXPECT_EQ(available, 0);

  m_server.SetAnswer(Command::SWITCH_TO_TIDEWELL, {"no"});
  // The method has no output for the product's answer, so a delivered "no" looks like success to
  // the caller. Only a missing reply, as with the closed connection below, is an error.
  EXPECT_EQ(service->SwitchToTidewell(url), S_OK);
  m_server.SetModeFor(Command::SWITCH_TO_TIDEWELL, Mode::kClose);
  EXPECT_EQ(service->SwitchToTidewell(url), E_FAIL) << "no reply from the broker";
  SetLocalServerHandshakeWordForTests(nullptr);
}

}  // namespace
