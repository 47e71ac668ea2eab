// Votes: what the vote service receives for a tab's vote, how a get reads the stored vote back, and the
// failures, through a broker in this process and the vote service's double on loopback.
#include "Urlinfo.pb.h"
#include "Votes.pb.h"
#include "broker/Messages.h"
#include "broker/TaskFactory.h"
#include "core/SettingsStore.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "reputation/VoteTask.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"
#include "tests/support/HexText.h"
#include "tests/support/InProcessBroker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace cloud = com::nexil::cloud::sorvat::proto;
using remote::task::Task;
using remote::task::Vote;
using remote::task::VoteResponse;
using zyntest::Answer;
using zyntest::CloudDouble;
using zyntest::Eventually;
using zyntest::NewService;
using zyntest::SpacedHex;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPut = 1;
constexpr uint32_t kGet = 2;

// A tab-side vote task whose request can be altered after SetupTask.
class TabVote : public VoteTask {
 public:
  using RemoteTask::m_task;
  // The base class fills in the vote first; altering it earlier would let the base overwrite the
  // change. The base's result is passed on untouched.
  HRESULT SetupTask() override {
    HRESULT hr = VoteTask::SetupTask();
    if (alter) alter(*m_task.mutable_vote());
    return hr;
  }
  std::function<void(Vote&)> alter;
};

// The broker's work on a Task of type 17 with `vote` (none when null).
HRESULT Execute(const Vote* vote, Bytes& reply) {
  Task task;
  task.set_type(Task::Vote);
  // Leaving the field unset differs from sending an empty vote, because the broker can see whether
  // the message is present.
  if (vote != nullptr) *task.mutable_vote() = *vote;
  // ASSERT macros cannot be used in a function that returns a value, so a null task is reported by
  // EXPECT and then turned into E_UNEXPECTED, a result no test here expects.
  std::unique_ptr<RemoteTask> broker = CreateTask(17);
  EXPECT_TRUE(broker);
  return broker ? broker->Execute(task, &reply) : E_UNEXPECTED;
}

// Sets all four fields, zeros included, so that each is present on the wire. Tests of incomplete
// votes start from this and remove one field.
Vote PipeVote(Vote::Command command, const std::string& domain, uint32_t rating, uint64_t flags) {
  Vote vote;
  vote.set_command(command);
  vote.set_domain(domain);
  vote.set_rating(rating);
  vote.set_flags(flags);
  return vote;
}

// The two booleans decide presence, which keeps a stored 0 apart from a value that was never
// stored. With both false the result is an empty string.
std::string CloudVote(bool hasRating, int32_t rating, bool hasFlags, int64_t flags) {
  cloud::Vote vote;
  if (hasRating) vote.set_rating(rating);
  if (hasFlags) vote.set_flags(flags);
  return vote.SerializeAsString();
}

// One in-process broker serves the whole suite, while each test gets its own service double and
// settings that point to it. The double must be listening before its host setting is written.
// SetUp answers only PUT, so a test that reads votes installs its own POST handler.
class Votes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(zyntest::InProcessBroker(), nullptr); }

  void SetUp() override {
    ASSERT_NE(m_service.Port(), 0);
    zyntest::UseDataFolder(zyntest::CloudSection({{"VotesHost", m_service.HostSetting()}}));
    m_service.Handle("PUT", "/v3/urlVote", Answer(""));
  }

  // A get from a tab whose rating and flags were 9 before.
  HRESULT TabGet(const std::string& domain, uint32_t& rating, uint64_t& flags) {
    TabVote task;
    uint32_t command = kGet;
    task.SetCommand(command);
    task.SetDomain(Utf8ToWide(CStringA(domain)));
    task.SetRating(9);
    task.SetFlags(9);
    HRESULT hr = Eventually([&] { return task.Run(); });
    // Both values are copied out whatever Run returned, so a caller can see that a failed get left
    // the 9s in place.
    rating = task.GetRating();
    flags = task.GetFlags();
    return hr;
  }

  CloudDouble m_service;
};

