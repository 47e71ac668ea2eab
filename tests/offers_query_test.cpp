// The shopping-offers query against an offers service double on loopback: the offer messages' schema, the
// request the service receives, the broker's pass-through of its answer, the tab's JSON texts, and the whole
// round trip through IService and a broker in this process, where a bad answer fails that request only.
#include "pageservices/BazarKitQueryTask.h"

#include "OfferMessage.pb.h"
#include "broker/Messages.h"
#include "core/SettingsStore.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/winhttp/winhttp.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"
#include "tests/support/FieldTable.h"
#include "tests/support/HexText.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/LocalServerDouble.h"
#include "tests/support/TaskExchange.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using com::nexil::quiboproxy::proto::OfferRequest;
using com::nexil::quiboproxy::proto::OfferResponse;
using remote::task::Task;
using zyntest::Answer;
using zyntest::CloudDouble;
using Bytes = std::vector<uint8_t>;

// The tab side with its Task and reply in reach, as the pipe would carry them.
using TabSide = zyntest::Tab<BazarKitQueryTask>;

// Builds the Task through the tab's own SetupTask, so the broker tests run on what a tab really
// sends and not on a message put together by hand.
Task Request(const char16_t* url, const char16_t* selector) {
  TabSide tab;
  EXPECT_EQ(tab.SetUrl(url), S_OK);
  EXPECT_EQ(tab.SetSelectorResult(selector), S_OK);
  EXPECT_EQ(tab.SetupTask(), S_OK);
  return tab.m_task;
}

// Upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, joined by hyphens.
bool IsGuidText(const std::string& text) {
  // 8 + 4 + 4 + 4 + 12 digits and 4 hyphens make 36 characters.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The first hyphen follows 8 digits, and each further one comes 5 places on: 8, 13, 18, 23.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Hyphens must be in those places and nowhere else. Lower-case digits are rejected.
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Copies by range and not as a C string, so zero bytes in a reply survive the comparison.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> Texts(IBSTRArray* array) {
  std::vector<std::string> texts;
  INT count = 0;
  // A null array gives an empty list, so callers can use this after a failed query too.
  if (array == nullptr || FAILED(array->GetLength(&count))) return texts;
  for (INT i = 0; i < count; ++i) {
    CComBSTR item;
    EXPECT_EQ(array->GetAt(i, &item), S_OK);
    // Takes the length stored in the BSTR, so a text would not be cut at an embedded null
    // character.
    texts.push_back(zyn::Utf16ToUtf8({item.m_str, SysStringLen(item.m_str)}));
  }
  return texts;
}

// An answer of three items: two offers, then an empty item, then one with a url only.
OfferResponse ThreeItems() {
  OfferResponse response;
  // The id belongs to the answer as a whole and must not turn up in any item's text.
  response.set_id("r1");
  auto* first = response.add_items();
  first->set_url("https://shop.de/p");
  auto* offer = first->add_offers();
  offer->set_affiliate("ACME");
  offer->set_price(12);
  offer->set_coupon_freeshipping(true);
  // A second offer with a single field shows that each offer lists its own set fields and nothing
  // of its neighbour's.
  first->add_offers()->set_code("SAVE10");
  response.add_items();
  // The two bytes are the UTF-8 form of a non-ASCII letter, which must arrive as that letter and
  // not as an escape.
  response.add_items()->set_url("u\xC3\xA9");
  return response;
}
// What ThreeItems must become, one text per item in the same order. Unset fields are left out, and
// the whole price 12 is written as 12.0. Members follow the field numbers, not the order in which
// they were set: offers is field 1 and url field 2, so offers comes first although the url was set
// before it.
const std::vector<std::string> kThreeItemTexts = {
    R"({"offers": [{"affiliate": "ACME", "price": 12.0, "coupon_freeshipping": true}, {"code": "SAVE10"}], )"
    R"("url": "https://shop.de/p"})",
    "{}",
    "{\"url\": \"u\xC3\xA9\"}",
};

void SetShoppingSetting(const char16_t* text) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSettingsKeyPath), ERROR_SUCCESS);
  if (text == nullptr) {
    // The result is not checked, since the value may not exist and its absence is all the caller
    // wants.
    key.DeleteValue(u"bazarKit");
  } else {
    ASSERT_EQ(key.SetStringValue(u"bazarKit", text), ERROR_SUCCESS);
  }
}

