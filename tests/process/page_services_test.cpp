// The page services through whole processes: a browser host that is the broker, the cloud services' double
// (zyncloud, for the rule set and the offers), the local product server's double on its first fixed port (for
// the secure browser) and tab processes (zyntab), whose JSON output is what the add-on reads. Each command runs
// in a process of its own, so every later one sees what an earlier one changed; each test has a root of its own.
#include "LocalServer.pb.h"
#include "platform/advapi32/registry.h"
#include "tests/process/ProcessFixture.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"
#include "tests/support/LocalServerDouble.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zyntest::BuildPath;
using zyntest::Child;
using zyntest::RunProgram;

// zyntab's output for `args`, which must succeed.
std::string Tab(const std::vector<std::string>& args) {
  const zyntest::ProcessResult result = RunProgram(BuildPath("zyntab"), args);
  EXPECT_EQ(result.status, 0) << args[0] << ": " << result.output;
  return result.output;
}

// A fresh ZYNMQT_ROOT below the program's while alive, so that no test sees the registry or the rule cache an
// earlier one left.
class OwnRoot {
 public:
  OwnRoot() : m_saved(std::getenv("ZYNMQT_ROOT")) {
    std::string templ = m_saved + "/test-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) m_root = templ;
    setenv("ZYNMQT_ROOT", m_root.c_str(), 1);
  }
  ~OwnRoot() {
    setenv("ZYNMQT_ROOT", m_saved.c_str(), 1);
    std::error_code ec;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
  }
  OwnRoot(const OwnRoot&) = delete;
  OwnRoot& operator=(const OwnRoot&) = delete;
  bool Made() const { return !m_root.empty(); }

 private:
  std::string m_saved;
  std::string m_root;
};

class PageServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_root.Made());
    m_cloud = std::make_unique<Child>(BuildPath("zyncloud"), std::vector<std::string>{});
    const std::string portLine = m_cloud->ReadLine();
    ASSERT_EQ(portLine.rfind("zyncloud: port ", 0), 0u) << portLine;
    const std::string host = "127.0.0.1:" + portLine.substr(std::string("zyncloud: port ").size());
    zyntest::UseDataFolder(zyntest::CloudSection({{"RulesHost", host}, {"OffersHost", host}}, false));
    ASSERT_TRUE(zyntest::RegisterModule());
    // The broker fetches its rule set at its start; the probe waits until the search-page rule is there.
    ASSERT_TRUE(m_broker.Start({"settings"}));
    for (int i = 0; i < 200 && Tab({"MatchSERPRule", kSearchPage}).find("true") == std::string::npos; ++i) {
      usleep(20000);
    }
  }
  void TearDown() override {
    m_broker.Stop();
    if (m_cloud) {
      m_cloud->Signal(SIGTERM);
      m_cloud->Wait();
    }
  }

  static constexpr const char* kSearchPage = "https://www.search.example/results?q=zyn";
  OwnRoot m_root;
  std::unique_ptr<Child> m_cloud;
  zyntest::BrokerHost m_broker;
};

