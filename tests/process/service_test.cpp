#include "platform/registry.h"
#include "tests/process/ProcessFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using zyntest::BuildPath;
using zyntest::RunProgram;

class Service : public ::testing::Test {
 protected:
  // Each broker starts from the default settings and a welcome page never shown.
  void SetUp() override {
    ASSERT_TRUE(zyntest::RegisterModule());
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Nexil Software\\MQTv2\\Settings");
  }

  // Starts the broker and waits until its settings block is published.
  void StartBroker() { ASSERT_TRUE(m_broker.Start({"settings"})) << "the broker did not publish its settings"; }

  // Does nothing in the test that starts no broker; otherwise it also checks that the host ends
  // with status 0.
  void TearDown() override { m_broker.Stop(); }

  zyntest::BrokerHost m_broker;
};

TEST_F(Service, WithoutABrokerEveryCallFailsAtOnce) {
  // Covers a read, a write and a notification, each without a broker.
  for (auto args : {std::vector<std::string>{"settings"}, {"set", "phishing", "disabled"}, {"WelcomePageWasShown"}}) {
    auto start = std::chrono::steady_clock::now();
    auto result = RunProgram(BuildPath("zyntab"), args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("error 0x80070002"), std::string::npos) << result.output;
    // The time includes starting zyntab, so the limit is generous; it catches a call that waits
    // for a broker instead of failing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(Service, SettingsTravelFromOneTabToAnother) {
  StartBroker();
  // Sets the baseline: the setting is enabled at first, so the later "disabled" must come from the
  // change.
  auto before = RunProgram(BuildPath("zyntab"), {"settings"});
  EXPECT_NE(before.output.find("\"phishing\": \"enabled\""), std::string::npos) << before.output;
  auto set = RunProgram(BuildPath("zyntab"), {"set", "phishing", "disabled"});
  ASSERT_EQ(set.status, 0) << set.output;
  auto after = RunProgram(BuildPath("zyntab"), {"settings"});
  EXPECT_NE(after.output.find("\"phishing\": \"disabled\""), std::string::npos) << after.output;
  auto query = RunProgram(BuildPath("zynreg"), {"query", "HKCU\\Software\\Nexil Software\\MQTv2\\Settings", "/v",
                                                "phishing"});
  // The registry keeps the setting as the string "false", where zyntab prints "disabled".
  EXPECT_NE(query.output.find("REG_SZ    false"), std::string::npos) << query.output;
}

TEST_F(Service, WelcomePageIsMarkedShown) {
  StartBroker();
  ASSERT_EQ(RunProgram(BuildPath("zyntab"), {"WelcomePageWasShown"}).status, 0);
  auto after = RunProgram(BuildPath("zyntab"), {"settings"});
  EXPECT_NE(after.output.find("\"welcomePageShown\": \"enabled\""), std::string::npos) << after.output;
}

}  // namespace
