#include "pageservices/BrowserRules.h"

#include "broker/Messages.h"
#include "com/ComFailure.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/Query.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/base/regex.h"
#include "platform/kernel32/files.h"

#include <json/reader.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

const WCHAR kBrowserRulesKeyPath[] = u"Software\\Nexil Software\\MQTv2\\BrowserRules\\";
const WCHAR kBrowserRulesParentKeyPath[] = u"Software\\Nexil Software\\MQTv2\\";

namespace {

constexpr int64_t kCallerId = 4010;
constexpr uint16_t kRulesPort = 80;
constexpr WCHAR kRulesPath[] = u"/v5/ruleUpdate";
constexpr WCHAR kMockMapFile[] = u"mocks\\map.json";

CStringW ErrorLine(HRESULT hr) {
  CStringW text = GetErrorText(hr);
  text.TrimRight();
  return text;
}

CStringW FromUtf8(const std::string& text) { return Utf8ToWide(CStringA(text)); }

// Reads a value of `type` and exactly `size` bytes; another type is ERROR_INVALID_DATA.
LONG ReadFixedValue(HKEY key, LPCWSTR name, DWORD type, void* data, DWORD size) {
  DWORD readType = REG_NONE;
  DWORD readSize = size;
  LONG error = RegQueryValueExW(key, name, nullptr, &readType, static_cast<LPBYTE>(data), &readSize);
  if (error != ERROR_SUCCESS) return error;
  return readType == type ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// The text of member `name` of a mock entry: true with the text, or with "" when it is missing; false when the
// member holds something other than text.
bool MemberText(const Json::Value& entry, const char* name, std::string& text) {
  const Json::Value& member = entry[name];
  if (member.isNull()) {
    text.clear();
    return true;
  }
  if (!member.isString()) return false;
  text = member.asString();
  return true;
}

}  // namespace

BrowserRules::BrowserRules() : m_state(std::make_shared<const State>()), m_pending(std::make_unique<State>()) {}

BrowserRules::~BrowserRules() = default;

void BrowserRules::SetClock(Clock clock) { m_clock = std::move(clock); }

int64_t BrowserRules::Now() const {
  if (m_clock) return m_clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t BrowserRules::GetTimestamp() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return m_state->timestamp;
}

int32_t BrowserRules::GetTtl() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return m_state->ttl;
}

void BrowserRules::Publish() {
  if (!m_pendingLoaded) return;
  std::shared_ptr<const State> next = std::make_shared<const State>(std::move(*m_pending));
  {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_state.swap(next);
  }
  m_pending = std::make_unique<State>();
  m_pendingLoaded = false;
}

HRESULT BrowserRules::Init() {
  try {
    ScopeTrace trace(Utf8ToWide("BrowserRules::Init"));
    std::lock_guard<std::mutex> initLock(m_initLock);
    m_pending = std::make_unique<State>();
    m_pendingLoaded = false;
    {
      std::shared_lock<std::shared_mutex> lock(m_lock);
      m_pending->timestamp = m_state->timestamp;
      m_pending->ttl = m_state->ttl;
    }

    Log(u"Initializing browser rules", kLogInfo);
    if (IsDebugLogging()) Log(u"Getting cached rules from registry", kLogDebug);
    HRESULT hr = GetRulesFromRegistry();
    if (FAILED(hr)) {
      if (IsDebugLogging()) Log(u"No cached rules, fethcing them from server", kLogDebug);
      hr = GetRulesFromRomoteServer();
      if (FAILED(hr)) {
        Publish();  // rules fetched whole but not cached: they are used, without the DNT index
        return hr;
      }
    }
    if (IsDebugLogging()) Log(u"Rules are loaded, processing them now", kLogDebug);
    hr = BuildDNTRulesMap();
    if (SUCCEEDED(hr)) hr = LoadMocksMap();
    Publish();
    return hr;
  } catch (...) {
    return zyn::com::LogCaughtException("BrowserRules::Init");
  }
}

