// The phishing and typo allow lists: the request a tab sends, how it reads the reply, the broker's registry
// lookups and writes, and whole allow-then-ask exchanges of two tabs through a broker in this process.
#include "broker/Messages.h"
#include "broker/TaskFactory.h"
#include "com/Service.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/registry.h"
#include "reputation/DomainAllowList.h"
#include "reputation/PhishingDomainStateTask.h"
#include "reputation/TypoDomainStateTask.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/RegistryRead.h"
#include "tests/support/TaskExchange.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using remote::task::PhishingDomainState;
using remote::task::PhishingDomainStateResponse;
using remote::task::Task;
using Bytes = std::vector<uint8_t>;
using zyntest::Tab;

// One list: its task type, registry key and IService methods.
struct List {
  const char* name;
  // Used both as the Task's type field and as the number CreateTask takes, so 15 and 16 also turn
  // up as the second byte of the expected requests.
  int type;
  LPCWSTR key;
  // Pointers to interface methods, so one loop can run the same checks on either list.
  HRESULT (STDMETHODCALLTYPE IService::*allow)(BSTR);
  HRESULT (STDMETHODCALLTYPE IService::*isAllowed)(BSTR, LONG*);
};
const List kLists[] = {
    {"phishing", 15, kPhishingAllowListKey, &IService::AllowPhishingDomain, &IService::IsPhishingDomainAllowed},
    {"typo", 16, kTypoAllowListKey, &IService::AllowTypoDomain, &IService::IsTypoDomainAllowed},
};

// The tab's request bytes and, for a reply, the resulting HRESULT and state, of either twin.
template <class T>
Bytes RequestOf(uint32_t command, const CStringW& url) {
  Tab<T> task;
  task.SetUrl(url);
  task.SetCommand(command);
  EXPECT_EQ(task.SetupTask(), S_OK);
  // Whatever SetupTask put into m_task is compared in serialized form, so a field that is set but
  // holds its default still counts.
  return SerializeToBuffer(task.m_task);
}

// The broker's work on a Task of the list's type whose sub-message is `request` (none when null).
HRESULT Execute(const List& list, const PhishingDomainState* request, Bytes& reply) {
  Task task;
  task.set_type(static_cast<Task::TaskType>(list.type));
  if (request != nullptr) {
    // The twins' requests share one wire form.
    google::protobuf::Message* sub = list.type == 15
                                         ? static_cast<google::protobuf::Message*>(task.mutable_phishingdomainstate())
                                         : task.mutable_typodomainstate();
    // The copy goes through bytes because the two sub-messages are different C++ types. The
    // Partial calls do not insist on required fields, so a request holding only a command still
    // reaches the broker's own checks.
    EXPECT_TRUE(sub->ParsePartialFromString(request->SerializePartialAsString()));
  }
  // The task is created and executed by a direct call, so the broker-side tests need no running
  // server.
  std::unique_ptr<RemoteTask> broker = CreateTask(list.type);
  EXPECT_TRUE(broker);
  // EXPECT_TRUE records a missing task but carries on, hence the null check. E_UNEXPECTED matches
  // none of the results the tests expect.
  return broker ? broker->Execute(task, &reply) : E_UNEXPECTED;
}

// Serves both lists: Execute re-parses it into the typo message when needed. State stays unset
// unless the caller sets it.
PhishingDomainState Request(PhishingDomainState::Command command, const std::string& url) {
  PhishingDomainState request;
  request.set_command(command);
  request.set_url(url);
  return request;
}

// Whether the broker answers "allowed" for `url` (the reply must say success).
bool BrokerAllows(const List& list, const std::string& url) {
  Bytes reply;
  const PhishingDomainState request = Request(PhishingDomainState::get, url);
  // ASSERT macros cannot be used in a function that returns a value. A failed call is therefore
  // recorded here, and a false returned after it cannot pass as a real "not allowed".
  EXPECT_EQ(Execute(list, &request, reply), S_OK) << url;
  PhishingDomainStateResponse response;
  EXPECT_TRUE(ParseFromVector(response, reply));
  EXPECT_TRUE(response.success());
  return response.enabled();
}

// Both lists gone, as on a machine where nothing was ever allowed.
void ClearLists() {
  // The result is ignored, since a list that was never written has no key to delete.
  for (const List& list : kLists) RegDeleteTreeW(HKEY_CURRENT_USER, list.key);
}

// ---- tab side ----

