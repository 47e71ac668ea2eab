// The rule set: its registry cache, the rule-update service (a loopback double), the DNT index, the mock map,
// and that only whole rule sets are ever published.
#include "pageservices/BrowserRules.h"

#include "core/SettingsStore.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/kernel32/paths.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"
#include "tests/support/HexText.h"
#include "tests/support/RegistryRead.h"
#include "tests/support/RunawayUrl.h"
#include "tests/support/ServerRegistration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace pb = com::nexil::cloud::sorvat::proto;

// Drives BrowserRules by planting its inputs, calling Init and asking the two matchers what came
// out. The inputs are three registry values, the answer of a loopback POST handler, a JSON map on
// disk and a clock the test sets. SerpCss and Dnt reduce a match to one short string, so a case
// can tell which source or rule won. The fixture clears registry key and map before each test;
// inside a test the cache persists, so a fetch in one step is visible to the next Init.
constexpr int64_t kT = 1700000000;

pb::RuleUpdateResponse Colour(const std::string& css) {
  pb::RuleUpdateResponse rules;
  pb::ColorRule* rule = rules.add_colorrules();
  rule->set_url("search");
  rule->set_css(css);
  return rules;
}

// The timestamp counts milliseconds and the ttl seconds. An ASSERT in here leaves only this
// helper, so a failed write is reported while the calling test runs on.
void SeedCache(uint64_t timestamp, uint32_t ttl, const std::string& rules) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBrowserRulesKeyPath), ERROR_SUCCESS);
  ASSERT_EQ(key.SetQWORDValue(u"timestamp", timestamp), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORDValue(u"ttl", ttl), ERROR_SUCCESS);
  ASSERT_EQ(key.SetBinaryValue(u"rules", rules.data(), static_cast<ULONG>(rules.size())), ERROR_SUCCESS);
}

// Returns the raw bytes of a value whatever its type, so numbers can be compared in their stored
// byte order. The first query passes no buffer and only learns the size; the second reads the
// data.
std::string CachedBinary(LPCWSTR name) {
  CRegKey key;
  if (key.Open(HKEY_CURRENT_USER, kBrowserRulesKeyPath, KEY_READ) != ERROR_SUCCESS) return "<no key>";
  DWORD type = 0;
  ULONG size = 0;
  if (key.QueryValue(name, &type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string data(size, '\0');
  key.QueryValue(name, &type, data.data(), &size);
  return data;
}

// The css of the SERP rule for `url`, or "<none>".
std::string SerpCss(BrowserRules& rules, const char16_t* url) {
  pb::ColorRule rule;
  return rules.MatchSERPRule(url, rule) == S_OK ? rule.css() : "<none>";
}

// "<name>" or "<name>+<mock file>" of the DNT rule for `url`, or "<none>".
std::string Dnt(BrowserRules& rules, const char16_t* url) {
  pb::DNTRule rule;
  CStringW mock;
  if (rules.MatchDNTRule(url, rule, mock) != S_OK) return "<none>";
  return mock.IsEmpty() ? rule.name() : rule.name() + "+" + zyn::Utf16ToUtf8(mock.view());
}

std::filesystem::path MockMapFile() { return zyn::ToNativePath(u"C:\\Nexil\\Sorvat\\IE\\mocks\\map.json"); }

// Truncating drops the rest of a longer earlier map, and the temporary stream closes at the end of
// the statement, so the text is on disk before the next Init reads it.
void WriteMockMap(const std::string& text) {
  std::filesystem::create_directories(MockMapFile().parent_path());
  std::ofstream(MockMapFile(), std::ios::binary | std::ios::trunc) << text;
}

class BrowserRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Suite set-up runs again when the tests are repeated in one process; the flag keeps the path
    // registration and the settings store's Init to a single run.
    static bool initialised = false;
    if (initialised) return;
    initialised = true;
    ASSERT_NO_FATAL_FAILURE(zyntest::RegisterServerPath());
    ASSERT_EQ(_AtlModule.GetSettingsStore().Init(), S_OK);
  }

  // Leaves neither cache nor mock map, so a plain Init fetches "served" and still returns E_FAIL
  // for the missing map. The clock reads m_now at each call, so a test can move time after this
  // point.
  void SetUp() override {
    ASSERT_NE(m_cloud.Port(), 0);
    zyntest::UseDataFolder(zyntest::CloudSection({{"RulesHost", m_cloud.HostSetting()}}, false));
    zyntest::DeleteProductKey(u"BrowserRules");
    std::filesystem::remove(MockMapFile());
    Serve(Colour("served").SerializeAsString());
    m_rules.SetClock([this] { return m_now.load(); });
  }

  // Replaces the handler for the path, so the latest call decides what the next fetch receives.
  void Serve(const std::string& body, int status = 200) {
    m_cloud.Handle("POST", "/v5/ruleUpdate", zyntest::Answer(body, status));
  }
  // Counts the requests since the double started or since the last ClearRequests.
  size_t Fetches() const { return m_cloud.RequestsTo("/v5/ruleUpdate").size(); }

  zyntest::CloudDouble m_cloud;
  BrowserRules m_rules;
  std::atomic<int64_t> m_now{kT};
};

