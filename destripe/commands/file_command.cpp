#include "destripe/commands/file_command.h"

#include "destripe/commands/program.h"
#include "destripe/io/video_file.h"
#include "destripe/pipeline/interrupt.h"

namespace destripe {

int run_file_filter(const Options& options, const FilterChoice& choice, const bcf::Kernels& kernels,
                    const InputStream& in) {
    const ProgramSettings& program = options.program;
    if (program.output == "-")
        return fail("give the output file with -o (say -o out.mkv): standard output takes YUV4MPEG2 streams only");
    FileFilterJob job;
    job.input = in.opened();
    job.output = program.output;
    job.codec = program.codec;
    job.encoder_options = program.encoder_options;
    job.video_only = options.range.given();
    job.run = [&](FrameSource& source, FrameSink& sink, const std::vector<PlaneShape>& planes, bool chroma,
                  const PipelineOptions& pipeline) {
        return run_chosen_filter(choice, kernels, source, sink, planes, chroma, pipeline);
    };
    job.pipeline = pipeline_options(program, 0);
    const FileFilterResult result = filter_video_file(job);
    if (const int signal = stop_signal())
        return stopped(signal, result.frames_written, "the output file is complete up to there");
    if (!result.error.empty()) return fail(result.error);
    return 0;
}

}  // namespace destripe
