// Running the project's programs from a test: each runs in the test's own ZYNMQT_ROOT.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zyntest {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string output;  // stdout and stderr
};

// Path of a program of the build folder.
std::string BuildPath(const std::string& name);

// Runs the program to its end.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// A program running in the background, read line by line.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next output line (without its line break); empty at the end of output or after `timeoutMs`.
  std::string ReadLine(int timeoutMs = 10000);
  // Reads lines until one contains `text`; false when the output ends first.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  void Signal(int signal);
  // Waits for the end; the exit status as in ProcessResult.
  int Wait();
  int Pid() const { return m_pid; }

 private:
  int m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  bool m_waited = false;
  int m_status = -1;
};

// Registers the built library machine-wide with zynregsvr; a failure carries the program's output.
::testing::AssertionResult RegisterModule();

// What a browser host prints at its start, up to its role line.
struct HostStart {
  std::string frame;              // the frame window
  std::vector<std::string> tabs;  // its tab windows
  std::string role;               // the role line ("role: broker"); empty when the output ended first
};
HostStart ReadHostStart(Child& host);

// Registers `tabWindow` through zyntab, trying again while the broker does not answer yet; `tabId` is the id
// it got.
::testing::AssertionResult RegisterTab(const std::string& tabWindow, std::string& tabId);

// A browser host of its own that is the broker.
class BrokerHost {
 public:
  // Starts the host, waits for its broker role and then until zyntab with `probe` succeeds through it.
  ::testing::AssertionResult Start(const std::vector<std::string>& probe);
  // Ends the host with SIGTERM: it must end normally. Nothing when none runs.
  void Stop();

 private:
  std::unique_ptr<Child> m_host;
};

}  // namespace zyntest
