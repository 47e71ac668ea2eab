#include "reputation/VoteTask.h"

#include "Urlinfo.pb.h"
#include "Votes.pb.h"
#include "broker/Messages.h"
#include "core/Log.h"
#include "core/Query.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"

#include <bit>
#include <utility>

using remote::task::Task;
using remote::task::Vote;
using remote::task::VoteResponse;
namespace cloud = com::nexil::cloud::sorvat::proto;

namespace {

constexpr uint16_t kVotePort = 80;

// One exchange with the vote service: whether Open and Send both succeeded (a missing host setting counts as
// a failed Open); the answer body goes to `answer`.
bool ExchangeWithVoteService(const WCHAR* verb, const google::protobuf::MessageLite& request,
                             std::vector<uint8_t>& answer) {
  CStringW host;
  uint16_t port = kVotePort;
  if (FAILED(GetCloudHost(kVotesHostSetting, kVotePort, host, port))) return false;
  Query query;
  if (FAILED(query.Open(host, port, kVotePath, FALSE, verb))) return false;
  if (FAILED(query.Send(SerializeToBuffer(request)))) return false;
  // `answer` is written on this path only; after a false result it is as the caller passed it. The
  // body can be moved out because `query` ends with this call.
  answer = std::move(query.m_responseBody);
  return true;
}

// The domain as the service gets it: decoded to wide text and encoded again.
std::string ServiceUri(const std::string& domain) { return WideToUtf8(Utf8ToWide(CStringA(domain))).str(); }

}  // namespace

HRESULT VoteTask::SetCommand(uint32_t& command) {
  // Any number is accepted here; an unknown command is turned away later, in the broker.
  m_command = command;
  return S_OK;
}

HRESULT VoteTask::SetDomain(const CStringW& domain) {
  m_domain = domain;
  return S_OK;
}

HRESULT VoteTask::SetRating(uint32_t rating) {
  m_rating = rating;
  return S_OK;
}

HRESULT VoteTask::SetFlags(uint64_t flags) {
  m_flags = flags;
  return S_OK;
}

HRESULT VoteTask::SetupTask() {
  ScopeTrace trace(u"VoteTask::SetupTask");
  if (IsDebugLogging()) {
    // The log shows just the low 32 bits of the flags, so 0x100000001 appears as 1. The message
    // itself carries all 64.
    Log(u"  command: %d, domain: %s, rating: %d, flags: %d", kLogDebug, m_command, m_domain.GetString(), m_rating,
        static_cast<uint32_t>(m_flags));
  }
  m_task.set_type(Task::Vote);
  Vote* vote = m_task.mutable_vote();
  // Through reflection: a command the enum does not know travels in its wire form instead of tripping the
  // generated setter's check (the broker then sees no command).
  vote->GetReflection()->SetEnumValue(vote, Vote::descriptor()->FindFieldByName("command"),
                                      static_cast<int>(m_command));
  vote->set_domain(WideToUtf8(m_domain).str());
  vote->set_rating(m_rating);
  vote->set_flags(m_flags);
  return S_OK;
}

HRESULT VoteTask::ProcessTaskResonse() {
  ScopeTrace trace(u"VoteTask::ProcessTaskResonse");
  Log(u"Processing task response data", kLogInfo);
  VoteResponse response;
  if (!ParseReply(response)) return E_FAIL;
  if (response.has_success() && response.success()) {
    if (response.has_rating()) m_rating = response.rating();
    if (response.has_flags()) m_flags = response.flags();
    return S_OK;
  }
  // A get that failed keeps the values; a vote that did not reach the service fails.
  return m_command == Vote::get ? S_OK : E_FAIL;
}

HRESULT VoteTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(u"VoteTask::Execute");
  Log(u"Executing task", kLogInfo);
  if (reply == nullptr || !task.has_vote() || !task.vote().has_command()) return E_INVALIDARG;
  switch (task.vote().command()) {
    case Vote::put:
      return PutVote(task.vote(), reply);
    case Vote::get:
      return GetVote(task.vote(), reply);
    default:
      return E_FAIL;
  }
}

HRESULT VoteTask::PutVote(const Vote& vote, std::vector<uint8_t>* reply) {
  if (!vote.has_domain() || !vote.has_rating() || !vote.has_flags()) return E_INVALIDARG;
  cloud::PutVoteRequest request;
  FillIdentity(request.mutable_identity());
  request.set_uri(ServiceUri(vote.domain()));
  // The task message is unsigned and the service's is signed. The bits are carried over unchanged,
  // so 4294967295 goes out as -1, and GetVote's reverse cast turns -1 back into 4294967295.
  request.mutable_vote()->set_rating(std::bit_cast<int32_t>(vote.rating()));
  request.mutable_vote()->set_flags(std::bit_cast<int64_t>(vote.flags()));

  std::vector<uint8_t> answer;  // not read
  VoteResponse response;
  response.set_success(ExchangeWithVoteService(u"PUT", request, answer));
  *reply = SerializeToBuffer(response);
  return S_OK;
}

HRESULT VoteTask::GetVote(const Vote& vote, std::vector<uint8_t>* reply) {
  if (!vote.has_domain()) return E_INVALIDARG;
  cloud::GetVoteRequest request;
  FillIdentity(request.mutable_identity());
  request.set_uri(ServiceUri(vote.domain()));

  std::vector<uint8_t> answer;
  VoteResponse response;
  response.set_success(ExchangeWithVoteService(u"POST", request, answer));
  cloud::Vote stored;
  // When the answer does not parse, success stays true but rating and flags are left out, and the
  // tab then keeps its own values.
  if (response.success() && ParseFromVector(stored, answer)) {
    if (stored.has_rating()) response.set_rating(std::bit_cast<uint32_t>(stored.rating()));
    if (stored.has_flags()) response.set_flags(std::bit_cast<uint64_t>(stored.flags()));
  }
  *reply = SerializeToBuffer(response);
  return S_OK;
}
