// destripe under faults and in the hands of a new user: memory and thread
// limits, absurd headers, Windows line ends, terminals, help, the manual
// page and completion (signals: destripe_stop_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "destripe/io/stream.h"
#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif

namespace {

// Puts the binary path in front of the arguments and runs it with the given standard input and no
// extra environment.
runner::Result destripe(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), DESTRIPE_PATH);
    return runner::run(args, input);
}

// Runs destripe with its address space capped (KiB), as `ulimit -v` does.
runner::Result destripe_limited(long kib, const std::vector<std::string>& args, const std::string& input) {
    // The shell sets the limit and then execs "$@", whose first word is DESTRIPE_PATH; "sh" fills
    // $0. The limit therefore applies to destripe itself.
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$@\"", "sh",
                                     DESTRIPE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runner::run(argv, input);
}

// A one-line error message has exactly one newline.
int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// A mono 8-bit stream of `frames` frames of `width` x `height`, each frame
// a gradient with its number in it.
std::string mono_stream(int width, int height, int frames, const std::string& frame_line = "FRAME") {
    // Byte (x + 3y + 7f) & 0xFF, so each frame differs and output frames can be told apart.
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Cmono\n";
    for (int f = 0; f < frames; ++f) {
        s += frame_line + "\n";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) s += char(uint8_t((x + 3 * y + 7 * f) & 0xFF));
    }
    return s;
}

// ---- memory and threads ------------------------------------------------------

TEST(Limits, OutOfMemoryIsOneLineAndTheFramesBeforeItStay) {
    // 16 MB frames, twelve threads' worth in flight, 400 MB of address space.
    const int width = 4000, height = 4000;
    // 40 frames of 16,000,000 bytes: 640 MB of input against the 400 MB limit below.
    const std::string stream = mono_stream(width, height, 40);
    const runner::Result r = destripe_limited(400 * 1024, {"-q", "-j", "12", "-f", "3", "-w", "1", "-t", "1"}, stream);
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    // Either message is accepted, because the allocation that fails may be a frame buffer or a
    // worker thread.
    EXPECT_TRUE(r.err.find("out of memory") != std::string::npos ||
                r.err.find("cannot start") != std::string::npos) << r.err;
    // Each output frame is its bare "FRAME\n" plus 16,000,000 bytes, so whatever was written must
    // end on a frame boundary.
    const size_t header = stream.find('\n') + 1, frame = 6 + size_t(width) * height;
    ASSERT_GE(r.out.size(), header);
    EXPECT_EQ((r.out.size() - header) % frame, 0u);
    // The written prefix must match either the input bytes or a fresh unlimited run over that same
    // prefix.
    EXPECT_TRUE(r.out == stream.substr(0, r.out.size()) ||
                r.out == destripe({"-q", "-f", "3", "-w", "1", "-t", "1"}, stream.substr(0, r.out.size())).out);
}

TEST(Limits, TooManyThreadsIsOneLine) {
    // Each thread reserves its stack: 1024 of them do not fit in 2 GB.
    const runner::Result r = destripe_limited(2 * 1024 * 1024, {"-q", "-j", "1024", "-f", "3", "-w", "1", "-t", "1"},
                                              mono_stream(80, 8, 3));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("threads"), std::string::npos) << r.err;
}

