#include "destripe/commands/file_command.h"

#include <unistd.h>

#include "destripe/filters/auto_filter.h"
#include "destripe/filters/block_filter.h"
#include "destripe/pipeline/interrupt.h"
#include "destripe/io/video_file.h"

namespace destripe {

int run_file_filter(const Options& options, const bcf::Kernels& kernels, const InputStream& in) {
    const ProgramSettings& program = options.program;
    if (program.output == "-")
        return fail("give the output file with -o (say -o out.mkv): standard output takes YUV4MPEG2 streams only");
    bcf::Setup setup;
    bcf::build_setup(setup, options.filter.bands, options.filter.band_count, options.filter.mode);
    FileFilterJob job;
    job.input = in.opened();
    job.output = program.output;
    job.codec = program.codec;
    job.encoder_options = program.encoder_options;
    const FrameFunction block = frame_function(program, setup, kernels);
    job.run = [&](FrameSource& source, FrameSink& sink, const std::vector<PlaneShape>& planes, bool chroma,
                  const PipelineOptions& pipeline) {
        if (!options.use_auto) return run_pipeline(source, sink, block, pipeline);
        PipelineResult refused;
        const std::unique_ptr<AutoFilter> autofit = make_auto_filter(planes, chroma, options, pipeline.threads,
                                                                     refused.error);
        if (!autofit) return refused;
        return run_pipeline(source, sink, autofit->measure(), *autofit, autofit->apply(), pipeline);
    };
    job.threads = program.threads > 0 ? program.threads : cores();
    job.progress = !program.quiet && ::isatty(2);
    const FileFilterResult result = filter_video_file(job);
    if (const int signal = stop_signal())
        return stopped(signal, result.frames_written, "the output file is complete up to there");
    if (!result.error.empty()) return fail(result.error);
    return 0;
}

}  // namespace destripe
