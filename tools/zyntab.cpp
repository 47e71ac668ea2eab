// A tab process on the command line: creates Service through COM and calls one IService method per run,
// printing the result as JSON, or "error 0x%08x: <text>" with exit status 1.
//   zyntab settings                       every setting and path
//   zyntab set NAME unset|disabled|enabled
//   zyntab reset
//   zyntab WelcomePageWasShown
//   zyntab localserver COMMAND [PARAM...]  a command for the local product server, relayed by the broker
//   zyntab QueryBazarKitOffers URL SELECTOR_RESULT  the shopping offers for a page, one JSON object per item
//   zyntab QueryUrlInfo --tab N URL...   the URL information the service gives for each URL, in order
//   zyntab MatchSERPRule URL | MatchDNTRule URL HOST | SetDNTRuleStateForDomain RULE_ID DOMAIN 0|1  page rules
//   zyntab SendVote DOMAIN RATING FLAGS        a vote for the vote service
//   zyntab AllowPhishingDomain URL | IsPhishingDomainAllowed URL | AllowTypoDomain URL | IsTypoDomainAllowed URL
//   zyntab CheckTidewellAvailability URL | SwitchToTidewell URL | SetTidewellStateForDomain DOMAIN 0|1
//   zyntab IsBazarkitDomainEnabled URL | TemporarilyDisableBazarKitDomain DOMAIN
//   zyntab CopyTextIntoClipboard CODE | AddCouponData JSON | GetCouponData ID | clipboard  (the clipboard's text)
#include "broker/PipeFrame.h"
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl/atl.h"
#include "platform/base/strings.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/process.h"
#include "platform/user32/clipboard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Getter = HRESULT (STDMETHODCALLTYPE ISettings::*)(SETTING_VALUE*);
using Putter = HRESULT (STDMETHODCALLTYPE ISettings::*)(SETTING_VALUE);

// Each row ties a setting's name, used on the command line and in the JSON, to its ISettings
// accessors as member pointers. PrintSettings and the set command in Run both work from these
// rows, so a new setting needs only a new row.
struct SettingEntry {
  const char* name;
  Getter get;
  Putter put;  // null for read-only values
};

// Row order is the order of the members PrintSettings prints. The set command looks a name up by
// exact, case-sensitive comparison, and a null putter makes it stop with status 2 before any value
// is stored.
const SettingEntry kSettings[] = {
    {"dnt", &ISettings::get_dnt, &ISettings::put_dnt},
    {"dntSocial", &ISettings::get_dntSocial, &ISettings::put_dntSocial},
    {"dntAdTracking", &ISettings::get_dntAdTracking, &ISettings::put_dntAdTracking},
    {"dntWebAnalytics", &ISettings::get_dntWebAnalytics, &ISettings::put_dntWebAnalytics},
    {"dntOthers", &ISettings::get_dntOthers, &ISettings::put_dntOthers},
    {"phishing", &ISettings::get_phishing, &ISettings::put_phishing},
    {"tidewell", &ISettings::get_tidewell, &ISettings::put_tidewell},
    {"hostmender", &ISettings::get_hostmender, &ISettings::put_hostmender},
    {"hostmenderAutoRedirect", &ISettings::get_hostmenderAutoRedirect, &ISettings::put_hostmenderAutoRedirect},
    {"community", &ISettings::get_community, &ISettings::put_community},
    {"bazarkit", &ISettings::get_bazarkit, &ISettings::put_bazarkit},
    {"tidewellAvailable", &ISettings::get_tidewellAvailable, nullptr},
    {"serp", &ISettings::get_serp, &ISettings::put_serp},
    {"serpPopup", &ISettings::get_serpPopup, &ISettings::put_serpPopup},
    {"welcomePageShown", &ISettings::get_welcomePageShown, nullptr},
};

// The position of a name is its SETTING_VALUE number: PrintSettings goes from number to name, the
// set command from name to number, so "disabled" is stored as 1. Reordering these would silently
// store and report the wrong state.
const char* const kValueNames[] = {"unset", "disabled", "enabled"};

// Returns the text with its surrounding quotes. Bytes of 0x80 and above pass through unchanged, so
// UTF-8 sequences stay whole.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a byte such as 0xC3 would be negative, pass the
  // test for values below 0x20 and be escaped as a control character.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A null BSTR counts as the empty string by COM convention. The length comes from SysStringLen,
// not from a search for the terminator.
std::string BstrText(BSTR text) { return text == nullptr ? std::string() : zyn::Utf16ToUtf8({text, SysStringLen(text)}); }

