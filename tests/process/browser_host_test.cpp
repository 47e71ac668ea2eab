// The browser host: its tab windows are what a tab process registers with the broker.
#include "tests/process/ProcessFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using zyntest::BuildPath;
using zyntest::Child;
using zyntest::RunProgram;

TEST(BrowserHost, TabWindowsOfTheBrokerHostRegisterAndOtherWindowsAreRefused) {
  auto reg = RunProgram(BuildPath("zynregsvr"), {ZYN_MODULE_PATH});
  ASSERT_EQ(reg.status, 0) << reg.output;
  Child broker(BuildPath("iexplore.exe"), {});
  std::string frame;
  std::vector<std::string> tabs;
  for (std::string line = broker.ReadLine(); !line.empty() && line.find("role:") == std::string::npos;
       line = broker.ReadLine()) {
    if (line.rfind("frame window: ", 0) == 0) frame = line.substr(14);
    if (line.rfind("tab window: ", 0) == 0) tabs.push_back(line.substr(12));
  }
  ASSERT_FALSE(frame.empty());
  ASSERT_EQ(tabs.size(), 2u);

  auto first = RunProgram(BuildPath("zyntab"), {"RegisterNewTab", tabs[0]});
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("\"tabId\": 2"), std::string::npos) << first.output;
  auto refused = RunProgram(BuildPath("zyntab"), {"RegisterNewTab", frame});
  EXPECT_EQ(refused.status, 1) << refused.output;

  broker.Signal(SIGTERM);
  EXPECT_EQ(broker.Wait(), 0);
}

}  // namespace
