// destripe: finds faint periodic stripes in video files and YUV4MPEG2
// streams and removes them (the stripe model by default, the block
// cosine filter on request), or shows what it found.
//
// Where things are: options/ (the command line), commands/ (one file per
// command), filters/ (the two filters as pipeline stages, and the choice
// between them), analysis/ (what analyze measures and reports), io/
// (YUV4MPEG2, the input and output files, video files through the FFmpeg
// module in io/ffmpeg/), pipeline/ (frames through threads in order, stop
// signals).
//
// Errors: below commands/, a function that can fail returns false (or a
// Failed status, or a result with an `error`) and a one-line message;
// commands/ print it (fail(), stopped()) and choose the exit status; main()
// catches what runs out (memory, threads) as a last resort.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "destripe/commands/analyze_command.h"
#include "destripe/commands/demo.h"
#include "destripe/commands/filter_command.h"
#include "destripe/commands/program.h"
#include "destripe/io/files.h"
#include "destripe/options/options.h"
#include "destripe/pipeline/interrupt.h"
#include "destripe/pipeline/limits.h"

namespace destripe {
namespace {

// Video is never written to a terminal, and a terminal cannot type one in:
// both are mistakes, said before anything is read.
int check_terminals(const Options& options) {
    const bool filter = options.command == Command::Filter;
    if (filter && options.program.output == "-" && ::isatty(1))
        return fail("refusing to write video to a terminal; give -o FILE (say -o out.mkv) or pipe the output into "
                    "a program");
    if (options.program.input == "-" && ::isatty(0)) {
        std::fprintf(stderr, "destripe: no input: give a video file (destripe%s in.mp4%s) or pipe a YUV4MPEG2 "
                             "stream in\nTry 'destripe%s --help'.\n",
                     filter ? "" : " analyze", filter ? " -o out.mkv" : "", filter ? "" : " analyze");
        return 2;
    }
    return 0;
}

int run(const Options& options) {
    if (options.command == Command::Help) {
        std::fputs(help_text(options.help_for).c_str(), stdout);
        return 0;
    }
    std::string error;
    bcf::Kernels kernels;
    if (!choose_kernels(options.program.cpu, kernels, error)) return fail(error);
    if (options.command == Command::Filter || options.command == Command::Analyze)
        if (const int status = check_terminals(options)) return status;
    switch (options.command) {
        case Command::Version:
            std::printf("destripe %s (%s kernel)\n", DESTRIPE_VERSION, bcf::level_name(kernels.level));
            return 0;
        case Command::Demo: return run_demo(options.program.demo_dir, kernels);
        case Command::Analyze: return run_analyze(options, kernels);
        default: return run_filter(options, kernels);
    }
}

}  // namespace
}  // namespace destripe

// What goes to standard output (help, reports, the demo's figures) must
// have arrived: a full disk or a closed pipe is an error, not status 0.
static int check_standard_output(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int saved = errno;
    if (status != 0) return status;
    return destripe::fail(std::string("writing to standard output failed: ") +
                          (saved ? std::strerror(saved) : "an unknown error"));
}

int main(int argc, char** argv) {
    // Memory freed during the run is kept for the next frame's same
    // allocations rather than given back and touched afresh: a new page
    // costs far more than the work done in it (tens of microseconds on a
    // virtual machine), and the frames' working storage comes and goes
    // with every frame.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    destripe::open_closed_standard_streams();
    // A closed output pipe, or a file-size limit (ulimit -f), must surface
    // as a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    destripe::install_stop_handlers();

    destripe::Options options;
    std::string error;
    if (!destripe::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "destripe: %s\nTry 'destripe%s --help'.\n", error.c_str(),
                     options.command == destripe::Command::Analyze ? " analyze" : "");
        return 2;
    }
    // Whatever runs out, the message is one line and the status 1; the
    // pipeline has already written every complete frame before the failure.
    try {
        return check_standard_output(destripe::run(options));
    } catch (const std::bad_alloc&) {
        return destripe::fail("out of memory" + destripe::address_space_limit_note());
    } catch (const std::system_error& e) {
        return destripe::fail(std::string("the system refused a resource: ") + e.what() +
                              destripe::address_space_limit_note());
    } catch (const std::invalid_argument& e) {
        return destripe::fail(e.what());
    }
}
