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
  auto reg = RunProgram(BuildPath("zynregsvr"), {ZYN_MODULE_PATH});
  ASSERT_EQ(reg.status, 0) << reg.output;
  Child broker(BuildPath("iexplore.exe"), {});
  std::string frame;
  std::vector<std::string> tabs;
  for (std::string line = broker.ReadLine(); !line.empty(); line = broker.ReadLine()) {
    if (line.rfind("frame window: ", 0) == 0) frame = line.substr(14);
    if (line.rfind("tab window: ", 0) == 0) tabs.push_back(line.substr(12));
    if (line == "role: broker") break;
  }
  ASSERT_FALSE(tabs.empty());

  std::string registered;
  for (int i = 0; i < 100 && registered.find("tabId") == std::string::npos; ++i) {
    registered = RunProgram(BuildPath("zyntab"), {"RegisterNewTab", tabs[0]}).output;
  }
  const size_t colon = registered.find(": ");
  ASSERT_NE(colon, std::string::npos) << registered;
  const std::string tabId = std::to_string(std::stoul(registered.substr(colon + 2)));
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