// Scope traces in the log, so that a test can wait for the broker's threads.
const std::string kDebugLogging = "[Common]\r\nDebugLogging=1\r\n";

// Gives each test its own offers double and a settings file that points to it. Tests set the
// double's answer with Handle, run a query, and then read what the service got through Received.
class OffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host setting below is built from the double, so a double that got no port ends the test
    // here.
    ASSERT_NE(m_offers.Port(), 0);
    zyntest::UseDataFolder(kDebugLogging + zyntest::CloudSection({{"OffersHost", m_offers.HostSetting()}}, false));
    // The tab creates its result array through COM, as the add-on's process does.
    AtlSetPerUserRegistration(true);
    // The per-user flag is switched on just around this call, so the registration goes to
    // HKEY_CURRENT_USER and later registrations are not affected.
    ASSERT_EQ(_AtlModule.DllRegisterServer(), S_OK);
    AtlSetPerUserRegistration(false);
  }

  // The request bodies the service received, parsed.
  std::vector<OfferRequest> Received() const {
    std::vector<OfferRequest> requests;
    for (const CloudDouble::Request& request : m_offers.Requests()) {
      // Method and path are checked for each request on every call, so tests that use this need
      // not do it themselves.
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, "/offers");
      requests.emplace_back();
      // The parsed message is added even if parsing fails, so the list keeps one entry per request
      // and the size checks stay meaningful.
      EXPECT_TRUE(requests.back().ParseFromString(request.body));
    }
    return requests;
  }

  CloudDouble m_offers;
};

// ---- the messages ----

// Name, number and type of every field: the names are the JSON member names the add-on reads.
TEST(OfferMessages, FieldsByNameNumberAndType) {
  EXPECT_EQ(zyntest::FieldTable(OfferRequest::descriptor()),
            "1 tag string; 2 campaign string; 3 uuid string; 4 url string; 5 query string; 6 limit string; "
            "7 identity Identity; 8 status UserStatus; 9 country string; 10 voucherSearch bool; ");
  EXPECT_EQ(zyntest::FieldTable(OfferResponse::descriptor()),
            "1 id string; 2 status uint32; 3 morepending bool; 4 query string; 5 version string; "
            "6 items Item[]; ");
  EXPECT_EQ(zyntest::FieldTable(OfferResponse::Item::descriptor()), "1 offers Offer[]; 2 url string; ");
  EXPECT_EQ(zyntest::FieldTable(OfferResponse::Offer::descriptor()),
            "1 affiliate string; 2 affiliate_image string; 3 availability string; 4 availability_code string; "
            "5 category string; 6 currency string; 7 fprice string; 8 fprice_sup string; 9 image_url string; "
            "10 label string; 11 label_quality string; 12 description string; 13 origin bool; 14 price double; "
            "15 priority uint32; 16 product_id string; 17 saving string; 18 shipping string; 19 slug string; "
            "20 sortorder uint64; 21 templateref string; 22 url string; 23 coupon_exception string; "
            "24 coupon_existing_customers bool; 25 coupon_expire_date string; 26 coupon_expires uint32; "
            "27 coupon_expires_df string; 28 coupon_freeshipping bool; 29 coupon_minimum_order_value string; "
            "30 coupon_new_customers string; 31 domain_label string; 32 value string; 33 created string; "
            "34 external_id string; 35 time uint64; 36 views uint32; 37 code string; 38 text string; ");
  EXPECT_EQ(zyntest::FieldTable(com::nexil::quiboproxy::proto::PickedOffer::descriptor()),
            "1 originalRequest OfferRequest; 2 offer Offer; ");
  EXPECT_EQ(OfferRequest::descriptor()->FindFieldByName("identity")->message_type()->full_name(),
            "com.nexil.cloud.sorvat.proto.Identity");
  EXPECT_EQ(OfferRequest::UserStatus_Name(OfferRequest::OPT_IN), "OPT_IN");
  EXPECT_EQ(static_cast<int>(OfferRequest::OPT_OUT), 2);
}

