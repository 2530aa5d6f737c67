// SIGINT, SIGTERM and SIGHUP stop destripe cleanly: reading stops, the
// frames already read are finished and written, so that the output ends on
// a whole frame, and the program says so and exits with 128 + the signal.
// A second signal of the same kind ends the program at once.
#pragma once

namespace destripe {

// Installs the handlers. Blocking reads of the input are interrupted by the
// signal (no automatic restart) so that a stalled pipe cannot hold the stop up.
void install_stop_handlers();

// The signal that asked the program to stop, or 0.
int stop_signal();

// "SIGINT", "SIGTERM", ...
const char* signal_name(int signal);

}  // namespace destripe
