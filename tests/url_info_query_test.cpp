// The URL-information query end to end: IService::QueryUrlInfo in this process, through the broker's pipe (a
// broker in this process too), to a URL-information service double that opens each request with the key
// derived for its sequence number and answers under the same key. The client key is seeded in the registry's
// key cache, so no registration takes place.
#include "Urlinfo.pb.h"
#include "core/LocalServer.h"
#include "core/SettingsStore.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "reputation/ClientKeyStore.h"
#include "reputation/EncryptedBody.h"
#include "reputation/QueryUrlInfoTask.h"
#include "reputation/crypto/Hkdf.h"
#include "reputation/crypto/SecStream.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"
#include "tests/support/HexText.h"
#include "tests/support/IconFiles.h"
#include "tests/support/IeFrameFixture.h"
#include "tests/support/InProcessBroker.h"
#include "toolbar/BrowserAction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using com::nexil::cloud::sorvat::proto::Identity;
using com::nexil::cloud::sorvat::proto::UrlInfoRequest;
using com::nexil::cloud::sorvat::proto::UrlInfoResponse;
using Bytes = std::vector<uint8_t>;

// The bytes 0 to 31 in order. SetUpTestSuite stores the same key in the registry, so the broker
// and the double derive equal request keys without exchanging anything.
const Bytes kClientKey = [] {
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}();
// Appears in the request path as upper-case hex, here ABCD01.
const Bytes kKeyId = {0xAB, 0xCD, 0x01};

// The key for sequence number n, derived from the client key. A body made under RequestKey(n + 1)
// cannot be opened by the sender of request n, which the failure test uses.
Bytes RequestKey(uint64_t n) {
  Bytes key(32);
  EXPECT_EQ(SecDeriveKey(kClientKey.data(), n, key.data()), 0);
  return key;
}

// The encrypted body of `plaintext` (also of an empty one, which EncryptBuffer refuses).
std::string Encrypt(const std::string& plaintext, const Bytes& key) {
  const uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  SecStreamContext* context = SecEncryptInit(key.data(), iv);
  EXPECT_NE(context, nullptr);
  const uint8_t none = 0;
  Bytes body(plaintext.size() + 32 + 52);
  uint32_t updated = 0, finished = 0;
  // An empty string is passed as a real address with length 0, so the encryption call does not
  // receive a null pointer.
  const uint8_t* in = plaintext.empty() ? &none : reinterpret_cast<const uint8_t*>(plaintext.data());
  EXPECT_EQ(SecEncryptBlockUpdate(context, in, static_cast<uint32_t>(plaintext.size()), body.data(), &updated), 0);
  // Final writes directly behind the bytes of the update. The buffer is larger than needed, so the
  // result is cut to the sum of the two counts.
  EXPECT_EQ(SecEncryptFinal(context, body.data() + updated, &finished), 0);
  return std::string(body.begin(), body.begin() + updated + finished);
}

// The URL-information service: decrypts and records each request, then answers as the test scripts.
class UrlInfoService {
 public:
  struct Seen {
    std::string path;
    std::string keyId;
    uint64_t n = 0;
    bool opened = false;  // decrypted and parsed
    std::string plaintext;
    UrlInfoRequest request;
  };
  // The answer body and status for a request of sequence number n (already recorded).
  using Script = std::function<std::string(uint64_t n, int& status)>;

  UrlInfoService() {
    m_double.Handle("POST", "/urlinfo/v3/_MD/", [this](const httplib::Request& in, httplib::Response& out) {
      Seen seen;
      seen.path = in.path;
      const std::string rest = in.path.substr(std::string("/urlinfo/v3/_MD/").size());
      const size_t slash = rest.find('/');
      seen.keyId = rest.substr(0, slash);
      seen.n = slash == std::string::npos ? 0 : std::strtoull(rest.c_str() + slash + 1, nullptr, 10);
      Bytes plaintext;
      DecryptBuffer(Bytes(in.body.begin(), in.body.end()), RequestKey(seen.n), plaintext);
      seen.opened = !plaintext.empty() && seen.request.ParseFromArray(plaintext.data(), plaintext.size());
      seen.plaintext.assign(plaintext.begin(), plaintext.end());
      Script script;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.push_back(seen);
        script = m_script;
      }
      if (!script) return;  // 200, empty body
      int status = 200;
      std::string body = script(seen.n, status);
      out.status = status;
      out.set_content(body, "application/octet-stream");
    });
  }

  // Answers `response` encrypted under the request's own key.
  void Answer(const UrlInfoResponse& response) {
    const std::string plaintext = response.SerializeAsString();
    // The lambda keeps its own copy of the text, so `response` need not outlive this call. The key
    // is derived anew for each request, so one script serves many sequence numbers, even at the
    // same time.
    SetScript([plaintext](uint64_t n, int&) { return Encrypt(plaintext, RequestKey(n)); });
  }
  // Takes effect with the next request that reaches the lock; a request already past it finishes
  // with the script it copied.
  void SetScript(Script script) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script = std::move(script);
  }
  // Returns a copy, so a test can walk through it while the server's threads add more.
  std::vector<Seen> Received() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
  }
  // Gives access to the route itself, for the port and for tests that need to replace the handler.
  zyntest::CloudDouble& Double() { return m_double; }

 private:
  zyntest::CloudDouble m_double;
  mutable std::mutex m_lock;
  std::vector<Seen> m_seen;
  Script m_script;
};