// ---- pieces of the request ----

TEST(OffersRequestParts, CountryIsTheLastLabelOfTheHost) {
  // The country is the text after the last dot of the host, with com, org and net turned into us.
  // The comparison is case-sensitive, so A.COM gives COM, and a numeric host gives its last
  // number. A trailing dot leaves an empty country but still succeeds. The rows that fail all
  // leave us in the out value, so a caller that ignores the result still has a country.
  struct Case {
    const char16_t* url;
    const char16_t* country;
    HRESULT result;
  };
  const Case cases[] = {
      {u"http://shop.de/p", u"de", S_OK},       {u"https://www.shop.de", u"de", S_OK},
      {u"http://a.com/", u"us", S_OK},          {u"http://a.org", u"us", S_OK},
      {u"http://a.net?x", u"us", S_OK},         {u"http://a.b.uk/", u"uk", S_OK},
      {u"http://A.COM/", u"COM", S_OK},         {u"http://a.com./", u"", S_OK},
      {u"http://1.2.3.4:8080/", u"4", S_OK},    {u"http://localhost/", u"us", E_INVALIDARG},
      {u"http://", u"us", E_FAIL},              {u"", u"us", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // None of the rows expects this text, so it shows that the out value is written in each case,
    // failures included.
    CStringW country = u"before";
    EXPECT_EQ(BazarKitQueryTask::CountryFromUrl(c.url, country), c.result) << zyn::Utf16ToUtf8(c.url);
    EXPECT_EQ(country, c.country) << zyn::Utf16ToUtf8(c.url);
  }
}

TEST(OffersRequestParts, VoucherSearchFromTheSelectorResult) {
  // The answer is false just when the top-level object has the member and its value is false, a
  // zero or an empty string. Null, an empty object and an empty array count as true, and so does a
  // text that cannot be read. A text that breaks off or nests too deeply after the member still
  // yields the value already read, as the last row shows with its 5000 brackets.
  struct Case {
    std::string selector;
    bool voucherSearch;
  };
  const Case cases[] = {
      {R"({"voucherSearch": false})", false},
      {R"({"voucherSearch": true})", true},
      {R"({"voucherSearch": 0})", false},
      {R"({"voucherSearch": 0.0})", false},
      {R"({"voucherSearch": -3})", true},
      {R"({"voucherSearch": 18446744073709551615})", true},
      {R"({"voucherSearch": "no"})", true},
      {R"({"voucherSearch": ""})", false},
      {R"({"voucherSearch": null})", true},
      {R"({"voucherSearch": {}})", true},
      {R"({"voucherSearch": []})", true},
      {R"({"voucherSearch": [0]})", true},
      {R"({"other": false})", true},
      {R"([{"voucherSearch": false}])", true},
      {R"("voucherSearch")", true},
      {"not json", true},
      {R"(/* page */ {"voucherSearch": false // off
         })", false},
      {R"({"voucherSearch": false, )", false},  // read as far as it goes
      {std::string(2000, '['), true},           // deeper than the reader goes
      {R"({"voucherSearch": false, "x": )" + std::string(5000, '['), false},
  };
  for (const Case& c : cases) {
    // The cut at 60 characters keeps the rows with thousands of brackets out of the failure
    // message.
    EXPECT_EQ(BazarKitQueryTask::ReadVoucherSearch(c.selector), c.voucherSearch) << c.selector.substr(0, 60);
  }
}

// ---- the broker side ----

