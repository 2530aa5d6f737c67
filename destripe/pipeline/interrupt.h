// SIGINT, SIGTERM and SIGHUP stop destripe cleanly: reading stops, the
// frames already read are finished and written, so that the output ends on
// a whole frame, and the program says so and exits with 128 + the signal.
// A second signal of the same kind ends the program at once.
#pragma once

#include <signal.h>

namespace destripe {

// Installs the handlers. Blocking reads of the input are interrupted by the
// signal (no automatic restart) so that a stalled pipe cannot hold the stop up.
void install_stop_handlers();

// While one lives, threads created by this thread do not take the stop
// signals, so that they reach this thread and interrupt its blocking reads.
class StopSignalsToThisThread {
  public:
    StopSignalsToThisThread();
    ~StopSignalsToThisThread();
    StopSignalsToThisThread(const StopSignalsToThisThread&) = delete;
    StopSignalsToThisThread& operator=(const StopSignalsToThisThread&) = delete;

  private:
    sigset_t saved_;
};

// Waits until `fd` can be read or a stop signal has come, whichever is
// first (no signal can slip in between a check and a blocking read).
// Returns false when the program is to stop.
bool wait_readable(int fd);

// The signal that asked the program to stop, or 0.
int stop_signal();

// "SIGINT", "SIGTERM", ...
const char* signal_name(int signal);

}  // namespace destripe