// A SAFEARRAY(BSTR) of the texts, with lower bound `lower`.
class BstrArray {
 public:
  // Fills the indices from `lower` upwards: two texts with lower bound 1 go to 1 and 2.
  // SafeArrayPutElement stores a copy of the string, so the temporary may be freed after each
  // round.
  explicit BstrArray(const std::vector<std::u16string>& texts, LONG lower = 0)
      : m_array(SafeArrayCreateVector(VT_BSTR, lower, static_cast<ULONG>(texts.size()))) {
    for (size_t i = 0; i < texts.size(); ++i) {
      LONG index = lower + static_cast<LONG>(i);
      CComBSTR text(static_cast<int>(texts[i].size()), texts[i].c_str());
      EXPECT_EQ(SafeArrayPutElement(m_array, &index, text.m_str), S_OK);
    }
  }
  // Destroys the array together with the strings stored in it; a caller may use Get() only while
  // this object lives.
  ~BstrArray() { SafeArrayDestroy(m_array); }
  BstrArray(const BstrArray&) = delete;
  BstrArray& operator=(const BstrArray&) = delete;
  SAFEARRAY* Get() const { return m_array; }

 private:
  SAFEARRAY* m_array;
};

// A null BSTR counts as an empty string, and the length comes from the BSTR itself, not from a
// search for a terminator.
std::u16string Text(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

std::u16string UrlOf(IUrlInfoArray* array, INT index) {
  CComPtr<IUrlInfo> info;
  // A text instead of a failed check, so a comparison shows which entry is missing.
  if (array->GetAt(index, &info) != S_OK) return u"<none>";
  CComBSTR url;
  EXPECT_EQ(info->get_url(&url), S_OK);
  return Text(url);
}

INT LengthOf(IUrlInfoArray* array) {
  // Starts at -1 so that a call that writes nothing is not taken for an empty array.
  INT length = -1;
  EXPECT_EQ(array->GetLength(&length), S_OK);
  return length;
}

class UrlInfoQueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CRegKey keys;
    ASSERT_EQ(keys.Create(HKEY_CURRENT_USER, kClientKeysKeyPath), ERROR_SUCCESS);
    ASSERT_EQ(keys.SetBinaryValue(u"key", kClientKey.data(), static_cast<ULONG>(kClientKey.size())), ERROR_SUCCESS);
    ASSERT_EQ(keys.SetBinaryValue(u"keyId", kKeyId.data(), static_cast<ULONG>(kKeyId.size())), ERROR_SUCCESS);
    ASSERT_EQ(keys.SetQWORDValue(u"timestamp", 4102444800000ull), ERROR_SUCCESS);  // 2100-01-01
    ASSERT_TRUE(zyntest::InstallIconFiles());  // the toolbar's button needs them; before the broker's settings
    // The identity in the request bytes is the one without a product server: the broker's start finds none on
    // the fixed ports, whatever listens there.
    SetLocalServerHandshakeWordForTests("ZQXJV");
    ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  }

  void SetUp() override {
    _AtlModule.ResetStateForTests();  // the one-shot CLICK, and the log settings of the ini below
    ASSERT_NE(m_service.Double().Port(), 0);
    zyntest::UseDataFolder(zyntest::CloudSection({{"UrlInfoHost", m_service.Double().HostSetting()}}));
    ASSERT_EQ(CService::CreateInstance(&m_tab), S_OK);
  }

  // IService::QueryUrlInfo; the first call waits for the broker's pipe.
  HRESULT Query(const std::vector<std::u16string>& urls, const char16_t* referrer, ULONG tabId,
                IUrlInfoArray** result, LONG lower = 0) {
    BstrArray array(urls, lower);
    // A null referrer stays a null BSTR here, which is another input than an empty string; both
    // this and the array live through all retries of the call below.
    CComBSTR referrerText(referrer);
    return zyntest::Eventually([&] { return m_tab->QueryUrlInfo(array.Get(), referrerText, tabId, result); });
  }

  UrlInfoService m_service;
  CComPtr<IService> m_tab;
};

