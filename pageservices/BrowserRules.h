// The rule set of the broker: one RuleUpdateResponse (search-result colouring rules and Do-Not-Track rules)
// taken from a fresh registry cache or else from the rule-update service, an index of the DNT rules by
// second-level domain, the DNT rules for any domain, and the mock map ("mocks\map.json" under the data path).
//
// Init runs once on the broker's initialisation thread while pipe workers already match. It builds everything
// aside and publishes it whole under the lock, so a match sees either the previous (at first the empty) set
// or the new one; rules that do not parse whole are never taken.
#pragma once

#include "BrowserRules.pb.h"
#include "platform/base/strings.h"

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

// HKCU "Software\Nexil Software\MQTv2\BrowserRules\" and its parent.
extern const WCHAR kBrowserRulesKeyPath[];
extern const WCHAR kBrowserRulesParentKeyPath[];

class BrowserRules {
 public:
  using RuleUpdateResponse = com::nexil::cloud::sorvat::proto::RuleUpdateResponse;
  using ColorRule = com::nexil::cloud::sorvat::proto::ColorRule;
  using DNTRule = com::nexil::cloud::sorvat::proto::DNTRule;
  // Seconds since 1970-01-01 UTC.
  using Clock = std::function<int64_t()>;

  BrowserRules();
  ~BrowserRules();
  BrowserRules(const BrowserRules&) = delete;
  BrowserRules& operator=(const BrowserRules&) = delete;

  // Loads the rules (cache, else service), indexes them and loads the mock map; publishes what was loaded.
  // The result of the last step run.
  HRESULT Init();

  // The first colouring rule whose `url` pattern is found in `url`. E_INVALIDARG for an empty URL, E_FAIL for
  // no rules or no match.
  HRESULT MatchSERPRule(const CStringW& url, ColorRule& rule);
  // The DNT rule of the URL's second-level domain (when its pattern matches or it has none), else the first
  // matching domain-free rule; `mockFile` is set when the mock map names a file for the URL. E_INVALIDARG for
  // an empty URL, E_FAIL for an empty domain index or no match.
  HRESULT MatchDNTRule(const CStringW& url, DNTRule& rule, CStringW& mockFile);

  // The steps of Init. They work on the set being built, which Init publishes.
  HRESULT GetRulesFromRegistry();
  HRESULT GetRulesFromRomoteServer();
  HRESULT PutRulesIntoRegistry();
  HRESULT BuildDNTRulesMap();
  HRESULT LoadMocksMap();

  // Searches `pattern` (an ECMAScript-style expression) anywhere in `url`, under the regex layer's limits.
  // E_FAIL with `matched` FALSE for a malformed pattern, or a search that hit a limit (logged).
  static HRESULT MatchUrlPattern(const CStringW& url, const CStringW& pattern, BOOL& matched);
  // The "fileName" of the first entry of the published mock map whose "pattern" is found in `url`.
  HRESULT FindMockFile(const CStringW& url, CStringW& fileName);

  // The published cache time and ttl.
  int64_t GetTimestamp() const;
  int32_t GetTtl() const;

  // Test seam: the clock of the cache's freshness and of the fetch time (null restores the system clock).
  void SetClock(Clock clock);

 private:
  struct State {
    int64_t timestamp = 0;
    int32_t ttl = 0;
    RuleUpdateResponse rules;
    std::map<std::u16string, DNTRule> dntRulesByDomain;
    std::vector<DNTRule> domainFreeDntRules;
    Json::Value mockMap;
  };

  int64_t Now() const;
  void Publish();
  static HRESULT FindMockFile(const State& state, const CStringW& url, CStringW& fileName);

  mutable std::shared_mutex m_lock;    // guards m_state (the pointer); the State it points to never changes
  std::shared_ptr<const State> m_state;
  std::unique_ptr<State> m_pending;    // the set Init builds; only Init's thread touches it
  bool m_pendingLoaded = false;        // m_pending holds rules that parsed whole
  std::mutex m_initLock;               // one Init at a time
  Clock m_clock;
};