TEST_F(OffersTest, TheServiceReceivesTheRequestAndItsAnswerComesBackUnchanged) {
  // Bytes that belong to no valid answer follow the message, so a broker that parsed and rewrote
  // it would be noticed. The explicit length is needed because the literal begins with a zero byte
  // and would otherwise count as empty.
  const std::string answer = ThreeItems().SerializeAsString() + std::string("\x00\xFF trailing", 10);
  m_offers.Handle("POST", "/offers", Answer(answer));
  // Set on the module, this must come back as the guid in the request's identity.
  _AtlModule.SetGuid(u"G1");
  const char16_t* url = u"http://www.shop.de/p?q=\u00e9";
  const char16_t* selector = u"{\"voucherSearch\": false, \"t\": \"\u00e9\"}";
  Bytes reply;
  BazarKitQueryTask broker;
  // Runs the broker's part directly in this thread, with no pipe and no service object involved.
  ASSERT_EQ(broker.Execute(Request(url, selector), &reply), S_OK);
  EXPECT_EQ(AsString(reply), answer) << "the broker reads nothing of the answer";

  const std::vector<OfferRequest> received = Received();
  ASSERT_EQ(received.size(), 1u);
  const OfferRequest& request = received[0];
  EXPECT_EQ(request.tag(), "nexil");
  // The value is not known beforehand, so the test checks its form alone.
  EXPECT_TRUE(IsGuidText(request.uuid())) << request.uuid();
  EXPECT_EQ(request.url(), zyn::Utf16ToUtf8(url));
  EXPECT_EQ(request.query(), zyn::Utf16ToUtf8(selector));
  EXPECT_FALSE(request.has_campaign());
  EXPECT_FALSE(request.has_limit());
  EXPECT_EQ(request.identity().browsertype(), com::nexil::cloud::sorvat::proto::Identity::IE);
  EXPECT_EQ(request.identity().guid(), "G1");
  // Presence is enough here; the values are covered by the test of the shopping setting.
  EXPECT_TRUE(request.has_status());
  EXPECT_EQ(request.country(), "de");
  // An unset bool also reads as false, so its presence has to be proved before the value means
  // anything.
  ASSERT_TRUE(request.has_vouchersearch());
  EXPECT_FALSE(request.vouchersearch());
}

// The request in bytes, each field by its number: tag, uuid, url, query, identity, status, country,
// voucherSearch.
TEST_F(OffersTest, RequestInBytes) {
  m_offers.Handle("POST", "/offers", Answer(ThreeItems().SerializeAsString()));
  _AtlModule.SetGuid(u"G1");
  _AtlModule.SetXuid(u"X");
  ASSERT_EQ(_AtlModule.GetSettingsStore().SetUserId(u""), S_OK);
  SetShoppingSetting(u"false");
  Bytes reply;
  BazarKitQueryTask broker;
  ASSERT_EQ(broker.Execute(Request(u"http://s.de/", u"{}"), &reply), S_OK);
  const std::vector<CloudDouble::Request> requests = m_offers.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  ASSERT_GT(body.size(), 45u);
  const std::string uuid = body.substr(9, 36);
  EXPECT_TRUE(IsGuidText(uuid)) << uuid;
  EXPECT_EQ(zyntest::SpacedHex(body, zyntest::HexCase::kUpper),
            "0A 05 6E 65 78 69 6C"                                   // tag "nexil"
            " 1A 24 " + zyntest::SpacedHex(uuid, zyntest::HexCase::kUpper) +  // uuid
            " 22 0C 68 74 74 70 3A 2F 2F 73 2E 64 65 2F"             // url "http://s.de/"
            " 2A 02 7B 7D"                                           // query "{}"
            " 3A 09 0A 02 47 31 22 01 58 28 02"                      // identity: guid "G1", nuid "X", IE
            " 40 02"                                                 // status OPT_OUT
            " 4A 02 64 65"                                           // country "de"
            " 50 01");                                               // voucherSearch true
  _AtlModule.SetGuid(u"");
  _AtlModule.SetXuid(u"");
}

