/*
 * Records each frame's fitted models during analyze and plays a saved model back over the input.
 * ModelRecorder is fed from many workers in any order, so every call takes its mutex; finish()
 * then checks that each frame got a model for every recorded plane. run_saved_model() checks the
 * clip's shape first, then wraps the range in CheckedFrames so that a frame-count mismatch stops
 * reading. Its worker function subtracts or renders each frame's saved fit in place.
 */
#include "destripe/filters/saved_model.h"

#include <string>

namespace destripe {

namespace {

// The model's frame count against the input's: more frames than the model
// holds, or fewer once the input has ended, is the input's fault.
class CheckedFrames : public FrameSource {
  public:
    CheckedFrames(FrameRange& range, uint64_t model_frames) : range_(range), frames_(model_frames) {}
    Status read(Frame& frame, std::string& error) override {
        const Status s = range_.read(frame, error);
        // read_so_far() includes the frame just read, so with a 100-frame model the 101st read
        // fails.
        if (s == Status::Ok && range_.read_so_far() > frames_) {
            error = "the input has more frames than the model (" + std::to_string(frames_) + ")";
            return Status::Failed;
        }
        // Only an End from the input itself is checked. A stretch that ends because its count is
        // reached ends normally, even short of the model.
        if (s == Status::End && range_.input_ended() && range_.read_so_far() != frames_) {
            error = "the input has " + std::to_string(range_.read_so_far()) + " frame(s), the model " +
                    std::to_string(frames_);
            return Status::Failed;
        }
        return s;
    }
    // Everything except read() passes straight through to the range.
    uint64_t frame_bytes() const override { return range_.frame_bytes(); }
    void prepare(Frame& frame) const override { range_.prepare(frame); }
    bool reloadable() const override { return range_.reloadable(); }
    Status load(Frame& frame, std::string& error) const override { return range_.load(frame, error); }

  private:
    FrameRange& range_;
    uint64_t frames_;
};

}  // namespace

void ModelRecorder::begin(const stripe_model::SavedModel& header) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_ = header;
    // The header's own frame models are dropped, so collection starts empty.
    model_.models.clear();
}

void ModelRecorder::add(uint64_t index, const std::vector<stripe_model::FrameModel>& models) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Frames arrive out of order, so the list grows to the highest index seen. The gaps stay empty
    // until their frame arrives.
    if (model_.models.size() <= index) model_.models.resize(size_t(index) + 1);
    model_.models[size_t(index)] = models;
}

bool ModelRecorder::finish(uint64_t frames, stripe_model::SavedModel& out, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cuts off entries past `frames`, or pads with empty ones that the check below catches.
    model_.models.resize(size_t(frames));
    for (uint64_t n = 0; n < frames; ++n)
        if (model_.models[size_t(n)].size() != model_.planes.size()) {
            error = "the model of frame " + std::to_string(n) + " is missing";
            return false;
        }
    model_.frames = int64_t(frames);
    // A recorded model starts at the clip's frame 0.
    model_.first = 0;
    out = std::move(model_);
    return true;
}

std::string chroma_word(const std::vector<PlaneShape>& planes, bool chroma) {
    if (!chroma || planes.size() < 3) return "gray";
    // Rounds up. Luma 1919 wide with chroma 960 gives 2, and a chroma width of 0 gives 0.
    const auto ratio = [](int64_t luma, int64_t c) { return c > 0 ? (luma + c - 1) / c : 0; };
    const int64_t h = ratio(planes[0].width, planes[1].width), v = ratio(planes[0].height, planes[1].height);
    if (h == 2 && v == 2) return "420";
    if (h == 2 && v == 1) return "422";
    if (h == 1 && v == 1) return "444";
    if (h == 4 && v == 1) return "411";
    if (h == 1 && v == 2) return "440";
    // Any other ratio is written out; 3 across and 1 down gives "3x1".
    return std::to_string(h) + "x" + std::to_string(v);
}

stripe_model::ClipShape clip_shape(const std::vector<PlaneShape>& planes) {
    stripe_model::ClipShape shape;
    if (planes.empty()) return shape;
    shape.width = planes[0].width;
    shape.height = planes[0].height;
    shape.bits = planes[0].bits;
    // Every plane goes in, alpha included, with its position as its index.
    for (size_t i = 0; i < planes.size(); ++i) shape.planes.push_back({int(i), planes[i].width, planes[i].height});
    return shape;
}

PipelineResult run_saved_model(const stripe_model::SavedModel& model, FrameRange& source, uint64_t range_first,
                               FrameSink& sink, const std::vector<PlaneShape>& planes, bool show_removed,
                               int amplify, const PipelineOptions& options) {
    PipelineResult refused;
    if (!stripe_model::check_model_fits(model, clip_shape(planes), refused.error)) {
        // A model that does not fit counts as a failure of the input, reported before any frame is
        // read.
        refused.input_failed = true;
        return refused;
    }
    CheckedFrames checked(source, uint64_t(model.frames));
    const FrameFunction apply = [&model, range_first, show_removed, amplify](Frame& frame, Scratch&) {
        // Frame numbers are the clip's, so model.first offsets into the saved list. A stretch from
        // frame 50 reads entry 50 - first for its frame 0.
        const int64_t n = int64_t(range_first + frame.index);
        if (!model.covers(n)) return;  // frames past the model stop the source
        const std::vector<stripe_model::FrameModel>& fitted = model.models[size_t(n - model.first)];
        for (size_t i = 0; i < model.planes.size(); ++i) {
            const PlaneView& p = frame.planes[model.planes[i].index];
            const int bps = bytes_per_sample(p.bits);
            // The same plane serves as input and output, so the fit is subtracted in place.
            const stripe_model::Plane plane{p.data, p.width, p.rows, p.row_stride / bps, p.bits};
            if (show_removed)
                stripe_model::render_removed(fitted[i], plane, plane, amplify);
            else if (!fitted[i].empty())
                stripe_model::apply(fitted[i], plane, plane);
        }
    };
    return run_pipeline(checked, sink, apply, options);
}

}  // namespace destripe
