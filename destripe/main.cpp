// destripe: the block cosine stripe filter on video files and YUV4MPEG2 streams.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <stdexcept>
#include <system_error>

#include "destripe/commands/analyze_command.h"
#include "destripe/filters/auto_filter.h"
#include "destripe/commands/demo.h"
#include "destripe/commands/file_command.h"
#include "destripe/filters/block_filter.h"
#include "destripe/pipeline/interrupt.h"
#include "destripe/options/options.h"
#include "destripe/pipeline/pipeline.h"
#include "destripe/commands/program.h"
#include "destripe/io/stream.h"

namespace destripe {
namespace {

// Video is never written to a terminal, and a terminal cannot type one in:
// both are mistakes, said before anything is read.
int check_terminals(const Options& options) {
    const bool filter = options.command == Command::Filter;
    if (filter && options.program.output == "-" && ::isatty(1)) {
        std::fprintf(stderr, "destripe: error: refusing to write video to a terminal; give -o FILE (say -o "
                             "out.mkv) or pipe the output into a program\n");
        return 1;
    }
    if (options.program.input == "-" && ::isatty(0)) {
        std::fprintf(stderr, "destripe: no input: give a video file (destripe%s in.mp4%s) or pipe a YUV4MPEG2 "
                             "stream in\nTry 'destripe%s --help'.\n",
                     filter ? "" : " analyze", filter ? " -o out.mkv" : "", filter ? "" : " analyze");
        return 2;
    }
    return 0;
}

int run_filter(const Options& options, const bcf::Kernels& kernels) {
    const ProgramSettings& program = options.program;
    std::string error;
    InputStream in;
    if (!in.start(program.input, error)) return fail(error);
    if (!in.is_y4m()) return run_file_filter(options, kernels, in);
    if (!program.codec.empty() || !program.encoder_options.empty())
        return fail("--codec and --encoder-option apply to video files; a YUV4MPEG2 stream is written as it came");
    if (!in.read_header(error)) return fail(error);
    const y4m::StreamHeader& header = in.header;
    int out_fd = 1;
    if (!open_output(program.output, in, out_fd, error)) return fail(error);
    widen_pipe(out_fd);

    bcf::Setup setup;
    bcf::build_setup(setup, options.filter.bands, options.filter.band_count, options.filter.mode);
    const FrameFunction filter = frame_function(program, setup, kernels);

    PipelineOptions pipeline;
    pipeline.threads = program.threads > 0 ? program.threads : cores();
    pipeline.progress = !program.quiet && ::isatty(2);
    pipeline.expected_frames = in.expected_frames();
    Y4mSource source(*in.reader, header);
    Y4mSink sink(out_fd, header);
    PipelineResult result;
    if (!sink.start(result.error)) return fail(result.error);
    if (options.use_auto) {
        const y4m::Layout& l = header.layout;
        std::vector<PlaneShape> shapes;
        for (int i = 0; i < l.plane_count(); ++i) {
            const bcf::SamplePlane p = l.plane(nullptr, i);
            shapes.push_back({p.width, p.rows, p.bits});
        }
        const std::unique_ptr<AutoFilter> autofit =
            make_auto_filter(shapes, l.subsampling != y4m::Subsampling::Mono, options, pipeline.threads, error);
        if (!autofit) return fail(error);
        result = run_pipeline(source, sink, autofit->measure(), *autofit, autofit->apply(), pipeline);
    } else {
        result = run_pipeline(source, sink, filter, pipeline);
    }
    const int stopped_by = stop_signal();
    if (!result.error.empty() || stopped_by) {
        // Never leave half a frame at the end of a file.
        struct stat out_stat {};
        if (::fstat(out_fd, &out_stat) == 0 && S_ISREG(out_stat.st_mode) &&
            uint64_t(out_stat.st_size) > sink.whole_bytes())
            (void)::ftruncate(out_fd, off_t(sink.whole_bytes()));
    }
    if (out_fd != 1 && ::close(out_fd) != 0 && result.error.empty() && !stopped_by)
        return fail("writing " + bcf::printable(program.output) + " failed: " + std::strerror(errno));
    if (stopped_by) return stopped(stopped_by, result.frames_written, "the output ends on a whole frame");
    if (!result.error.empty()) return fail(result.error);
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

int main(int argc, char** argv) {
    // A closed output pipe must surface as a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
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
        return destripe::run(options);
    } catch (const std::bad_alloc&) {
        return destripe::fail("out of memory");
    } catch (const std::system_error& e) {
        return destripe::fail(std::string("the system refused a resource: ") + e.what());
    } catch (const std::invalid_argument& e) {
        return destripe::fail(e.what());
    }
}
