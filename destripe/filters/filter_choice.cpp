/*
 * Turns the parsed options into one FilterChoice and runs the frames through the filter it names.
 * run_chosen_filter() tries three paths in order: a saved model when choice.saved is set, the
 * block cosine filter when the model is off, and otherwise the fitted stripe model. The fitted
 * model runs as an ordered stage, and its notice and counts are read only after the pipeline has
 * returned.
 */
#include "destripe/filters/filter_choice.h"

#include <cstdio>
#include <memory>
#include <string>

#include "destripe/filters/model_filter.h"
#include "destripe/filters/block_filter.h"

namespace destripe {

stripe_model::Axes model_axes(ModelOptions::Axis axis) {
    using Axis = ModelOptions::Axis;
    // Columns gives vertical stripes and Rows horizontal ones; any other axis value gives Both.
    return axis == Axis::Columns ? stripe_model::Axes::Vertical
           : axis == Axis::Rows  ? stripe_model::Axes::Horizontal
                                 : stripe_model::Axes::Both;
}

FilterChoice choose_filter(const Options& options) {
    FilterChoice c;
    c.use_model = options.use_model;
    c.axes = model_axes(options.model.axis);
    c.all_planes = options.model.all_planes;
    c.max_strength = options.model.max_strength;
    c.notices = !options.program.quiet;
    c.block = options.filter;
    c.show_removed = options.program.show == ProgramSettings::Show::Removed;
    c.amplify = options.program.amplify;
    c.first = uint64_t(options.range.first);
    c.count = uint64_t(options.range.count);
    return c;
}

PipelineResult run_chosen_filter(const FilterChoice& choice, const bcf::Kernels& kernels, FrameSource& input,
                                 FrameSink& sink, const std::vector<PlaneShape>& planes, bool chroma,
                                 const PipelineOptions& pipeline, FilterReport* report) {
    // The stretch wraps the input before the paths split, so each of them sees only the frames
    // from choice.first on.
    FrameRange source(input, choice.first, choice.count);
    if (choice.saved)
        return run_saved_model(*choice.saved, source, choice.first, sink, planes, choice.show_removed, choice.amplify,
                               pipeline);
    if (!choice.use_model) {
        // The setup is a local that frame_function() refers to, which holds because run_pipeline()
        // returns before it goes out of scope.
        bcf::Setup setup;
        bcf::build_setup(setup, choice.block.bands, choice.block.band_count, choice.block.mode);
        return run_pipeline(source, sink, frame_function(choice, setup, kernels), pipeline);
    }
    PipelineResult refused;
    const std::unique_ptr<ModelFilter> model = make_model_filter(planes, chroma, choice, pipeline.threads, refused.error);
    // make_model_filter() has already written its one-line message into refused.error, so the
    // otherwise empty result carries only that message out.
    if (!model) return refused;
    PipelineResult result = run_pipeline(source, sink, model->measure(), *model, model->apply(), pipeline);
    // The notice and the report need the whole run's fits, so they are read only after
    // run_pipeline() has returned.
    const std::string notice = model->strength_notice();
    if (choice.notices && !notice.empty()) std::fprintf(stderr, "destripe: note: %s\n", notice.c_str());
    if (report) {
        report->stripes = model->stripes();
        report->frames_changed = model->frames_changed();
        report->strongest = model->strongest_peak();
        report->strength_noticed = !notice.empty();
    }
    return result;
}

}  // namespace destripe
