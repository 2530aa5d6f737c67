// The stripe model in MLT, the way MLT's two-pass filters work: an
// analysis pass measures every frame in order and, after the last one,
// writes the model file; the filter then subtracts each frame's model from
// the file. The file is the one destripe writes and reads
// (stripe_model/model_file.h), so either can fit and either can apply.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "image_planes.h"
#include "stripe_model/model_file.h"

namespace mltdestripe {

// What the analysis is asked for.
struct AnalysisSettings {
    stripe_model::Axes axes = stripe_model::Axes::Any;
    bool all_planes = false;  // chroma too
    std::string path;         // where the model goes
};

// One analysis pass. Frames may arrive from several threads and slightly
// out of order: each is measured at once and fed to the fit in order.
class Analysis {
  public:
    // `first` and `last`: the frames the pass covers; `clip_frames`: the
    // clip's length, recorded for the check when the model is applied.
    Analysis(const AnalysisSettings& settings, int64_t first, int64_t last, int64_t clip_frames);
    ~Analysis();

    // Measures frame `position` of the pass. Returns true once, for the call
    // that completes the pass and writes the file; `error` is set when that
    // write (or the frames) failed. Frames outside the pass or seen before
    // are ignored.
    bool add(int64_t position, const PlaneView planes[3], std::string& error);
    bool done() const;
    const AnalysisSettings& settings() const { return settings_; }

  private:
    bool start(const PlaneView planes[3], std::string& error);
    void drain();

    AnalysisSettings settings_;
    int64_t first_, last_, clip_frames_;
    std::mutex mutex_;
    bool started_ = false, finished_ = false, failed_ = false;
    int64_t next_ = 0;  // the next frame the fit takes
    std::vector<std::unique_ptr<stripe_model::Layout>> layouts_;
    std::vector<std::unique_ptr<stripe_model::Model>> models_;
    std::map<int64_t, std::vector<stripe_model::FrameStats>> waiting_;
    stripe_model::SavedModel saved_;
};

// Subtracts frame `position`'s saved model from the image's planes; false
// with a one-line `error` when the model does not fit the image or has no
// such frame.
bool apply_saved(const stripe_model::SavedModel& model, int64_t position, const PlaneView planes[3], std::string& error);

// The clip's shape as the image shows it, for stripe_model::check_model_fits().
stripe_model::ClipShape image_shape(const PlaneView planes[3], int64_t frames);

}  // namespace mltdestripe
