#include "destripe/pipeline/interrupt.h"

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace destripe {

namespace {

std::atomic<int> g_stop{0};   // the first signal
std::atomic<int> g_count{0};  // how many have come
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// The handler also writes a byte here, which wakes any poll on it.
int g_wake[2] = {-1, -1};
bool g_terminal = false;  // standard error is a terminal: say what the next signal does

// Temporary files the third signal removes.
constexpr int kQuitFiles = 8;
constexpr size_t kQuitPath = 4096;
char g_quit_paths[kQuitFiles][kQuitPath];
std::atomic<bool> g_quit_used[kQuitFiles];
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// Only async-signal-safe calls from here on.
void say(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    (void)!::write(2, text, n);
}

[[noreturn]] void quit_now(int signal) {
    bool removed = false;
    for (int i = 0; i < kQuitFiles; ++i)
        if (g_quit_used[i].load()) removed = ::unlink(g_quit_paths[i]) == 0 || removed;
    say(removed ? "\ndestripe: quitting at once (a third stop signal); the unfinished output file is removed\n"
                : "\ndestripe: quitting at once (a third stop signal)\n");
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void on_signal(int signal) {
    const int saved = errno;
    const int count = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count >= 3) quit_now(signal);
    if (count == 1) g_stop.store(signal, std::memory_order_relaxed);
    if (g_wake[1] >= 0) (void)!::write(g_wake[1], "", 1);
    if (g_terminal)
        say(count == 1 ? "\r\033[Kdestripe: stopping: the frames already read are finished and the output closed; "
                         "Ctrl-C again stops at once (frames in flight dropped, the output still closed), a "
                         "third time quits without closing it\n"
                       : "\r\033[Kdestripe: stopping at once: the frames in flight are dropped and the output "
                         "closed; Ctrl-C a third time quits without closing it\n");
    errno = saved;
}

// A descriptor above standard input, output and error: were one of those
// closed, the pipe would land there and destripe would read its own pipe.
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace

void install_stop_handlers() {
    if (::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) == 0) {
        g_wake[0] = above_standard(g_wake[0]);
        g_wake[1] = above_standard(g_wake[1]);
    }
    if (g_wake[0] < 0 || g_wake[1] < 0) g_wake[0] = g_wake[1] = -1;
    g_terminal = ::isatty(2);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // Only there to interrupt a blocked call (no SA_RESTART).
    action.sa_handler = [](int) {};
    sigaction(SIGRTMIN, &action, nullptr);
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

void interrupt_blocked_call(pthread_t thread) { pthread_kill(thread, SIGRTMIN); }

int stop_signal() { return g_stop.load(std::memory_order_relaxed); }

int stop_level() { return g_count.load(std::memory_order_relaxed); }

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

bool remove_on_quit(const char* path) {
    if (std::strlen(path) >= kQuitPath) return false;
    for (int i = 0; i < kQuitFiles; ++i) {
        if (g_quit_used[i].load()) continue;
        std::strcpy(g_quit_paths[i], path);
        g_quit_used[i].store(true);
        return true;
    }
    return false;
}

void keep_on_quit(const char* path) {
    for (int i = 0; i < kQuitFiles; ++i)
        if (g_quit_used[i].load() && std::strcmp(g_quit_paths[i], path) == 0) {
            g_quit_used[i].store(false);
            return;
        }
}

}  // namespace destripe
