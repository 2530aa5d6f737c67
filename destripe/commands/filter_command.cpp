#include "destripe/commands/filter_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "destripe/commands/file_command.h"
#include "destripe/commands/program.h"
#include "destripe/commands/run_summary.h"
#include "destripe/filters/filter_choice.h"
#include "destripe/io/files.h"
#include "destripe/pipeline/interrupt.h"

namespace destripe {

int run_filter(const Options& options, const bcf::Kernels& kernels) {
    const ProgramSettings& program = options.program;
    const FilterChoice choice = choose_filter(options);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    InputStream in;
    if (!in.start(program.input, error)) return fail(error);
    if (!in.is_y4m()) return run_file_filter(options, choice, kernels, in);
    if (!program.codec.empty() || !program.encoder_options.empty() || !program.format.empty() || !program.maps.empty())
        return fail("--codec, --encoder-option, --format and --map apply to video files; a YUV4MPEG2 stream is "
                    "written as it came");
    if (!in.read_header(error)) return fail(error);
    const y4m::StreamHeader& header = in.header;
    int out_fd = 1;
    if (!open_output(program.output, in, out_fd, error)) return fail(error);
    widen_pipe(out_fd);

    Y4mSource source(*in.reader, header);
    Y4mSink sink(out_fd, header);
    PipelineResult result;
    if (!sink.start(result.error)) return fail(result.error);
    const y4m::Layout& l = header.layout;
    FilterReport report;
    result = run_chosen_filter(choice, kernels, source, sink, l.plane_shapes(), l.subsampling != y4m::Subsampling::Mono,
                               pipeline_options(program, in.expected_frames()), &report);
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
    if (!program.quiet) {
        RunFacts facts;
        facts.frames = result.frames_written;
        facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        facts.output = program.output;
        facts.output_bytes = int64_t(sink.whole_bytes());
        if (in.regular) facts.input_bytes = in.st.st_size;
        std::fprintf(stderr, "%s\n", summary_line(choice, report, facts).c_str());
    }
    return 0;
}

}  // namespace destripe
