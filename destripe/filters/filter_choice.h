// Which filter runs on the frames and how it shows its work, decided once
// from the options. The stream path and the file path both run it through
// run_chosen_filter(), so that the choice is made in one place.
//
// Errors in filters/: a filter that cannot take the frames says so when it
// is made (make_model_filter() returns null with a one-line `error`; the
// model's std::invalid_argument stops here); a run returns the pipeline's
// PipelineResult.
#pragma once

#include <vector>

#include "destripe/analysis/profile_periods.h"
#include "destripe/filters/saved_model.h"
#include "destripe/options/options.h"
#include "destripe/pipeline/pipeline.h"
#include "filter/block_cosine_filter.h"
#include "stripe_model/stripe_model.h"

namespace destripe {

struct FilterChoice {
    // The stripe model (--auto, and whenever no block filter setting is
    // given), or the block cosine filter.
    bool use_model = true;
    stripe_model::Axes axes = stripe_model::Axes::Any;  // the model: which stripes it looks for
    double max_strength = 10;                  // the model: the strongest stripe, 8-bit levels
    bool notices = true;                       // the model: say on stderr what it left for its strength
    bool all_planes = false;                   // the model: chroma too (alpha never)
    bcf::FilterSettings block = default_filter_settings();  // the block filter: bands and arithmetic
    bool show_removed = false;  // either: write what is taken away instead of the result
    int amplify = 8;            // with show_removed: how much it is amplified
    // A saved model to subtract instead of fitting one (--model).
    const stripe_model::SavedModel* saved = nullptr;
    // Where the fitted models go instead of being subtracted (analyze
    // --save-model); the frames then pass through unchanged.
    ModelRecorder* recorder = nullptr;
    // A stretch of the input (--start, --frames; count 0: to the end).
    uint64_t first = 0, count = 0;
};

FilterChoice choose_filter(const Options& options);

// What a run did, for the line that ends it.
struct FilterReport {
    // The model: what it removed from the first plane (luma, or green),
    // and in how many frames it changed anything.
    std::vector<stripe_model::StripeReport> stripes;
    uint64_t frames_changed = 0;
    // The evidence of analyze, measured on the way (every eighth frame's
    // column and row means): the period that stands out most, whether or
    // not the model took it for a stripe.
    ProfileSpectrum::Peak strongest;
    // The model said on its own what it left for its strength.
    bool strength_noticed = false;
};

// The model's axes for --axis (analyze runs the model too).
stripe_model::Axes model_axes(ModelOptions::Axis axis);

// Runs the frames from source to sink through the chosen filter, once the
// stream's planes are known (luma, then chroma when `chroma`, then alpha);
// the model's look-ahead fits the pipeline's threads. `report`, when
// given, gets what it did.
PipelineResult run_chosen_filter(const FilterChoice& choice, const bcf::Kernels& kernels, FrameSource& source,
                                 FrameSink& sink, const std::vector<PlaneShape>& planes, bool chroma,
                                 const PipelineOptions& pipeline, FilterReport* report = nullptr);

}  // namespace destripe
