// Stop requests of a host program (SIGINT, SIGTERM): block them first thing in main, before any thread
// exists, so that every later thread inherits the mask; then wait for one where the program idles.
#pragma once

namespace zyn {

void BlockStopSignals();
// Blocks until a stop request arrives; returns its number.
int WaitForStopSignal();

}  // namespace zyn