TEST_F(PageServices, RulesOfTheRuleSet) {
  EXPECT_EQ(Tab({"MatchSERPRule", kSearchPage}),
            "{\"found\": true, \"domain\": \"search.example\", \"url\": \"^https?://(www\\\\.)?search\\\\.example/.*[?&]q=\", "
            "\"selector\": \"div.result > h3 > a\", \"css\": \"background-color: #e8f5e9;\"}\n");
  EXPECT_EQ(Tab({"MatchSERPRule", "https://www.other.example/results?q=zyn"}), "{\"found\": false}\n");

  // The rule is active when "dnt" and its category's setting are on, unless a state stored for the host says
  // otherwise, in either direction.
  const std::string script = "https://cdn.tracker.example/analytics.js";
  const std::string rule = "{\"rule\": {\"name\": \"Example Analytics\", \"pattern\": \"analytics\\\\.js\", "
                           "\"active\": 1, \"replacement\": \"\", \"ruleID\": 7, \"category\": 1, \"settings\": []}, ";
  const std::string inactive = rule + "\"isActive\": 0, \"mockFile\": \"\"}\n";
  const std::string active = rule + "\"isActive\": 1, \"mockFile\": \"\"}\n";
  EXPECT_EQ(Tab({"MatchDNTRule", script, "www.example.com"}), inactive) << "dnt is off";
  EXPECT_EQ(Tab({"set", "dnt", "enabled"}), "{\"dnt\": \"enabled\"}\n");
  EXPECT_EQ(Tab({"set", "dntWebAnalytics", "disabled"}), "{\"dntWebAnalytics\": \"disabled\"}\n");
  EXPECT_EQ(Tab({"MatchDNTRule", script, "www.example.com"}), inactive) << "its category is off";
  EXPECT_EQ(Tab({"set", "dntWebAnalytics", "enabled"}), "{\"dntWebAnalytics\": \"enabled\"}\n");
  EXPECT_EQ(Tab({"MatchDNTRule", script, "www.example.com"}), active);
  EXPECT_EQ(Tab({"SetDNTRuleStateForDomain", "7", "www.example.com", "0"}), "{\"result\": \"ok\"}\n");
  EXPECT_EQ(Tab({"MatchDNTRule", script, "www.example.com"}), inactive) << "the host's state is off";
  EXPECT_EQ(Tab({"MatchDNTRule", script, "www.other.test"}), active) << "another host";
  EXPECT_EQ(Tab({"set", "dntWebAnalytics", "disabled"}), "{\"dntWebAnalytics\": \"disabled\"}\n");
  EXPECT_EQ(Tab({"SetDNTRuleStateForDomain", "7", "www.example.com", "1"}), "{\"result\": \"ok\"}\n");
  EXPECT_EQ(Tab({"MatchDNTRule", script, "www.example.com"}), active) << "the host's state is on";
  EXPECT_EQ(Tab({"MatchDNTRule", "https://cdn.other.example/analytics.js", "www.example.com"}),
            "{\"rule\": null, \"isActive\": 0, \"mockFile\": \"\"}\n");
}

TEST_F(PageServices, OffersAndShoppingState) {
  EXPECT_EQ(Tab({"QueryBazarKitOffers", "https://shop.example/product/42", "{}"}),
            "{\"offers\": [{\"offers\": [{\"affiliate\": \"Example Shop\", \"currency\": \"EUR\", "
            "\"label\": \"10% off your order\", \"description\": \"Ten percent off every order above 50 EUR\", "
            "\"url\": \"https://shop.example/deals/zyn10\", \"coupon_expire_date\": \"2027-12-31\", "
            "\"coupon_freeshipping\": false, \"coupon_minimum_order_value\": \"50\", \"value\": \"10%\", "
            "\"code\": \"ZYN10\"}], \"url\": \"https://shop.example/product/42\"}]}\n");
  EXPECT_EQ(Tab({"IsBazarkitDomainEnabled", "https://shop.example/product/42"}), "{\"enabled\": 1}\n");
  EXPECT_EQ(Tab({"TemporarilyDisableBazarKitDomain", "shop.example"}), "{\"result\": \"ok\"}\n");
  EXPECT_EQ(Tab({"IsBazarkitDomainEnabled", "https://shop.example/product/42"}), "{\"enabled\": 0}\n");
  EXPECT_EQ(Tab({"IsBazarkitDomainEnabled", "https://other.example/"}), "{\"enabled\": 1}\n");
}

// Without a local product server the secure browser is never offered and a switch is delivered unanswered; the
// state for a domain is kept all the same.
TEST_F(PageServices, SecureBrowserCouponsAndClipboard) {
  EXPECT_EQ(Tab({"SetTidewellStateForDomain", "bank.example", "1"}), "{\"result\": \"ok\"}\n");
  CRegKey states;
  ASSERT_EQ(states.Open(HKEY_CURRENT_USER, u"Software\\Nexil Software\\MQTv2\\Tidewell\\", KEY_READ), ERROR_SUCCESS);
  DWORD state = 7;
  EXPECT_EQ(states.QueryDWORDValue(u"bank.example", state), ERROR_SUCCESS);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(Tab({"CheckTidewellAvailability", "https://bank.example/login"}), "{\"available\": 0}\n");
  EXPECT_EQ(Tab({"SwitchToTidewell", "https://bank.example/login"}), "{\"result\": \"ok\"}\n");

  // Coupon ids count from 2 in each broker.
  EXPECT_EQ(Tab({"AddCouponData", "{\"code\": \"ZYN10\"}"}), "{\"couponId\": 2}\n");
  EXPECT_EQ(Tab({"AddCouponData", "{\"code\": \"\u00e9\"}"}), "{\"couponId\": 3}\n");
  EXPECT_EQ(Tab({"GetCouponData", "2"}), "{\"couponDataJson\": \"{\\\"code\\\": \\\"ZYN10\\\"}\"}\n");
  EXPECT_EQ(Tab({"GetCouponData", "3"}), "{\"couponDataJson\": \"{\\\"code\\\": \\\"\u00e9\\\"}\"}\n");
  EXPECT_EQ(Tab({"CopyTextIntoClipboard", "ZYN10"}), "{\"result\": \"ok\"}\n");
  EXPECT_EQ(Tab({"clipboard"}), "{\"text\": \"ZYN10\"}\n");
}

