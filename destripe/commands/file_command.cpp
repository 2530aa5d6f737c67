#include "destripe/commands/file_command.h"

#include "destripe/commands/program.h"
#include "destripe/io/video_file.h"
#include "destripe/pipeline/interrupt.h"

namespace destripe {

int run_file_filter(const Options& options, const FilterChoice& choice, const bcf::Kernels& kernels,
                    const InputStream& in, OutputFile& out, uint64_t* frames) {
    const ProgramSettings& program = options.program;
    if (program.output == "-")
        return fail("give the output file with -o (say -o out.mkv): standard output takes YUV4MPEG2 streams only");
    FileFilterJob job;
    job.input = in.opened();
    job.output = program.output;
    job.write_to = out.writing_path();
    job.format = program.format;
    job.codec = program.codec;
    job.encoder_options = program.encoder_options;
    job.video_only = options.range.given();
    job.run = [&](FrameSource& source, FrameSink& sink, const std::vector<PlaneShape>& planes, bool chroma,
                  const PipelineOptions& pipeline) {
        return run_chosen_filter(choice, kernels, source, sink, planes, chroma, pipeline);
    };
    job.pipeline = pipeline_options(program, 0);
    out.close_descriptor();  // FFmpeg opens the file itself
    const FileFilterResult result = filter_video_file(job);
    if (frames) *frames = result.frames_written;
    if (result.own_files) out.discard();  // a container that names its own files (image sequences)
    return finish_output(out, {result.frames_written, result.finished, result.error, stop_signal()});
}

}  // namespace destripe
