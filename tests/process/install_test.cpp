// The installed library, used from outside the build tree: `cmake --install` into a prefix of the test's own,
// then an add-on compiled against the installed header and platform library activates the installed module
// that the installed registration tool registered.
#include "tests/process/ProcessFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using zyntest::RunProgram;

TEST(Install, AnAddOnBuiltAgainstTheInstalledLibraryActivatesTheInstalledModule) {
  const fs::path prefix = fs::path(std::getenv("ZYNMQT_ROOT")) / "prefix";
  const auto install = RunProgram(ZYN_CMAKE_COMMAND, {"--install", ZYN_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.status, 0) << install.output;

  const fs::path lib = prefix / ZYN_INSTALL_LIBDIR;
  const fs::path bin = prefix / ZYN_INSTALL_BINDIR;
  const fs::path include = prefix / ZYN_INSTALL_INCLUDEDIR / "zynMqtIEBroker";
  for (const fs::path& file : {lib / "libzynplatform.so", lib / "zynMqtIEBroker32.so",
                               lib / "Sorvat/IE/templates/img/icn_extensiontop.png", include / "com/zynMqtIEBrokerLib.h",
                               bin / "zynregsvr", bin / "zynreg", bin / "zyntab", bin / "iexplore.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }

  const fs::path addon = prefix / "addon";
  const auto compile = RunProgram(ZYN_C_COMPILER, {ZYN_ADDON_FLAGS, "-Wall", "-Werror", "-I", include.string(),
                                                   ZYN_ADDON_SOURCE, "-L", lib.string(), "-lzynplatform",
                                                   "-Wl,-rpath," + lib.string(), "-o", addon.string()});
  ASSERT_EQ(compile.status, 0) << compile.output;

  const auto reg = RunProgram((bin / "zynregsvr").string(), {(lib / "zynMqtIEBroker32.so").string()});
  ASSERT_EQ(reg.status, 0) << reg.output;
  const auto run = RunProgram(addon.string(), {});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("CoCreateInstance: 0x00000000"), std::string::npos) << run.output;
}

}  // namespace