TEST_F(BrowserRulesTest, FreshCacheIsUsedAndAStaleOneIsFetchedAgain) {
  struct Case {
    uint32_t ttl;
    int64_t age;
    const char* css;  // the rule set taken
  };
  // A cache is fresh while its age is below ttl * 1000 milliseconds: with ttl 60, an age of 59999
  // passes and 60000 does not. For ttl 0xFFFFFFFF the product wraps to 4294967296 - 1000 =
  // 4294966296, which is the first stale age. A ttl of 0 is stale at once.
  const Case cases[] = {
      {60, 59999, "cached"},
      {60, 60000, "served"},
      {0xFFFFFFFFu, 4294966295LL, "cached"},  // ttl -1: -1000 taken as unsigned
      {0xFFFFFFFFu, 4294966296LL, "served"},
      {0, 0, "served"},
  };
  for (const Case& c : cases) {
    // All three values are rewritten for each case, because a case that fetched has replaced them
    // with the served set.
    SeedCache(kT, c.ttl, Colour("cached").SerializeAsString());
    m_now = kT + c.age;
    m_cloud.ClearRequests();
    BrowserRules rules;
    rules.SetClock([this] { return m_now.load(); });
    // The result reflects the mock map here, not the rules: they are loaded and usable although
    // Init fails.
    EXPECT_EQ(rules.Init(), E_FAIL) << "no mock map";
    EXPECT_EQ(SerpCss(rules, u"http://search/"), c.css) << c.ttl << " +" << c.age;
    EXPECT_EQ(Fetches(), std::string(c.css) == "served" ? 1u : 0u);
  }

  // A "rules" value of another type, or a 0-byte one (an empty rule set, no fetch).
  SeedCache(kT, 60, "");
  m_now = kT;
  m_cloud.ClearRequests();
  EXPECT_EQ(m_rules.Init(), E_FAIL);
  // Zero bytes parse as a valid message without rules, so this fresh cache is accepted and nothing
  // is fetched.
  EXPECT_EQ(SerpCss(m_rules, u"http://search/"), "<none>");
  EXPECT_EQ(Fetches(), 0u);
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kBrowserRulesKeyPath), ERROR_SUCCESS);
  // Only the type of "rules" changes; timestamp and ttl stay fresh, so the fetch that follows can
  // come only from the rejected value.
  ASSERT_EQ(key.SetStringValue(u"rules", u"text"), ERROR_SUCCESS);
  m_rules.Init();
  EXPECT_EQ(SerpCss(m_rules, u"http://search/"), "served");
  EXPECT_EQ(Fetches(), 1u);
}

