// Stop requests of a host program (SIGINT, SIGTERM): block them first thing in main, before any thread
// exists, so that every later thread inherits the mask; then wait for one where the program idles.
#pragma once

namespace zyn {

void BlockStopSignals();
// Blocks until a stop request arrives; returns its number.
int WaitForStopSignal();

// A host that also takes draw requests (SIGUSR1) blocks both kinds first thing in main instead, then waits for
// the next request of either kind.
enum class HostRequest { kStop, kDraw };
void BlockStopAndDrawRequests();
HostRequest WaitForHostRequest();

}  // namespace zyn
