#include "tests/support/DataFolder.h"

#include "platform/advapi32/registry.h"
#include "tests/support/LogLines.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zyntest {
namespace {

// ZYNMQT_ROOT must be set in the environment.
std::filesystem::path DataDir() { return std::filesystem::path(std::getenv("ZYNMQT_ROOT")) / "data"; }

}  // namespace

void WriteIni(const std::string& ini) {
  // Binary mode keeps the caller's line endings; the temporary stream closes at the end of the
  // statement.
  std::ofstream(DataDir() / "nexil5.ini", std::ios::binary | std::ios::trunc) << ini;
}

void UseDataFolder(const std::string& ini) {
  std::filesystem::create_directories(DataDir() / "log");
  WriteIni(ini);
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, u"Software\\NEXIL Software\\Nexil") != ERROR_SUCCESS ||
      key.SetStringValue(u"DataFolder", u"C:\\data") != ERROR_SUCCESS) {
    throw std::runtime_error("cannot name the data folder");
  }
}

void StartNewLog() {
  std::error_code ec;
  std::filesystem::remove(DataDir() / "log" / "mqtBrokerx32.log", ec);
}

std::string LogText() {
  std::ifstream in(DataDir() / "log" / "mqtBrokerx32.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountInLog(const std::string& level, const std::string& text) { return CountLines(LogText(), level, text); }

}  // namespace zyntest