// The broker finds the product server on its first fixed port at its start and asks it on each check: the page
// is offered when the product has the secure browser and calls the page a banking site, unless the user said no
// for the host; a switch hands the URL over.
class PageServicesWithProductServer : public PageServices {
 protected:
  void SetUp() override {
    m_product.SetAnswer(LocalServerCommandRequest::IS_BANKING_SITE, {"yes"});
    if (!m_product.Start(27275)) GTEST_SKIP() << "port 27275 is taken by another program";
    PageServices::SetUp();
  }

  // The questions about a page the product server was asked since the last call, as "command param". Brokers of
  // other tests may probe the fixed port too, at their start, with questions without a parameter; this test's
  // pages are asked about only by its own broker.
  std::vector<std::string> NewQuestions() {
    std::vector<std::string> asked;
    const std::vector<LocalServerCommandRequest> commands = m_product.Commands();
    for (size_t i = m_seen; i < commands.size(); ++i) {
      if (commands[i].params_size() == 0) continue;
      std::string line = std::to_string(commands[i].command());
      for (const std::string& param : commands[i].params()) line += " " + param;
      asked.push_back(line);
    }
    m_seen = commands.size();
    return asked;
  }

  size_t m_seen = 0;
  zyntest::LocalServerDouble m_product;
};

TEST_F(PageServicesWithProductServer, SecureBrowserOfferedAndSwitched) {
  using Asked = std::vector<std::string>;
  const std::string page = "https://bank.example/login";
  NewQuestions();
  // IS_BANKING_SITE (12) and IS_TIDEWELL_CUSTOM_SITE (13) with the URL, once the product has the secure browser.
  EXPECT_EQ(Tab({"CheckTidewellAvailability", page}), "{\"available\": 1}\n");
  EXPECT_EQ(NewQuestions(), (Asked{"12 " + page, "13 " + page}));

  EXPECT_EQ(Tab({"SetTidewellStateForDomain", "bank.example", "0"}), "{\"result\": \"ok\"}\n");
  EXPECT_EQ(Tab({"CheckTidewellAvailability", page}), "{\"available\": 0}\n") << "the user said no for the host";
  EXPECT_EQ(NewQuestions(), Asked{}) << "the sites are not asked about";
  m_product.SetAnswer(LocalServerCommandRequest::IS_BANKING_SITE, {"no"});
  EXPECT_EQ(Tab({"CheckTidewellAvailability", "https://other.example/"}), "{\"available\": 0}\n")
      << "neither a banking nor a custom site";
  m_product.SetAnswer(LocalServerCommandRequest::IS_TIDEWELL_CUSTOM_SITE, {"yes"});
  EXPECT_EQ(Tab({"CheckTidewellAvailability", "https://other.example/"}), "{\"available\": 1}\n") << "a custom site";
  m_product.SetAnswer(LocalServerCommandRequest::IS_TIDEWELL_AVAILABLE, {"no"});
  EXPECT_EQ(Tab({"CheckTidewellAvailability", "https://other.example/"}), "{\"available\": 0}\n")
      << "the product has no secure browser";
  NewQuestions();

  // SWITCH_TO_TIDEWELL (7) with the URL.
  EXPECT_EQ(Tab({"SwitchToTidewell", page}), "{\"result\": \"ok\"}\n");
  EXPECT_EQ(NewQuestions(), Asked{"7 " + page});
}

}  // namespace
