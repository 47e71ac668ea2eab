// Test main: every test process works under its own fresh ZYNMQT_ROOT, removed at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string templ = (std::filesystem::temp_directory_path() / "zyntest-XXXXXX").string();
  char* root = mkdtemp(templ.data());
  if (root == nullptr) return 2;
  setenv("ZYNMQT_ROOT", root, 1);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (std::getenv("ZYN_KEEP_ROOT") == nullptr) std::filesystem::remove_all(root, ec);
  return rc;
}