TEST_F(BrowserRulesTest, FetchedRulesAreCachedWithTheirUserId) {
  pb::RuleUpdateResponse served = Colour("served");
  served.set_ttl(86400);
  served.set_userid("user-\xc3\xa9");
  Serve(served.SerializeAsString(), 500);  // the status is not looked at
  // Five past kT, so the stored timestamp can be told apart from the constant. No cache exists
  // yet, which is why Init goes to the service.
  m_now = kT + 5;
  m_rules.Init();

  const auto requests = m_cloud.RequestsTo("/v5/ruleUpdate");
  ASSERT_EQ(requests.size(), 1u);
  pb::RuleUpdateRequest request;
  ASSERT_TRUE(request.ParseFromString(requests[0].body));
  EXPECT_EQ(request.callerid(), 4010);
  EXPECT_EQ(request.identity().browsertype(), pb::Identity::IE);
  EXPECT_FALSE(request.has_rulesversion());

  // The timestamp is the clock's value at the fetch, while the ttl is taken from the answer.
  EXPECT_EQ(m_rules.GetTimestamp(), kT + 5);
  EXPECT_EQ(m_rules.GetTtl(), 86400);
  // Little-endian bytes of 1700000005, which is 0x6553F105. The explicit length is needed because
  // the value contains zero bytes, at which a plain C string would end; the same holds for 86400 =
  // 0x15180 below.
  EXPECT_EQ(CachedBinary(u"timestamp"), std::string("\x05\xf1\x53\x65\x00\x00\x00\x00", 8));
  EXPECT_EQ(CachedBinary(u"ttl"), std::string("\x80\x51\x01\x00", 4));
  EXPECT_EQ(CachedBinary(u"rules"), served.SerializeAsString());
  CStringW userId;
  ASSERT_EQ(_AtlModule.GetSettingsStore().GetUserId(userId), S_OK);
  // The id arrives as UTF-8 and is kept as UTF-16: the two bytes C3 A9 become the single character
  // U+00E9.
  EXPECT_EQ(userId, CStringW(u"user-\u00e9"));

  // The next start takes the cache.
  BrowserRules next;
  // The clock has not moved, so the cache has age 0 against a ttl of 86400 seconds, and the count
  // of one fetch must stand.
  next.SetClock([this] { return m_now.load(); });
  next.Init();
  EXPECT_EQ(SerpCss(next, u"http://search/"), "served");
  EXPECT_EQ(Fetches(), 1u);
}

