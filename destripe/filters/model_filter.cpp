/*
 * Runs the stripe model as pipeline stages that share one ModelFilter. On the workers, measure_
 * fills each frame's Fitted with per-plane statistics, and every eighth frame's profiles. In frame
 * order, take() hands those statistics to the models and returns storage the models are done with,
 * and release() holds a frame until every chosen plane's model has given its fit. Back on the
 * workers, apply_ subtracts or renders that fit, or hands it to the recorder. chosen_, layouts_,
 * models_ and spare_ run in parallel, indexed by position among the chosen planes rather than by
 * frame plane.
 */
#include "destripe/filters/model_filter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "filter/block_cosine_filter.h"

namespace destripe {

namespace {

// The model counts its row stride in samples, while the frame view counts bytes. With two bytes
// per sample, 3840-byte rows give a stride of 1920.
stripe_model::ConstPlane const_plane(const PlaneView& p) {
    const int bps = bytes_per_sample(p.bits);
    return {p.data, p.width, p.rows, p.row_stride / bps, p.bits};
}

stripe_model::Plane plane(const PlaneView& p) {
    const int bps = bytes_per_sample(p.bits);
    return {p.data, p.width, p.rows, p.row_stride / bps, p.bits};
}

}  // namespace

// What a frame carries between the stages: its planes' statistics, then
// their fitted models.
struct ModelFilter::Fitted : FrameExtra {
    std::vector<stripe_model::FrameStats> stats;
    std::vector<stripe_model::FrameModel> models;
    // Lets release() resume at the plane that was not ready last time instead of asking again for
    // planes already taken.
    size_t released = 0;  // planes whose model has been taken
    ProfileSpectrum::Profiles profiles;  // every eighth frame's, for the run's report
    bool profiled = false;
};

// Every eighth frame's profiles are enough for the evidence, at a small
// share of the measuring's cost.
constexpr uint64_t kProfileEvery = 8;

ModelFilter::ModelFilter(const std::vector<PlaneShape>& planes, bool chroma, const FilterChoice& choice, int lookahead)
    : choice_(choice), chroma_(chroma), lookahead_(lookahead) {
    // The spectrum watches plane 0 only. With no planes it stays null, and strongest_peak() then
    // gives an empty peak.
    if (!planes.empty()) spectrum_ = std::make_unique<ProfileSpectrum>(planes[0].width, planes[0].height);
    stripe_model::Settings s;
    s.axes = choice.axes;
    s.max_strength = choice.max_strength;
    s.lookahead = lookahead;
    for (int i = 0; i < int(planes.size()); ++i) {
        const bool is_chroma = chroma && (i == 1 || i == 2);
        // Plane 0 is always considered. Planes 1 and 2 are taken only when they are chroma and
        // all_planes is set, and no other plane is taken. With YUVA and all_planes, chosen_
        // becomes 0, 1, 2.
        if (i != 0 && !(is_chroma && choice.all_planes)) continue;
        // A plane with no samples is skipped, so chosen_ can be empty, even without plane 0.
        if (planes[size_t(i)].width < 1 || planes[size_t(i)].height < 1) continue;
        chosen_.push_back(i);
        layouts_.push_back(std::make_unique<stripe_model::Layout>(planes[size_t(i)].width, planes[size_t(i)].height,
                                                             planes[size_t(i)].bits, i == 0 ? s : stripe_model::chroma_settings(s)));
        models_.push_back(std::make_unique<stripe_model::Model>(*layouts_.back()));
    }
    spare_.resize(chosen_.size());
    // The recorder gets the header before any frame. Each chosen plane's frame index is recorded,
    // so a saved model's planes map back onto frame planes.
    if (choice.recorder) {
        stripe_model::SavedModel header;
        header.width = planes[0].width;
        header.height = planes[0].height;
        header.bits = planes[0].bits;
        header.chroma = chroma_word(planes, chroma);
        header.settings = s;
        for (int i : chosen_) header.planes.push_back({i, planes[size_t(i)].width, planes[size_t(i)].height});
        choice.recorder->begin(header);
    }

    measure_ = [this](Frame& frame, Scratch&) {
        // A Frame's work slot can still hold a Fitted from an earlier frame, and that Fitted is
        // reused; anything else, or nothing, is replaced with a fresh one.
        Fitted* fitted = dynamic_cast<Fitted*>(frame.work.get());
        if (!fitted) {
            frame.work = std::make_unique<Fitted>();
            fitted = static_cast<Fitted*>(frame.work.get());
        }
        fitted->stats.resize(chosen_.size());
        {
            // take() adds to the pools from the ordered stage while other workers measure, hence
            // the lock. A spare's storage replaces whatever the slot held; with no spare,
            // measure() fills the slot's own.
            std::lock_guard<std::mutex> hold(spare_lock_);
            for (size_t i = 0; i < chosen_.size(); ++i)
                if (!spare_[i].empty()) {
                    fitted->stats[i] = std::move(spare_[i].back());
                    spare_[i].pop_back();
                }
        }
        fitted->models.resize(chosen_.size());
        // The Frame may carry the previous frame's fits and progress, so both are reset before
        // this frame reaches release().
        fitted->released = 0;
        // Frames 0, 8, 16 and so on are profiled, and only when some plane was chosen.
        fitted->profiled = !chosen_.empty() && frame.index % kProfileEvery == 0;
        if (fitted->profiled) ProfileSpectrum::measure(frame.planes[chosen_[0]], fitted->profiles);
        for (size_t i = 0; i < chosen_.size(); ++i)
            stripe_model::measure(*layouts_[i], const_plane(frame.planes[chosen_[i]]), fitted->stats[i],
                             int64_t(frame.index));
    };

    apply_ = [this](Frame& frame, Scratch&) {
        // measure_ always left a Fitted in work before this stage, so the unchecked cast holds.
        const Fitted& fitted = static_cast<const Fitted&>(*frame.work);
        // While recording, the frame passes through untouched and is not counted in changed_.
        if (choice_.recorder) {
            choice_.recorder->add(frame.index, fitted.models);
            return;
        }
        bool changed = false;
        // A frame counts once, however many of its planes have a non-empty model.
        for (const stripe_model::FrameModel& m : fitted.models) changed = changed || !m.empty();
        if (changed) changed_.fetch_add(1, std::memory_order_relaxed);
        for (size_t i = 0; i < chosen_.size(); ++i) {
            const PlaneView& p = frame.planes[chosen_[i]];
            // In show mode every chosen plane is rendered, even with an empty model.
            if (choice_.show_removed)
                stripe_model::render_removed(fitted.models[i], const_plane(p), plane(p), choice_.amplify);
            else if (!fitted.models[i].empty())
                stripe_model::apply(fitted.models[i], const_plane(p), plane(p));
        }
        // Chroma is made neutral only when showing what was removed, luma alone was chosen, and
        // the stream has chroma with at least three planes.
        if (!choice_.show_removed || choice_.all_planes || !chroma_ || frame.plane_count < 3) return;
        // The removed view of luma alone: neutral chroma, as the block filter shows it.
        for (int c = 1; c <= 2; ++c) {
            const PlaneView& p = frame.planes[c];
            // Half the range: 128 at 8 bits, 512 at 10.
            const uint32_t mid = 1u << (p.bits - 1);
            for (int64_t y = 0; y < p.rows; ++y)
                for (int64_t x = 0; x < p.width; ++x) bcf::write_sample(p.data + y * p.row_stride, x, p.bits, mid);
        }
    };
}

ModelFilter::~ModelFilter() = default;

int ModelFilter::lookahead_for(uint64_t frame_bytes, int threads) {
    constexpr int kMost = 32, kLeast = 2;
    // Frames that fit the in-flight budget, less one per worker and four more, clamped to 2..32.
    // If 40 frames fit and there are 8 threads, room is 28. The max() keeps a zero frame size from
    // dividing by zero.
    const uint64_t frames = kFramesInFlightBytes / std::max<uint64_t>(1, frame_bytes);
    const int64_t room = int64_t(frames) - threads - 4;
    return int(std::clamp<int64_t>(room, kLeast, kMost));
}

std::vector<stripe_model::StripeReport> ModelFilter::stripes() const {
    // Every plane's; a stripe found in several (RGB's channels, chroma)
    // once, as the first plane that has it reports it.
    std::vector<stripe_model::StripeReport> all;
    for (const auto& model : models_)
        for (const stripe_model::StripeReport& r : model->report()) {
            bool seen = false;
            for (const stripe_model::StripeReport& s : all)
                seen = seen || (s.orientation == r.orientation && s.fixed == r.fixed &&
                                (r.fixed || std::abs(s.period - r.period) < 0.01 * r.period));
            if (!seen) all.push_back(r);
        }
    return all;
}

// The model's window plus the frame being fitted.
int ModelFilter::holds() const { return lookahead_ + 1; }

void ModelFilter::take(Frame& frame) {
    Fitted& fitted = static_cast<Fitted&>(*frame.work);
    // Profiles go into the spectrum here, once per frame, as each frame reaches take().
    if (fitted.profiled) spectrum_->add(fitted.profiles);
    // The next frame measured goes into storage the model has done with.
    for (size_t i = 0; i < chosen_.size(); ++i) {
        // The statistics move into the model, leaving the slot's copy empty until the next measure
        // refills it.
        models_[i]->push(std::move(fitted.stats[i]));
        stripe_model::FrameStats done;
        // The model may hand back statistics of a frame that has left its window; they go into
        // that plane's pool for the next frame measured.
        if (models_[i]->recycle(done)) {
            std::lock_guard<std::mutex> hold(spare_lock_);
            spare_[i].push_back(std::move(done));
        }
    }
}

void ModelFilter::finish() {
    // Called once no more frames come, so that the models can give the fits of the frames still in
    // their windows.
    for (auto& m : models_) m->finish();
}

bool ModelFilter::release(Frame& frame) {
    Fitted& fitted = static_cast<Fitted&>(*frame.work);
    // Every plane's model of the frame, oldest frame first; planes keep
    // step, so all are ready together.
    while (fitted.released < chosen_.size()) {
        // Returns false without advancing released, so a later call resumes at this plane.
        if (!models_[fitted.released]->next(fitted.models[fitted.released])) return false;
        ++fitted.released;
    }
    return true;
}

std::unique_ptr<ModelFilter> make_model_filter(const std::vector<PlaneShape>& planes, bool chroma,
                                             const FilterChoice& choice, int threads, std::string& error) {
    uint64_t frame_bytes = 0;
    // The size counts every plane, alpha included, not only the chosen ones. 8-bit 1920x1080 4:2:0
    // gives 2073600 + 2 x 518400 = 3110400 bytes.
    for (const PlaneShape& p : planes)
        frame_bytes += uint64_t(p.width) * uint64_t(p.height) * uint64_t(bytes_per_sample(p.bits));
    try {
        return std::make_unique<ModelFilter>(planes, chroma, choice, ModelFilter::lookahead_for(frame_bytes, threads));
    } catch (const std::invalid_argument& e) {
        error = std::string("the stripe model cannot take these frames (") + e.what() +
                "); the block filter (--frequency, --width, --threshold) can";
        return nullptr;
    }
}

std::string ModelFilter::strength_notice() const {
    std::vector<stripe_model::Decision> all;
    // Every chosen plane's decisions go into one list, so the notice weighs them together against
    // max_strength.
    for (const auto& m : models_) {
        const std::vector<stripe_model::Decision> d = m->decisions();
        all.insert(all.end(), d.begin(), d.end());
    }
    return stripe_model::strength_notice(all, choice_.max_strength);
}

}  // namespace destripe