TEST_F(Votes, PutReachesTheServiceAsPutVoteRequest) {
  ASSERT_EQ(_AtlModule.GetSettingsStore().SetUserId(u"u-7"), S_OK);
  struct Case {
    const char16_t* domain;
    ULONG rating;
    ULONGLONG flags;
    const char* withoutIdentity;  // the request's bytes without its identity
  };
  const Case cases[] = {
      // rating and flags with all bits set travel as -1: ZigZag 1 and ten bytes of int64.
      {u"d.test", 4294967295u, ~0ull, "12 06 64 2e 74 65 73 74 1a 0d 08 01 10 ff ff ff ff ff ff ff ff ff 01"},
      {u"", 0, 0, "12 00 1a 04 08 00 10 00"},  // an empty domain is still sent
      {u"\u00fc.test", 2, 1ull << 40, "12 07 c3 bc 2e 74 65 73 74 1a 09 08 04 10 80 80 80 80 80 20"},
  };
  for (const Case& c : cases) {
    m_service.ClearRequests();
    EXPECT_EQ(Eventually([&] { return NewService()->SendVote(CComBSTR(c.domain), c.rating, c.flags); }), S_OK);
    const std::vector<CloudDouble::Request> requests = m_service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].path, "/v3/urlVote");
    // identity {5 browserType IE, 8 userid "u-7"}, then uri and vote
    EXPECT_EQ(SpacedHex(requests[0].body), std::string("0a 07 28 02 42 03 75 2d 37 ") + c.withoutIdentity);
    cloud::PutVoteRequest request;
    ASSERT_TRUE(request.ParseFromString(requests[0].body));
    EXPECT_EQ(request.identity().browsertype(), cloud::Identity::IE);
    EXPECT_EQ(request.identity().userid(), "u-7");
    request.clear_identity();
    EXPECT_EQ(SpacedHex(request.SerializeAsString()), c.withoutIdentity);
  }
}

