#include "destripe/pipeline/interrupt.h"

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>

namespace destripe {

namespace {

std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// The handler also writes a byte here, which wakes any poll on it.
int g_wake[2] = {-1, -1};

void on_signal(int signal) {
    const int saved = errno;
    g_stop.store(signal, std::memory_order_relaxed);
    if (g_wake[1] >= 0) (void)!::write(g_wake[1], "", 1);
    errno = saved;
}

}  // namespace

void install_stop_handlers() {
    if (::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a blocked read returns EINTR
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

StopSignalsToThisThread::StopSignalsToThisThread() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
    pthread_sigmask(SIG_BLOCK, &stop, &saved_);
}

// New threads keep the blocked mask they were created with; this thread
// takes the signals again.
StopSignalsToThisThread::~StopSignalsToThisThread() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool wait_readable(int fd) {
    for (;;) {
        if (stop_signal() != 0) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        const int n = ::poll(fds, g_wake[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) return true;  // let the read itself report the problem
        if (n > 0 && fds[0].revents != 0) return stop_signal() == 0;
    }
}

int stop_signal() { return g_stop.load(std::memory_order_relaxed); }

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

}  // namespace destripe