// Headers that claim absurd sizes cost nothing until their bytes arrive.
TEST(Limits, AbsurdHeadersAreOneLineAndCheap) {
    struct Case {
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        {"YUV4MPEG2 W100000000 H1 Cmono\n", "no complete frame"},
        {"YUV4MPEG2 W1073741824 H1 Cmono\nFRAME\nabc", "ends inside the frame data"},
        {"YUV4MPEG2 W1073741824 H2 Cmono\n", "exceeds the 1 GiB limit"},
    };
    for (const Case& c : cases) {
        // Each header is tried both with the analyze command and with plain filtering.
        for (const char* command : {"analyze", "filter"}) {
            std::vector<std::string> args = {"-q", "-f", "3", "-w", "1", "-t", "1"};
            if (std::string(command) == "analyze") args = {"analyze", "-q"};
            const runner::Result r = destripe_limited(200 * 1024, args, c.input);
            SCOPED_TRACE(std::string(command) + ": " + c.input.substr(0, 30));
            // For filtering, a header with no frames is a valid empty stream, so only analyze
            // fails here.
            if (std::string(command) == "filter" && std::string(c.message) == "no complete frame") {
                EXPECT_EQ(r.status, 0) << r.err;  // a header alone is an empty stream
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    // A mono line of 100,000 pixels is a 100,000-byte frame, well under the size limit, yet it
    // must still be refused in one line that names the block filter.
    const runner::Result wide = destripe_limited(200 * 1024, {"-q"}, "YUV4MPEG2 W100000 H1 Cmono\n");
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(lines(wide.err), 1) << wide.err;
    EXPECT_NE(wide.err.find("the block filter"), std::string::npos) << wide.err;
}

// ---- line ends -------------------------------------------------------------------

TEST(LineEnds, CarriageReturnsAreAcceptedAndKept) {
    // Parameters on the FRAME lines check that they survive alongside the carriage returns.
    const std::string lf = mono_stream(120, 4, 3, "FRAME Ixyz");
    std::string crlf;
    size_t header_end = lf.find('\n');
    crlf = lf.substr(0, header_end) + "\r\n";
    // Every FRAME line gets its '\r' too.
    const size_t frame_bytes = 120 * 4;
    // After each FRAME line, exactly frame_bytes of pixel data are copied, so data bytes equal to
    // '\n' are not mistaken for line ends.
    for (size_t at = header_end + 1; at < lf.size();) {
        const size_t nl = lf.find('\n', at);
        crlf += lf.substr(at, nl - at) + "\r\n" + lf.substr(nl + 1, frame_bytes);
        at = nl + 1 + frame_bytes;
    }
    const std::vector<std::string> args = {"-q", "-f", "9", "-w", "3", "-t", "6"};
    const runner::Result a = destripe(args, lf), b = destripe(args, crlf);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // The same frames, the same '\r's.
    std::string expected = a.out;
    // Builds the expected CRLF output from the LF run: a '\r' goes before the header's newline and
    // before the newline after each "FRAME Ixyz".
    for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos;) {
        const bool header_or_frame_line = at < expected.find('\n') + 1 ||
                                          expected.compare(at - 10, 10, "FRAME Ixyz") == 0;
        if (header_or_frame_line) {
            expected.insert(at, "\r");
            // Steps past both the inserted '\r' and the newline.
            at += 2;
        } else {
            ++at;
        }
    }
    EXPECT_TRUE(b.out == expected);
    // analyze must accept the same CRLF stream.
    EXPECT_EQ(destripe({"analyze"}, crlf).status, 0);
}

// ---- frame sampling ----------------------------------------------------------

// FRAME lines with parameters make frames longer than a bare "FRAME": the
// frames must be found by their FRAME lines, not guessed from the file size.
TEST(Analyze, FindsTheFramesByTheirFrameLines) {
    const int width = 320, height = 64, frames = 20;
    const size_t frame_bytes = size_t(width) * height;
    std::string s = "YUV4MPEG2 W320 H64 F25:1 Cmono\n";
    std::vector<uint64_t> offsets;  // where each frame's bytes start
    for (int f = 0; f < frames; ++f) {
        // Each FRAME line is 7 bytes longer than the one before, so frame positions cannot be
        // computed from a fixed stride.
        s += "FRAME Ixyz Xframe-parameters-make-this-line-" + std::string(size_t(f) * 7, 'x') + "\n";
        offsets.push_back(s.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                s += char(std::lround(100 + 0.1 * x + 0.3 * y + 12 * std::sin((x + 9 * f) * 0.03) +
                                      5 * std::cos(2 * M_PI * x * 10 / 80)));
    }
    const std::string path = runner::temp_path("framelines");
    // 11 extra bytes add a 21st frame whose data is cut short.
    runner::spit(path, s + "FRAME\nshort");
    const int fd = open(path.c_str(), O_RDONLY);
    std::string problem;
    // Scanning from just after the header to the file's full size, index_frames must return the 20
    // data offsets and report frame 21 as the problem.
    EXPECT_EQ(destripe::index_frames(fd, s.find('\n') + 1, s.size() + 11, frame_bytes, problem), offsets);
    EXPECT_NE(problem.find("frame 21"), std::string::npos) << problem;
    close(fd);

    const runner::Result r = runner::run({DESTRIPE_PATH, "analyze", "--frames", "10", path}, "");
    unlink(path.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("10 frame(s) of 320x64"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("every 8.00 pixels"), std::string::npos) << r.out;
}

// ---- terminals -----------------------------------------------------------------

struct Pty {
    int master = -1, slave = -1;
    // The master end is what the test reads; the slave end becomes the child's terminal.
    Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~Pty() {
        close(master);
        close(slave);
    }
};

// Runs destripe with the chosen standard streams on a terminal; returns the
// status and what the terminal showed.
int on_terminal(const std::vector<std::string>& args, bool in_tty, bool out_tty, bool err_tty, const std::string& input,
                std::string& shown) {
    Pty pty;
    // Input comes from a file, so only the streams chosen below are terminals.
    const std::string in_path = runner::temp_path("tty-in"), out_path = runner::temp_path("tty-out");
    runner::spit(in_path, input);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(in_path.c_str(), O_RDONLY), out = open(out_path.c_str(), O_WRONLY);
        dup2(in_tty ? pty.slave : in, 0);
        dup2(out_tty ? pty.slave : out, 1);
        // A standard error that is not on the terminal shares the output file with standard
        // output.
        dup2(err_tty ? pty.slave : out, 2);
        std::vector<char*> argv = {const_cast<char*>(DESTRIPE_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DESTRIPE_PATH, argv.data());
        _exit(127);
    }
    // The parent closes its copy of the slave end so that only the child holds the terminal; -1
    // keeps the destructor from closing it a second time.
    close(pty.slave);
    pty.slave = -1;
    int status = 0;
    shown.clear();
    // Reads the master every 100 ms while the child runs, so the child cannot block on a full
    // terminal buffer, and stops once waitpid reaps it.
    for (;;) {
        pollfd p{pty.master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) shown.append(buf, size_t(n));
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    // After exit, keeps reading until 50 ms pass with no data.
    for (;;) {  // what is left on the terminal
        pollfd p{pty.master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) break;
        char buf[4096];
        const ssize_t n = read(pty.master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, size_t(n));
    }
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    // Death by a signal maps to 128 + the signal number, as shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Terminals, NoVideoOnATerminalAndAHintForAnEmptyOne) {
    const std::string stream = mono_stream(80, 4, 2);
    std::string shown;
    // Standard output on a terminal: status 1, a refusal message, and no stream header on the
    // screen.
    EXPECT_EQ(on_terminal({"-f", "3", "-w", "1", "-t", "2"}, false, true, true, stream, shown), 1);
    EXPECT_NE(shown.find("refusing to write video to a terminal"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("YUV4MPEG2"), std::string::npos) << "video reached the terminal";

    // Standard input on a terminal with no file named is a usage error with status 2. Analyze's
    // message points at its own help.
    EXPECT_EQ(on_terminal({}, true, false, true, "", shown), 2);
    EXPECT_NE(shown.find("no input"), std::string::npos) << shown;
    EXPECT_EQ(on_terminal({"analyze"}, true, false, true, "", shown), 2);
    EXPECT_NE(shown.find("destripe analyze --help"), std::string::npos) << shown;
}

TEST(Terminals, AnalyzeShowsProgressOnATerminalOnly) {
    const std::string stream = mono_stream(320, 64, 30);
    std::string shown;
    // Progress goes to standard error only when it is a terminal; -q silences it there too.
    EXPECT_EQ(on_terminal({"analyze", "-o", "/dev/null"}, false, false, true, stream, shown), 0);
    EXPECT_NE(shown.find("30 frames"), std::string::npos) << shown;
    EXPECT_EQ(on_terminal({"analyze", "-q", "-o", "/dev/null"}, false, false, true, stream, shown), 0);
    EXPECT_EQ(shown, "");
    // With standard error redirected to a file, analyze prints nothing there.
    const runner::Result piped = destripe({"analyze"}, stream);  // standard error is a file here
    EXPECT_EQ(piped.err, "");
}

// ---- help, demo, manual page, completion -----------------------------------------

TEST(Help, EachCommandHasItsOwn) {
    const runner::Result general = destripe({"--help"}, ""), analyze = destripe({"analyze", "--help"}, "");
    ASSERT_EQ(general.status, 0);
    ASSERT_EQ(analyze.status, 0);
    EXPECT_NE(general.out.find("--frequency"), std::string::npos);
    EXPECT_NE(analyze.out.find("Usage: destripe analyze"), std::string::npos);
    EXPECT_NE(analyze.out.find("--frames"), std::string::npos);
    // Analyze's help must not list the filter's options.
    EXPECT_EQ(analyze.out.find("--frequency"), std::string::npos) << "analyze's help lists filter options";
}

TEST(Demo, CreatesItsFolder) {
    // A two-level path that does not exist yet, so the demo must create both levels.
    const std::string dir = runner::temp_path("demo") + ".d/nested";
    const runner::Result r = destripe({"--demo", dir}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"demo-before.png", "demo-after.png", "demo-removed.png"}) {
        struct stat st {};
        EXPECT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
        unlink((dir + "/" + name).c_str());
    }
    rmdir(dir.c_str());
    // Removes the nested folder first, then its parent.
    rmdir(dir.substr(0, dir.rfind('/')).c_str());
    // A folder that cannot be created must give status 1.
    const runner::Result bad = destripe({"--demo", "/proc/no-such-folder"}, "");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "") << "the report came before the failure";
}

// The demo's landscape carries a plain 3-level cosine stripe on smooth
// slopes: destripe's default must find it and take most of it.
TEST(Demo, TheDefaultRemovesMostOfTheStripe) {
    const std::string dir = runner::temp_path("demo-removes") + ".d";
    const runner::Result r = destripe({"--demo", dir}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string key = "stripe energy removed:";
    const size_t at = r.out.find(key);  // the first report is destripe's default
    ASSERT_NE(at, std::string::npos) << r.out;
    // stod reads the number that follows the key; at least 80 percent must be removed.
    EXPECT_GE(std::stod(r.out.substr(at + key.size())), 80.0) << r.out;
    for (const char* name : {"demo-before.png", "demo-after.png", "demo-removed.png"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

#ifdef DESTRIPE_MAN_PAGE
TEST(Help, TheManualPageHasEveryOption) {
    const std::string page = runner::slurp(DESTRIPE_MAN_PAGE);
    // The manual page title line must carry section 1.
    ASSERT_NE(page.find(".TH DESTRIPE \"1\""), std::string::npos);
    for (const char* command : {"", "analyze"}) {
        const runner::Result help = destripe(command[0] ? std::vector<std::string>{command, "--help"}
                                                        : std::vector<std::string>{"--help"}, "");
        // Takes each word in the help text that starts with "--" and continues with letters or
        // dashes.
        for (size_t at = 0; (at = help.out.find("--", at)) != std::string::npos; at += 2) {
            size_t end = at + 2;
            while (end < help.out.size() && (std::isalpha(uint8_t(help.out[end])) || help.out[end] == '-')) ++end;
            const std::string option = help.out.substr(at, end - at);
            // Skips "--" alone and one-letter remnants such as "--x".
            if (option.size() < 4) continue;
            // help2man escapes the dashes.
            std::string escaped;
            for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find(escaped), std::string::npos) << option;
        }
    }
}
#endif

TEST(Help, BashCompletionOffersEachCommandsOptions) {
    const std::string script = std::string(DESTRIPE_SOURCE_DIR) + "/destripe/shell/destripe.bash";
    // Sources the script, sets COMP_WORDS and COMP_CWORD as bash would, calls _destripe, and
    // prints one reply per line. The build directory comes first in PATH, so any destripe the
    // script calls is the built one.
    const auto complete = [&](const std::string& words, int cword) {
        const runner::Result r = runner::run(
            {"/bin/bash", "-c",
             "source \"$1\"; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(cword) +
                 "; _destripe; printf '%s\\n' \"${COMPREPLY[@]}\"",
             "bash", script},
            "", {"PATH=" + std::string(DESTRIPE_BIN_DIR) + ":/usr/bin:/bin"});
        return r.out;
    };
    // The cword argument is the index of the word being completed; here index 2 is "--j".
    const std::string analyze = complete("destripe analyze --j", 2);
    EXPECT_NE(analyze.find("--json"), std::string::npos) << analyze;
    const std::string filter = complete("destripe --fr", 1);
    EXPECT_NE(filter.find("--frequency"), std::string::npos) << filter;
    EXPECT_NE(filter.find("--frames"), std::string::npos) << filter;
    // Each command's own options only, not those its help mentions.
    const std::string model = complete("destripe --", 1);
    // The trailing newline makes this an exact word rather than the prefix of a longer option.
    EXPECT_NE(model.find("--model\n"), std::string::npos) << model;
    EXPECT_EQ(model.find("--save-model"), std::string::npos) << model;
    EXPECT_EQ(model.find("--json"), std::string::npos) << model;
    EXPECT_NE(complete("destripe analyze --sa", 2).find("--save-model"), std::string::npos);
    // An empty quoted word asks for every --cpu value.
    const std::string cpu = complete("destripe --cpu ''", 2);
    EXPECT_NE(cpu.find("c\n"), std::string::npos) << cpu;
    const std::string show = complete("destripe --show r", 2);
    // Only "removed" starts with "r", so it must be the sole reply.
    EXPECT_EQ(show, "removed\n");
}

}  // namespace