TEST(AllowListRequest, SetupTaskBytes) {
  // Task{type, field 16 or 17 {command, url "http://a/", state false only for a set}}.
  const Bytes url = {0x12, 0x09, 'h', 't', 't', 'p', ':', '/', '/', 'a', '/'};
  // Builds the bytes by protobuf's wire rules. A tag is field number times 8 plus wire type: 16 *
  // 8 + 2 = 130 is written 82 01, and 17 * 8 + 2 = 138 is written 8A 01, which is why 0x01 follows
  // the tag. The sub-message is 2 + 11 = 13 bytes, or 15 with the state, so its length fits in one
  // byte.
  auto expect = [&](uint8_t type, uint8_t tag, uint8_t command, bool withState) {
    Bytes sub = {0x08, command};
    for (uint8_t b : url) sub.push_back(b);
    // 0x20 is field 4 as a varint. The false is expected on the wire, not left out as a default.
    if (withState) sub.push_back(0x20), sub.push_back(0x00);
    Bytes task = {0x08, type, tag, 0x01, static_cast<uint8_t>(sub.size())};
    for (uint8_t b : sub) task.push_back(b);
    return task;
  };
  EXPECT_EQ(RequestOf<PhishingDomainStateTask>(1, u"http://a/"), expect(15, 0x82, 1, true));
  EXPECT_EQ(RequestOf<PhishingDomainStateTask>(2, u"http://a/"), expect(15, 0x82, 2, false));
  EXPECT_EQ(RequestOf<TypoDomainStateTask>(1, u"http://a/"), expect(16, 0x8a, 1, true));
  EXPECT_EQ(RequestOf<TypoDomainStateTask>(2, u"http://a/"), expect(16, 0x8a, 2, false));
}

template <class T>
void CheckReplyHandling() {
  struct Case {
    const char* what;
    uint32_t command;
    Bytes reply;
    HRESULT result;
    uint32_t state;  // after the reply, starting from 1 (0 for command 1, which never takes a state)
  };
  // In these replies 0x08 tags success and 0x10 tags enabled. A lone 0xff is a varint cut short,
  // so it cannot be parsed. The same failure reply is handled differently by command: a get
  // returns S_OK and keeps its state, while a set returns E_FAIL.
  const Case cases[] = {
      {"no reply", 2, {}, E_FAIL, 1},
      {"no success", 2, {0x10, 0x00}, E_FAIL, 1},
      {"not a response", 2, {0xff}, E_FAIL, 1},
      {"failure keeps the state", 2, {0x08, 0x00, 0x10, 0x00}, S_OK, 1},
      {"not allowed", 2, {0x08, 0x01, 0x10, 0x00}, S_OK, 0},
      {"success without enabled", 2, {0x08, 0x01}, S_OK, 0},
      {"a set takes no state", 1, {0x08, 0x01, 0x10, 0x01}, S_OK, 0},
      {"a set that was not made fails", 1, {0x08, 0x00}, E_FAIL, 0},
  };
  for (const Case& c : cases) {
    Tab<T> task;
    task.SetCommand(c.command);
    // A get is first brought to state 1 by a good reply. Starting from 0, a state that was kept
    // could not be told from one that was cleared.
    if (c.command == 2) {
      task.m_reply = {0x08, 0x01, 0x10, 0x01};
      ASSERT_EQ(task.ProcessTaskResonse(), S_OK);
    }
    task.m_reply = c.reply;
    EXPECT_EQ(task.ProcessTaskResonse(), c.result) << c.what;
    // 7 is no valid state, so a GetState that wrote nothing would show up.
    uint32_t state = 7;
    EXPECT_EQ(task.GetState(&state), S_OK);
    EXPECT_EQ(state, c.state) << c.what;
  }
}

TEST(AllowListRequest, ReplyHandling) {
  CheckReplyHandling<PhishingDomainStateTask>();
  CheckReplyHandling<TypoDomainStateTask>();
}

// ---- broker side ----