// The exchange and the cache in bytes: the request {2 identity, 3 sint64 callerId}; an answer of every field
// the rule set reads, by number and type (a negative int32 id takes ten bytes); the cache holds the answer.
TEST_F(BrowserRulesTest, RequestAnswerAndCacheInBytes) {
  const auto bytes = zyntest::FromHex(
      "0A 01 76"                                                                   // version "v"
      " 10 80 A3 05"                                                               // ttl 86400
      " 1A 12 0A 01 64 12 06 73 65 61 72 63 68 1A 01 73 22 02 63 31"               // colour rule d, search, s, c1
      " 22 24 08 FE FF FF FF FF FF FF FF FF 01 12 01 4E 18 0B 22 05 74 72 61 63 6B"  // DNT rule -2, N, 11, track,
      " 28 01 3A 02 6F 6E 42 05 61 2E 63 6F 6D"                                    //   active, "on", a.com
      " 32 02 75 31");                                                             // userId "u1"
  const std::string answer(bytes.begin(), bytes.end());
  ASSERT_EQ(_AtlModule.GetSettingsStore().SetUserId(u"id9"), S_OK);
  Serve(answer);
  m_rules.Init();

  const auto requests = m_cloud.RequestsTo("/v5/ruleUpdate");
  ASSERT_EQ(requests.size(), 1u);
  // identity {5 browserType IE, 8 userid "id9"}, callerId 4010
  EXPECT_EQ(zyntest::SpacedHex(requests[0].body, zyntest::HexCase::kUpper), "12 07 28 02 42 03 69 64 39 18 D4 3E");
  EXPECT_EQ(CachedBinary(u"rules"), answer);
  EXPECT_EQ(m_rules.GetTtl(), 86400);
  CStringW userId;
  ASSERT_EQ(_AtlModule.GetSettingsStore().GetUserId(userId), S_OK);
  EXPECT_EQ(userId, CStringW(u"u1"));

  // The same bytes as a cache left by an earlier start.
  SeedCache(kT, 60, answer);
  BrowserRules cached;
  cached.SetClock([this] { return m_now.load(); });
  for (BrowserRules* rules : {&m_rules, &cached}) {
    if (rules == &cached) cached.Init();
    pb::ColorRule colour;
    ASSERT_EQ(rules->MatchSERPRule(u"http://www.search.test/", colour), S_OK);
    EXPECT_EQ(colour.domain() + "|" + colour.selector() + "|" + colour.css(), "d|s|c1");
    pb::DNTRule dnt;
    CStringW mock;
    ASSERT_EQ(rules->MatchDNTRule(u"http://x.a.com/track.js", dnt, mock), S_OK);
    EXPECT_EQ(dnt.id(), -2);
    EXPECT_EQ(dnt.name(), "N");
    EXPECT_EQ(dnt.category(), pb::DNTRule::SOCIAL_BUTTONS);
    EXPECT_TRUE(dnt.active());
    ASSERT_EQ(dnt.settings_size(), 1);
    EXPECT_EQ(dnt.settings(0), "on");
  }
  EXPECT_EQ(Fetches(), 1u) << "the fresh cache is taken";
}

TEST_F(BrowserRulesTest, RulesThatDoNotParseWholeAreNeverTaken) {
  // A valid colour rule followed by a truncated one: a parse keeps the first, which must not be used.
  const std::string corrupt = Colour("partial").SerializeAsString() + std::string("\x1a\x10\x12\x02", 4);
  // The clock stands at kT, so the cache is fresh; it is turned down for its content, and each
  // case below then depends on what the fetch brings.
  SeedCache(kT, 60, corrupt);
  struct Case {
    const char* what;
    bool listening;
    std::string body;
  };
  const Case cases[] = {
      {"no listener", false, ""},
      {"empty answer", true, ""},
      {"garbage answer", true, "\xff\xff\xff"},
      {"truncated answer", true, corrupt},
  };
  for (const Case& c : cases) {
    zyntest::CloudDouble down;
    if (c.listening) {
      down.Handle("POST", "/v5/ruleUpdate", zyntest::Answer(c.body));
    } else {
      // The host setting still names the stopped double, so the fetch fails at the connection
      // rather than for lack of a host.
      down.Stop();
    }
    zyntest::WriteIni(zyntest::CloudSection({{"RulesHost", down.HostSetting()}}, false));
    BrowserRules rules;
    rules.SetClock([this] { return m_now.load(); });
    EXPECT_TRUE(FAILED(rules.Init())) << c.what;
    // This is the telling check, since Init also fails for the missing mock map. "partial" here
    // would mean that the readable first rule of a broken message had been used.
    EXPECT_EQ(SerpCss(rules, u"http://search/"), "<none>") << c.what;
  }

  // A set in use survives a later load that fails.
  zyntest::WriteIni(zyntest::CloudSection({{"RulesHost", m_cloud.HostSetting()}}, false));
  m_now = kT + 60000;  // the cache is stale
  m_rules.Init();
  ASSERT_EQ(SerpCss(m_rules, u"http://search/"), "served");
  // The age is 60000 ms against a limit of 1000000 * 1000 ms, so the cache counts as fresh and
  // fails only in parsing. With the service answering garbage too, neither source yields a set and
  // the earlier one has to stay.
  SeedCache(kT, 1000000, corrupt);  // fresh, but not whole
  Serve("\xff\xff\xff");
  EXPECT_TRUE(FAILED(m_rules.Init()));
  EXPECT_EQ(SerpCss(m_rules, u"http://search/"), "served");
}