// The error goes to stdout, where the result would have been, and status 1 keeps it apart from the
// 2 that Usage returns. Commands build their whole JSON before printing, so a failure halfway
// leaves this line as the only output.
int Fail(HRESULT hr) {
  WCHAR buffer[512] = {0};
  std::string text = "Unknown error";
  // System messages can hold placeholders such as %1, and no arguments are supplied here, so
  // inserts must be ignored. When the system has no text for the code, "Unknown error" stays.
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr), 0,
                     buffer, 512, nullptr) != 0) {
    CStringW wide(buffer);
    // System messages end in a line break, which would split the one-line error output.
    wide.TrimRight();
    text = zyn::Utf16ToUtf8(wide.view());
  }
  std::printf("error 0x%08x: %s\n", static_cast<unsigned>(hr), text.c_str());
  return 1;
}

// The help goes to stderr, so stdout stays empty on a bad command line.
int Usage() {
  std::fprintf(stderr,
               "usage: zyntab settings | set NAME unset|disabled|enabled | reset | WelcomePageWasShown |\n"
               "              localserver COMMAND [PARAM...] |\n"
               "              QueryBazarKitOffers URL SELECTOR_RESULT |\n"
               "              QueryUrlInfo --tab N URL... |\n"
               "              MatchSERPRule URL | MatchDNTRule URL HOST | SetDNTRuleStateForDomain RULE_ID DOMAIN 0|1 |\n"
               "              RegisterNewTab HWND | SetBrowserActionIcon TAB ICON BADGE_COLOR BADGE |\n"
               "              UnregisterTab TAB | GetNotification TAB |\n"
               "              SendVote DOMAIN RATING FLAGS | AllowPhishingDomain URL | IsPhishingDomainAllowed URL |\n"
               "              AllowTypoDomain URL | IsTypoDomainAllowed URL |\n"
               "              CheckTidewellAvailability URL | SwitchToTidewell URL | SetTidewellStateForDomain DOMAIN 0|1 |\n"
               "              IsBazarkitDomainEnabled URL | TemporarilyDisableBazarKitDomain DOMAIN |\n"
               "              CopyTextIntoClipboard CODE | AddCouponData JSON | GetCouponData ID | clipboard\n");
  return 2;
}

// ---- the local-server relay: Task type 3 on the broker's pipe ----
// No IService method sends this task, so this tab speaks the pipe itself; the few protobuf fields are written
// and read here by hand (the generated message code lives in the loaded library only).

void PutVarint(std::string& out, uint64_t value) {
  // Seven bits go out at a time, lowest group first, with the high bit set on every byte but the
  // last. 300 gives 0xAC 0x02; zero skips the loop and still writes one byte.
  for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7F) | 0x80);
  out += static_cast<char>(value);
}

// The key holds the field number above a three-bit wire type, where 2 means length-delimited:
// field 4 gives 4 << 3 | 2 = 0x22. The length follows, then the raw bytes.
void PutBytes(std::string& out, uint32_t field, const std::string& bytes) {
  PutVarint(out, field << 3 | 2);
  PutVarint(out, bytes.size());
  out += bytes;
}

