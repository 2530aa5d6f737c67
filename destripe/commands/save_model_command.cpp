/*
 * Runs the stripe model over every frame without writing any, records each frame's models, saves
 * them to the model file and reports how many frames had stripes. The choice is forced to model
 * mode and not show-removed, so frames follow the same fitting path as a filter run. A
 * ModelRecorder reached through choice.recorder collects the models. YUV4MPEG2 input is read
 * directly through Y4mSource; other files go through filter_video_file with no output. A stop or
 * error ends the command before anything is saved.
 */
#include "destripe/commands/save_model_command.h"

#include <cstdio>

#include "destripe/commands/program.h"
#include "destripe/filters/filter_choice.h"
#include "destripe/io/files.h"
#include "destripe/io/video_file.h"
#include "destripe/pipeline/interrupt.h"

namespace destripe {

namespace {

// The frames go nowhere: only their models are kept.
class NoSink : public FrameSink {
  public:
    // Every frame is accepted and dropped, so the pipeline never fails at the sink.
    bool write(Frame&, std::string&) override { return true; }
};

}  // namespace

int run_save_model(const Options& options, const bcf::Kernels& kernels) {
    const ProgramSettings& program = options.program;
    FilterChoice choice = choose_filter(options);
    choice.use_model = true;
    choice.show_removed = false;
    ModelRecorder recorder;
    // `recorder` is a local that outlives the run that fills it through this pointer.
    choice.recorder = &recorder;
    std::string error;
    InputStream in;
    if (!in.start(program.input, error)) return fail(error);
    PipelineResult result;
    if (in.is_y4m()) {
        if (!in.read_header(error)) return fail(error);
        const y4m::Layout& l = in.header.layout;
        // The stream is read in order here, even from a regular file.
        Y4mSource source(*in.reader, in.header);
        NoSink sink;
        result = run_chosen_filter(choice, kernels, source, sink, l.plane_shapes(),
                                   l.subsampling != y4m::Subsampling::Mono,
                                   pipeline_options(program, in.expected_frames()));
    } else {
        FileFilterJob job;
        job.input = in.opened();
        // no_output tells the job that nothing is to be encoded or written.
        job.no_output = true;
        job.run = [&](FrameSource& source, FrameSink& sink, const std::vector<PlaneShape>& planes, PlaneKinds kinds,
                      const PipelineOptions& pipeline) {
            // As the filter command fits them: RGB's three planes alike.
            FilterChoice chosen = choice;
            // RGB input is fitted on all three planes, matching the filter command, so a saved
            // model fits the planes a later filter run uses.
            chosen.all_planes = chosen.all_planes || kinds.rgb;
            return run_chosen_filter(chosen, kernels, source, sink, planes, kinds.chroma, pipeline);
        };
        job.pipeline = pipeline_options(program, 0);
        const FileFilterResult r = filter_video_file(job);
        // Only the frame count and error are carried over, as nothing else is needed below.
        result.frames_written = r.frames_written;
        result.error = r.error;
    }
    // A stop takes precedence over an error, and either way no model file is written.
    if (const int signal = stop_signal()) return stopped(signal, result.frames_written, "no model was saved");
    if (!result.error.empty()) return fail(result.error + "; no model was saved");
    stripe_model::SavedModel model;
    if (!recorder.finish(result.frames_written, model, error) ||
        !stripe_model::save_model_file(options.model_file.save, model, error))
        return fail(error);
    uint64_t with_stripes = 0;
    // Each frame counts once if any of its plane models is non-empty. The break stops counting
    // after the first non-empty one, so a frame with models [empty, stripes, stripes] adds 1.
    for (const auto& frame : model.models)
        for (const stripe_model::FrameModel& m : frame) {
            with_stripes += !m.empty();
            if (!m.empty()) break;
        }
    // The confirmation goes to standard output for "-", otherwise to a file created at the -o
    // path.
    std::FILE* out = program.output == "-" ? stdout : std::fopen(program.output.c_str(), "w");
    if (!out) return fail("cannot create " + bcf::printable(program.output));
    std::fprintf(out, "saved the stripe model of %llu frame(s) (stripes in %llu) to %s\n",
                 (unsigned long long)model.frames, (unsigned long long)with_stripes,
                 bcf::printable(options.model_file.save).c_str());
    // A failed close means the confirmation may not be on disk; standard output is left open.
    if (out != stdout && std::fclose(out) != 0) return fail("writing " + bcf::printable(program.output) + " failed");
    return 0;
}

}  // namespace destripe
