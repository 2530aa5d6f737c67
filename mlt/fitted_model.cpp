#include "fitted_model.h"

#include <stdexcept>

namespace mltdestripe {
namespace {

// The look-ahead destripe's default run uses wherever its frames fit in
// memory (any size up to 8K): the analysis keeps statistics only, never
// frames, so it can always afford it.
constexpr int kLookahead = 32;
// Frames measured ahead of one that has not come yet.
constexpr size_t kMostWaiting = 64;

stripe_model::ConstPlane const_plane(const DensePlane& dense, const PlaneView& view) {
    const int bps = view.bits > 8 ? 2 : 1;
    return {dense.data(), view.width, view.height, dense.row_bytes() / bps, view.bits};
}

const char* chroma_word(const PlaneView planes[3]) {
    return planes[1].height == planes[0].height ? "422" : "420";
}

}  // namespace

stripe_model::ClipShape image_shape(const PlaneView planes[3], int64_t frames) {
    stripe_model::ClipShape shape;
    shape.width = planes[0].width;
    shape.height = planes[0].height;
    shape.bits = planes[0].bits;
    shape.frames = frames;
    for (int i = 0; i < 3; ++i) shape.planes.push_back({i, planes[i].width, planes[i].height});
    return shape;
}

Analysis::Analysis(const AnalysisSettings& settings, int64_t first, int64_t last, int64_t clip_frames)
    : settings_(settings), first_(first), last_(last), clip_frames_(clip_frames), next_(first) {}

Analysis::~Analysis() = default;

bool Analysis::done() const { return finished_; }

bool Analysis::start(const PlaneView planes[3], std::string& error) {
    stripe_model::Settings s;
    s.axes = settings_.axes;
    s.lookahead = kLookahead;
    saved_.width = planes[0].width;
    saved_.height = planes[0].height;
    saved_.bits = planes[0].bits;
    saved_.chroma = chroma_word(planes);
    saved_.frames = clip_frames_;
    saved_.first = first_;
    saved_.settings = s;
    const int count = settings_.all_planes ? 3 : 1;
    try {
        for (int i = 0; i < count; ++i) {
            saved_.planes.push_back({i, planes[i].width, planes[i].height});
            layouts_.push_back(std::make_unique<stripe_model::Layout>(planes[i].width, planes[i].height, planes[i].bits, s));
            models_.push_back(std::make_unique<stripe_model::Model>(*layouts_.back()));
        }
    } catch (const std::exception& e) {
        error = std::string("the stripe model cannot take these frames (") + e.what() + ")";
        return false;
    }
    started_ = true;
    return true;
}

// Moves every model the fit has ready into the saved model.
void Analysis::drain() {
    for (;;) {
        std::vector<stripe_model::FrameModel> frame(models_.size());
        for (size_t i = 0; i < models_.size(); ++i)
            if (!models_[i]->next(frame[i])) return;  // the planes keep step
        saved_.models.push_back(std::move(frame));
    }
}

bool Analysis::add(int64_t position, const PlaneView planes[3], std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pass begins with the first frame that comes: an application
        // may start it past the stretch's first frame.
        if (!started_ && position > next_ && position <= last_) next_ = first_ = position;
        if (finished_ || failed_ || position < next_ || position > last_ || waiting_.count(position)) return false;
        if (!started_ && !start(planes, error)) {
            failed_ = true;
            return false;
        }
        // A frame missing from the order would hold every later one back.
        if (waiting_.size() > kMostWaiting) {
            error = "the analysis needs every frame in order (melt: real_time=-1); frame " + std::to_string(next_) +
                    " did not come";
            failed_ = true;
            waiting_.clear();
            return false;
        }
        if (planes[0].width != saved_.width || planes[0].height != saved_.height || planes[0].bits != saved_.bits) {
            error = "the frames changed size or depth during the analysis";
            failed_ = true;
            return false;
        }
    }
    // Measuring is most of the work and needs no lock.
    std::vector<stripe_model::FrameStats> stats(layouts_.size());
    for (size_t i = 0; i < layouts_.size(); ++i) {
        DensePlane dense(planes[i]);
        stripe_model::measure(*layouts_[i], const_plane(dense, planes[i]), stats[i], position);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || failed_) return false;
    waiting_[position] = std::move(stats);
    while (!waiting_.empty() && waiting_.begin()->first == next_) {
        for (size_t i = 0; i < models_.size(); ++i) models_[i]->push(std::move(waiting_.begin()->second[i]));
        waiting_.erase(waiting_.begin());
        ++next_;
        drain();
    }
    if (next_ <= last_) return false;
    for (auto& m : models_) m->finish();
    drain();
    finished_ = true;
    return stripe_model::save_model_file(settings_.path, saved_, error);
}

bool apply_saved(const stripe_model::SavedModel& model, int64_t position, const PlaneView planes[3], std::string& error) {
    if (!stripe_model::check_model_fits(model, image_shape(planes, model.frames), error)) return false;
    if (!model.covers(position)) {
        // Said without the frame, so that it is logged once, not per frame.
        error = "the model covers frames " + std::to_string(model.first) + " to " +
                std::to_string(model.first + int64_t(model.models.size()) - 1) + " only; the others pass unchanged";
        return false;
    }
    const std::vector<stripe_model::FrameModel>& frame = model.models[size_t(position - model.first)];
    for (size_t i = 0; i < model.planes.size(); ++i) {
        if (frame[i].empty()) continue;
        const PlaneView& view = planes[model.planes[i].index];
        DensePlane dense(view);
        const int bps = view.bits > 8 ? 2 : 1;
        const stripe_model::Plane plane{dense.data(), view.width, view.height, dense.row_bytes() / bps, view.bits};
        stripe_model::apply(frame[i], plane, plane);
        dense.put_back();
    }
    return true;
}

}  // namespace mltdestripe
