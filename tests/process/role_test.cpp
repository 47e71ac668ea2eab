#include "platform/Root.h"
#include "platform/events.h"
#include "tests/process/ProcessFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using zyntest::BuildPath;
using zyntest::Child;
using zyntest::RunProgram;

class Role : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zyntest::RegisterModule());
  }
};

bool ReadyEventExists() {
  // OpenEventW never creates the event. The handle is closed at once, because an open one would
  // keep the event alive and change the role of the next host.
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, u"zynMqtIEBroker.ReadyEvent");
  if (event == nullptr) return false;
  CloseHandle(event);
  return true;
}

TEST_F(Role, FirstBrowserBecomesTheBrokerOthersAreTabs) {
  EXPECT_FALSE(ReadyEventExists());
  Child broker(BuildPath("iexplore.exe"), {});
  ASSERT_TRUE(broker.WaitFor("role: broker"));
  EXPECT_TRUE(ReadyEventExists());

  auto second = RunProgram(BuildPath("iexplore.exe"), {"--once"});
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.output.find("role: tab"), std::string::npos) << second.output;

  broker.Signal(SIGTERM);
  EXPECT_EQ(broker.Wait(), 0);
}

TEST_F(Role, AHostOfAnotherNameIsNeverTheBroker) {
  auto plain = RunProgram(BuildPath("zynhost"), {"--once"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.output.find("role: tab"), std::string::npos) << plain.output;
  EXPECT_FALSE(ReadyEventExists());
}

TEST_F(Role, AnExistingReadyEventKeepsTheBrowserATab) {
  // Created unsignaled: its existence alone makes the browser a tab. The handle must stay open
  // until the browser has ended.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"zynMqtIEBroker.ReadyEvent");
  ASSERT_NE(event, nullptr);
  auto browser = RunProgram(BuildPath("iexplore.exe"), {"--once"});
  EXPECT_NE(browser.output.find("role: tab"), std::string::npos) << browser.output;
  CloseHandle(event);
}

TEST_F(Role, AKilledBrokerLeavesNothingBehind) {
  {
    Child broker(BuildPath("iexplore.exe"), {});
    ASSERT_TRUE(broker.WaitFor("role: broker"));
    // SIGKILL leaves the host no chance to clean up, and Wait reports it as 128 + 9 = 137.
    broker.Signal(SIGKILL);
    EXPECT_EQ(broker.Wait(), 128 + SIGKILL);
  }
  EXPECT_FALSE(ReadyEventExists());
  Child next(BuildPath("iexplore.exe"), {});
  EXPECT_TRUE(next.WaitFor("role: broker"));
}

TEST_F(Role, ABrokerStoppedCleanlyLeavesNoObjectFiles) {
  {
    Child broker(BuildPath("iexplore.exe"), {});
    ASSERT_TRUE(broker.WaitFor("role: broker"));
    auto tab = RunProgram(BuildPath("zyntab"), {"settings"});  // through the pipe and the settings block
    EXPECT_EQ(tab.status, 0) << tab.output;
    broker.Signal(SIGTERM);
    EXPECT_EQ(broker.Wait(), 0);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(zyn::ObjectDirectory())) {
    const std::string name = entry.path().filename().string();
    if (name != ".namespace.lock" && name != "clipboard") left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
