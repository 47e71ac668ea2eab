// The tab side of a task: Run's steps, the pipe client against a scripted broker, the factory table and the
// message helpers.
#include "broker/Messages.h"
#include "broker/PipeFrame.h"
#include "broker/RemoteTask.h"
#include "broker/TaskFactory.h"
#include "com/StoreSettingsValueTask.h"
#include "core/QueryLocalServerTask.h"
#include "pageservices/BazarKitQueryTask.h"
#include "pageservices/BazarkitDomainStateTask.h"
#include "pageservices/CheckTidewellAvailabilityTask.h"
#include "pageservices/CopyTextIntoClipboardTask.h"
#include "pageservices/CouponDataTask.h"
#include "pageservices/MatchDNTRuleTask.h"
#include "pageservices/MatchSERPRuleTask.h"
#include "pageservices/SetDNTRuleStateTask.h"
#include "pageservices/SetTidewellStateForDomainTask.h"
#include "pageservices/SwitchToTidewellTask.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/named_pipes.h"
#include "platform/kernel32/test_hooks.h"
#include "reputation/PhishingDomainStateTask.h"
#include "reputation/QueryUrlInfoTask.h"
#include "reputation/TypoDomainStateTask.h"
#include "reputation/VoteTask.h"
#include "tests/support/HexText.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/ServiceCallArguments.h"
#include "tests/support/TaskExchange.h"
#include "toolbar/BrokerNotificationTask.h"
#include "toolbar/BrowserActionTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Puts the encoded length in front of the body, so Frame("abc") is seven bytes, four for the
// length and three for the text. An empty body still gives the four length bytes.
std::string Frame(const std::string& body) {
  const auto length = EncodeFrameLength(static_cast<uint32_t>(body.size()));
  return std::string(length.begin(), length.end()) + body;
}

// A tab-side task whose steps the test scripts.
class ProbeTask : public RemoteTask {
 public:
  // Run on the tab side does not take its result from here: the tests below get S_OK from Run
  // although this returns E_NOTIMPL.
  HRESULT Execute(const remote::task::Task&, std::vector<uint8_t>*) override { return E_NOTIMPL; }
  HRESULT SetupTask() override {
    // With fillTask off and setupResult left at S_OK, the step succeeds but m_task stays empty,
    // which is the case Run itself has to refuse.
    if (FAILED(setupResult) || !fillTask) return setupResult;
    m_task.set_type(remote::task::Task::Vote);
    m_task.mutable_vote()->set_domain("example.test");
    return S_OK;
  }
  // Keeps a copy of m_reply as it stands when Run reaches this step. The processed flag lets a
  // test tell an empty reply from a step that never ran.
  HRESULT ProcessTaskResonse() override {
    processed = true;
    replySeen = Bytes(m_reply);
    return S_OK;
  }

  HRESULT setupResult = S_OK;
  bool fillTask = true;
  bool processed = false;
  std::string replySeen;
};

// A broker stand-in on the broker's pipe: takes one client, reads one request frame, writes `script`, closes.
class ScriptedBroker {
 public:
  explicit ScriptedBroker(std::function<void(HANDLE)> script) {
    m_instance = CreateNamedPipeW(kBrokerPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                  1, 12, 12, 100, nullptr);
    EXPECT_NE(m_instance, INVALID_HANDLE_VALUE);
    m_thread = std::thread([this, script = std::move(script)] {
      if (!ConnectNamedPipe(m_instance, nullptr) && GetLastError() != static_cast<DWORD>(ERROR_PIPE_CONNECTED)) {
        CloseHandle(m_instance);  // a client refused at the connection (another user's)
        return;
      }
      uint8_t length[4];
      DWORD got = 0;
      if (ReadFile(m_instance, length, 4, &got, nullptr) && got == 4) {
        std::string body(DecodeFrameLength(length), '\0');
        if (ReadFile(m_instance, body.data(), static_cast<DWORD>(body.size()), &got, nullptr)) body.resize(got);
        m_request = Frame(body).substr(0, 4) + body;
      }
      script(m_instance);
      CloseHandle(m_instance);
    });
  }
  // Returns once the pipe's name has lapsed (it outlives its last instance by the instance's time-out), so that
  // a later test finds no broker.
  ~ScriptedBroker() {
    if (m_thread.joinable()) m_thread.join();
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      HANDLE probe = CreateFileW(kBrokerPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (probe == INVALID_HANDLE_VALUE && GetLastError() == static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) return;
      if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the pipe's name is still served";
  }
  // The request frame as it arrived (after the exchange has ended).
  std::string Request() {
    if (m_thread.joinable()) m_thread.join();
    return m_request;
  }

 private:
  HANDLE m_instance = INVALID_HANDLE_VALUE;
  std::string m_request;
  std::thread m_thread;
};

bool Write(HANDLE pipe, const std::string& bytes) {
  DWORD put = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) != FALSE;
}