HRESULT BrowserRules::GetRulesFromRegistry() {
  ScopeTrace trace(Utf8ToWide("BrowserRules::GetRulesFromRegistry"));
  CRegKey key;
  HKEY opened = nullptr;
  LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, kBrowserRulesKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  key.Attach(opened);

  uint64_t timestamp = 0;
  uint32_t ttl = 0;
  error = ReadFixedValue(key, u"timestamp", REG_QWORD, &timestamp, sizeof(timestamp));
  if (error == ERROR_SUCCESS) error = ReadFixedValue(key, u"ttl", REG_DWORD, &ttl, sizeof(ttl));
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);

  // ttl is a factor of 1000 s, multiplied in 32 bits as the cache was always read.
  const uint64_t expires = timestamp + static_cast<uint64_t>(ttl * 1000u);
  if (!(expires > static_cast<uint64_t>(Now()))) return E_FAIL;

  DWORD type = REG_NONE;
  DWORD size = 0;
  error = RegQueryValueExW(key, u"rules", nullptr, &type, nullptr, &size);
  if (error == ERROR_SUCCESS && type != REG_BINARY) error = ERROR_INVALID_DATA;
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  std::vector<uint8_t> bytes(size);
  if (size > 0) {
    error = RegQueryValueExW(key, u"rules", nullptr, &type, bytes.data(), &size);
    if (error == ERROR_SUCCESS && type != REG_BINARY) error = ERROR_INVALID_DATA;
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  }

  if (IsDebugLogging()) Log(u"Found valid rules in registry", kLogDebug);
  RuleUpdateResponse cached;
  if (!cached.ParseFromArray(bytes.data(), static_cast<int>(size))) return E_FAIL;
  m_pending->timestamp = static_cast<int64_t>(timestamp);
  m_pending->ttl = static_cast<int32_t>(ttl);
  m_pending->rules = std::move(cached);
  m_pendingLoaded = true;
  return S_OK;
}

HRESULT BrowserRules::GetRulesFromRomoteServer() {
  ScopeTrace trace(Utf8ToWide("BrowserRules::GetRulesFromRomoteServer"));
  com::nexil::cloud::sorvat::proto::RuleUpdateRequest request;
  request.set_callerid(kCallerId);
  FillIdentity(request.mutable_identity());

  CStringW host;
  uint16_t port = kRulesPort;
  HRESULT hr = GetCloudHost(u"RulesHost", kRulesPort, host, port);
  if (FAILED(hr)) return hr;
  Query query;
  hr = query.Open(host, port, kRulesPath, FALSE, u"POST");
  if (FAILED(hr)) {
    Log(u"0x%x - %s", kLogError, hr, ErrorLine(hr).GetString());
    return hr;
  }
  hr = query.Send(SerializeToBuffer(request));
  if (FAILED(hr)) return hr;
  const std::vector<uint8_t>& body = query.m_responseBody;
  if (body.empty()) return E_FAIL;
  RuleUpdateResponse fetched;
  if (!fetched.ParseFromArray(body.data(), static_cast<int>(body.size()))) return E_FAIL;

  if (IsDebugLogging()) Log(u"Rules were successfully fetched from server", kLogDebug);
  m_pending->timestamp = Now();
  if (fetched.has_ttl()) m_pending->ttl = fetched.ttl();
  if (fetched.has_userid()) _AtlModule.GetSettingsStore().SetUserId(FromUtf8(fetched.userid()));
  m_pending->rules = std::move(fetched);
  m_pendingLoaded = true;

  if (IsDebugLogging()) Log(u"Caching rules in registry", kLogDebug);
  return PutRulesIntoRegistry();
}