// Reads one varint and moves the position past it. On false the position has already moved and the
// value may be partial, so the caller has to give up on the input.
bool GetVarint(const std::string& in, size_t& at, uint64_t& value) {
  value = 0;
  // Shifts 0, 7 and so on up to 63 allow ten bytes, the longest form of a 64-bit varint. Input
  // that ends early, or a tenth byte that still has its high bit set, falls out of the loop to the
  // false return.
  for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    // The widening comes before the shift, because shifting a plain int by 32 or more is
    // undefined.
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Task { type = LocalServerQuery (3); localquery (4) = { commandID (1); param (2)... } }
std::string LocalServerTask(uint32_t command, const std::vector<std::string>& params) {
  // The inner message is finished first because its byte length has to precede it in the task.
  // Command 5 with the parameter "a" gives 08 05 12 01 61, and the task becomes 08 03 22 05
  // followed by those five bytes.
  std::string query;
  PutVarint(query, 1 << 3);
  PutVarint(query, command);
  // An empty parameter is still written, as a field of length zero, so the parameters after it
  // keep their positions.
  for (const std::string& param : params) PutBytes(query, 2, param);
  std::string task;
  PutVarint(task, 1 << 3);
  PutVarint(task, 3);
  PutBytes(task, 4, query);
  return task;
}

// The values (field 1) of a LocalServerCommandResponse; false when it does not parse.
bool ParseValues(const std::string& reply, std::vector<std::string>& values) {
  // Walks the top-level fields and skips unknown ones by wire type, so extra fields in the reply
  // do no harm. Values found before a malformed field stay in the vector; the caller must ignore
  // them when the result is false.
  for (size_t at = 0; at < reply.size();) {
    uint64_t key = 0, length = 0;
    if (!GetVarint(reply, at, key)) return false;
    switch (key & 7) {
      case 0:
        // The number itself is not used; it is read only to move past the field.
        if (!GetVarint(reply, at, length)) return false;
        break;
      case 2:
        // The position never exceeds the reply size, so the subtraction cannot wrap. Adding a huge
        // 64-bit length to the position could, and the bounds test would then pass wrongly.
        if (!GetVarint(reply, at, length) || length > reply.size() - at) return false;
        if (key >> 3 == 1) values.push_back(reply.substr(at, length));
        at += length;
        break;
      case 1:
      case 5: {
        // Wire type 1 is a fixed eight-byte value and type 5 a fixed four-byte one; neither
        // carries a length.
        const size_t size = (key & 7) == 1 ? 8 : 4;
        if (size > reply.size() - at) return false;
        at += size;
        break;
      }
      // The remaining wire types give no size to skip by, so the rest of the reply cannot be
      // located.
      default:
        return false;
    }
  }
  return true;
}

// One request frame to the broker, one reply frame back.
HRESULT ExchangeWithBroker(const std::string& request, std::string& reply) {
  // The pipe is opened once, for synchronous reads and writes. If it does not exist or has no free
  // instance, the open fails and that error goes back to the caller without a retry.
  HANDLE pipe = CreateFileW(u"\\\\.\\pipe\\zynMqtIEBroker.PipeName", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return zyn::HResultFromLastError();
  // The prefix counts the request bytes alone, not itself. Joining the two lets a single WriteFile
  // send the whole frame.
  const auto length = EncodeFrameLength(static_cast<uint32_t>(request.size()));
  const std::string frame = std::string(length.begin(), length.end()) + request;
  DWORD done = 0;
  HRESULT hr = S_OK;
  uint8_t replyLength[kFrameLengthBytes] = {};
  // The read runs only if the write succeeded, and it waits for the broker's answer. It also
  // overwrites the byte count, so the next test is about the reply prefix, not about what was
  // written.
  if (!WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), &done, nullptr) ||
      !ReadFile(pipe, replyLength, kFrameLengthBytes, &done, nullptr)) {
    // The error code is taken here, before CloseHandle can replace it.
    hr = zyn::HResultFromLastError();
  } else if (done != kFrameLengthBytes) {
    hr = E_FAIL;  // closed without a reply
  } else {
    // The buffer gets its size from the received prefix. A zero-length reply skips the second read
    // and returns success with an empty string, which RelayToLocalServer then treats as a failure.
    reply.assign(DecodeFrameLength(replyLength), '\0');
    if (!reply.empty() && (!ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &done, nullptr) ||
                           done != reply.size())) {
      hr = E_FAIL;
    }
  }
  // Failures after the open set the result instead of returning, so they all reach this close.
  CloseHandle(pipe);
  return hr;
}

int RelayToLocalServer(int argc, char** argv) {
  if (argc < 3) return Usage();
  char* end = nullptr;
  const unsigned long command = std::strtoul(argv[2], &end, 10);
  // An empty argument leaves the end pointer at its start and "12x" leaves it on the x; both are
  // usage errors, so nothing is sent to the broker.
  if (end == argv[2] || *end != '\0' || command > 0xFFFFFFFFul) return Usage();
  // With no words after the command number this is empty, and the task carries the command number
  // alone.
  std::vector<std::string> params(argv + 3, argv + argc);
  std::string reply;
  HRESULT hr = ExchangeWithBroker(LocalServerTask(static_cast<uint32_t>(command), params), reply);
  if (FAILED(hr)) return Fail(hr);
  std::vector<std::string> values;
  // A reply that parses but holds no values is a success and prints an empty list.
  if (reply.empty() || !ParseValues(reply, values)) return Fail(E_FAIL);
  std::string json = "{\"values\": [";
  for (size_t i = 0; i < values.size(); ++i) json += (i == 0 ? "" : ", ") + JsonString(values[i]);
  std::printf("%s]}\n", json.c_str());
  return 0;
}

// Also used after a reset, to show the values then in force. The first getter that fails ends the
// whole command.
int PrintSettings(ISettings* settings) {
  std::string json = "{";
  CComBSTR programPath, dataPath;
  HRESULT hr = settings->get_programPath(&programPath);
  if (FAILED(hr)) return Fail(hr);
  hr = settings->get_dataPath(&dataPath);
  if (FAILED(hr)) return Fail(hr);
  // The two paths come first, so each entry added by the loop can start with a comma.
  json += "\"programPath\": " + JsonString(BstrText(programPath)) + ", \"dataPath\": " + JsonString(BstrText(dataPath));
  for (const auto& entry : kSettings) {
    SETTING_VALUE value = unset;
    hr = (settings->*entry.get)(&value);
    if (FAILED(hr)) return Fail(hr);
    int index = static_cast<int>(value);
    // A number outside the name table is printed bare, for example 7 rather than a quoted name,
    // which also keeps the index within the array.
    std::string text = index >= 0 && index <= 2 ? JsonString(kValueNames[index]) : std::to_string(index);
    json += std::string(", ") + JsonString(entry.name) + ": " + text;
  }
  std::printf("%s}\n", json.c_str());
  return 0;
}

