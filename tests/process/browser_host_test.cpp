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

// Reads the window list up to the role line, then offers the broker one of its tab windows and its
// frame window. Both calls go through zyntab as separate processes.
TEST(BrowserHost, TabWindowsOfTheBrokerHostRegisterAndOtherWindowsAreRefused) {
  ASSERT_TRUE(zyntest::RegisterModule());
  Child broker(BuildPath("iexplore.exe"), {});
  const zyntest::HostStart start = zyntest::ReadHostStart(broker);
  const std::string& frame = start.frame;
  const std::vector<std::string>& tabs = start.tabs;
  ASSERT_FALSE(frame.empty());
  ASSERT_EQ(tabs.size(), 2u);

  auto first = RunProgram(BuildPath("zyntab"), {"RegisterNewTab", tabs[0]});
  EXPECT_EQ(first.status, 0) << first.output;
  // The first tab to register with this broker gets id 2.
  EXPECT_NE(first.output.find("\"tabId\": 2"), std::string::npos) << first.output;
  // The frame belongs to the same host, yet it is refused with status 1 because it is not a tab
  // window.
  auto refused = RunProgram(BuildPath("zyntab"), {"RegisterNewTab", frame});
  EXPECT_EQ(refused.status, 1) << refused.output;

  broker.Signal(SIGTERM);
  EXPECT_EQ(broker.Wait(), 0);
}

}  // namespace