TEST_F(OffersTest, UserStatusFollowsTheShoppingSetting) {
  // With no value stored the user counts as opted in. Of the stored texts, false gives OPT_OUT and
  // unset gives NEW, while true and the upper-case TRUE give OPT_IN.
  struct Case {
    const char16_t* stored;  // null: no value
    OfferRequest::UserStatus status;
  };
  const Case cases[] = {{nullptr, OfferRequest::OPT_IN},     {u"true", OfferRequest::OPT_IN},
                        {u"false", OfferRequest::OPT_OUT},   {u"unset", OfferRequest::NEW},
                        {u"TRUE", OfferRequest::OPT_IN}};
  m_offers.Handle("POST", "/offers", Answer(ThreeItems().SerializeAsString()));
  for (const Case& c : cases) {
    SetShoppingSetting(c.stored);
    // Without this, the requests of earlier rows would add up and received[0] would be the first
    // row's.
    m_offers.ClearRequests();
    Bytes reply;
    BazarKitQueryTask broker;
    ASSERT_EQ(broker.Execute(Request(u"http://a.com", u"{}"), &reply), S_OK);
    const std::vector<OfferRequest> received = Received();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0].has_status());
    EXPECT_EQ(received[0].status(), c.status) << (c.stored ? zyn::Utf16ToUtf8(c.stored) : "none");
  }
}

TEST_F(OffersTest, BrokerFailuresWriteNoReply) {
  m_offers.Handle("POST", "/offers", Answer("<html>busy</html>", 500));
  BazarKitQueryTask broker;
  Bytes reply;
  EXPECT_EQ(broker.Execute(Request(u"http://a.com", u"{}"), &reply), S_OK) << "the status is not looked at";
  EXPECT_EQ(AsString(reply), "<html>busy</html>");

  // This task names its type but carries no query message. The next one starts out complete and
  // loses one field, so the two show separate checks.
  Task noQuery;
  noQuery.set_type(Task::BazarKitQuery);
  Task noSelector = Request(u"http://a.com", u"{}");
  noSelector.mutable_bazarkitquery()->clear_selectorresult();
  for (const Task& task : {noQuery, noSelector}) {
    // The reply still holds the error page from above, so it must be emptied for the check below
    // to mean anything.
    reply.clear();
    EXPECT_EQ(broker.Execute(task, &reply), E_INVALIDARG);
    EXPECT_TRUE(reply.empty());
  }
  // The one request is the query that got the status 500.
  EXPECT_EQ(m_offers.Requests().size(), 1u) << "nothing sent for a request without its fields";

  // Now the settings name no offers host, so the query has to fail before it can reach a service.
  zyntest::WriteIni("[Cloud]\r\n");
  reply.clear();
  EXPECT_TRUE(FAILED(broker.Execute(Request(u"http://a.com", u"{}"), &reply)));
  EXPECT_TRUE(reply.empty());

  // The host is put back so that the next failure comes from the stopped service and not from the
  // missing setting.
  zyntest::WriteIni(kDebugLogging + zyntest::CloudSection({{"OffersHost", m_offers.HostSetting()}}, false));
  m_offers.Stop();
  EXPECT_EQ(broker.Execute(Request(u"http://a.com", u"{}"), &reply), HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT));
  EXPECT_TRUE(reply.empty());
}

// ---- the tab side ----