// Each offer item of the answer is a JSON object text, printed as it came.
int QueryBazarKitOffers(IService* service, int argc, char** argv) {
  if (argc != 4) return Usage();
  CComBSTR url(zyn::Utf8ToUtf16(argv[2]).c_str());
  CComBSTR selector(zyn::Utf8ToUtf16(argv[3]).c_str());
  CComPtr<IBSTRArray> offers;
  HRESULT hr = service->QueryBazarKitOffers(url, selector, &offers);
  if (FAILED(hr)) return Fail(hr);
  INT count = 0;
  // A successful call may leave the array null; the count then stays zero and the output is an
  // empty list.
  if (offers) offers->GetLength(&count);
  std::string json = "{\"offers\": [";
  for (INT i = 0; i < count; ++i) {
    // Declared inside the loop so that each round hands GetAt an empty BSTR and frees it at the
    // end.
    CComBSTR item;
    if (FAILED(offers->GetAt(i, &item))) continue;
    // The last character decides about the comma, not the index, because failed items are skipped.
    // If item 0 fails, item 1 still follows the bracket directly and gets no comma.
    if (json.back() != '[') json += ", ";
    json += BstrText(item);
  }
  std::printf("%s]}\n", json.c_str());
  return 0;
}

// The page-rule commands: MatchSERPRule URL, MatchDNTRule URL HOST, SetDNTRuleStateForDomain RULE_ID DOMAIN 0|1.
// -1 when `argv[1]` is none of them.
int RuleCommand(IService* service, int argc, char** argv) {
  // Once the name matches, every path returns zero or more, usage errors included, so Run does not
  // offer the command to another handler. Only an unknown name gives -1.
  const std::string command = argv[1];
  // The returned CComBSTR is a temporary that lives to the end of the full expression, so the
  // string stays valid for the whole service call it is passed to.
  auto text = [](const char* utf8) { return CComBSTR(zyn::Utf8ToUtf16(utf8).c_str()); };
  // Starts with a comma, so it can only follow a first member written by hand.
  auto member = [](const char* name, BSTR value) { return ", " + JsonString(name) + ": " + JsonString(BstrText(value)); };
  if (command == "MatchSERPRule") {
    if (argc != 3) return Usage();
    CComPtr<ISearchColoringRule> rule;
    HRESULT hr = service->MatchSERPRule(text(argv[2]), &rule);
    if (FAILED(hr)) return Fail(hr);
    // Finding no rule is a normal answer with status 0: "found" is false and the rule's members
    // are left out.
    std::string json = std::string("{\"found\": ") + (rule ? "true" : "false");
    if (rule) {
      CComBSTR domain, url, selector, css;
      rule->get_domain(&domain);
      rule->get_url(&url);
      rule->get_selector(&selector);
      rule->get_css(&css);
      json += member("domain", domain) + member("url", url) + member("selector", selector) + member("css", css);
    }
    std::printf("%s}\n", json.c_str());
    return 0;
  }
  if (command == "MatchDNTRule") {
    if (argc != 4) return Usage();
    CComPtr<IDNTRule> rule;
    // This state comes from the match and is printed as "isActive" at the top level. The rule's
    // own state is read separately and printed as "active" inside the rule object.
    LONG active = 0;
    CComBSTR mockFile;
    HRESULT hr = service->MatchDNTRule(text(argv[2]), text(argv[3]), &rule, &active, &mockFile);
    if (FAILED(hr)) return Fail(hr);
    std::string json = "{\"rule\": ";
    if (rule) {
      CComBSTR name, pattern, replacement;
      LONG ruleActive = 0, id = 0;
      CATEGORY category = OTHERS;
      CComPtr<IBSTRArray> settings;
      rule->get_name(&name);
      rule->get_pattern(&pattern);
      rule->get_active(&ruleActive);
      rule->get_replacement(&replacement);
      rule->get_ruleID(&id);
      rule->get_CATEGORY(&category);
      rule->get_settings(&settings);
      json += "{\"name\": " + JsonString(BstrText(name)) + member("pattern", pattern) +
              ", \"active\": " + std::to_string(ruleActive) + member("replacement", replacement) +
              ", \"ruleID\": " + std::to_string(id) + ", \"category\": " + std::to_string(category) +
              ", \"settings\": [";
      INT count = 0;
      if (settings) settings->GetLength(&count);
      for (INT i = 0; i < count; ++i) {
        CComBSTR item;
        settings->GetAt(i, &item);
        // The index is enough for the comma here, because each round adds an entry; an item that
        // cannot be read leaves a null BSTR and prints as an empty string.
        json += (i == 0 ? "" : ", ") + JsonString(BstrText(item));
      }
      json += "]}";
    } else {
      json += "null";
    }
    // Both members are printed even when the rule is null.
    json += ", \"isActive\": " + std::to_string(active) + member("mockFile", mockFile);
    std::printf("%s}\n", json.c_str());
    return 0;
  }
  if (command == "SetDNTRuleStateForDomain") {
    if (argc != 5) return Usage();
    const INT ruleId = static_cast<INT>(std::strtol(argv[2], nullptr, 10));
    const LONG allowed = static_cast<LONG>(std::strtol(argv[4], nullptr, 10));
    HRESULT hr = service->SetDNTRuleStateForDomain(ruleId, text(argv[3]), allowed);
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"result\": \"ok\"}\n");
    return 0;
  }
  return -1;
}

