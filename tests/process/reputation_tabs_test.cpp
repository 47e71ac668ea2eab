// Votes and allow lists from tab processes (zyntab) through a broker process: an allowed domain is seen by
// other tabs and by a later broker, and a vote reaches the vote service.
#include "tests/process/ProcessFixture.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zyntest::BuildPath;
using zyntest::RunProgram;

class ReputationTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_votes.Port(), 0);
    zyntest::UseDataFolder(zyntest::CloudSection({{"VotesHost", m_votes.HostSetting()}}));
    m_votes.Handle("PUT", "/v3/urlVote", zyntest::Answer(""));
    ASSERT_TRUE(zyntest::RegisterModule());
  }
  void TearDown() override { StopBroker(); }

  // Starts the broker and waits until its pipe answers.
  void StartBroker() {
    ASSERT_TRUE(m_broker.Start({"IsTypoDomainAllowed", "http://x.test/"})) << "the broker does not answer";
  }
  void StopBroker() { m_broker.Stop(); }

  static std::string Tab(const std::vector<std::string>& args) {
    auto result = RunProgram(BuildPath("zyntab"), args);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  zyntest::CloudDouble m_votes;
  zyntest::BrokerHost m_broker;
};

TEST_F(ReputationTabs, AllowedDomainsOutliveTheBroker) {
  StartBroker();
  EXPECT_EQ(Tab({"AllowPhishingDomain", "http://www.d.test/page?q=1"}), "{\"result\": \"ok\"}\n");
  EXPECT_EQ(Tab({"IsPhishingDomainAllowed", "https://d.test/"}), "{\"allowed\": 1}\n");
  EXPECT_EQ(Tab({"IsTypoDomainAllowed", "https://d.test/"}), "{\"allowed\": 0}\n");
  StopBroker();
  StartBroker();
  EXPECT_EQ(Tab({"IsPhishingDomainAllowed", "http://d.test/other"}), "{\"allowed\": 1}\n");
}

TEST_F(ReputationTabs, VoteReachesTheService) {
  StartBroker();
  EXPECT_EQ(Tab({"SendVote", "d.test", "4294967295", "0x10"}), "{\"result\": \"ok\"}\n");
  const auto puts = m_votes.RequestsTo("/v3/urlVote");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  // uri "d.test", vote {rating -1 (ZigZag 1), flags 16}, after the identity.
  const char vote[] = "\x12\x06" "d.test" "\x1a\x04\x08\x01\x10\x10";
  EXPECT_NE(puts[0].body.find(std::string(vote, sizeof vote - 1)), std::string::npos);
  EXPECT_EQ(RunProgram(BuildPath("zyntab"), {"SendVote", "d.test", "4294967296", "0"}).status, 2) << "usage";
}

}  // namespace
