#include "destripe/filters/filter_choice.h"

#include <memory>
#include <string>

#include "destripe/filters/auto_filter.h"
#include "destripe/filters/block_filter.h"

namespace destripe {

stripes::Axes model_axes(AutoOptions::Axis axis) {
    using Axis = AutoOptions::Axis;
    return axis == Axis::Columns ? stripes::Axes::Vertical
           : axis == Axis::Rows  ? stripes::Axes::Horizontal
                                 : stripes::Axes::Both;
}

FilterChoice choose_filter(const Options& options) {
    FilterChoice c;
    c.use_model = options.use_auto;
    c.axes = model_axes(options.autofit.axis);
    c.all_planes = options.autofit.all_planes;
    c.block = options.filter;
    c.show_removed = options.program.show == ProgramSettings::Show::Removed;
    c.amplify = options.program.amplify;
    return c;
}

PipelineResult run_chosen_filter(const FilterChoice& choice, const bcf::Kernels& kernels, FrameSource& source,
                                 FrameSink& sink, const std::vector<PlaneShape>& planes, bool chroma,
                                 const PipelineOptions& pipeline, FilterReport* report) {
    if (!choice.use_model) {
        bcf::Setup setup;
        bcf::build_setup(setup, choice.block.bands, choice.block.band_count, choice.block.mode);
        return run_pipeline(source, sink, frame_function(choice, setup, kernels), pipeline);
    }
    PipelineResult refused;
    const std::unique_ptr<AutoFilter> autofit = make_auto_filter(planes, chroma, choice, pipeline.threads, refused.error);
    if (!autofit) return refused;
    PipelineResult result = run_pipeline(source, sink, autofit->measure(), *autofit, autofit->apply(), pipeline);
    if (report) {
        report->stripes = autofit->stripes();
        report->frames_changed = autofit->frames_changed();
        report->strongest = autofit->strongest_peak();
    }
    return result;
}

}  // namespace destripe
