/*
 * Runs a video file through FFmpeg-based decoding, the chosen filter and encoding, then settles
 * the exit status and prints the closing summary line. run_file_filter copies the program settings
 * into a FileFilterJob. The job's run callback receives the decoded frame source, sink and plane
 * layout and passes them to run_chosen_filter, which fills a FilterReport held by reference. Once
 * filter_video_file returns, the status comes from finish_standard_output when the output is "-",
 * or otherwise from finish_output, which commits or discards the output file.
 */
#include "destripe/commands/file_command.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "destripe/commands/program.h"
#include "destripe/commands/run_summary.h"
#include "destripe/io/video_file.h"
#include "destripe/pipeline/interrupt.h"

namespace destripe {

namespace {

// Standard output: no file to commit, the status from the result alone.
int finish_standard_output(const FileFilterResult& result) {
    // The stop signal is checked before the error, so a run cut short by a signal reports 128 +
    // the signal even when its result also carries an error.
    if (const int signal = stop_signal())
        return stopped(signal, result.frames_written, "the output is complete up to there");
    if (!result.error.empty()) return fail(result.error);
    return 0;
}

}  // namespace

int run_file_filter(const Options& options, const FilterChoice& choice, const bcf::Kernels& kernels,
                    const InputStream& in, OutputFile& out, uint64_t* frames) {
    const ProgramSettings& program = options.program;
    const auto start = std::chrono::steady_clock::now();
    // With "-" there is no file name to take the container from, so --format must name it.
    const bool to_pipe = program.output == "-";
    if (to_pipe && program.format.empty())
        return fail("give the output file with -o (say -o out.mkv), or a container for standard output with --format "
                    "(say --format mkv)");
    FileFilterJob job;
    job.input = in.opened();
    job.output = program.output;
    // The encoder writes to the output file's writing path; finish_output later commits that file
    // or discards it.
    if (!to_pipe) job.write_to = out.writing_path();
    job.format = program.format;
    job.codec = program.codec;
    job.encoder_options = program.encoder_options;
    job.lossless = program.lossless;
    job.strict = program.strict;
    job.streams.audio = !program.no_audio;
    job.streams.subtitles = !program.no_subtitles;
    job.streams.maps = program.maps;
    job.video_only = options.range.given();
    FilterReport report;
    // The callback captures `report` by reference; `report` is a local of this function and
    // outlives filter_video_file, which calls the callback.
    job.run = [&](FrameSource& source, FrameSink& sink, const std::vector<PlaneShape>& planes, PlaneKinds kinds,
                  const PipelineOptions& pipeline) {
        // Stripes live in every channel of RGB: all three planes.
        FilterChoice chosen = choice;
        // For RGB, all_planes is forced on; otherwise the user's choice stands, and kinds.chroma
        // tells the filter whether the later planes are chroma.
        chosen.all_planes = chosen.all_planes || kinds.rgb;
        return run_chosen_filter(chosen, kernels, source, sink, planes, kinds.chroma, pipeline, &report);
    };
    job.pipeline = pipeline_options(program, 0);
    if (!to_pipe) out.close_descriptor();  // FFmpeg opens the file itself
    const FileFilterResult result = filter_video_file(job);
    if (frames) *frames = result.frames_written;
    if (result.own_files) out.discard();  // a container that names its own files (image sequences)
    const int status = to_pipe ? finish_standard_output(result)
                               : finish_output(out, {result.frames_written, result.finished, result.error, stop_signal()});
    if (status == 0 && !program.quiet && program.run_line) {
        RunFacts facts;
        facts.frames = result.frames_written;
        facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        facts.output = program.output;
        struct stat st {};
        // The size is read by name after the commit; with standard output it stays -1 (unknown).
        if (!to_pipe && ::stat(program.output.c_str(), &st) == 0) facts.output_bytes = st.st_size;
        // A pattern input names a sequence of files, so a single stat size would not be the
        // input's size.
        if (in.regular && !in.pattern) facts.input_bytes = in.st.st_size;
        facts.encoder = result.encoder;
        facts.rotation = result.rotation;
        std::fprintf(stderr, "%s\n", summary_line(choice, report, facts).c_str());
    }
    return status;
}

}  // namespace destripe