TEST(AllowListBroker, OnlyTheExactTextAllowedInAShortStringAllows) {
  // The first lookup below must find no key at all, so entries left by other tests have to go.
  ClearLists();
  for (const List& list : kLists) {
    SCOPED_TRACE(list.name);
    EXPECT_FALSE(BrokerAllows(list, "http://a.test/"));
    EXPECT_FALSE(zyntest::KeyExists(HKEY_CURRENT_USER, list.key)) << "a lookup creates no key";

    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, list.key), ERROR_SUCCESS);
    const DWORD one = 1;
    const char16_t expand[] = u"allowed";
    // Spelled out character by character because a string literal would add a terminator. The
    // value is stored as exactly 14 bytes.
    const char16_t unterminated[] = {u'a', u'l', u'l', u'o', u'w', u'e', u'd'};
    ASSERT_EQ(key.SetStringValue(u"a.test", u"allowed"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(u"b.test", u"Allowed"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"c.test", REG_DWORD, &one, sizeof one), ERROR_SUCCESS);
    // Same text and terminator as a valid entry, so only the registry type can be the reason for
    // refusing it.
    ASSERT_EQ(key.SetValue(u"d.test", REG_EXPAND_SZ, expand, sizeof expand), ERROR_SUCCESS);
    // "allowed", its terminator and more: 33 characters do not fit the 32 that are read.
    std::u16string longer = std::u16string(u"allowed") + u'\0' + std::u16string(24, u'x') + u'\0';
    ASSERT_EQ(key.SetValue(u"e.test", REG_SZ, longer.data(), static_cast<ULONG>(longer.size() * 2)), ERROR_SUCCESS);
    // Dropping the last character leaves 7 + 1 + 24 = 32, or 64 bytes. Up to the first null both
    // values read "allowed", so e.test and h.test differ only in whether they fit.
    longer.resize(32);
    ASSERT_EQ(key.SetValue(u"h.test", REG_SZ, longer.data(), static_cast<ULONG>(longer.size() * 2)), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"g.test", REG_SZ, unterminated, sizeof unterminated), ERROR_SUCCESS);

    EXPECT_TRUE(BrokerAllows(list, "http://a.test/"));
    EXPECT_TRUE(BrokerAllows(list, "https://www.A.TEST/")) << "names compare without case";
    // The case of the name does not matter, but the case of the stored text does: "Allowed" is
    // refused.
    EXPECT_FALSE(BrokerAllows(list, "http://b.test/"));
    EXPECT_FALSE(BrokerAllows(list, "http://c.test/"));
    EXPECT_FALSE(BrokerAllows(list, "http://d.test/"));
    EXPECT_FALSE(BrokerAllows(list, "http://e.test/"));
    EXPECT_TRUE(BrokerAllows(list, "http://g.test/"));
    EXPECT_TRUE(BrokerAllows(list, "http://h.test/")) << "32 characters fit";
  }
}

TEST(AllowListBroker, RequestsWithoutAUsableDomainFailInTheReply) {
  struct Case {
    const char* what;
    // When false, Execute is given null and the request member is not used.
    bool hasRequest;
    PhishingDomainState request;
    HRESULT result;
    // Empty when the request has no url field to work on. Otherwise 08 00 reports success false,
    // and a get adds 10 00 for enabled false.
    Bytes reply;
  };
  // The url field is absent here, which differs from a url set to empty text: the absent one gets
  // no reply bytes, the empty one gets a failure reply.
  PhishingDomainState noUrl;
  noUrl.set_command(PhishingDomainState::set);
  const Case cases[] = {
      {"no sub-message", false, {}, E_INVALIDARG, {}},
      {"no url", true, noUrl, E_INVALIDARG, {}},
      {"set, empty url", true, Request(PhishingDomainState::set, ""), E_INVALIDARG, {0x08, 0x00}},
      {"set, nothing after the scheme", true, Request(PhishingDomainState::set, "http://www."), E_INVALIDARG,
       {0x08, 0x00}},
      {"get, nothing after the scheme", true, Request(PhishingDomainState::get, "https://"), E_INVALIDARG,
       {0x08, 0x00, 0x10, 0x00}},
  };
  ClearLists();
  for (const List& list : kLists) {
    for (const Case& c : cases) {
      // A new buffer for each case, so that an expected empty reply cannot be confused with bytes
      // from the case before.
      Bytes reply;
      EXPECT_EQ(Execute(list, c.hasRequest ? &c.request : nullptr, reply), c.result) << list.name << c.what;
      EXPECT_EQ(reply, c.reply) << list.name << c.what;
    }
    // Failed sets must not create the key either. This holds only because the lists were cleared
    // before the loop.
    EXPECT_FALSE(zyntest::KeyExists(HKEY_CURRENT_USER, list.key)) << list.name;
  }
}

