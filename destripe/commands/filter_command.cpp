#include "destripe/commands/filter_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "destripe/commands/file_command.h"
#include "destripe/commands/program.h"
#include "destripe/filters/filter_choice.h"
#include "destripe/io/files.h"
#include "destripe/pipeline/interrupt.h"

namespace destripe {

int run_filter(const Options& options, const bcf::Kernels& kernels) {
    const ProgramSettings& program = options.program;
    FilterChoice choice = choose_filter(options);
    std::string error;
    stripes::SavedModel model;
    if (!options.model_file.apply.empty()) {
        if (!stripes::load_model_file(options.model_file.apply, model, error)) return fail(error);
        choice.saved = &model;
    }
    InputStream in;
    if (!in.start(program.input, error)) return fail(error);
    if (!in.is_y4m()) return run_file_filter(options, choice, kernels, in);
    if (!program.codec.empty() || !program.encoder_options.empty())
        return fail("--codec and --encoder-option apply to video files; a YUV4MPEG2 stream is written as it came");
    if (!in.read_header(error)) return fail(error);
    const y4m::StreamHeader& header = in.header;
    if (choice.saved && !stripes::check_model_fits(model, clip_shape(header.layout.plane_shapes()), error))
        return fail(options.model_file.apply + ": " + error);
    int out_fd = 1;
    if (!open_output(program.output, in, out_fd, error)) return fail(error);
    widen_pipe(out_fd);

    Y4mSource source(*in.reader, header);
    Y4mSink sink(out_fd, header);
    PipelineResult result;
    if (!sink.start(result.error)) return fail(result.error);
    const y4m::Layout& l = header.layout;
    result = run_chosen_filter(choice, kernels, source, sink, l.plane_shapes(), l.subsampling != y4m::Subsampling::Mono,
                               pipeline_options(program, in.expected_frames()));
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

}  // namespace destripe
