// The tab-registration commands of the tab program against a browser host that is the broker: a tab window
// of the host registers and gets its id, restyles its button, finds no clicks queued and unregisters.
#include "tests/process/ProcessFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

using zyntest::BuildPath;
using zyntest::Child;
using zyntest::RunProgram;

std::string Zyntab(const std::vector<std::string>& args, int expectedStatus) {
  auto result = RunProgram(BuildPath("zyntab"), args);
  EXPECT_EQ(result.status, expectedStatus) << args[0] << ": " << result.output;
  return result.output;
}

TEST(TabCommands, AHostsTabRegistersRestylesAndUnregisters) {
  ASSERT_TRUE(zyntest::RegisterModule());
  Child broker(BuildPath("iexplore.exe"), {});
  const zyntest::HostStart start = zyntest::ReadHostStart(broker);
  ASSERT_EQ(start.role, "role: broker");
  const std::string& frame = start.frame;
  const std::vector<std::string>& tabs = start.tabs;
  ASSERT_FALSE(tabs.empty());

  std::string tabId;
  ASSERT_TRUE(zyntest::RegisterTab(tabs[0], tabId));
  EXPECT_NE(tabId, "0");

  EXPECT_NE(Zyntab({"SetBrowserActionIcon", tabId, "red", "orange", "3"}, 0).find("\"ok\""), std::string::npos);
  EXPECT_NE(Zyntab({"SetBrowserActionIcon", tabId, "red", "7", "3"}, 1).find("error 0x80070057"), std::string::npos)
      << "a badge colour outside 0 to 3 is refused before sending";
  EXPECT_NE(Zyntab({"GetNotification", tabId}, 1).find("error 0x80004005"), std::string::npos) << "nothing queued";
  EXPECT_NE(Zyntab({"RegisterNewTab", frame}, 1).find("error 0x80004005"), std::string::npos)
      << "the frame is no tab window";
  EXPECT_NE(Zyntab({"UnregisterTab", tabId}, 0).find("\"ok\""), std::string::npos);

  broker.Signal(SIGTERM);
  EXPECT_EQ(broker.Wait(), 0);
}

}  // namespace