TEST_F(BrowserRulesTest, SerpRulesInOrderSkippingBadPatterns) {
  pb::RuleUpdateResponse rules;
  rules.add_colorrules()->set_css("no url");
  pb::ColorRule* bad = rules.add_colorrules();
  bad->set_url("(");
  bad->set_css("malformed");
  pb::ColorRule* runaway = rules.add_colorrules();
  runaway->set_url("(a+)+$");
  runaway->set_css("runaway");
  pb::ColorRule* good = rules.add_colorrules();
  good->set_url("^http://[a-z]+\\.example/");
  good->set_css("good");
  SeedCache(kT, 60, rules.SerializeAsString());
  m_rules.Init();

  EXPECT_EQ(SerpCss(m_rules, u"http://www.example/?q=1"), "good");
  EXPECT_EQ(SerpCss(m_rules, u"http://other.test/"), "<none>");
  // Backtracking without end hits the limit: no match for that rule, and the broker goes on.
  const std::u16string longUrl = u"http://www.example/" + std::u16string(5000, u'a') + u"!";
  EXPECT_EQ(SerpCss(m_rules, longUrl.c_str()), "good");
  EXPECT_GE(zyntest::CountInLog("ERROR", "hit the match limit"), 1);
  pb::ColorRule out;
  EXPECT_EQ(m_rules.MatchSERPRule(u"", out), E_INVALIDARG);
  BOOL matched = TRUE;
  EXPECT_EQ(BrowserRules::MatchUrlPattern(u"abc", u"(", matched), E_FAIL);
  EXPECT_FALSE(matched);
}

TEST_F(BrowserRulesTest, ARunawayPatternCostsOneBoundedSearchAndOneLogLine) {
  const std::string runaway = zyn::Utf16ToUtf8(zyntest::kRunawayPattern);
  pb::RuleUpdateResponse rules;
  pb::ColorRule* serp = rules.add_colorrules();
  serp->set_url(runaway);
  serp->set_css("runaway");
  serp = rules.add_colorrules();
  serp->set_url("^http://x\\.com/");
  serp->set_css("good");
  pb::DNTRule* dnt = rules.add_dntrules();
  dnt->set_name("Runaway");
  dnt->set_pattern(runaway);
  dnt->add_domains("x.com");
  dnt = rules.add_dntrules();
  dnt->set_name("Free");
  dnt->set_pattern("x\\.com/a");
  dnt->add_domains("");
  SeedCache(kT, 60, rules.SerializeAsString());
  m_rules.Init();

  // Each url is searched once by each runaway rule: that search ends at its budget, counts as no match and logs
  // one line; the next rule still matches.
  int expectedLines = zyntest::CountInLog("ERROR", "hit the match limit");
  for (size_t units : {size_t{100 * 1024}, size_t{1024 * 1024}}) {
    const std::u16string url = zyntest::RunawayUrl(units);
    EXPECT_EQ(SerpCss(m_rules, url.c_str()), "good") << units;
    EXPECT_EQ(Dnt(m_rules, url.c_str()), "Free") << units;
    BOOL matched = TRUE;
    EXPECT_EQ(BrowserRules::MatchUrlPattern(url.c_str(), zyntest::kRunawayPattern, matched), E_FAIL);
    EXPECT_FALSE(matched);
    expectedLines += 3;
    EXPECT_EQ(zyntest::CountInLog("ERROR", "hit the match limit"), expectedLines) << units;
  }
}