TEST(RemoteTask, NoBrokerFailsAtOnceWithFileNotFound) {
  ProbeTask task;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(task.Run(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the client never waits for the pipe";
  EXPECT_FALSE(task.processed);
}

// Run stops at its first failing step; a Task that serializes to nothing is never sent.
TEST(RemoteTask, RunStopsAtTheFirstFailure) {
  // This broker serves one connection only. Had either failing task opened the pipe, it would have
  // used that connection up and the last Run could not succeed.
  ScriptedBroker broker([](HANDLE pipe) { Write(pipe, Frame("ok")); });
  ProbeTask failingSetup;
  failingSetup.setupResult = E_ACCESSDENIED;
  EXPECT_EQ(failingSetup.Run(), E_ACCESSDENIED);
  ProbeTask emptyTask;
  emptyTask.fillTask = false;
  // SetupTask returned S_OK here, so the error comes from Run's own check of the serialized task.
  EXPECT_EQ(emptyTask.Run(), E_INVALIDARG);
  EXPECT_FALSE(failingSetup.processed || emptyTask.processed);

  // The first connection the broker sees is this one.
  ProbeTask sent;
  ASSERT_EQ(sent.Run(), S_OK);
  EXPECT_TRUE(sent.processed);
  EXPECT_EQ(sent.replySeen, "ok");
}

// One frame out: the length, then the Task with its type and its one sub-message.
TEST(RemoteTask, RequestIsOneFrameOfTheTask) {
  ScriptedBroker broker([](HANDLE pipe) { Write(pipe, Frame("")); });
  ProbeTask task;
  ASSERT_EQ(task.Run(), S_OK);
  const std::string request = broker.Request();
  ASSERT_GE(request.size(), 4u);
  EXPECT_EQ(DecodeFrameLength(reinterpret_cast<const uint8_t*>(request.data())), request.size() - 4);
  remote::task::Task sent;
  ASSERT_TRUE(sent.ParseFromString(request.substr(4)));
  EXPECT_EQ(sent.type(), remote::task::Task::Vote);
  EXPECT_EQ(sent.vote().domain(), "example.test");
  // ListFields reports only the fields that are set, so a count of two rules out a further
  // sub-message in the request.
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  sent.GetReflection()->ListFields(sent, &fields);
  EXPECT_EQ(fields.size(), 2u) << "type and the vote only";
}

// The Task that each tab call sends, one of every pipe type, in bytes: the type, then the sub-message in field
// type + 1 with its fields by number and wire type (sint32 tab ids in ZigZag, the pipe's own enum values).
TEST(RemoteTask, EachTabCallSendsItsTaskInBytes) {
  CComPtr<IService> service = zyntest::NewService();
  zyntest::ServiceCallArguments a(u"http://a.t/", u"d.t", u"{}");
  ASSERT_TRUE(a.made);
  zyntest::Tab<QueryLocalServerTask> localServer;
  localServer.SetCommand(10, {u"p"});
  struct Case {
    const char* call;
    std::function<void()> run;
    const char* task;
  };
  const Case cases[] = {
      {"QueryUrlInfo", [&] { service->QueryUrlInfo(a.urls, CComBSTR(u"r"), 2, &a.infos); },
       "08 01 12 12 0A 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F 12 01 72 18 04"},
      {"a settings put", [] { SendSettingTask(0, enabled); }, "08 02 1A 02 08 02"},
      {"WelcomePageWasShown", [&] { service->WelcomePageWasShown(); }, "08 02 1A 02 78 01"},
      {"a local-server command", [&] { localServer.Run(); }, "08 03 22 05 08 0A 12 01 70"},
      {"MatchSERPRule", [&] { service->MatchSERPRule(a.url, &a.serp); },
       "08 04 2A 0D 0A 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F"},
      {"MatchDNTRule", [&] { service->MatchDNTRule(a.url, CComBSTR(u"h"), &a.dnt, &a.state, &a.text); },
       "08 05 32 10 0A 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F 12 01 68"},
      {"SwitchToTidewell", [&] { service->SwitchToTidewell(a.url); },
       "08 06 3A 0D 0A 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F"},
      {"CheckTidewellAvailability", [&] { service->CheckTidewellAvailability(a.url, &a.state); },
       "08 07 42 0D 0A 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F"},
      {"SetTidewellStateForDomain", [&] { service->SetTidewellStateForDomain(a.domain, 1); },
       "08 08 4A 07 0A 03 64 2E 74 10 01"},
      // action, hwnd, tabId, iconColor, badgeColor, bagdeNumber; COM green travels as 2, red as 4, orange as 3
      {"RegisterNewTab", [&] { service->RegisterNewTab(0x10004, &a.id); },
       "08 09 52 0E 08 01 10 84 80 04 18 00 20 02 28 02 30 00"},
      {"SetBrowserActionIcon of tab 0", [&] { service->SetBrowserActionIcon(0, red, orange, 3); },
       "08 09 52 0C 08 03 10 00 18 00 20 04 28 03 30 06"},
      {"UnregisterTab", [&] { service->UnregisterTab(2); }, "08 09 52 0C 08 02 10 00 18 04 20 02 28 02 30 00"},
      {"GetNotification", [&] { service->GetNotification(2, &a.notifications); }, "08 0A 5A 02 08 04"},
      {"IsBazarkitDomainEnabled", [&] { service->IsBazarkitDomainEnabled(a.url, &a.state); },
       "08 0B 62 0F 08 02 12 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F"},
      {"TemporarilyDisableBazarKitDomain", [&] { service->TemporarilyDisableBazarKitDomain(a.domain); },
       "08 0B 62 09 08 01 12 03 64 2E 74 20 00"},
      {"QueryBazarKitOffers", [&] { service->QueryBazarKitOffers(a.url, a.json, &a.offers); },
       "08 0C 6A 11 0A 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F 12 02 7B 7D"},
      {"SetDNTRuleStateForDomain", [&] { service->SetDNTRuleStateForDomain(5, a.domain, 1); },
       "08 0D 72 09 0A 03 64 2E 74 10 05 18 01"},
      {"AllowPhishingDomain", [&] { service->AllowPhishingDomain(a.url); },
       "08 0F 82 01 11 08 01 12 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F 20 00"},
      {"IsPhishingDomainAllowed", [&] { service->IsPhishingDomainAllowed(a.url, &a.state); },
       "08 0F 82 01 0F 08 02 12 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F"},
      {"AllowTypoDomain", [&] { service->AllowTypoDomain(a.url); },
       "08 10 8A 01 11 08 01 12 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F 20 00"},
      {"IsTypoDomainAllowed", [&] { service->IsTypoDomainAllowed(a.url, &a.state); },
       "08 10 8A 01 0F 08 02 12 0B 68 74 74 70 3A 2F 2F 61 2E 74 2F"},
      {"SendVote", [&] { service->SendVote(a.domain, 4, 0); }, "08 11 92 01 0B 08 01 12 03 64 2E 74 18 04 20 00"},
      {"CopyTextIntoClipboard", [&] { service->CopyTextIntoClipboard(CComBSTR(u"c")); }, "08 12 9A 01 03 0A 01 63"},
      {"AddCouponData", [&] { service->AddCouponData(a.json, &a.id); }, "08 13 A2 01 08 08 01 10 00 1A 02 7B 7D"},
      {"GetCouponData", [&] { service->GetCouponData(1, &a.text); }, "08 13 A2 01 06 08 02 10 01 1A 00"},
  };
  for (const Case& c : cases) {
    ScriptedBroker broker([](HANDLE pipe) { Write(pipe, Frame("")); });
    c.run();
    const std::string request = broker.Request();
    EXPECT_EQ(zyntest::SpacedHex(request.substr(std::min<size_t>(4, request.size())), zyntest::HexCase::kUpper),
              c.task)
        << c.call;
    a.FreeText();
  }
}

TEST(RemoteTask, RepliesAsTheBrokerWritesThem) {
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* what;
    std::function<void(HANDLE)> script;
    HRESULT result;
    std::string reply;  // what ProcessTaskResonse sees, when it runs
  };
  // A close before the first byte gives ERROR_BROKEN_PIPE, while a close partway through a frame
  // gives E_FAIL. The short body announces ten bytes and delivers five, since four of its nine
  // bytes are the length. The last prefix reads 0x01000001, or 16777217, in either byte order.
  // Literals containing zero bytes carry an explicit size, or they would end at the first zero.
  const Case cases[] = {
      {"empty reply", [](HANDLE p) { Write(p, Frame("")); }, S_OK, ""},
      {"whole reply", [](HANDLE p) { Write(p, Frame("abc")); }, S_OK, "abc"},
      {"large reply in pieces",
       [&big](HANDLE p) {
         // Sends the length alone, then 1048576 bytes in eleven writes: ten of 100000 and a last
         // one of 48576. The pauses keep the pieces apart, so the client has to go on reading
         // until the announced length is reached.
         Write(p, Frame(big).substr(0, 4));
         for (size_t at = 0; at < big.size(); at += 100000) {
           Write(p, big.substr(at, 100000));
           std::this_thread::sleep_for(1ms);
         }
       },
       S_OK, big},
      {"closed without reply", [](HANDLE) {}, HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), ""},
      {"three length bytes", [](HANDLE p) { Write(p, std::string("\x05\x00\x00", 3)); }, E_FAIL, ""},
      {"short body", [](HANDLE p) { Write(p, Frame("0123456789").substr(0, 9)); }, E_FAIL, ""},
      {"length 0xFFFFFFFF", [](HANDLE p) { Write(p, "\xff\xff\xff\xff"); }, E_FAIL, ""},
      {"just above the bound", [](HANDLE p) { Write(p, Frame("").replace(0, 4, "\x01\x00\x00\x01", 4)); }, E_FAIL,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The broker lives for one round of the loop. Its destructor waits for the thread, which
    // closes the only instance, so the next round can create the pipe again.
    ScriptedBroker broker(c.script);
    ProbeTask task;
    EXPECT_EQ(task.Run(), c.result);
    EXPECT_EQ(task.processed, SUCCEEDED(c.result));
    // Comparing inside EXPECT_TRUE keeps a failure from printing the megabyte reply.
    EXPECT_TRUE(task.replySeen == c.reply);
  }
}

TEST(RemoteTask, ABrokerOfAnotherUserIsRefused) {
  ScriptedBroker broker([](HANDLE pipe) { Write(pipe, Frame("")); });
  zyn::SetPeerUidOverrideForTests(123456789);
  ProbeTask task;
  EXPECT_EQ(task.Run(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(task.processed);
  // The override outlasts the test unless it is reset, and later tasks would then be refused as
  // well.
  zyn::SetPeerUidOverrideForTests(-1);
}

TEST(TaskFactory, TypesWithoutAClassGiveNoObject) {
  // 14 is a real task type, IsSERPPage, that has no class. The others lie outside the enum, up to
  // both ends of the int range.
  for (int32_t type : {14, 0, 20, -1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(CreateTask(type), nullptr) << type;
  }
  EXPECT_NE(dynamic_cast<StoreSettingsValueTask*>(CreateTask(remote::task::Task::Settings).get()), nullptr);
}

// Every task type to its class; 14 (IsSERPPage) to none.
TEST(TaskFactory, EachTypeGivesItsOwnClass) {
  const std::type_index none = typeid(void);
  const std::type_index classes[] = {
      typeid(QueryUrlInfoTask),                // 1
      typeid(StoreSettingsValueTask),          // 2
      typeid(QueryLocalServerTask),            // 3
      typeid(MatchSERPRuleTask),               // 4
      typeid(MatchDNTRuleTask),                // 5
      typeid(SwitchToTidewellTask),            // 6
      typeid(CheckTidewellAvailabilityTask),   // 7
      typeid(SetTidewellStateForDomainTask),   // 8
      typeid(BrowserActionTask),               // 9
      typeid(BrokerNotificationTask),          // 10
      typeid(BazarkitDomainStateTask),         // 11
      typeid(BazarKitQueryTask),               // 12
      typeid(SetDNTRuleStateTask),             // 13
      none,                                    // 14
      typeid(PhishingDomainStateTask),         // 15
      typeid(TypoDomainStateTask),             // 16
      typeid(VoteTask),                        // 17
      typeid(CopyTextIntoClipboardTask),       // 18
      typeid(CouponDataTask),                  // 19
  };
  for (int32_t type = 1; type <= 19; ++type) {
    const std::unique_ptr<RemoteTask> task = CreateTask(type);
    const std::type_index made = task ? std::type_index(typeid(*task)) : none;
    EXPECT_EQ(made, classes[type - 1]) << "type " << type << " gave " << made.name();
  }
}

TEST(TaskFactory, TheTestSeamIsAskedFirst) {
  // A null result from the override is not final: CreateTask then goes on to its table, as type 2
  // shows below.
  SetTaskFactoryOverrideForTests([](int32_t type) -> std::unique_ptr<RemoteTask> {
    return type == 14 ? std::make_unique<ProbeTask>() : nullptr;
  });
  EXPECT_NE(dynamic_cast<ProbeTask*>(CreateTask(14).get()), nullptr);
  EXPECT_NE(dynamic_cast<StoreSettingsValueTask*>(CreateTask(2).get()), nullptr) << "the table for the others";
  SetTaskFactoryOverrideForTests(nullptr);
  EXPECT_EQ(CreateTask(14), nullptr);
}

TEST(Messages, SerializeAndParse) {
  remote::task::Task task;
  EXPECT_TRUE(SerializeToBuffer(task).empty()) << "no field set";
  task.set_type(remote::task::Task::IsSERPPage);
  // 0x08 is the tag of field 1 as a varint, and 0x0e is the value 14.
  EXPECT_EQ(Bytes(SerializeToBuffer(task)), "\x08\x0e");
  task.set_type(remote::task::Task::MatchSERPRules);
  task.mutable_matchserprules();  // its required url missing: written all the same
  // 0x2a is field 5 with a length in front (5 * 8 + 2 = 42), and the zero after it is the length
  // of the empty sub-message.
  EXPECT_EQ(Bytes(SerializeToBuffer(task)), std::string("\x08\x04\x2a\x00", 4));

  remote::task::Task parsed;
  parsed.set_type(remote::task::Task::Vote);
  EXPECT_FALSE(ParseFromVector(parsed, {}));
  EXPECT_EQ(parsed.type(), remote::task::Task::Vote) << "an empty vector leaves the message untouched";
  struct Case {
    std::string bytes;
    bool parses;
  };
  // An enum value the message does not know, such as 0, 20 or -1, is set aside as an unknown
  // field, so the required type counts as missing and the parse fails. A negative value takes ten
  // varint bytes because it is sign-extended to 64 bits first.
  const Case cases[] = {
      {"\x08\x0e", true},
      {std::string("\x08\x01\x12\x00", 4), true},   // type 1 without urlinfo
      {std::string("\x12\x00", 2), false},          // no type
      {std::string("\x08\x00", 2), false},          // type 0
      {"\x08\x14", false},                          // type 20
      {"\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", false},  // type -1
      {std::string("\x08\x04\x2a\x00", 4), false},  // a sub-message without its required field
      {"\xff\xff", false},
  };
  for (const Case& c : cases) {
    remote::task::Task t;
    EXPECT_EQ(ParseFromVector(t, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())), c.parses) << c.bytes.size();
  }
}

}  // namespace