// Follows one query in both directions: first what the service received, then the objects built
// from the answer, and at the end a second query that shows which fields change from request to
// request.
TEST_F(UrlInfoQueryTest, RequestCarriesTheTabsInputsAndTheAnswerBecomesResultObjects) {
  UrlInfoResponse answer;
  auto* first = answer.add_urlinfo();
  first->mutable_sorvat()->set_rating(-5);
  // The wire fields are signed and the interface's are unsigned, so -1 must arrive as 0xFFFFFFFF.
  // In the same way the flags value with only its top bit set must arrive as 1 shifted by 63.
  first->mutable_sorvat()->set_weight(-1);
  first->mutable_sorvat()->set_ttl(60);
  first->mutable_sorvat()->set_flags(INT64_MIN);
  first->mutable_phishing()->set_phishing(1);
  first->mutable_phishing()->set_phishingdomain(2);
  first->mutable_phishing()->set_ttl(3);
  first->mutable_blocker()->set_block(-7);
  first->mutable_bazarkit()->set_timestamp(1234567890123);
  // The two bytes are one accented letter in UTF-8 and must come out as one UTF-16 unit.
  first->mutable_bazarkit()->set_regex("^shop\xc3\xa9");
  first->mutable_bazarkit()->set_selector("#cart");
  auto* second = answer.add_urlinfo();
  second->mutable_typo()->set_url_to("http://brand.test/");
  second->mutable_typo()->set_brand_domain("brand.test");
  second->mutable_typo()->set_is_typo(true);
  // An entry nested inside the typo part; it is to become a URL-information object of its own,
  // reached through get_urlInfo.
  second->mutable_typo()->mutable_urlinfo()->mutable_sorvat()->set_rating(9);
  m_service.Answer(answer);

  // Lower bound 1: every element goes, in index order.
  CComPtr<IUrlInfoArray> result;
  ASSERT_EQ(Query({u"http://a.test/", u"https://b.test/x?\u00e9"}, u"http://ref.test/", 7, &result, 1), S_OK);
  ASSERT_TRUE(result);

  std::vector<UrlInfoService::Seen> seen = m_service.Received();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].opened) << "encrypted under the key derived for the path's sequence number";
  EXPECT_EQ(seen[0].keyId, "ABCD01");
  EXPECT_EQ(seen[0].path, "/urlinfo/v3/_MD/ABCD01/" + std::to_string(seen[0].n));
  const UrlInfoRequest& request = seen[0].request;
  ASSERT_EQ(request.uri_size(), 2);
  EXPECT_EQ(request.uri(0), "http://a.test/");
  EXPECT_EQ(request.uri(1), "https://b.test/x?\xc3\xa9");
  EXPECT_EQ(request.callerid(), 4010);
  EXPECT_FALSE(request.visited());
  Identity identity;
  // The broker runs in this process, so the identity filled here should equal the one it sent;
  // comparing the serialised form covers every field at once.
  FillIdentity(&identity);
  EXPECT_EQ(request.identity().SerializeAsString(), identity.SerializeAsString());
  EXPECT_EQ(request.identity().browsertype(), Identity::IE);
  EXPECT_EQ(request.referer(), "http://ref.test/");
  EXPECT_EQ(request.locale(), WideToUtf8(GetUserCountry()).str());
  EXPECT_TRUE(request.has_locale());
  EXPECT_EQ(request.tabnum(), 7);
  EXPECT_FALSE(request.has_windownum()) << "the toolbar knows no tab 7";
  EXPECT_EQ(request.windowevent(), UrlInfoRequest::CLICK);
  EXPECT_EQ(request.bazarkit(), 1) << "shopping setting missing: enabled";
  EXPECT_FALSE(request.has_apikey() || request.has_updaterequest() || request.has_requestedservices());

  ASSERT_EQ(LengthOf(result), 2);
  // The answer sets no URL in its entries. The URLs in the results come from the caller's list and
  // are matched by position.
  EXPECT_EQ(UrlOf(result, 0), u"http://a.test/");
  EXPECT_EQ(UrlOf(result, 1), u"https://b.test/x?\u00e9");

  CComPtr<IUrlInfo> info;
  ASSERT_EQ(result->GetAt(0, &info), S_OK);
  CComPtr<ISorvat> sorvat;
  ASSERT_EQ(info->get_sorvat(&sorvat), S_OK);
  ASSERT_TRUE(sorvat);
  LONG rating = 0;
  ULONG weight = 0, ttl = 0;
  ULONGLONG flags = 0;
  sorvat->get_rating(&rating);
  sorvat->get_weight(&weight);
  sorvat->get_ttl(&ttl);
  sorvat->get_flags(&flags);
  EXPECT_EQ(rating, -5);
  EXPECT_EQ(weight, 0xFFFFFFFFu) << "the same bits";
  EXPECT_EQ(ttl, 60u);
  EXPECT_EQ(flags, 1ull << 63);
  CComPtr<IPhishing> phishing;
  ASSERT_EQ(info->get_phishing(&phishing), S_OK);
  ASSERT_TRUE(phishing);
  LONG p = 0, pd = 0, pttl = 0;
  phishing->get_phishing(&p);
  phishing->get_phishingDomain(&pd);
  phishing->get_ttl(&pttl);
  // Three different values, compared together, so that two getters mixed up with each other would
  // show.
  EXPECT_EQ(std::vector<LONG>({p, pd, pttl}), std::vector<LONG>({1, 2, 3}));
  CComPtr<IBlocker> blocker;
  ASSERT_EQ(info->get_blocker(&blocker), S_OK);
  ASSERT_TRUE(blocker);
  LONGLONG block = 0;
  blocker->get_block(&block);
  EXPECT_EQ(block, -7);
  CComPtr<IBazarkit> bazarkit;
  ASSERT_EQ(info->get_bazarkit(&bazarkit), S_OK);
  ASSERT_TRUE(bazarkit);
  LONGLONG timestamp = 0;
  CComBSTR regex, selector;
  bazarkit->get_timestamp(&timestamp);
  bazarkit->get_regex(&regex);
  bazarkit->get_selector(&selector);
  EXPECT_EQ(timestamp, 1234567890123);
  EXPECT_EQ(Text(regex), u"^shop\u00e9");
  EXPECT_EQ(Text(selector), u"#cart");
  CComPtr<ITypo> noTypo;
  // An absent part is reported as S_OK with a null pointer, so callers must test the pointer and
  // not only the result code.
  EXPECT_EQ(info->get_typo(&noTypo), S_OK);
  EXPECT_FALSE(noTypo) << "absent part stays null";

  CComPtr<IUrlInfo> typoEntry;
  ASSERT_EQ(result->GetAt(1, &typoEntry), S_OK);
  EXPECT_NE(typoEntry.p, info.p) << "one object per entry";
  CComPtr<ITypo> typo;
  ASSERT_EQ(typoEntry->get_typo(&typo), S_OK);
  ASSERT_TRUE(typo);
  CComBSTR urlTo, brand;
  LONG isTypo = 0;
  typo->get_urlTo(&urlTo);
  typo->get_brandDomain(&brand);
  typo->get_isTypo(&isTypo);
  EXPECT_EQ(Text(urlTo), u"http://brand.test/");
  EXPECT_EQ(Text(brand), u"brand.test");
  EXPECT_EQ(isTypo, 1);
  CComPtr<IUrlInfo> nested;
  ASSERT_EQ(typo->get_urlInfo(&nested), S_OK);
  ASSERT_TRUE(nested);
  CComBSTR nestedUrl;
  nested->get_url(&nestedUrl);
  // Nobody asked for the nested entry by URL, so its text is empty.
  EXPECT_EQ(Text(nestedUrl), u"");
  CComPtr<ISorvat> nestedSorvat;
  ASSERT_EQ(nested->get_sorvat(&nestedSorvat), S_OK);
  ASSERT_TRUE(nestedSorvat);
  // `rating` still holds -5 from the first entry, so 9 proves that this getter wrote it.
  nestedSorvat->get_rating(&rating);
  EXPECT_EQ(rating, 9);

  // A second request: one URL, no referrer, tab 0; the next sequence number and FRESHOPEN.
  CComPtr<IUrlInfoArray> again;
  ASSERT_EQ(Query({u"http://c.test/"}, nullptr, 0, &again), S_OK);
  seen = m_service.Received();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[1].opened);
  EXPECT_EQ(seen[1].n, seen[0].n + 1);
  EXPECT_TRUE(seen[1].request.visited()) << "exactly one URL";
  // The null referrer is sent as a field that is present but empty, not left out.
  EXPECT_TRUE(seen[1].request.has_referer());
  EXPECT_EQ(seen[1].request.referer(), "");
  EXPECT_TRUE(seen[1].request.has_tabnum());
  EXPECT_EQ(seen[1].request.tabnum(), 0);
  EXPECT_FALSE(seen[1].request.has_windownum());
  EXPECT_EQ(seen[1].request.windowevent(), UrlInfoRequest::FRESHOPEN);
  // The script still answers with two entries; the second has no URL to go with and is dropped.
  EXPECT_EQ(LengthOf(again), 1) << "the answer's first entry, paired with the one URL";
}

