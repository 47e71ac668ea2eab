#include "platform/kernel32/stop_signal.h"

#include <csignal>

#include <pthread.h>

namespace zyn {

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

sigset_t StopAndDrawSet() {
  sigset_t set = StopSet();
  sigaddset(&set, SIGUSR1);
  return set;
}
}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
  sigset_t set = StopSet();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

void BlockStopAndDrawRequests() {
  sigset_t set = StopAndDrawSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

HostRequest WaitForHostRequest() {
  sigset_t set = StopAndDrawSet();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal == SIGUSR1 ? HostRequest::kDraw : HostRequest::kStop;
}

}  // namespace zyn
