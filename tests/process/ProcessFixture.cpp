/*
 * Runs programs with stdout and stderr on one pipe and turns that pipe into lines and the
 * program's end into a single number. Child is the base: its constructor forks through Spawn,
 * ReadLine feeds WaitFor, RunProgram and ReadHostStart, and Wait reaps the process once and
 * remembers the result. Those reading loops take an empty string from ReadLine as the signal to
 * stop. RegisterTab and BrokerHost::Start repeat short runs of zyntab until a broker answers.
 */
#include "tests/process/ProcessFixture.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zyntest {

namespace {

int Spawn(const std::string& program, const std::vector<std::string>& args, int* out) {
  int fds[2];
  // Both ends are close-on-exec, so the program inherits just the dup2 copies at 1 and 2. Without
  // a pipe, `out` keeps its old value.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Stop signals are blocked in some test threads; the child starts with a clean mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // execv returns only on failure. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and the caller sees status 127.
    _exit(127);
  }
  // As long as the parent held a write end, read would never report the end of the output.
  close(fds[1]);
  *out = fds[0];
  return pid;
}

// Exit code 5 stays 5, while death by SIGKILL (9) becomes 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string BuildPath(const std::string& name) { return std::string(ZYN_BUILD_DIR) + "/" + name; }

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  Child child(program, args);
  ProcessResult result;
  // The 60 seconds limit each wait for output, not the whole run.
  for (std::string line = child.ReadLine(60000); !line.empty() || false; line = child.ReadLine(60000)) {
    result.output += line + "\n";
  }
  result.status = child.Wait();
  return result;
}

Child::Child(const std::string& program, const std::vector<std::string>& args) {
  m_pid = Spawn(program, args, &m_out);
}

Child::~Child() {
  // Killing first keeps Wait from blocking on a program that still runs, for example when a failed
  // assertion leaves the test early.
  if (!m_waited && m_pid > 0) {
    kill(m_pid, SIGKILL);
    Wait();
  }
  if (m_out >= 0) close(m_out);
}

std::string Child::ReadLine(int timeoutMs) {
  for (;;) {
    size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      // Empty means the end to callers, so a blank output line is handed out as one space.
      return line.empty() ? std::string(" ") : line;
    }
    pollfd p{m_out, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) return std::string();
    char chunk[4096];
    ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The last text may lack a line break: with "ab" left over, this call returns "ab" and the
      // next one returns empty.
      std::string rest = m_buffer;
      m_buffer.clear();
      return rest;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool Child::WaitFor(const std::string& text, int timeoutMs) {
  for (std::string line = ReadLine(timeoutMs); !line.empty(); line = ReadLine(timeoutMs)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void Child::Signal(int signal) {
  // Once the child is reaped, its pid may belong to another process.
  if (m_pid > 0 && !m_waited) kill(m_pid, signal);
}

int Child::Wait() {
  if (m_waited) return m_status;
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_waited = true;
  m_status = DecodeStatus(status);
  return m_status;
}

::testing::AssertionResult RegisterModule() {
  const ProcessResult reg = RunProgram(BuildPath("zynregsvr"), {ZYN_MODULE_PATH});
  if (reg.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "zynregsvr ended with " << reg.status << ": " << reg.output;
}

HostStart ReadHostStart(Child& host) {
  constexpr std::string_view kFrame = "frame window: ";
  constexpr std::string_view kTab = "tab window: ";
  HostStart start;
  for (std::string line = host.ReadLine(); !line.empty(); line = host.ReadLine()) {
    // Reading stops here, so later output stays available to the caller's own ReadLine and WaitFor
    // calls.
    if (line.find("role:") != std::string::npos) {
      start.role = line;
      break;
    }
    if (line.rfind(kFrame, 0) == 0) start.frame = line.substr(kFrame.size());
    if (line.rfind(kTab, 0) == 0) start.tabs.push_back(line.substr(kTab.size()));
  }
  return start;
}

::testing::AssertionResult RegisterTab(const std::string& tabWindow, std::string& tabId) {
  std::string registered;
  for (int i = 0; i < 100 && registered.find("tabId") == std::string::npos; ++i) {
    registered = RunProgram(BuildPath("zyntab"), {"RegisterNewTab", tabWindow}).output;
  }
  const size_t colon = registered.find(": ");
  if (colon == std::string::npos) return ::testing::AssertionFailure() << "no tab id: " << registered;
  // stoul stops at the first character that is no digit, so {"tabId": 2} gives "2".
  tabId = std::to_string(std::stoul(registered.substr(colon + 2)));
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult BrokerHost::Start(const std::vector<std::string>& probe) {
  m_host = std::make_unique<Child>(BuildPath("iexplore.exe"), std::vector<std::string>{});
  if (!m_host->WaitFor("role: broker")) return ::testing::AssertionFailure() << "the host did not become the broker";
  for (int i = 0; i < 100; ++i) {
    if (RunProgram(BuildPath("zyntab"), probe).status == 0) return ::testing::AssertionSuccess();
    usleep(20000);
  }
  return ::testing::AssertionFailure() << "zyntab " << probe.front() << " failed through the broker";
}

void BrokerHost::Stop() {
  if (!m_host) return;
  m_host->Signal(SIGTERM);
  EXPECT_EQ(m_host->Wait(), 0);
  // Dropping the child makes a second Stop do nothing.
  m_host.reset();
}

}  // namespace zyntest