// The request and one answer entry in bytes: sint64 callerId, sint32 tabNum, the two-byte tag of bazarkit; an
// answer of sint32, int64 and sint64 fields read as those types.
TEST_F(UrlInfoQueryTest, RequestAndAnswerEntryInBytes) {
  const std::string answer = [] {
    const auto bytes = zyntest::FromHex(
        "0A 33"                                                        // urlInfo
        " 0A 11 08 09 10 01 18 78 20 80 80 80 80 80 80 80 80 80 01"    // sorvat: -5, -1, 60, INT64_MIN
        " 12 06 08 02 10 04 18 06"                                     // phishing: 1, 2, 3
        " 1A 02 08 0D"                                                 // blocker: -7
        " 22 02 20 01"                                                 // typo: is_typo
        " 2A 0E 08 CB 89 EC 8F F7 23 1A 05 23 63 61 72 74");           // bazarkit: 1234567890123, "#cart"
    return std::string(bytes.begin(), bytes.end());
  }();
  m_service.SetScript([answer](uint64_t n, int&) { return Encrypt(answer, RequestKey(n)); });
  CComPtr<IUrlInfoArray> result;
  ASSERT_EQ(Query({u"http://a.test/"}, u"", 7, &result), S_OK);

  const std::vector<UrlInfoService::Seen> seen = m_service.Received();
  ASSERT_EQ(seen.size(), 1u);
  const std::string country = WideToUtf8(GetUserCountry()).str();  // two letters, or none in a bare locale
  ASSERT_LT(country.size(), 0x80u);
  const std::string head = "0A 0E 68 74 74 70 3A 2F 2F 61 2E 74 65 73 74 2F"  // uri "http://a.test/"
                           " 10 D4 3E"                                          // callerId 4010
                           " 1A " + zyntest::SpacedHex(static_cast<char>(country.size()) + country,
                                                       zyntest::HexCase::kUpper) +  // locale
                           " 2A 02 28 02"                                       // identity: browserType IE
                           " 30 01"                                             // visited: one URL
                           " 52 00"                                             // referer ""
                           " 60 0E"                                             // tabNum 7
                           " 68 0";                                             // windowEvent CLICK or FRESHOPEN
  const std::string tail = " 88 01 01";                                         // bazarkit 1
  const std::string sent = zyntest::SpacedHex(seen[0].plaintext, zyntest::HexCase::kUpper);
  EXPECT_TRUE(sent == head + "0" + tail || sent == head + "1" + tail) << sent;

  ASSERT_EQ(LengthOf(result), 1);
  CComPtr<IUrlInfo> info;
  ASSERT_EQ(result->GetAt(0, &info), S_OK);
  CComPtr<ISorvat> sorvat;
  CComPtr<IPhishing> phishing;
  CComPtr<IBlocker> blocker;
  CComPtr<ITypo> typo;
  CComPtr<IBazarkit> bazarkit;
  ASSERT_EQ(info->get_sorvat(&sorvat), S_OK);
  ASSERT_EQ(info->get_phishing(&phishing), S_OK);
  ASSERT_EQ(info->get_blocker(&blocker), S_OK);
  ASSERT_EQ(info->get_typo(&typo), S_OK);
  ASSERT_EQ(info->get_bazarkit(&bazarkit), S_OK);
  ASSERT_TRUE(sorvat && phishing && blocker && typo && bazarkit);
  LONG rating = 0, p = 0, pd = 0, pttl = 0, isTypo = 0;
  ULONG weight = 0, ttl = 0;
  ULONGLONG flags = 0;
  LONGLONG block = 0, timestamp = 0;
  CComBSTR selector;
  sorvat->get_rating(&rating);
  sorvat->get_weight(&weight);
  sorvat->get_ttl(&ttl);
  sorvat->get_flags(&flags);
  phishing->get_phishing(&p);
  phishing->get_phishingDomain(&pd);
  phishing->get_ttl(&pttl);
  blocker->get_block(&block);
  typo->get_isTypo(&isTypo);
  bazarkit->get_timestamp(&timestamp);
  bazarkit->get_selector(&selector);
  EXPECT_EQ(rating, -5);
  EXPECT_EQ(weight, 0xFFFFFFFFu);
  EXPECT_EQ(ttl, 60u);
  EXPECT_EQ(flags, 1ull << 63);
  EXPECT_EQ(std::vector<LONG>({p, pd, pttl}), std::vector<LONG>({1, 2, 3}));
  EXPECT_EQ(block, -7);
  EXPECT_EQ(isTypo, 1);
  EXPECT_EQ(timestamp, 1234567890123);
  EXPECT_EQ(Text(selector), u"#cart");
}

