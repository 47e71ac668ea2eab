// Test main: every test process works under its own fresh ZYNMQT_ROOT, removed at exit.
#include "platform/kernel32/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// gtest skips the tests of a suite whose SetUpTestSuite failed; here each of them fails instead, so a fixture
// that cannot start never looks like a pass or a skip.
class SuiteSetUpFailures : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->ad_hoc_test_result().Failed())
      ADD_FAILURE() << "the test suite's set-up failed (see above)";
  }
};

// The exit status that CTest reads as "skipped" (SKIP_RETURN_CODE in tests/CMakeLists.txt).
constexpr int kAllSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak check of a normal exit, made as the last of the exit work (the most recent runs first).
  zyn::RegisterUnloadWork([] { __lsan_do_leak_check(); });
#endif
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  unit.listeners().Append(new SuiteSetUpFailures);
  std::string templ = (std::filesystem::temp_directory_path() / "zyntest-XXXXXX").string();
  char* root = mkdtemp(templ.data());
  if (root == nullptr) return 2;
  setenv("ZYNMQT_ROOT", root, 1);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (std::getenv("ZYN_KEEP_ROOT") == nullptr) std::filesystem::remove_all(root, ec);
  if (rc == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
    rc = kAllSkipped;
  // The process ends as the browser hosts end it: an in-process broker's threads still run, and the library's
  // static objects must not be destroyed under them (the thread checker finishes in _exit on its own).
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(rc));
}