TEST_F(OffersTest, EachItemBecomesOneJsonTextInOrder) {
  TabSide tab;
  // The non-null start value shows that a tab without a result writes null to the out pointer and
  // still returns S_OK.
  IBSTRArray* none = reinterpret_cast<IBSTRArray*>(1);
  EXPECT_EQ(tab.GetOffers(&none), S_OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(tab.GetOffers(nullptr), E_POINTER);

  // Stands in for the pipe: the reply is placed where the tab expects it, and then the tab's own
  // processing runs.
  tab.m_reply = SerializeToBuffer(ThreeItems());
  ASSERT_EQ(tab.ProcessTaskResonse(), S_OK);
  CComPtr<IBSTRArray> offers;
  ASSERT_EQ(tab.GetOffers(&offers), S_OK);
  EXPECT_EQ(Texts(offers), kThreeItemTexts);
}

TEST_F(OffersTest, AnswersWithoutItemsFailAndUnwritableItemsAreLeftOut) {
  OfferResponse noItems;
  noItems.set_id("r");
  struct Case {
    const char* what;
    Bytes reply;
  };
  const Case failing[] = {
      {"empty", {}},
      {"not an OfferResponse", {'<', 'h', 't', 'm', 'l', '>'}},
      {"no items", SerializeToBuffer(noItems)},
  };
  for (const Case& c : failing) {
    TabSide tab;
    tab.m_reply = c.reply;
    EXPECT_EQ(tab.ProcessTaskResonse(), E_FAIL) << c.what;
    CComPtr<IBSTRArray> offers;
    EXPECT_EQ(tab.GetOffers(&offers), S_OK);
    EXPECT_FALSE(offers) << c.what;
  }

  OfferResponse mixed;
  mixed.add_items()->add_offers()->set_price(std::numeric_limits<double>::quiet_NaN());
  mixed.add_items()->set_url("kept");
  mixed.add_items()->add_offers()->set_label("\xC3\x28");
  TabSide tab;
  tab.m_reply = SerializeToBuffer(mixed);
  const int prices = zyntest::CountInLog("ERROR", "price: Fail to convert to json");
  const int labels = zyntest::CountInLog("ERROR", "label: Fail to convert to json");
  ASSERT_EQ(tab.ProcessTaskResonse(), S_OK);
  CComPtr<IBSTRArray> offers;
  ASSERT_EQ(tab.GetOffers(&offers), S_OK);
  EXPECT_EQ(Texts(offers), std::vector<std::string>{R"({"url": "kept"})"});
  EXPECT_EQ(zyntest::CountInLog("ERROR", "price: Fail to convert to json"), prices + 1);
  EXPECT_EQ(zyntest::CountInLog("ERROR", "label: Fail to convert to json"), labels + 1);
}

// ---- through IService and a broker in this process ----

class OffersThroughBroker : public OffersTest {
 protected:
  void SetUp() override {
    OffersTest::SetUp();
    ASSERT_EQ(CService::CreateInstance(&m_service), S_OK);
    ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  }
  // Each case ends once the broker has finished with its requests.
  void TearDown() override {
    zyntest::WaitForBrokerIdle();
  }

  HRESULT Query(const char16_t* url, const char16_t* selector, std::vector<std::string>* texts) {
    CComBSTR urlText(url);
    CComBSTR selectorText(selector);
    CComPtr<IBSTRArray> offers;
    HRESULT hr = zyntest::Eventually([&] { return m_service->QueryBazarKitOffers(urlText, selectorText, &offers); });
    // Assigning also clears texts left from an earlier query, since a null array gives an empty
    // list. Callers that want just the result pass null.
    if (texts != nullptr) *texts = Texts(offers);
    return hr;
  }

  CComPtr<IService> m_service;
};

TEST_F(OffersThroughBroker, OffersArriveAsJsonTexts) {
  // The body is good although the status is 500, so the whole round trip must ignore the status as
  // the broker alone does.
  m_offers.Handle("POST", "/offers", Answer(ThreeItems().SerializeAsString(), 500));
  std::vector<std::string> texts;
  ASSERT_EQ(Query(u"http://shop.de/p", u"{\"voucherSearch\": 0}", &texts), S_OK);
  EXPECT_EQ(texts, kThreeItemTexts);
  const std::vector<OfferRequest> received = Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].url(), "http://shop.de/p");
  // The selector's 0 has gone through tab, pipe and broker and arrives at the service as false.
  EXPECT_FALSE(received[0].vouchersearch());

  CComBSTR url(u"http://shop.de/p");
  CComBSTR selector(u"{}");
  EXPECT_EQ(m_service->QueryBazarKitOffers(url, selector, nullptr), E_POINTER);
  // One request came from the query above and one from the call with the null out pointer, so that
  // call fails after the service has already answered.
  EXPECT_EQ(m_offers.Requests().size(), 2u) << "the request is made before the out pointer is looked at";
}

