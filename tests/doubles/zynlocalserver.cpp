// The local product server's test double as a program, for the demonstration:
//   zynlocalserver [--port N] [--https] [--guid TEXT] [--xuid TEXT] [--handshake WORD] [--tidewell yes|no]
// serves until SIGINT or SIGTERM and prints one line per command it receives. With --https its certificate's PEM
// file is named on the first line (trust it through the "CaFile" setting).
#include "LocalServer.pb.h"
#include "tests/support/LocalServerDouble.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: zynlocalserver [--port N] [--https] [--guid TEXT] [--xuid TEXT] [--handshake WORD] "
               "[--tidewell yes|no]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 27275;
  bool https = false;
  std::string guid = zyntest::LocalServerDouble::kDefaultGuid;
  std::string xuid = zyntest::LocalServerDouble::kDefaultXuid;
  std::string handshake;
  std::string tidewell = "yes";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--https") {
      https = true;
    } else if (arg == "--port" && hasValue) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--guid" && hasValue) {
      guid = argv[++i];
    } else if (arg == "--xuid" && hasValue) {
      xuid = argv[++i];
    } else if (arg == "--handshake" && hasValue) {
      handshake = argv[++i];
    } else if (arg == "--tidewell" && hasValue) {
      tidewell = argv[++i];
    } else {
      return Usage();
    }
  }
  if (port <= 0 || port > 65535) return Usage();

  zyntest::LocalServerDouble server(https);
  server.SetAnswer(LocalServerCommandRequest::GET_GUIDS, {guid, xuid});
  server.SetAnswer(LocalServerCommandRequest::IS_TIDEWELL_AVAILABLE, {tidewell});
  if (!handshake.empty()) server.SetHandshakeWord(handshake);
  if (!server.Start(port)) {
    std::fprintf(stderr, "zynlocalserver: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("zynlocalserver: listening on 127.0.0.1:%d (%s)\n", port, https ? "https" : "http");
  if (https) std::printf("zynlocalserver: certificate %s\n", zyntest::TestCertificateFile().c_str());
  std::fflush(stdout);

  size_t reported = 0;
  while (g_stop == 0) {
    usleep(50 * 1000);
    const std::vector<LocalServerCommandRequest> commands = server.Commands();
    for (; reported < commands.size(); ++reported) {
      std::printf("zynlocalserver: command %d with %d parameter(s)\n", static_cast<int>(commands[reported].command()),
                  commands[reported].params_size());
    }
    std::fflush(stdout);
  }
  server.Stop();
  return 0;
}