// The locale field (3, a string) is the country of the user's locale, and is sent, empty, when the locale has
// none: the bytes from the caller id to the identity.
TEST_F(UrlInfoQueryTest, TheLocaleIsTheUsersCountryAndAlwaysSent) {
  struct Case {
    const char* locale;
    const char* bytes;
  } cases[] = {
      {"de_DE.UTF-8", "10 D4 3E 1A 02 44 45 2A"},
      {"pt_BR", "10 D4 3E 1A 02 42 52 2A"},
      {"C", "10 D4 3E 1A 00 2A"},
      {"en", "10 D4 3E 1A 00 2A"},
  };
  struct EnvironmentLocaleAtEnd {
    ~EnvironmentLocaleAtEnd() { zyn::SetUserLocaleOverride(nullptr); }
  } restore;
  m_service.Answer(UrlInfoResponse());
  for (const Case& c : cases) {
    zyn::SetUserLocaleOverride(c.locale);
    CComPtr<IUrlInfoArray> result;
    Query({u"http://a.test/"}, u"", 1, &result);
    const std::vector<UrlInfoService::Seen> seen = m_service.Received();
    ASSERT_FALSE(seen.empty()) << c.locale;
    const std::string sent = zyntest::SpacedHex(seen.back().plaintext, zyntest::HexCase::kUpper);
    EXPECT_NE(sent.find(c.bytes), std::string::npos) << c.locale << ": " << sent;
  }
}