TEST_F(BrowserRulesTest, DntRulesByDomainThenDomainFree) {
  pb::RuleUpdateResponse rules;
  // A null pattern leaves the field unset, which differs from an empty one; an empty list gives a
  // rule without domains. The lambda writes into rules by reference, so it can be used again after
  // Clear.
  auto add = [&rules](const char* name, const char* pattern, std::vector<const char*> domains) {
    pb::DNTRule* rule = rules.add_dntrules();
    rule->set_name(name);
    if (pattern != nullptr) rule->set_pattern(pattern);
    for (const char* domain : domains) rule->add_domains(domain);
  };
  add("A", "track", {"a.com"});
  add("B", nullptr, {"a.com", "b.com"});  // a.com stays A's
  // An empty domain string makes a rule domain-free; giving it twice changes nothing.
  add("Free", "free", {"", ""});
  add("NoPattern", nullptr, {""});  // dropped
  add("Nowhere", ".*", {});
  SeedCache(kT, 60, rules.SerializeAsString());
  m_rules.Init();

  // A host is also found by its parent domain: x.a.com leads to a.com and so to rule A, whose
  // pattern then has to fit the url. B has no pattern and takes any url on b.com. The c.com case
  // shows that "Nowhere", without domains, is not treated as domain-free, or its ".*" would have
  // matched.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"http://x.a.com/track.js", "A"},
      {u"http://a.com/free", "Free"},  // A's pattern fails: the domain-free rules are tried
      {u"http://a.com/other", "<none>"},
      {u"http://www.b.com/anything", "B"},
      {u"http://localhost/free", "Free"},  // no dot: domain-free only
      {u"http://c.com/x", "<none>"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(Dnt(m_rules, url), expected) << zyn::Utf16ToUtf8(url);
  pb::DNTRule out;
  CStringW mock;
  EXPECT_EQ(m_rules.MatchDNTRule(u"", out, mock), E_INVALIDARG);

  // Domain-free rules alone never match.
  rules.Clear();
  add("Free", "free", {""});
  SeedCache(kT, 60, rules.SerializeAsString());
  BrowserRules freeOnly;
  freeOnly.SetClock([this] { return m_now.load(); });
  freeOnly.Init();
  // The same url matched "Free" above, when the set also held rules with domains.
  EXPECT_EQ(Dnt(freeOnly, u"http://localhost/free"), "<none>");
}

TEST_F(BrowserRulesTest, MockMapNamesFilesAndOddInputNeverBreaksAMatch) {
  pb::RuleUpdateResponse rules;
  pb::DNTRule* rule = rules.add_dntrules();
  rule->set_name("T");
  rule->set_pattern("track");
  rule->add_domains("t.com");
  pb::DNTRule* plain = rules.add_dntrules();
  plain->set_name("P");
  plain->add_domains("p.com");
  // Written once for the whole loop: the clock stays at kT, so each Init reads these rules from
  // the cache and only the map varies.
  SeedCache(kT, 60, rules.SerializeAsString());

  struct Case {
    const char* map;  // null: no file
    HRESULT init;
    const char* match;
  };
  // Init reports whether a map with content was read, while rule T matches in each case. The first
  // fitting entry wins, and an entry without a pattern fits too, so any.js beats the later t.js.
  // When "mocks" is an object, its members are taken in key order: "a" comes before "b" although
  // it is written second.
  const Case cases[] = {
      {nullptr, E_FAIL, "T"},
      {"", E_FAIL, "T"},
      {"{}", E_FAIL, "T"},
      {"// the mocks\n{\"mocks\": [{\"pattern\": \"other\", \"fileName\": \"o.js\"},\n"
       "  {\"pattern\": \"track\", \"fileName\": \"t.js\"}]}",
       S_OK, "T+t.js"},
      {"{\"mocks\": [{\"fileName\": \"any.js\"}, {\"pattern\": \"track\", \"fileName\": \"t.js\"}]}", S_OK,
       "T+any.js"},
      {"{\"mocks\": {\"b\": {\"pattern\": \"track\", \"fileName\": \"b.js\"}, \"a\": {\"fileName\": \"a.js\"}}}",
       S_OK, "T+a.js"},
      {"[1]", S_OK, "T"},
      {"{\"mocks\": [5, {\"pattern\": 7}, {\"fileName\": [1]}, {\"pattern\": \"(\"}, {\"fileName\": \"ok.js\"}]}",
       S_OK, "T+ok.js"},
      {"{\"mocks\": [{\"pattern\": \"track\", \"fileName\": \"t.js\"}], \"x\": ", S_OK, "T+t.js"},  // partial
  };
  for (const Case& c : cases) {
    if (c.map != nullptr) {
      WriteMockMap(c.map);
    } else {
      std::filesystem::remove(MockMapFile());
    }
    BrowserRules loaded;
    loaded.SetClock([this] { return m_now.load(); });
    EXPECT_EQ(loaded.Init(), c.init) << (c.map ? c.map : "no file");
    EXPECT_EQ(Dnt(loaded, u"http://t.com/track"), c.match) << (c.map ? c.map : "no file");
    EXPECT_EQ(Dnt(loaded, u"http://p.com/track"), "P") << "a rule without a pattern looks up no mock file";
  }

  // Nesting beyond the JSON reader's limit is no map.
  WriteMockMap(std::string(5000, '[') + std::string(5000, ']'));
  BrowserRules deep;
  deep.SetClock([this] { return m_now.load(); });
  EXPECT_EQ(deep.Init(), E_FAIL);
  EXPECT_EQ(Dnt(deep, u"http://t.com/track"), "T");
}

TEST_F(BrowserRulesTest, FailedCacheWriteRemovesTheCacheAndKeepsTheRules) {
  pb::RuleUpdateResponse served = Colour("served");
  pb::DNTRule* rule = served.add_dntrules();
  rule->set_name("D");
  rule->add_domains("d.com");
  // The replacement alone fills the limit, so the serialised set around it must exceed it.
  rule->set_replacement(std::string(ZYN_REG_MAX_VALUE_DATA, 'x'));  // too big for a registry value
  WriteMockMap("{\"mocks\": [{\"fileName\": \"d.js\"}]}");
  Serve(served.SerializeAsString());

  // The write of "rules" fails, the key is removed, and the rules are used with their index.
  EXPECT_EQ(m_rules.Init(), S_OK);
  EXPECT_FALSE(zyntest::KeyExists(HKEY_CURRENT_USER, kBrowserRulesKeyPath));
  EXPECT_EQ(SerpCss(m_rules, u"http://search/"), "served");
  // No "+d.js" although the map entry fits anything, because rule D has no pattern and so looks up
  // no mock file.
  EXPECT_EQ(Dnt(m_rules, u"http://d.com/"), "D");
}

TEST_F(BrowserRulesTest, MatchesDuringInitSeeTheEmptySetOrTheWholeOne) {
  pb::RuleUpdateResponse served;
  for (int i = 0; i < 200; ++i) {
    pb::ColorRule* rule = served.add_colorrules();
    // Only the last of the 200 rules fits the url, so a match has to walk the entire set.
    rule->set_url(i == 199 ? "search" : "nothing" + std::to_string(i));
    rule->set_css("css" + std::to_string(i));
  }
  Serve(served.SerializeAsString());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> matchers;
  for (int t = 0; t < 4; ++t) {
    matchers.emplace_back([&] {
      while (!done) {
        const std::string css = SerpCss(m_rules, u"http://search/");
        if (css != "<none>" && css != "css199") ++bad;
      }
    });
  }
  m_rules.Init();
  // Set after Init has returned, so the matchers keep running across the moment of publication;
  // bad is read only once they are joined.
  done = true;
  for (std::thread& matcher : matchers) matcher.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(SerpCss(m_rules, u"http://search/"), "css199");
}

}  // namespace