HRESULT BrowserRules::PutRulesIntoRegistry() {
  ScopeTrace trace(Utf8ToWide("BrowserRules::PutRulesIntoRegistry"));
  LONG error = ERROR_SUCCESS;
  {
    HKEY created = nullptr;
    error = RegCreateKeyExW(HKEY_CURRENT_USER, kBrowserRulesKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &created, nullptr);
    CRegKey key(error == ERROR_SUCCESS ? created : nullptr);
    if (error == ERROR_SUCCESS) {
      const uint64_t timestamp = static_cast<uint64_t>(m_pending->timestamp);
      const uint32_t ttl = static_cast<uint32_t>(m_pending->ttl);
      const std::vector<uint8_t> rules = SerializeToBuffer(m_pending->rules);
      static const BYTE kNoBytes[1] = {0};
      error = RegSetValueExW(key, u"timestamp", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&timestamp),
                             sizeof(timestamp));
      if (error == ERROR_SUCCESS) {
        error = RegSetValueExW(key, u"ttl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ttl), sizeof(ttl));
      }
      if (error == ERROR_SUCCESS) {
        error = RegSetValueExW(key, u"rules", 0, REG_BINARY, rules.empty() ? kNoBytes : rules.data(),
                               static_cast<DWORD>(rules.size()));
      }
    }
  }
  if (error == ERROR_SUCCESS) return S_OK;

  // A cache that is not whole is removed; the rules stay in memory.
  HKEY parent = nullptr;
  error = RegOpenKeyExW(HKEY_CURRENT_USER, kBrowserRulesParentKeyPath, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_32KEY, &parent);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  CRegKey parentKey(parent);
  error = RegDeleteTreeW(parentKey, u"BrowserRules");
  return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT BrowserRules::BuildDNTRulesMap() {
  ScopeTrace trace(Utf8ToWide("BrowserRules::BuildDNTRulesMap"));
  State& state = *m_pending;
  state.dntRulesByDomain.clear();
  state.domainFreeDntRules.clear();
  for (const DNTRule& rule : state.rules.dntrules()) {
    for (const std::string& domain : rule.domains()) {
      if (domain.empty()) {
        if (rule.has_pattern()) state.domainFreeDntRules.push_back(rule);
        continue;
      }
      state.dntRulesByDomain.emplace(FromUtf8(domain).str(), rule);  // the first rule naming a domain keeps it
    }
  }
  return S_OK;
}

HRESULT BrowserRules::LoadMocksMap() {
  CStringW dataPath;
  HRESULT hr = _AtlModule.GetSettingsStore().GetDataPath(dataPath);
  if (FAILED(hr)) return hr;
  if (dataPath.IsEmpty()) return S_OK;
  CStringW path;
  path.Format(u"%s\\%s", dataPath.GetString(), kMockMapFile);

  Json::Value map;
  std::string contents;
  if (zyn::ReadWholeFile(path, contents)) {
    try {
      Json::Reader reader;  // comments allowed; a partial parse keeps what it read
      reader.parse(contents, map, false);
    } catch (const std::exception&) {
      map = Json::Value();  // nesting beyond the reader's limit
    }
  }
  m_pending->mockMap = std::move(map);
  const Json::Value& loaded = m_pending->mockMap;
  if (loaded.isNull() || ((loaded.isArray() || loaded.isObject()) && loaded.empty())) return E_FAIL;
  return S_OK;
}

HRESULT BrowserRules::MatchUrlPattern(const CStringW& url, const CStringW& pattern, BOOL& matched) {
  matched = FALSE;
  const zyn::Regex regex(pattern.view());
  if (!regex.IsValid()) return E_FAIL;
  switch (regex.Search(url.view())) {
    case zyn::RegexResult::kMatch:
      matched = TRUE;
      return S_OK;
    case zyn::RegexResult::kNoMatch:
      return S_OK;
    case zyn::RegexResult::kLimitExceeded:
      Log(u"Pattern \"%s\" hit the match limit; counted as no match", kLogError, pattern.GetString());
      return E_FAIL;
    default:
      return E_FAIL;
  }
}

HRESULT BrowserRules::FindMockFile(const CStringW& url, CStringW& fileName) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return FindMockFile(*m_state, url, fileName);
}