TEST_F(UrlInfoQueryTest, TabOfAKnownFrameSendsTheFramesWindowNumber) {
  CStringW dataPath;
  // Polls for up to 5 seconds, 500 times 10 ms, until the settings store can give its data path.
  for (int i = 0; i < 500 && FAILED(_AtlModule.GetSettingsStore().GetDataPath(dataPath)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  UrlInfoResponse answer;
  answer.add_urlinfo();
  m_service.Answer(answer);

  // The toolbar's side runs on a thread of its own, as on the broker's pipe workers.
  LONG tabId = 0;
  LONG windowNumber = 0;
  std::thread worker([&] {
    zyntest::IeFrameFixture ie;
    BrowserAction& toolbar = _AtlModule.GetBrowserAction();
    // A failed ASSERT leaves only this lambda. windowNumber then stays 0, and the check after the
    // join stops the test.
    ASSERT_EQ(toolbar.AddTab(ie.tabWindows[0], tabId), S_OK);
    // The condition does two things: it waits up to 5 seconds for the frame to be known, and the
    // call that succeeds stores the number compared later.
    for (int i = 0; i < 500 && FAILED(toolbar.GetWindowIdForTab(tabId, windowNumber)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the frame gets its button on its UI thread
    }
    CComPtr<IUrlInfoArray> result;
    EXPECT_EQ(Query({u"http://a/"}, u"", static_cast<ULONG>(tabId), &result), S_OK);
    toolbar.RemoveTab(tabId);
  });
  // tabId and windowNumber are plain variables written by the worker, so they may be read only
  // after the join.
  worker.join();
  ASSERT_NE(windowNumber, 0);
  const std::vector<UrlInfoService::Seen> seen = m_service.Received();
  ASSERT_EQ(seen.size(), 1u);
  // The opposite of tab 7 in the first test: for a tab the toolbar knows, the window number is
  // present.
  EXPECT_TRUE(seen[0].request.has_windownum());
  EXPECT_EQ(seen[0].request.windownum(), windowNumber);
  EXPECT_EQ(seen[0].request.tabnum(), tabId);
}

// The number of results is the smaller of the two counts: 3 entries for 2 URLs give 2, 1 entry for
// 2 URLs gives 1. None of these mismatches is a failure.
TEST_F(UrlInfoQueryTest, AnswerEntriesArePairedWithTheUrlsByIndex) {
  struct Case {
    const char* what;
    int entries;
    bool otherContent;  // the answer carries an updateResponse
    std::vector<std::u16string> urls;
    std::vector<std::u16string> expected;  // the URLs of the result objects, in order
  };
  const Case cases[] = {
      {"as many entries as URLs", 2, false, {u"http://a/", u"http://b/"}, {u"http://a/", u"http://b/"}},
      {"entries beyond the URLs are left out", 3, false, {u"http://a/", u"http://b/"}, {u"http://a/", u"http://b/"}},
      {"fewer entries: the URLs past the last get none", 1, false, {u"http://a/", u"http://b/"}, {u"http://a/"}},
      {"entries for no URLs", 2, false, {}, {}},
      {"no entries but other content", 0, true, {u"http://a/"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UrlInfoResponse answer;
    for (int i = 0; i < c.entries; ++i) answer.add_urlinfo();  // no parts: only the URL is set
    // Marks the message as present though empty. Without it an answer with no entries would
    // serialise to zero bytes, and that is refused as no answer at all.
    if (c.otherContent) answer.mutable_updateresponse();
    m_service.Answer(answer);
    CComPtr<IUrlInfoArray> result;
    ASSERT_EQ(Query(c.urls, u"", 1, &result), S_OK);
    ASSERT_TRUE(result);
    ASSERT_EQ(LengthOf(result), static_cast<INT>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(UrlOf(result, static_cast<INT>(i)), c.expected[i]);
      CComPtr<IUrlInfo> info;
      ASSERT_EQ(result->GetAt(static_cast<INT>(i), &info), S_OK);
      CComPtr<ISorvat> sorvat;
      CComPtr<ITypo> typo;
      EXPECT_EQ(info->get_sorvat(&sorvat), S_OK);
      EXPECT_EQ(info->get_typo(&typo), S_OK);
      EXPECT_FALSE(sorvat || typo);
    }
    if (c.urls.empty()) {
      // An empty list is still sent to the service, with no URI in it. `visited` stays false
      // because it stands for exactly one URL, not for at most one.
      EXPECT_EQ(m_service.Received().back().request.uri_size(), 0);
      EXPECT_FALSE(m_service.Received().back().request.visited());
    }
  }
}

// Each case spoils one exchange and is followed by a good one, which shows that the broker carries
// nothing over from a failure.
TEST_F(UrlInfoQueryTest, FailuresGiveEFailAtTheTabAndTheBrokerGoesOn) {
  UrlInfoResponse good;
  good.add_urlinfo()->mutable_sorvat()->set_rating(4);
  // The scripts in the table refer to this string instead of copying it, so it has to exist while
  // they are in use. Answer(good) replaces each one after a single query.
  const std::string goodText = good.SerializeAsString();
  using Script = UrlInfoService::Script;
  struct Case {
    const char* what;
    Script script;
    HRESULT result;
  };
  const Case cases[] = {
      {"HTTP error with a text body",
       [](uint64_t, int& status) {
         // The query fails because the text cannot be decrypted, not because of the status: the
         // last case returns 500 with a sound body and succeeds.
         status = 404;
         return std::string("not found");
       },
       E_FAIL},
      {"answered under another request's key",
       [&](uint64_t n, int&) { return Encrypt(goodText, RequestKey(n + 1)); }, E_FAIL},
      {"last byte changed",
       [&](uint64_t n, int&) {
         std::string body = Encrypt(goodText, RequestKey(n));
         // Flips a single bit in the last byte, enough to make the whole body be rejected.
         body.back() = static_cast<char>(body.back() ^ 1);
         return body;
       },
       E_FAIL},
      {"truncated to 35 bytes", [&](uint64_t n, int&) { return Encrypt(goodText, RequestKey(n)).substr(0, 35); },
       E_FAIL},
      {"empty body", [](uint64_t, int&) { return std::string(); }, E_FAIL},
      {"decrypts to bytes that are no answer",
       [](uint64_t n, int&) { return Encrypt(std::string("\xff\xff\xff", 3), RequestKey(n)); }, E_FAIL},
      {"status 500 is not looked at",
       [&](uint64_t n, int& status) {
         // Whoever changes the broker to look at the status must change this case: a body that
         // opens under the right key is accepted whatever the status says.
         status = 500;
         return Encrypt(goodText, RequestKey(n));
       },
       S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_service.SetScript(c.script);
    // A marker that is compared but not dereferenced; it shows that a failed query leaves the
    // caller's pointer alone. A raw pointer is needed because a CComPtr would try to release it.
    IUrlInfoArray* untouched = reinterpret_cast<IUrlInfoArray*>(0x1);
    IUrlInfoArray* result = untouched;
    EXPECT_EQ(Query({u"http://a/"}, u"", 3, &result), c.result);
    if (SUCCEEDED(c.result)) {
      ASSERT_NE(result, untouched);
      EXPECT_EQ(LengthOf(result), 1);
      // The raw pointer owns a reference after a success, so it is given back by hand.
      result->Release();
    } else {
      EXPECT_EQ(result, untouched);
    }

    m_service.Answer(good);  // the next request is served normally
    CComPtr<IUrlInfoArray> next;
    EXPECT_EQ(Query({u"http://a/"}, u"", 3, &next), S_OK);
  }

  // Connection dropped unanswered.
  m_service.Double().Handle("POST", "/urlinfo/v3/_MD/", [](const httplib::Request& in, httplib::Response&) {
    zyntest::DropConnection(in, false);
  });
  CComPtr<IUrlInfoArray> dropped;
  EXPECT_EQ(Query({u"http://a/"}, u"", 3, &dropped), E_FAIL);
  EXPECT_FALSE(dropped);

  // Only the first request of the broker's life sends CLICK, although its exchange failed.
  const std::vector<UrlInfoService::Seen> seen = m_service.Received();
  // Seven cases with two requests each make 14. The dropped request is missing because the
  // replacement handler does not record anything.
  ASSERT_EQ(seen.size(), 2 * std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i].opened);
    EXPECT_EQ(seen[i].request.windowevent(), i == 0 ? UrlInfoRequest::CLICK : UrlInfoRequest::FRESHOPEN) << i;
    if (i > 0) {
      // Failed exchanges use up their number as well, so a key derived for one request is not used
      // for the next.
      EXPECT_EQ(seen[i].n, seen[i - 1].n + 1) << "one sequence number per request";
    }
  }
}

TEST_F(UrlInfoQueryTest, ConcurrentQueriesGetTheirOwnSequenceNumbersAndOneClick) {
  UrlInfoResponse answer;
  answer.add_urlinfo()->mutable_blocker()->set_block(1);
  m_service.Answer(answer);
  CComPtr<IUrlInfoArray> first;
  // Brings the pipe up before the threads start, since they call the service directly, without
  // Eventually. This query also takes the CLICK.
  ASSERT_EQ(Query({u"http://warm.test/"}, u"", 1, &first), S_OK) << "the broker is up";

  constexpr int kThreads = 8;
  // Each thread writes its own element, so no lock is needed. A thread that cannot create its
  // service leaves E_UNEXPECTED, and the check after the join reports it.
  std::vector<HRESULT> results(kThreads, E_UNEXPECTED);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&results, t] {
      CComPtr<IService> tab;
      if (FAILED(CService::CreateInstance(&tab))) return;
      // The digit is made by adding t to '0', which gives one distinct host per thread as long as
      // there are at most ten.
      BstrArray urls({u"http://t" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u".test/"});
      CComPtr<IUrlInfoArray> result;
      results[static_cast<size_t>(t)] = tab->QueryUrlInfo(urls.Get(), nullptr, static_cast<ULONG>(t), &result);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);

  const std::vector<UrlInfoService::Seen> seen = m_service.Received();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads + 1));
  // A set, because requests may arrive in another order than their numbers were given out.
  std::set<uint64_t> numbers;
  int clicks = 0;
  for (const UrlInfoService::Seen& request : seen) {
    EXPECT_TRUE(request.opened);
    numbers.insert(request.n);
    if (request.request.windowevent() == UrlInfoRequest::CLICK) ++clicks;
  }
  EXPECT_EQ(numbers.size(), seen.size()) << "no sequence number twice";
  // 9 different numbers whose largest and smallest differ by 8 must be consecutive, so no number
  // was skipped either.
  EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), static_cast<uint64_t>(kThreads));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(seen[0].request.windowevent(), UrlInfoRequest::CLICK);
}

