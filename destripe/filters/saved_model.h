// Saved stripe models in the pipeline (stripe_model/model_file.h):
// recording what the fit gives every frame ('analyze --save-model') and
// subtracting a saved model (--model), whole or for a stretch of the clip.
//
// Errors: a model that does not fit the input is a one-line error before
// the first frame (size, depth, planes) or where the frame counts part
// (the input longer or shorter than the model), the frames before it
// written.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "destripe/pipeline/frame_range.h"
#include "destripe/pipeline/pipeline.h"
#include "stripe_model/model_file.h"

namespace destripe {

// Collects the fitted model of every frame, from the workers, in any order.
class ModelRecorder {
  public:
    // The clip's geometry, the fit's settings and the planes fitted, before
    // the first frame.
    void begin(const stripe_model::SavedModel& header);
    void add(uint64_t index, const std::vector<stripe_model::FrameModel>& models);
    // The whole clip's model, once `frames` frames have gone through; false
    // with `error` when one is missing.
    bool finish(uint64_t frames, stripe_model::SavedModel& out, std::string& error);

  private:
    std::mutex mutex_;
    stripe_model::SavedModel model_;
};

// The layout word a model file records for these planes: "gray", "420",
// "422", "444", "411", "440" or the subsampling written out.
std::string chroma_word(const std::vector<PlaneShape>& planes, bool chroma);

// The input as check_model_fits() takes it (frames not known yet).
stripe_model::ClipShape clip_shape(const std::vector<PlaneShape>& planes);

// Subtracts `model` from every frame `source` yields (frame n of the stretch
// being frame range_first + n of the clip); with `show_removed`, writes what
// it takes away instead, amplified.
PipelineResult run_saved_model(const stripe_model::SavedModel& model, FrameRange& source, uint64_t range_first,
                               FrameSink& sink, const std::vector<PlaneShape>& planes, bool show_removed,
                               int amplify, const PipelineOptions& options);

}  // namespace destripe
