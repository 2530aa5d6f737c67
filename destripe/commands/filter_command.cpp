/*
 * Filters one input into one output, choosing between two paths: a YUV4MPEG2 input written as a
 * stream goes through run_stream_filter, and anything else goes through run_file_filter.
 * run_filter sends output-folder runs to run_batch. filter_one loads an optional saved model,
 * starts the input and checks that input and output are distinct. It then checks overwrite
 * permission and creates the output unless that is "-". run_stream_filter reads the header and
 * checks the model fits. It filters through a Y4mSink, trims a partial trailing frame after an
 * error or stop, and settles the status.
 */
#include "destripe/commands/filter_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "destripe/commands/batch_command.h"
#include "destripe/commands/file_command.h"
#include "destripe/commands/program.h"
#include "destripe/commands/run_summary.h"
#include "destripe/filters/filter_choice.h"
#include "destripe/io/files.h"
#include "destripe/io/y4m_file_source.h"
#include "destripe/pipeline/interrupt.h"

namespace destripe {

namespace {

// The YUV4MPEG2 stream path: the stream's bytes through the filter into
// standard output or `out`.
int run_stream_filter(const Options& options, const FilterChoice& choice, const bcf::Kernels& kernels,
                      InputStream& in, OutputFile* out, uint64_t* frames) {
    const ProgramSettings& program = options.program;
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    // A stream is copied frame for frame with its own header, so encoder settings and stream maps
    // have nothing to act on and are refused before anything is read.
    if (!program.codec.empty() || !program.encoder_options.empty() || !program.maps.empty())
        return fail("--codec, --encoder-option and --map apply to video files; a YUV4MPEG2 stream is written as it "
                    "came");
    // A header read cut short by a stop signal is reported as stopped rather than as a bad input.
    if (!in.read_header(error)) return fail_or_stopped(error);
    const y4m::StreamHeader& header = in.header;
    // A saved model must match the plane shapes; when it does not, the already created output file
    // is discarded before failing.
    if (choice.saved && !stripe_model::check_model_fits(*choice.saved, clip_shape(header.layout.plane_shapes()), error)) {
        if (out) out->discard();
        return fail(options.model_file.apply + ": " + error);
    }
    // A null `out` means standard output, descriptor 1.
    const int out_fd = out ? out->fd() : 1;
    widen_pipe(out_fd);

    // A regular file is read where its frames are, by the workers; a pipe
    // as it comes.
    Y4mSource stream(*in.reader, header);
    // Both sources are built, but only one is used. The file source reads by offset from the first
    // frame up to the file's size, so workers can read frames out of order.
    Y4mFileSource file(in.fd, in.frames_start(), uint64_t(in.st.st_size), header);
    FrameSource& source = in.regular ? static_cast<FrameSource&>(file) : stream;
    Y4mSink sink(out_fd, header);
    PipelineResult result;
    // A sink that cannot start leaves nothing worth keeping, so the created output is discarded.
    if (!sink.start(result.error)) {
        if (out) out->discard();
        return fail(result.error);
    }
    const y4m::Layout& l = header.layout;
    FilterReport report;
    // Planes count as chroma unless the stream is monochrome; the expected frame count only feeds
    // the progress line.
    result = run_chosen_filter(choice, kernels, source, sink, l.plane_shapes(), l.subsampling != y4m::Subsampling::Mono,
                               pipeline_options(program, in.expected_frames()), &report);
    if (frames) *frames = result.frames_written;
    const int stopped_by = stop_signal();
    // `whole` starts true only when the sink never failed.
    bool whole = !sink.failed();
    if (!result.error.empty() || stopped_by) {
        // Never leave half a frame at the end of a file.
        struct stat out_stat {};
        // Only a regular file can be cut back. For example, if 1000 bytes were written but
        // whole_bytes() is 900, the file is truncated to 900. `whole` stays true when the size was
        // already within whole frames or when the truncate succeeds.
        if (::fstat(out_fd, &out_stat) == 0 && S_ISREG(out_stat.st_mode))
            whole = uint64_t(out_stat.st_size) <= sink.whole_bytes() ||
                    ::ftruncate(out_fd, off_t(sink.whole_bytes())) == 0;
    }
    int status = 0;
    // With a file, finish_output decides whether to commit or discard. With standard output
    // nothing can be removed, so the message only says whether the last frame is whole.
    if (out)
        status = finish_output(*out, {result.frames_written, whole, result.error, stopped_by});
    else if (stopped_by)
        status = stopped(stopped_by, result.frames_written,
                         whole ? "the output ends on a whole frame" : "the frame being written was cut short");
    else if (!result.error.empty())
        status = fail(result.error);
    if (status == 0 && !program.quiet && program.run_line) {
        RunFacts facts;
        facts.frames = result.frames_written;
        facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        facts.output = program.output;
        // The sink's byte count serves standard output too, where no stat is possible.
        facts.output_bytes = int64_t(sink.whole_bytes());
        if (in.regular) facts.input_bytes = in.st.st_size;
        std::fprintf(stderr, "%s\n", summary_line(choice, report, facts).c_str());
    }
    return status;
}

}  // namespace

int filter_one(const Options& options, const bcf::Kernels& kernels, uint64_t* frames) {
    const ProgramSettings& program = options.program;
    FilterChoice choice = choose_filter(options);
    std::string error;
    stripe_model::SavedModel model;
    // `choice.saved` points at the local `model`, which lives until filter_one returns and so
    // through the whole run.
    if (!options.model_file.apply.empty()) {
        if (!stripe_model::load_model_file(options.model_file.apply, model, error)) return fail(error);
        choice.saved = &model;
    }
    InputStream in;
    if (!in.start(program.input, error)) return fail_or_stopped(error);
    // The input is identified by its open descriptor, so check_distinct can catch an output that
    // names the same file under another path.
    const std::vector<RunFile> inputs = {{"input", program.input, key_of_descriptor(in.fd)}};
    if (!check_distinct(inputs, {run_file("output", program.output)}, error)) return fail(error);
    // The stream path needs both a YUV4MPEG2 input and an output that writes_stream accepts for
    // this name and format; every other case is encoded as a video file.
    const bool stream = in.is_y4m() && writes_stream(program.output, program.format);
    // Descriptor 1 is checked only here, for a stream going to standard output.
    if (program.output == "-" && stream && standard_stream_was_closed(1))
        return fail("standard output is closed: give the output file with -o");
    OutputFile out;
    if (program.output != "-") {
        // may_write can ask at the terminal about overwriting, but only when can_ask_at_terminal()
        // allows it.
        if (!may_write(program.output, program.overwrite, can_ask_at_terminal(), error)) return fail(error);
        if (!out.create(program.output, error)) return fail(error);
    }
    if (!stream) return run_file_filter(options, choice, kernels, in, out, frames);
    // Standard output reaches the stream path as nullptr, and `out` was never created for it.
    return run_stream_filter(options, choice, kernels, in, program.output == "-" ? nullptr : &out, frames);
}

int run_filter(const Options& options, const bcf::Kernels& kernels) {
    if (options.program.output_folder) return run_batch(options, kernels);
    return filter_one(options, kernels, nullptr);
}

}  // namespace destripe