// QueryUrlInfo --tab N URL...: the information of each URL the service answered for, in order.
std::string UrlInfoJson(IUrlInfo* info) {
  // Unlike the helper in RuleCommand, this one takes finished JSON text: strings must already be
  // quoted by JsonString, while numbers and nested objects go in as they are.
  auto member = [](const char* name, const std::string& value) { return ", " + JsonString(name) + ": " + value; };
  CComBSTR url;
  info->get_url(&url);
  std::string json = "{\"url\": " + JsonString(BstrText(url));
  CComPtr<ISorvat> sorvat;
  // Each section appears only if its getter succeeds and yields an object, so a missing key means
  // the service gave nothing of that kind. The sections below follow the same pattern.
  if (SUCCEEDED(info->get_sorvat(&sorvat)) && sorvat) {
    LONG rating = 0;
    ULONG weight = 0, ttl = 0;
    ULONGLONG flags = 0;
    sorvat->get_rating(&rating);
    sorvat->get_weight(&weight);
    sorvat->get_ttl(&ttl);
    sorvat->get_flags(&flags);
    json += ", \"sorvat\": {\"rating\": " + std::to_string(rating) + member("weight", std::to_string(weight)) +
            member("ttl", std::to_string(ttl)) + member("flags", std::to_string(flags)) + "}";
  }
  CComPtr<IPhishing> phishing;
  if (SUCCEEDED(info->get_phishing(&phishing)) && phishing) {
    LONG value = 0, domain = 0, ttl = 0;
    phishing->get_phishing(&value);
    phishing->get_phishingDomain(&domain);
    phishing->get_ttl(&ttl);
    json += ", \"phishing\": {\"phishing\": " + std::to_string(value) +
            member("phishingDomain", std::to_string(domain)) + member("ttl", std::to_string(ttl)) + "}";
  }
  CComPtr<IBlocker> blocker;
  if (SUCCEEDED(info->get_blocker(&blocker)) && blocker) {
    LONGLONG block = 0;
    blocker->get_block(&block);
    json += ", \"blocker\": {\"block\": " + std::to_string(block) + "}";
  }
  CComPtr<ITypo> typo;
  if (SUCCEEDED(info->get_typo(&typo)) && typo) {
    CComBSTR urlTo, brandDomain;
    LONG isTypo = 0;
    CComPtr<IUrlInfo> nested;
    typo->get_urlTo(&urlTo);
    typo->get_brandDomain(&brandDomain);
    typo->get_isTypo(&isTypo);
    // The object is left open here so that the nested information can still be added before the
    // closing brace.
    json += ", \"typo\": {\"urlTo\": " + JsonString(BstrText(urlTo)) +
            member("brandDomain", JsonString(BstrText(brandDomain))) + member("isTypo", std::to_string(isTypo));
    // The nested object is printed by this same function, with all its own sections. The recursion
    // ends at an information object that has no typo part or whose typo part holds no further one.
    if (SUCCEEDED(typo->get_urlInfo(&nested)) && nested) json += member("urlInfo", UrlInfoJson(nested));
    json += "}";
  }
  CComPtr<IBazarkit> bazarkit;
  if (SUCCEEDED(info->get_bazarkit(&bazarkit)) && bazarkit) {
    LONGLONG timestamp = 0;
    CComBSTR regex, selector;
    bazarkit->get_timestamp(&timestamp);
    bazarkit->get_regex(&regex);
    bazarkit->get_selector(&selector);
    json += ", \"bazarkit\": {\"timestamp\": " + std::to_string(timestamp) +
            member("regex", JsonString(BstrText(regex))) + member("selector", JsonString(BstrText(selector))) + "}";
  }
  // These four flags are printed for every URL, as numbers, whether or not the matching section
  // exists.
  LONG phishingPage = 0, typoPage = 0, blockerPage = 0, bazarkitPage = 0;
  info->get_isPhishingPage(&phishingPage);
  info->get_isTypoPage(&typoPage);
  info->get_isBlockerPage(&blockerPage);
  info->get_isBazarkitPage(&bazarkitPage);
  return json + member("isPhishingPage", std::to_string(phishingPage)) +
         member("isTypoPage", std::to_string(typoPage)) + member("isBlockerPage", std::to_string(blockerPage)) +
         member("isBazarkitPage", std::to_string(bazarkitPage)) + "}";
}

