// How destripe stops: the first stop signal finishes what was read and
// closes the output, the second stops at once (even with the output's
// reader stalled) and still closes it, the third quits and removes the
// unfinished output; closed standard descriptors never make it wait on its
// own signal pipe, and a signal while it waits for input is a stop, not an
// input error.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "destripe/io/output_file.h"
#include "destripe/pipeline/interrupt.h"
#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif

namespace {

using Clock = std::chrono::steady_clock;

int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// A mono 8-bit stream of `frames` frames of `width` x `height`.
std::string mono_stream(int width, int height, int frames) {
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Cmono\n";
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) s += char(uint8_t((x + 3 * y + 7 * f) & 0xFF));
    }
    return s;
}

std::string fresh_folder(const char* tag) {
    const std::string path = runner::temp_path(tag);
    unlink(path.c_str());
    mkdir(path.c_str(), 0700);
    return path;
}

// The names in a folder, hidden ones included.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

uint64_t bytes_in(const std::string& folder) {
    uint64_t total = 0;
    for (const std::string& name : names_in(folder)) {
        struct stat st {};
        if (stat((folder + "/" + name).c_str(), &st) == 0) total += uint64_t(st.st_size);
    }
    return total;
}

// Starts destripe with standard input, output and error on the given
// descriptors (-1: closed).
pid_t spawn(const std::vector<std::string>& args, int in, int out, int err) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fds[3] = {in, out, err};
        int moved[3];
        for (int i = 0; i < 3; ++i) moved[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD, 10) : -1;
        for (int i = 0; i < 3; ++i) {
            if (moved[i] >= 0)
                dup2(moved[i], i);
            else
                close(i);
        }
        std::vector<char*> argv = {const_cast<char*>(DESTRIPE_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DESTRIPE_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status (128 + the signal for a death by signal), or -1 when the
// process is still running after `seconds` (it is then killed).
int wait_for(pid_t pid, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the process has its handler for `sig` (a signal before that
// would end it as if it had none); false after `seconds`.
bool catching(pid_t pid, int sig, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const std::string status = runner::slurp("/proc/" + std::to_string(pid) + "/status");
        const size_t at = status.find("SigCgt:");
        if (at != std::string::npos &&
            (std::strtoull(status.c_str() + at + 7, nullptr, 16) >> (sig - 1) & 1))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Reads a terminal until `text` has appeared (or `seconds` have passed).
bool read_until(int master, std::string& shown, const std::string& text, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (shown.find(text) == std::string::npos && Clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) shown.append(buf, size_t(n));
        }
    }
    return shown.find(text) != std::string::npos;
}

// ---- the first signal ---------------------------------------------------------

// destripe reads from a pipe that is fed slowly and writes a file; a signal
// comes once some frames are out. While it runs only a hidden temporary
// file with the output's extension is there; afterwards the output has its
// name, ends on a whole frame that the message counts, on one line, with
// status 128 + the signal.
TEST(Signals, FirstFinishesTheFramesReadAndNamesTheOutput) {
    const int width = 400, height = 300;
    const size_t frame = 6 + size_t(width) * height;
    const std::string stream = mono_stream(width, height, 200);
    const size_t header = stream.find('\n') + 1;
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string folder = fresh_folder("signal"), out = folder + "/out.y4m";
        const std::string err = runner::temp_path("signal-err");
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const int err_fd = open(err.c_str(), O_WRONLY | O_TRUNC);
        const pid_t pid = spawn({"-q", "-f", "12", "-w", "2", "-t", "5", "-o", out}, in[0], err_fd, err_fd);
        close(in[0]);
        close(err_fd);
        // The header, then frames in small pieces until at least three are
        // written, then half a frame more, and the signal.
        size_t sent = 0;
        const auto send = [&](size_t n) {
            n = std::min(n, stream.size() - sent);
            ASSERT_EQ(write(in[1], stream.data() + sent, n), ssize_t(n));
            sent += n;
        };
        send(header);
        const auto start = Clock::now();
        while (bytes_in(folder) < header + 3 * frame && Clock::now() - start < std::chrono::seconds(20)) {
            send(frame / 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::vector<std::string> during = names_in(folder);
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0].rfind(".out.destripe-", 0), 0u) << during[0];
        EXPECT_EQ(during[0].size(), std::string(".out.destripe-XXXXXX.y4m").size()) << during[0];
        EXPECT_EQ(during[0].substr(during[0].size() - 4), ".y4m") << during[0];
        send(frame / 2);
        kill(pid, sig);
        const int status = wait_for(pid, 20);
        close(in[1]);
        EXPECT_EQ(status, 128 + sig);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.y4m"});
        const std::string written = runner::slurp(out), message = runner::slurp(err);
        unlink(out.c_str());
        unlink(err.c_str());
        rmdir(folder.c_str());
        ASSERT_GE(written.size(), header + 3 * frame);
        EXPECT_EQ((written.size() - header) % frame, 0u) << "the output ends inside a frame";
        const size_t frames = (written.size() - header) / frame;
        // What was written is what destripe writes for those frames anyway.
        const runner::Result whole = runner::run({DESTRIPE_PATH, "-q", "-f", "12", "-w", "2", "-t", "5"},
                                                 stream.substr(0, header + frames * frame));
        EXPECT_TRUE(whole.out == written);
        EXPECT_EQ(lines(message), 1) << message;
        EXPECT_NE(message.find(std::string("stopped by SIG") + sigabbrev_np(sig)), std::string::npos) << message;
        EXPECT_NE(message.find(std::to_string(frames) + " frame(s)"), std::string::npos) << message;
    }
}

// ---- the second and third -----------------------------------------------------

// The output's reader never reads: after the first signal destripe waits
// for it (the frames read are to be written), and says at the terminal what
// a second signal does; the second stops it at once.
TEST(Signals, SecondStopsAtOnceWithTheOutputStalled) {
    const std::string input = runner::temp_path("stall-in");
    runner::spit(input, mono_stream(640, 360, 60));
    int out[2];
    ASSERT_EQ(pipe(out), 0);  // never read
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int null_in = open("/dev/null", O_RDONLY);
    const pid_t pid = spawn({"-q", "-f", "12", "-w", "2", "-t", "5", input}, null_in, out[1], slave);
    close(null_in);
    close(slave);
    ASSERT_TRUE(catching(pid, SIGINT, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pipe fills and the writer waits
    std::string shown;
    kill(pid, SIGINT);
    EXPECT_TRUE(read_until(master, shown, "Ctrl-C again stops at once", 10)) << shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it did not wait for the frames read to be written";
    kill(pid, SIGINT);
    EXPECT_EQ(wait_for(pid, 10), 128 + SIGINT);
    read_until(master, shown, "frame(s)", 2);
    EXPECT_NE(shown.find("stopping at once"), std::string::npos) << shown;
    EXPECT_NE(shown.find("a third time quits"), std::string::npos) << shown;
    EXPECT_NE(shown.find("stopped at once by SIGINT"), std::string::npos) << shown;
    for (int fd : {master, out[0], out[1]}) close(fd);
    unlink(input.c_str());
}

// The third signal ends the process on the spot, by the signal, and the
// temporary file of the unfinished output goes with it.
TEST(Signals, ThirdQuitsAndRemovesTheUnfinishedOutput) {
    const std::string folder = fresh_folder("quit"), err = runner::temp_path("quit-err");
    const pid_t pid = fork();
    if (pid == 0) {
        const int e = open(err.c_str(), O_WRONLY | O_TRUNC);
        dup2(e, 2);
        destripe::install_stop_handlers();
        destripe::OutputFile out;
        std::string error;
        if (!out.create(folder + "/out.mkv", error) || names_in(folder).size() != 1) _exit(3);
        for (int i = 0; i < 3; ++i) raise(SIGINT);
        _exit(4);  // not reached
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});
    EXPECT_NE(runner::slurp(err).find("quitting at once (a third stop signal); the unfinished output file is removed"),
              std::string::npos) << runner::slurp(err);
    rmdir(folder.c_str());
    unlink(err.c_str());
}

// ---- closed descriptors and waiting for input -----------------------------------

// With standard input closed, destripe neither waits on its own signal pipe
// nor reads one: it says so at once. With standard output closed, a stream
// has nowhere to go.
TEST(Descriptors, ClosedStandardStreamsAreSaidAtOnce) {
    const std::string out = fresh_folder("closed") + "/x.y4m";
    struct Case {
        std::vector<std::string> args;
        bool close_in, close_out;
        const char* message;
    };
    const Case cases[] = {
        {{"-o", out}, true, false, "standard input is closed"},
        {{"-", "-o", out}, true, false, "standard input is closed"},
        {{"analyze"}, true, false, "standard input is closed"},
        {{"analyze", "-"}, true, false, "standard input is closed"},
        {{"-f", "3", "-w", "1", "-t", "1"}, false, true, "standard output is closed"},
        {{"analyze"}, false, true, "standard output is closed"},
    };
    const std::string stream = runner::temp_path("closed-in");
    runner::spit(stream, mono_stream(80, 8, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.close_in ? " <&-" : " >&-"));
        const std::string err = runner::temp_path("closed-err");
        const int in = open(stream.c_str(), O_RDONLY), e = open(err.c_str(), O_WRONLY | O_TRUNC);
        const pid_t pid = spawn(c.args, c.close_in ? -1 : in, c.close_out ? -1 : e, e);
        close(in);
        close(e);
        EXPECT_EQ(wait_for(pid, 10), 1) << "it waited, or did not fail";
        const std::string message = runner::slurp(err);
        EXPECT_EQ(lines(message), 1) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        unlink(err.c_str());
    }
    struct stat st {};
    EXPECT_NE(stat(out.c_str(), &st), 0) << "an output was left";
    rmdir(out.substr(0, out.rfind('/')).c_str());
    unlink(stream.c_str());
}

// SIGTERM (timeout's signal) while destripe waits for its input is a stop:
// status 143 and a message that says so, never an input error.
TEST(Descriptors, TerminatedWhileWaitingForInput) {
    const std::string folder = fresh_folder("waiting");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", folder + "/x.y4m"},
                                                 std::vector<std::string>{"analyze"},
                                                 std::vector<std::string>{"-", "-o", folder + "/x.mkv"}}) {
        SCOPED_TRACE(args[0]);
        int in[2];
        ASSERT_EQ(pipe(in), 0);  // nothing ever comes
        const std::string err = runner::temp_path("waiting-err");
        const int e = open(err.c_str(), O_WRONLY | O_TRUNC);
        const pid_t pid = spawn(args, in[0], e, e);
        close(in[0]);
        close(e);
        ASSERT_TRUE(catching(pid, SIGTERM, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and waits for its input
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_for(pid, 10), 143);
        close(in[1]);
        const std::string message = runner::slurp(err);
        EXPECT_EQ(lines(message), 1) << message;
        EXPECT_NE(message.find("stopped by SIGTERM"), std::string::npos) << message;
        EXPECT_EQ(message.find("Interrupted system call"), std::string::npos) << message;
        unlink(err.c_str());
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << "an output was left";
    rmdir(folder.c_str());
}

}  // namespace
