// SIGINT, SIGTERM and SIGHUP stop destripe in three steps. The first stops
// reading: the frames already read are finished and written, the output
// closed (a video file gets its trailer), and the program says so and
// exits with 128 + the signal. A second stops at once: the frames in
// flight are dropped, but the output is still closed properly. A third
// ends the process on the spot, removing the unfinished output's
// temporary file. At a terminal each step says what the next one does.
#pragma once

#include <pthread.h>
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

// Stopped at once, a thread blocked in a system call (a write to a stalled
// pipe) is woken by this: the call fails with EINTR, or returns short.
void interrupt_blocked_call(pthread_t thread);

// The signal that asked the program to stop, or 0.
int stop_signal();

// How many stop signals have come: 0, 1 (finish what was read), 2 or more
// (stop at once, dropping the frames in flight; the output is still closed).
int stop_level();

// "SIGINT", "SIGTERM", ...
const char* signal_name(int signal);

// A temporary file that the third signal removes before the process ends.
// A few at once; false when there is no room (the file then stays behind).
bool remove_on_quit(const char* path);
void keep_on_quit(const char* path);

}  // namespace destripe