int QueryUrlInfo(IService* service, int argc, char** argv) {
  // URLs start at argv[4]. Giving none is allowed: "--tab 5" alone makes argc 4 and leads to a
  // query with an empty array.
  if (argc < 4 || std::strcmp(argv[2], "--tab") != 0) return Usage();
  char* end = nullptr;
  const unsigned long tabId = std::strtoul(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0' || tabId > 0xFFFFFFFFul) return Usage();
  SAFEARRAY* urls = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(argc - 4));
  if (urls == nullptr) return Fail(E_OUTOFMEMORY);
  HRESULT hr = S_OK;
  // SafeArrayPutElement takes the index as a pointer to LONG, hence the type of the loop variable.
  // The first failed insertion stops the loop and also prevents the query.
  for (LONG i = 0; i < argc - 4 && SUCCEEDED(hr); ++i) {
    CComBSTR url(zyn::Utf8ToUtf16(argv[4 + i]).c_str());
    // The array stores its own copy of the string, so the local BSTR can be freed at the end of
    // each round.
    hr = SafeArrayPutElement(urls, &i, url.m_str);
  }
  CComPtr<IUrlInfoArray> result;
  if (SUCCEEDED(hr)) hr = service->QueryUrlInfo(urls, nullptr, static_cast<ULONG>(tabId), &result);
  // Runs before the result is tested, so the array and its string copies are released on failure
  // as well.
  SafeArrayDestroy(urls);
  if (FAILED(hr)) return Fail(hr);
  INT count = 0;
  result->GetLength(&count);
  std::string json = "{\"urlInfo\": [";
  for (INT i = 0; i < count; ++i) {
    CComPtr<IUrlInfo> info;
    // Unreadable entries are dropped, so the output can be shorter than the list of URLs. Match
    // results by their "url" member, not by position.
    if (FAILED(result->GetAt(i, &info))) continue;
    if (json.back() != '[') json += ", ";
    json += UrlInfoJson(info);
  }
  std::printf("%s]}\n", json.c_str());
  return 0;
}

// The tab-registration commands; -1 when `argv[1]` is none of them. Colours are gray, green, orange, red or
// their COM numbers 0 to 3 (other numbers are passed on as they are).
int TabCommand(IService* service, int argc, char** argv) {
  const std::string command = argv[1];
  auto number = [](const char* text, unsigned long long& value) {
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10.
    value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0';
  };
  auto color = [&](const char* text, COLOR& value) {
    // The position of a name is its COLOR number, so "orange" is passed as 2. Names are tried
    // before numbers and must match in case.
    static const char* const kNames[] = {"gray", "green", "orange", "red"};
    for (int i = 0; i < 4; ++i) {
      if (std::strcmp(kNames[i], text) == 0) {
        value = static_cast<COLOR>(i);
        return true;
      }
    }
    unsigned long long raw = 0;
    if (!number(text, raw) || raw > 0xFFFFFFFFull) return false;
    value = static_cast<COLOR>(raw);
    return true;
  };
  unsigned long long first = 0;
  if (command == "RegisterNewTab") {
    // The value is passed on at its full 64 bits, without the 32-bit limit the other commands here
    // apply to a tab number.
    if (argc != 3 || !number(argv[2], first)) return Usage();
    ULONG tabId = 0;
    HRESULT hr = service->RegisterNewTab(first, &tabId);
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"tabId\": %u}\n", static_cast<unsigned>(tabId));
    return 0;
  }
  if (command == "SetBrowserActionIcon") {
    COLOR icon = gray;
    COLOR badge = gray;
    unsigned long long badgeNumber = 0;
    // The argument count is tested first, so argv[2] to argv[5] are read only when they exist.
    if (argc != 6 || !number(argv[2], first) || first > 0xFFFFFFFFull || !color(argv[3], icon) ||
        !color(argv[4], badge) || !number(argv[5], badgeNumber) || badgeNumber > 0xFFFFFFFFull)
      return Usage();
    // Going through uint32_t keeps the 32-bit pattern while changing to the signed parameter type:
    // 0xFFFFFFFF arrives as -1.
    HRESULT hr = service->SetBrowserActionIcon(static_cast<LONG>(static_cast<uint32_t>(first)), icon, badge,
                                               static_cast<ULONG>(badgeNumber));
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"result\": \"ok\"}\n");
    return 0;
  }
  if (command == "UnregisterTab") {
    if (argc != 3 || !number(argv[2], first) || first > 0xFFFFFFFFull) return Usage();
    HRESULT hr = service->UnregisterTab(static_cast<ULONG>(first));
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"result\": \"ok\"}\n");
    return 0;
  }
  if (command == "GetNotification") {
    if (argc != 3 || !number(argv[2], first) || first > 0xFFFFFFFFull) return Usage();
    CComPtr<INotificationsArray> notifications;
    HRESULT hr = service->GetNotification(static_cast<ULONG>(first), &notifications);
    if (FAILED(hr)) return Fail(hr);
    std::string json = "{\"notifications\": [";
    INT count = 0;
    if (notifications) notifications->GetLength(&count);
    for (INT i = 0; i < count; ++i) {
      NOTIFICATON_TYPE type = buttonClicked;
      if (FAILED(notifications->GetAt(i, &type))) continue;
      if (json.back() != '[') json += ", ";
      // Only one type has a name; another one is printed as its bare number, so it still shows up
      // in the output.
      json += type == buttonClicked ? "\"buttonClicked\"" : std::to_string(static_cast<int>(type));
    }
    std::printf("%s]}\n", json.c_str());
    return 0;
  }
  return -1;
}