TEST_F(OffersThroughBroker, EmptyInputsAreRefusedWithoutAnyTraffic) {
  m_offers.Handle("POST", "/offers", Answer(ThreeItems().SerializeAsString()));
  CComPtr<IBSTRArray> offers;
  CComBSTR url(u"http://shop.de/p");
  CComBSTR selector(u"{}");
  CComBSTR empty(u"");
  const int failures = zyntest::CountInLog("ERROR", "0x80070057 - ");
  EXPECT_EQ(m_service->QueryBazarKitOffers(empty, selector, &offers), E_INVALIDARG);
  EXPECT_EQ(m_service->QueryBazarKitOffers(nullptr, selector, &offers), E_INVALIDARG);
  EXPECT_EQ(m_service->QueryBazarKitOffers(url, nullptr, &offers), E_INVALIDARG);
  EXPECT_EQ(m_service->QueryBazarKitOffers(url, empty, &offers), E_INVALIDARG);
  EXPECT_FALSE(offers);
  EXPECT_TRUE(m_offers.Requests().empty());
  EXPECT_EQ(zyntest::CountInLog("ERROR", "0x80070057 - "), failures + 4);
}

TEST_F(OffersThroughBroker, ABadAnswerFailsThatRequestOnly) {
  const std::string good = ThreeItems().SerializeAsString();
  // One way for the service to answer badly, given as the handler that the double runs for the
  // request.
  struct Case {
    const char* what;
    CloudDouble::Handler handler;
  };
  // The garbage row is a tag of 0xFFFFFFFF, whose low three bits give wire type 7, which does not
  // exist. An OfferResponse without fields serializes to nothing, so the row without items sends
  // the same body as the empty one. The oversized body starts with a good answer, so it is refused
  // for its length alone.
  const Case cases[] = {
      {"html error page", Answer("<html><body>502</body></html>", 502)},
      {"garbage", Answer(std::string("\xFF\xFF\xFF\xFF\x0F", 5))},
      {"empty body", Answer("")},
      {"no items", Answer(OfferResponse().SerializeAsString())},
      {"above the pipe's bound", Answer(good + std::string(kMaxPipeBody, 'x'))},
      {"dropped", [](const httplib::Request& in, httplib::Response&) { zyntest::DropConnection(in, false); }},
  };
  // Each bad answer is followed by a good one through the same service object and broker, which
  // shows that neither was left in a broken state.
  for (const Case& c : cases) {
    m_offers.Handle("POST", "/offers", c.handler);
    std::vector<std::string> texts;
    // Just some failure is required, because the error may arise in the broker or in the tab,
    // depending on the row.
    EXPECT_TRUE(FAILED(Query(u"http://shop.de/p", u"{}", &texts))) << c.what;
    EXPECT_TRUE(texts.empty()) << c.what;

    m_offers.Handle("POST", "/offers", Answer(good));
    EXPECT_EQ(Query(u"http://shop.de/p", u"{}", &texts), S_OK) << "after " << c.what;
    EXPECT_EQ(texts.size(), 3u);
  }
  // A selector result that makes the JSON reader give up costs nothing but that reading.
  std::u16string deep(5000, u'[');
  std::vector<std::string> texts;
  EXPECT_EQ(Query(u"http://shop.de/p", deep.c_str(), &texts), S_OK);
  EXPECT_EQ(texts.size(), 3u);
  // The last request received is the one with the deep selector. As the text could not be read,
  // the flag falls back to true.
  EXPECT_TRUE(Received().back().vouchersearch());
}

TEST_F(OffersThroughBroker, NoServiceFailsTheRequest) {
  m_offers.Stop();
  // The broker still runs and the service alone is gone. Called directly, the broker reports that
  // it cannot connect; through IService the caller gets the general E_FAIL.
  EXPECT_EQ(Query(u"http://shop.de/p", u"{}", nullptr), E_FAIL);
}

}  // namespace
