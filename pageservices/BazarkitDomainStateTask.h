// The shopping domain-state task (Task type BazarKitDomainState): switches the shopping offers off for a host,
// or for every host with "*", for 86,400,000 seconds (set), and tells whether they are on for a URL (get). The
// state is HKCU "Software\Nexil Software\MQTv2\BazarKit\": one REG_DWORD per host, the low 32 bits of the time
// (seconds since 1970) until which the offers are off.
#pragma once

#include "RemoteTasks.pb.h"
#include "broker/RemoteTask.h"
#include "platform/strings.h"

#include <cstdint>

extern const WCHAR kBazarKitKeyPath[];
// How long a set switches the offers off, in seconds.
inline constexpr int64_t kBazarKitDisableSeconds = 86400000;

// The clock of the domain state: seconds since 1970 (UTC). Tests may replace it (null restores the system's).
using BazarKitClock = int64_t (*)();
void SetBazarKitClockForTests(BazarKitClock clock);

class BazarkitDomainStateTask : public RemoteTask {
 public:
  static constexpr uint32_t kSet = 1;
  static constexpr uint32_t kGet = 2;

  BazarkitDomainStateTask() = default;
  ~BazarkitDomainStateTask() override = default;

  // Broker side: E_INVALIDARG and no reply without a bazarkitdomainstate, its command or its url. Set runs
  // SetState, get runs GetState (its flag is the answer's enabled); another command is E_FAIL. The answer's
  // success is the work's; returns the work's result.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the command, the url and, for a set, the state false.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for an empty reply, one that does not parse or one without success, for a get answered
  // with success but without enabled, and for any other command that failed; a successful get takes enabled as
  // the state, a failed one keeps it and gives S_OK.
  HRESULT ProcessTaskResonse() override;

  // Broker side. The host of the url (GetDomainFromUrl); none: E_INVALIDARG. SetState writes now + 86,400,000
  // (low 32 bits) under the host: S_OK or HRESULT_FROM_WIN32 of the registry's error. GetState: `enabled` is
  // true when the later of the host's and "*"'s times (missing or unreadable: 0) is before now; S_OK.
  HRESULT SetState(const remote::task::BazarKitDomainState& message);
  HRESULT GetState(const remote::task::BazarKitDomainState& message, bool& enabled);

  HRESULT SetUrl(const CStringW& url);
  HRESULT SetCommand(uint32_t command);
  HRESULT GetState(LONG* state) const;

 private:
  CStringW m_url;
  uint32_t m_command = 0;
  uint32_t m_state = 0;
};