TEST_F(UrlInfoQueryTest, WithoutAHostOrAUrlInfoMessageNothingIsSent) {
  // Removes the host that SetUp configured. That this works after start-up, like the rewrite
  // further down, shows that the setting is read again for later queries.
  zyntest::WriteIni(zyntest::CloudSection({}));
  CComPtr<IUrlInfoArray> result;
  EXPECT_EQ(Query({u"http://a/"}, u"", 1, &result), E_FAIL);
  EXPECT_FALSE(result);

  // A Task of type 1 without its message: refused before the flag, the key store or the network.
  remote::task::Task task;
  task.set_type(remote::task::Task::UrlInfo);
  // Runs the broker's half directly, because the tab side does not build a request without its
  // message.
  QueryUrlInfoTask broker;
  Bytes reply;
  EXPECT_EQ(broker.Execute(task, &reply), E_INVALIDARG);
  EXPECT_TRUE(reply.empty());

  zyntest::WriteIni(zyntest::CloudSection({{"UrlInfoHost", m_service.Double().HostSetting()}}));
  // An empty message serialises to zero bytes. The body on the wire is not empty and decrypts
  // well, so what is refused is the empty plaintext.
  m_service.Answer(UrlInfoResponse());
  EXPECT_EQ(Query({u"http://a/"}, u"", 1, &result), E_FAIL) << "an answer of zero bytes";
  const std::vector<UrlInfoService::Seen> seen = m_service.Received();
  ASSERT_EQ(seen.size(), 1u) << "nothing reached the service before";
  // The flag is taken before the host is looked up, so even a request that was not sent counts as
  // the first one.
  EXPECT_EQ(seen[0].request.windowevent(), UrlInfoRequest::FRESHOPEN) << "the hostless request took the flag";
}

