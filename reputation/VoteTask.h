// A vote on a domain (Task type Vote): the tab sends it to the broker, which exchanges it with the cloud vote
// service over HTTP ("VotesHost" of section "Cloud", port 80, "/v3/urlVote"). Command 1 puts the user's rating
// and flags (verb PUT, the answer is not read); command 2 gets those the service holds (verb POST, the answer
// is a cloud Vote). Nothing is kept locally.
#pragma once

#include "broker/RemoteTask.h"
#include "platform/strings.h"

#include <cstdint>

class VoteTask : public RemoteTask {
 public:
  VoteTask() = default;
  ~VoteTask() override = default;

  // Broker side: E_INVALIDARG (no vote or command) or E_FAIL (another command), without reply; else the
  // chosen command's result.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the vote sub-message with all four fields, whatever the command.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for no reply or one that does not parse; when the broker reports success, the rating and
  // flags it carries replace the task's. Without success a get gives S_OK (the values stay) and any other
  // command E_FAIL: a vote the service did not take fails.
  HRESULT ProcessTaskResonse() override;

  HRESULT SetCommand(uint32_t& command);
  HRESULT SetDomain(const CStringW& domain);
  HRESULT SetRating(uint32_t rating);
  HRESULT SetFlags(uint64_t flags);
  uint32_t GetRating() const { return m_rating; }
  uint64_t GetFlags() const { return m_flags; }

  // Broker side: E_INVALIDARG without domain, rating or flags; else S_OK with the reply {success}.
  HRESULT PutVote(const remote::task::Vote& vote, std::vector<uint8_t>* reply);
  // Broker side: E_INVALIDARG without domain; else S_OK with the reply {success, the answer's rating and
  // flags when it carries them}.
  HRESULT GetVote(const remote::task::Vote& vote, std::vector<uint8_t>* reply);

 private:
  uint32_t m_command = 0;
  CStringW m_domain;
  uint32_t m_rating = 0;
  uint64_t m_flags = 0;
};

// The vote service's path and the host setting that names its server.
inline constexpr WCHAR kVotePath[] = u"/v3/urlVote";
inline constexpr WCHAR kVotesHostSetting[] = u"VotesHost";