// The vote and allow-list commands: SendVote DOMAIN RATING FLAGS, AllowPhishingDomain URL,
// IsPhishingDomainAllowed URL, AllowTypoDomain URL, IsTypoDomainAllowed URL. -1 when `argv[1]` is none of them.
int ReputationCommand(IService* service, int argc, char** argv) {
  const std::string command = argv[1];
  auto text = [](const char* utf8) { return CComBSTR(zyn::Utf8ToUtf16(utf8).c_str()); };
  auto number = [](const char* text, unsigned long long limit, unsigned long long& value) {
    char* end = nullptr;
    // On overflow strtoull returns its largest value, which is also a valid 64-bit argument, so
    // only errno tells the two apart. It must be cleared first because success does not reset it.
    errno = 0;
    value = std::strtoull(text, &end, 0);
    // The minus sign is refused explicitly because strtoull accepts "-1" and wraps it to the
    // largest value.
    return end != text && *end == '\0' && errno == 0 && text[0] != '-' && value <= limit;
  };
  HRESULT hr = S_OK;
  if (command == "SendVote") {
    unsigned long long rating = 0;
    unsigned long long flags = 0;
    // The rating is limited to 32 bits, while the flags may use all 64.
    if (argc != 5 || !number(argv[3], 0xFFFFFFFFull, rating) || !number(argv[4], ~0ull, flags)) return Usage();
    hr = service->SendVote(text(argv[2]), static_cast<ULONG>(rating), flags);
  } else if (command == "AllowPhishingDomain" || command == "AllowTypoDomain") {
    if (argc != 3) return Usage();
    hr = command == "AllowPhishingDomain" ? service->AllowPhishingDomain(text(argv[2]))
                                          : service->AllowTypoDomain(text(argv[2]));
  } else if (command == "IsPhishingDomainAllowed" || command == "IsTypoDomainAllowed") {
    if (argc != 3) return Usage();
    LONG state = 0;
    hr = command == "IsPhishingDomainAllowed" ? service->IsPhishingDomainAllowed(text(argv[2]), &state)
                                              : service->IsTypoDomainAllowed(text(argv[2]), &state);
    // The two queries print their own answer and return here; the commands that only change
    // something share the "ok" ending below.
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"allowed\": %d}\n", static_cast<int>(state));
    return 0;
  } else {
    return -1;
  }
  if (FAILED(hr)) return Fail(hr);
  std::printf("{\"result\": \"ok\"}\n");
  return 0;
}