TEST_F(UrlInfoQueryTest, ShoppingSettingBecomesTheRequestsUserStatus) {
  struct Case {
    const char16_t* setting;  // null: missing
    int64_t status;
  };
  // The missing setting must come first: the later cases write to the store, and the value stays
  // there. A missing setting counts as enabled, whereas the text "unset" gives 0, and the case of
  // "true" does not matter.
  const Case cases[] = {{nullptr, 1}, {u"unset", 0}, {u"false", 2}, {u"true", 1}, {u"TRUE", 1}};
  UrlInfoResponse answer;
  answer.add_urlinfo();
  m_service.Answer(answer);
  for (const Case& c : cases) {
    if (c.setting != nullptr) {
      // The broker shares this process and its settings store, so the next query sees the new
      // value.
      ASSERT_EQ(_AtlModule.GetSettingsStore().WriteString(u"bazarKit", c.setting), S_OK);
    }
    CComPtr<IUrlInfoArray> result;
    EXPECT_EQ(Query({u"http://a/"}, u"", 1, &result), S_OK);
    ASSERT_FALSE(m_service.Received().empty());
    EXPECT_EQ(m_service.Received().back().request.bazarkit(), c.status)
        << (c.setting == nullptr ? "missing" : WideToUtf8(c.setting).str());
  }
}

TEST_F(UrlInfoQueryTest, ServiceChecksItsArgumentsBeforeAnyRequest) {
  CComPtr<IUrlInfoArray> result;
  BstrArray urls({u"http://a/"});
  // Calls the service directly, because the Query helper builds a valid string array each time and
  // could not pass these arguments.
  EXPECT_EQ(m_tab->QueryUrlInfo(urls.Get(), nullptr, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_tab->QueryUrlInfo(nullptr, nullptr, 1, &result), E_INVALIDARG);
  // A genuine array with one element, but of 32-bit integers, so the element type alone is the
  // reason for the refusal.
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 1);
  EXPECT_EQ(m_tab->QueryUrlInfo(numbers, nullptr, 1, &result), E_INVALIDARG);
  SafeArrayDestroy(numbers);
  EXPECT_FALSE(result);
  // The refusals happen on the tab side, so no sequence number is used and the service sees
  // nothing.
  EXPECT_TRUE(m_service.Received().empty());
}

}  // namespace