TEST_F(Votes, GetTakesWhatTheStoredVoteCarries) {
  ASSERT_EQ(_AtlModule.GetSettingsStore().SetUserId(u"u-7"), S_OK);
  const auto hex = [](const char* text) {
    const Bytes bytes = zyntest::FromHex(text);
    return std::string(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* what;
    CloudDouble::Handler answer;
    uint32_t rating;
    uint64_t flags;
  };
  const Case cases[] = {
      {"both", Answer(CloudVote(true, -2, true, -1)), 0xFFFFFFFEu, ~0ull},
      // rating sint32 -2 (ZigZag 3), flags int64 2^40
      {"both, in bytes", Answer(hex("08 03 10 80 80 80 80 80 20")), 0xFFFFFFFEu, 1ull << 40},
      {"only flags: the rating stays", Answer(CloudVote(false, 0, true, 5)), 9, 5},
      {"empty body", Answer(""), 9, 9},
      {"not a vote", Answer("\xff\xff"), 9, 9},
      {"any status", Answer(CloudVote(true, -1, false, 0), 500), 0xFFFFFFFFu, 9},
      {"no answer", [](const httplib::Request& in, httplib::Response&) { zyntest::DropConnection(in, false); }, 9,
       9},
  };
  for (const Case& c : cases) {
    m_service.ClearRequests();
    m_service.Handle("POST", "/v3/urlVote", c.answer);
    uint32_t rating = 0;
    uint64_t flags = 0;
    EXPECT_EQ(TabGet("d.test", rating, flags), S_OK) << c.what;
    EXPECT_EQ(rating, c.rating) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
    const std::vector<CloudDouble::Request> requests = m_service.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(SpacedHex(requests[0].body), "0a 07 28 02 42 03 75 2d 37 12 06 64 2e 74 65 73 74") << c.what;
    cloud::GetVoteRequest request;
    ASSERT_TRUE(request.ParseFromString(requests[0].body));
    EXPECT_EQ(request.uri(), "d.test");
    EXPECT_TRUE(request.identity().has_browsertype());
  }
}

TEST_F(Votes, ReplyTellsWhetherTheServiceWasReached) {
  struct Case {
    const char* what;
    const char* ini;  // null: the double's host
    bool stop;
    Vote vote;
    Bytes reply;
  };
  const Case cases[] = {
      {"put", nullptr, false, PipeVote(Vote::put, "d.test", 1, 2), {0x08, 0x01}},
      {"get with an empty answer", nullptr, false, PipeVote(Vote::get, "d.test", 1, 2), {0x08, 0x01}},
      {"service gone", nullptr, true, PipeVote(Vote::put, "d.test", 1, 2), {0x08, 0x00}},
      {"get, service gone", nullptr, true, PipeVote(Vote::get, "d.test", 1, 2), {0x08, 0x00}},
      {"no host setting", "[Cloud]\r\n", false, PipeVote(Vote::put, "d.test", 1, 2), {0x08, 0x00}},
  };
  for (const Case& c : cases) {
    CloudDouble service;
    service.Handle("", "/v3/urlVote", Answer(""));
    zyntest::WriteIni(c.ini != nullptr ? c.ini : zyntest::CloudSection({{"VotesHost", service.HostSetting()}}));
    if (c.stop) service.Stop();
    Bytes reply;
    EXPECT_EQ(Execute(&c.vote, reply), S_OK) << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
  }
  // A vote the service did not take fails at the tab.
  zyntest::WriteIni(zyntest::CloudSection({{"VotesHost", m_service.HostSetting()}}));
  EXPECT_EQ(Eventually([&] { return NewService()->SendVote(CComBSTR(u"d.test"), 1, 2); }), S_OK);
  m_service.Stop();
  EXPECT_EQ(Eventually([&] { return NewService()->SendVote(CComBSTR(u"d.test"), 1, 2); }), E_FAIL);
}

TEST_F(Votes, IncompleteTasksFailWithoutARequest) {
  // The vote is taken by value, so the complete put and get below stay intact. Fields go by
  // number: 1 is the command, 2 the domain, 3 the rating and 4 the flags.
  auto without = [](Vote vote, int field) {
    vote.GetReflection()->ClearField(&vote, Vote::descriptor()->FindFieldByNumber(field));
    return vote;
  };
  const Vote put = PipeVote(Vote::put, "d.test", 1, 2);
  const Vote get = PipeVote(Vote::get, "d.test", 1, 2);
  struct Case {
    const char* what;
    bool present;
    Vote vote;
  };
  const Case cases[] = {
      {"no vote", false, {}},
      {"no command", true, without(put, 1)},
      {"put, no domain", true, without(put, 2)},
      {"put, no rating", true, without(put, 3)},
      {"put, no flags", true, without(put, 4)},
      {"get, no domain", true, without(get, 2)},
  };
  for (const Case& c : cases) {
    Bytes reply;
    // An incomplete task is an error with no reply bytes at all, unlike an unreachable service,
    // which gives S_OK and the bytes 08 00.
    EXPECT_EQ(Execute(c.present ? &c.vote : nullptr, reply), E_INVALIDARG) << c.what;
    EXPECT_TRUE(reply.empty()) << c.what;
  }
  // The double is running and named in the settings, so an empty list shows that the broker
  // refused these votes before sending anything.
  EXPECT_TRUE(m_service.Requests().empty());

  // Through the pipe the tab sees the broker's empty reply as E_FAIL.
  for (int field : {1, 3}) {  // no command (one the enum does not know), no rating
    TabVote task;
    // Command 3 has the same effect as a missing command. The other pass uses a valid put, so that
    // the cleared rating is the only reason to fail.
    uint32_t command = field == 1 ? 3 : kPut;
    task.SetCommand(command);
    task.SetDomain(u"d.test");
    if (field == 3) task.alter = [](Vote& vote) { vote.clear_rating(); };
    EXPECT_EQ(Eventually([&] { return task.Run(); }), E_FAIL) << field;
  }
  EXPECT_TRUE(m_service.Requests().empty());
}

}  // namespace
