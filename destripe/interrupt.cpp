/*
 * Notes which signal asked the program to stop, in an atomic that the rest of the program polls
 * through stop_signal(). The handler does nothing but store the number.
 */
#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace destripe {

namespace {

std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// A relaxed store to a lock-free atomic is all the handler does.
void on_signal(int signal) { g_stop.store(signal, std::memory_order_relaxed); }

}  // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action after the first delivery, so a second signal of the
    // same kind ends the program.
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a blocked read returns EINTR
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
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
