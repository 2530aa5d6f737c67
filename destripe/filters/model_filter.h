// The stripe model (stripe_model/, destripe --auto, the default) as pipeline
// stages. Each frame's chosen planes are measured on the workers, the model
// is fitted in frame order with a bounded look-ahead, and the fitted stripes
// are subtracted on the workers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "destripe/analysis/profile_periods.h"
#include "destripe/filters/filter_choice.h"
#include "destripe/pipeline/pipeline.h"
#include "stripe_model/stripe_model.h"

namespace destripe {

class ModelFilter : public OrderedStage {
  public:
    // `planes`: the stream's planes in frame order (luma first, then chroma,
    // then alpha), `chroma`: whether planes 1 and 2 are chroma. `lookahead`:
    // frames the model sees past the current one (bounded by memory).
    ModelFilter(const std::vector<PlaneShape>& planes, bool chroma, const FilterChoice& choice, int lookahead);
    ~ModelFilter() override;

    // The look-ahead that fits: up to a second or so of frames, and within
    // the pipeline's budget of frames in flight (kFramesInFlightBytes)
    // together with `threads` workers.
    static int lookahead_for(uint64_t frame_bytes, int threads);

    const FrameFunction& measure() const { return measure_; }
    const FrameFunction& apply() const { return apply_; }

    // What the models found and removed (a stripe in several planes once),
    // and the frames in which anything was subtracted (after the run).
    std::vector<stripe_model::StripeReport> stripes() const;
    uint64_t frames_changed() const { return changed_.load(); }
    // The first plane's column and row means' strongest period.
    ProfileSpectrum::Peak strongest_peak() const { return spectrum_ ? spectrum_->strongest_peak() : ProfileSpectrum::Peak{}; }

    int holds() const override;
    void take(Frame& frame) override;
    void finish() override;
    bool release(Frame& frame) override;

    // Once the run has ended: a one-line notice of the strongest periodic
    // pattern the model left as picture for its strength alone, or "".
    std::string strength_notice() const;

  private:
    struct Fitted;
    std::vector<int> chosen_;  // indices of the planes the model works on
    std::vector<std::unique_ptr<stripe_model::Layout>> layouts_;
    std::vector<std::unique_ptr<stripe_model::Model>> models_;
    FilterChoice choice_;
    bool chroma_;
    int lookahead_;
    FrameFunction measure_, apply_;
    // Per chosen plane, statistics of frames that left the model's window,
    // for the next frame measured, whichever slot it is in: fresh pages
    // cost more than measuring, and a slot waiting for the model to reach
    // its frame has no use for them.
    std::mutex spare_lock_;
    std::vector<std::vector<stripe_model::FrameStats>> spare_;
    std::atomic<uint64_t> changed_{0};
    std::unique_ptr<ProfileSpectrum> spectrum_;
};

// The filter for a stream of these planes, as chosen, with the look-ahead
// that fits `threads` workers; null with a one-line `error` when the frames
// are beyond it.
std::unique_ptr<ModelFilter> make_model_filter(const std::vector<PlaneShape>& planes, bool chroma,
                                             const FilterChoice& choice, int threads, std::string& error);

}  // namespace destripe