// The secure-browser, shopping and coupon commands, and "clipboard", which prints the clipboard's CF_TEXT bytes
// (up to their zero) as the text "text". -1 when `argv[1]` is none of them.
int PageServiceCommand(IService* service, int argc, char** argv) {
  const std::string command = argv[1];
  auto text = [](const char* utf8) { return CComBSTR(zyn::Utf8ToUtf16(utf8).c_str()); };
  auto number = [](const char* digits, unsigned long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(digits, &end, 0);
    return end != digits && *end == '\0' && errno == 0 && digits[0] != '-' && value <= 0xFFFFFFFFull;
  };
  HRESULT hr = S_OK;
  // Both commands take a URL and return one number; only the service method and the JSON member
  // name differ.
  if (command == "CheckTidewellAvailability" || command == "IsBazarkitDomainEnabled") {
    if (argc != 3) return Usage();
    LONG flag = 0;
    const bool tidewell = command == "CheckTidewellAvailability";
    hr = tidewell ? service->CheckTidewellAvailability(text(argv[2]), &flag)
                  : service->IsBazarkitDomainEnabled(text(argv[2]), &flag);
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"%s\": %d}\n", tidewell ? "available" : "enabled", static_cast<int>(flag));
    return 0;
  }
  if (command == "AddCouponData") {
    if (argc != 3) return Usage();
    ULONG id = 0;
    hr = service->AddCouponData(text(argv[2]), &id);
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"couponId\": %u}\n", static_cast<unsigned>(id));
    return 0;
  }
  if (command == "GetCouponData") {
    unsigned long long id = 0;
    if (argc != 3 || !number(argv[2], id)) return Usage();
    CComBSTR json;
    hr = service->GetCouponData(static_cast<ULONG>(id), &json);
    if (FAILED(hr)) return Fail(hr);
    // The coupon data is printed as an escaped JSON string, not as a nested object, so a reader
    // has to parse it a second time. QueryBazarKitOffers, in contrast, inserts its items unquoted.
    std::printf("{\"couponDataJson\": %s}\n", JsonString(BstrText(json)).c_str());
    return 0;
  }
  if (command == "clipboard") {
    if (argc != 2) return Usage();
    if (!OpenClipboard(nullptr)) return Fail(zyn::HResultFromLastError());
    std::string bytes;
    // A clipboard without text is not an error and prints an empty string. The handle still
    // belongs to the clipboard, so it is locked and copied but not freed, and the copy is made
    // before the clipboard is closed.
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
      bytes.assign(static_cast<const char*>(GlobalLock(data)), GlobalSize(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
    // A global block can be larger than the text in it, so going through c_str() drops whatever
    // follows the first zero.
    std::printf("{\"text\": %s}\n", JsonString(bytes.c_str()).c_str());
    return 0;
  }
  if (command == "SwitchToTidewell" || command == "TemporarilyDisableBazarKitDomain" ||
      command == "CopyTextIntoClipboard") {
    if (argc != 3) return Usage();
    hr = command == "SwitchToTidewell"                   ? service->SwitchToTidewell(text(argv[2]))
         : command == "TemporarilyDisableBazarKitDomain" ? service->TemporarilyDisableBazarKitDomain(text(argv[2]))
                                                         : service->CopyTextIntoClipboard(text(argv[2]));
  } else if (command == "SetTidewellStateForDomain") {
    unsigned long long state = 0;
    if (argc != 4 || !number(argv[3], state)) return Usage();
    hr = service->SetTidewellStateForDomain(text(argv[2]), static_cast<LONG>(state));
  } else {
    return -1;
  }
  if (FAILED(hr)) return Fail(hr);
  std::printf("{\"result\": \"ok\"}\n");
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  // Handled before the service is created, so the relay works even where the Service class cannot
  // be created.
  if (std::strcmp(argv[1], "localserver") == 0) return RelayToLocalServer(argc, argv);
  CComPtr<IService> service;
  // The in-process context loads the server library into this process, so the later calls run
  // inside the tool itself.
  HRESULT hr = CoCreateInstance(CLSID_Service, nullptr, CLSCTX_INPROC_SERVER, IID_IService,
                                reinterpret_cast<void**>(&service));
  if (FAILED(hr)) return Fail(hr);
  std::string command = argv[1];

  if (command == "QueryBazarKitOffers") return QueryBazarKitOffers(service, argc, argv);
  if (command == "QueryUrlInfo") return QueryUrlInfo(service, argc, argv);
  // Each handler returns -1 for a name it does not know, and the next one is tried; zero or more
  // is the final exit status.
  if (const int rc = RuleCommand(service, argc, argv); rc >= 0) return rc;
  if (const int rc = TabCommand(service, argc, argv); rc >= 0) return rc;
  if (const int rc = ReputationCommand(service, argc, argv); rc >= 0) return rc;
  if (const int rc = PageServiceCommand(service, argc, argv); rc >= 0) return rc;
  if (command == "WelcomePageWasShown") {
    if (argc != 2) return Usage();
    hr = service->WelcomePageWasShown();
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"result\": \"ok\"}\n");
    return 0;
  }

  CComPtr<ISettings> settings;
  // Unknown commands end here, before the settings object is requested.
  if (command != "settings" && command != "set" && command != "reset") return Usage();
  hr = service->get_settings(&settings);
  if (FAILED(hr)) return Fail(hr);
  if (command == "settings") return argc == 2 ? PrintSettings(settings) : Usage();
  if (command == "reset") {
    if (argc != 2) return Usage();
    hr = settings->Reset();
    if (FAILED(hr)) return Fail(hr);
    // The values are read back from the service, so the output shows the real state after the
    // reset.
    return PrintSettings(settings);
  }
  // Only the set command can get this far.
  if (argc != 4) return Usage();
  for (const auto& entry : kSettings) {
    if (std::strcmp(entry.name, argv[2]) != 0) continue;
    // Tested before the value is looked at, so a read-only setting gives this message whatever
    // value was typed.
    if (entry.put == nullptr) {
      std::fprintf(stderr, "%s is read-only\n", entry.name);
      return 2;
    }
    for (int v = 0; v <= 2; ++v) {
      if (std::strcmp(kValueNames[v], argv[3]) != 0) continue;
      hr = (settings->*entry.put)(static_cast<SETTING_VALUE>(v));
      if (FAILED(hr)) return Fail(hr);
      // Echoes the value that was asked for once the putter has succeeded; it is not read back.
      std::printf("{%s: %s}\n", JsonString(entry.name).c_str(), JsonString(kValueNames[v]).c_str());
      return 0;
    }
    // The setting exists but the value is none of the three names. Returning here keeps the
    // "unknown setting" message for names missing from the table.
    return Usage();
  }
  std::fprintf(stderr, "unknown setting %s\n", argv[2]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // COM has to be initialised on this thread before Run creates the service.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The COM pointers are locals of Run and of the functions it calls, so they are released before
  // the process ends.
  int rc = Run(argc, argv);
  // ExitProcess does not flush the C runtime's buffers, so without this line output sent to a file
  // or pipe could be lost.
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(rc));
}