TEST(AllowListBroker, SetWritesAllowedWhateverItsStateAndReportsRegistryFailures) {
  for (const List& list : kLists) {
    PhishingDomainState request = Request(PhishingDomainState::set, "http://www.s.test/x");
    // A tab sends false with a set. Sending true and finding the same stored text shows that the
    // state has no influence on what is written.
    request.set_state(true);
    Bytes reply;
    EXPECT_EQ(Execute(list, &request, reply), S_OK) << list.name;
    EXPECT_EQ(reply, (Bytes{0x08, 0x01}));
    EXPECT_EQ(zyntest::ReadString(HKEY_CURRENT_USER, list.key, u"s.test"), u"allowed");

    // Declared after the successful write and destroyed at the end of each pass, so it affects
    // only the second set and the next list can be written again.
    zyntest::BrokenRegistry broken;
    request.set_url("http://t.test/");
    reply.clear();
    const HRESULT hr = Execute(list, &request, reply);
    // The exact error code is left open; it only has to be a failure carrying a Win32 error.
    EXPECT_TRUE(FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) << std::hex << hr;
    EXPECT_EQ(reply, (Bytes{0x08, 0x00})) << list.name;
  }
}

// ---- tab and broker ----
// (Under an empty root: the broker of the suite below serves the rest of the process.)

TEST(AllowListsWithoutBroker, MethodsFailAtOnce) {
  zyntest::EmptyRoot noBroker;
  CComPtr<IService> tab;
  ASSERT_EQ(CService::CreateInstance(&tab), S_OK);
  LONG state = 7;
  EXPECT_EQ(tab->AllowPhishingDomain(CComBSTR(u"http://a.test/")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(tab->IsTypoDomainAllowed(CComBSTR(u"http://a.test/"), &state), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // When no broker can be reached the caller's variable is left alone. A broker that answers with
  // a failure is different: the tab then returns S_OK and state 0, as the empty url in the last
  // test shows.
  EXPECT_EQ(state, 7);
}

// ---- through a broker in this process ----

class AllowListsThroughBroker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(zyntest::InProcessBroker(), nullptr); }
};

TEST_F(AllowListsThroughBroker, OneTabAllowsAndAnotherAsks) {
  for (const List& list : kLists) {
    SCOPED_TRACE(list.name);
    CComPtr<IService> first = zyntest::NewService();
    // Asking through a second instance means the answer cannot come from anything the first one
    // remembers.
    CComPtr<IService> second = zyntest::NewService();
    CComBSTR page(u"http://www.d.test/p?q=1");
    // The inner parentheses are required, because a call binds tighter than ->*.
    ASSERT_EQ(zyntest::Eventually([&] { return (first->*list.allow)(page); }), S_OK);
    EXPECT_EQ(zyntest::ReadString(HKEY_CURRENT_USER, list.key, u"d.test"), u"allowed");

    struct Ask {
      const char16_t* url;
      LONG state;
    };
    const Ask asks[] = {
        {u"https://d.test", 1},
        {u"http://shop.d.test/", 0},  // subdomains are entries of their own
        {u"https://www2.d.test:8443/x", 1},
        {u"HTTP://D.TEST/", 1},               // any scheme spelling; names compare without case
        {u"http://d.test:pw@evil.test/", 0},  // user information is not the host
        {u"", 0},                             // no domain: the broker fails, the tab reports not allowed
    };
    for (const Ask& ask : asks) {
      // Reset for each url, so a call that writes nothing cannot pass on the previous answer.
      LONG state = 7;
      EXPECT_EQ((second->*list.isAllowed)(CComBSTR(ask.url), &state), S_OK);
      EXPECT_EQ(state, ask.state) << zyn::Utf16ToUtf8(ask.url);
    }
    // The page is an allowed one, so the missing output pointer is the only thing wrong with this
    // call.
    EXPECT_EQ((second->*list.isAllowed)(page, nullptr), E_INVALIDARG);
    EXPECT_EQ((first->*list.allow)(CComBSTR(u"http://")), E_FAIL) << "nothing is stored: the allow fails";
  }
  // The lists are separate.
  CComPtr<IService> tab = zyntest::NewService();
  // A new name is needed because the loop has put d.test into both lists.
  ASSERT_EQ(tab->AllowTypoDomain(CComBSTR(u"http://typo.test/")), S_OK);
  LONG state = 7;
  EXPECT_EQ(tab->IsPhishingDomainAllowed(CComBSTR(u"http://typo.test/"), &state), S_OK);
  EXPECT_EQ(state, 0);
  // The state is 0 from the phishing lookup, so the 1 expected next must come from this call.
  EXPECT_EQ(tab->IsTypoDomainAllowed(CComBSTR(u"http://typo.test/"), &state), S_OK);
  EXPECT_EQ(state, 1);
}

}  // namespace