HRESULT BrowserRules::FindMockFile(const State& state, const CStringW& url, CStringW& fileName) {
  try {
    const Json::Value& map = state.mockMap;
    if (!map.isObject()) return E_FAIL;
    const Json::Value& mocks = map["mocks"];
    if (!(mocks.isArray() || mocks.isObject()) || mocks.empty()) return E_FAIL;
    for (const Json::Value& entry : mocks) {
      std::string pattern;
      std::string name;
      // Entries that are not objects, or hold something other than text, are skipped.
      if (!entry.isObject() || !MemberText(entry, "pattern", pattern) || !MemberText(entry, "fileName", name)) {
        continue;
      }
      BOOL matched = FALSE;
      if (SUCCEEDED(MatchUrlPattern(url, FromUtf8(pattern), matched)) && matched) {
        fileName = FromUtf8(name);
        return S_OK;
      }
    }
    return E_FAIL;
  } catch (...) {
    return zyn::com::LogCaughtException("BrowserRules::FindMockFile");
  }
}

HRESULT BrowserRules::MatchSERPRule(const CStringW& url, ColorRule& rule) {
  ScopeTrace trace(Utf8ToWide("BrowserRules::MatchSERPRule"));
  if (url.IsEmpty()) return E_INVALIDARG;
  std::shared_lock<std::shared_mutex> lock(m_lock);
  const State& state = *m_state;
  if (state.rules.colorrules_size() == 0) return E_FAIL;
  if (IsDebugLogging()) Log(u"Matching \"%s\" against SERP rules", kLogDebug, url.GetString());
  for (const ColorRule& candidate : state.rules.colorrules()) {
    if (!candidate.has_url()) continue;
    BOOL matched = FALSE;
    if (SUCCEEDED(MatchUrlPattern(url, FromUtf8(candidate.url()), matched)) && matched) {
      rule.CopyFrom(candidate);
      if (IsDebugLogging()) Log(u"ulr matched", kLogDebug);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT BrowserRules::MatchDNTRule(const CStringW& url, DNTRule& rule, CStringW& mockFile) {
  ScopeTrace trace(Utf8ToWide("BrowserRules::MatchDNTRule"));
  if (url.IsEmpty()) return E_INVALIDARG;
  std::shared_lock<std::shared_mutex> lock(m_lock);
  const State& state = *m_state;
  if (state.dntRulesByDomain.empty()) return E_FAIL;
  if (IsDebugLogging()) Log(u"Matching \"%s\" against DNT rules", kLogDebug, url.GetString());

  CStringW domain;
  if (FAILED(GetSecondLevelDomain(url, domain))) domain.Empty();
  const auto found = domain.IsEmpty() ? state.dntRulesByDomain.end() : state.dntRulesByDomain.find(domain.str());
  if (found != state.dntRulesByDomain.end()) {
    const DNTRule& candidate = found->second;
    BOOL matched = FALSE;
    if (!candidate.has_pattern()) {
      rule.CopyFrom(candidate);
      if (IsDebugLogging()) Log(u"ulr matched with: %s", kLogDebug, FromUtf8(candidate.name()).GetString());
      return S_OK;
    }
    if (SUCCEEDED(MatchUrlPattern(url, FromUtf8(candidate.pattern()), matched)) && matched) {
      rule.CopyFrom(candidate);
      if (IsDebugLogging()) Log(u"ulr matched with: %s", kLogDebug, FromUtf8(candidate.name()).GetString());
      FindMockFile(state, url, mockFile);
      return S_OK;
    }
  }
  for (const DNTRule& candidate : state.domainFreeDntRules) {
    BOOL matched = FALSE;
    if (SUCCEEDED(MatchUrlPattern(url, FromUtf8(candidate.pattern()), matched)) && matched) {
      if (IsDebugLogging()) Log(u"ulr matched with: %s", kLogDebug, FromUtf8(candidate.name()).GetString());
      rule.CopyFrom(candidate);
      FindMockFile(state, url, mockFile);
      return S_OK;
    }
  }
  return E_FAIL;
}
