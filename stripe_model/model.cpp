// The sequential model step: the stages in order for each frame.
//
//   window     frames come in (push) and go out of the look-ahead window, and
//              the window's sums follow them (window/);
//   detection  candidates from the window's spectra, each judged by the
//              arbiter (strength, period range, texture lines, texture cues)
//              before it becomes a track: its harmonic orders, its frequency
//              refined (detect/, cues/, arbiter/);
//   fit        every frame's least-squares amplitudes of all the tracks of an
//              orientation together, band by band (fit/);
//   time       per track, its phase drift, its switching on and off, and its
//              smoothed estimate at the frame (time/);
//   region     every few frames per track, where it is and whether it is one
//              additive pattern there, judged by the arbiter (region/);
//   emission   the estimate, shrunk by its variance, judged by the arbiter and
//              emitted in the frame's model.
//
// Everything is in 8-bit levels inside; the emitted harmonics are in sample
// units. Every verdict goes into the decision trace.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "stripe_model/model_impl.h"

namespace stripe_model {

void Model::Impl::push(FrameStats&& stats) {
    FrameRec rec;
    rec.index = pushed++;
    rec.stats = std::move(stats);
    for (int o = 0; o < 2; ++o) {
        const AxisGeometry& g = L.axis[o];
        if (!g.enabled) continue;
        if (rec.stats.profiles[o].size() != size_t(g.bands) * size_t(g.length) ||
            rec.stats.cross[o].size() != size_t(g.bins()))
            throw std::invalid_argument("statistics do not match the layout");
        win.add(L, o, rec, 1.0);
        if (!rec.stats.motion[o].empty()) {
            if (motion_from[o] >= 0) {
                if (FrameRec* before = win.frame(motion_from[o])) {
                    std::vector<float>& m = before->stats.motion[o];
                    const int frames = int(rec.index - motion_from[o]);
                    rec.shift[o] = shifts[o].find(motion_cross(g, m, rec.stats.motion[o], frames), motion_weights[o], P);
                    rec.shift_frames[o] = frames;
                    std::vector<float>().swap(m);
                }
            }
            motion_from[o] = rec.index;
        }
    }
    win.frames.push_back(std::move(rec));
    if (oblique) oblique->pushed(win);
    for (Track& t : tracks) compute_dots(t, L.axis[int(t.o)], win.frames.back());
    while (next_to_model + L.settings.lookahead < pushed) model_frame(next_to_model++);
    trim();
}

void Model::Impl::finish() {
    finished = true;
    while (next_to_model < pushed) model_frame(next_to_model++);
    trim();
}

void Model::Impl::trim() {
    const int64_t keep_from = next_to_model - L.settings.lookahead - 1;
    while (!win.frames.empty() && win.frames.front().index < keep_from) {
        for (int o = 0; o < 2; ++o)
            if (L.axis[o].enabled) win.add(L, o, win.frames.front(), -1.0);
        if (oblique) oblique->leaving(win.frames.front());
        // Its storage is measured into again (fresh pages cost more than
        // the arithmetic); a few are enough.
        if (spare.size() < kSpare) spare.push_back(std::move(win.frames.front().stats));
        win.frames.pop_front();
    }
}

void Model::Impl::note(int64_t now, int o, double f, int track_id, const char* stage, const Verdict& v,
                       double strength, bool strength_alone) {
    Decision d;
    d.orientation = Orientation(o);
    d.period = 1.0 / f;
    d.track = track_id;
    d.stage = stage;
    d.accepted = v.accepted;
    d.rule = v.rule;
    d.figures = v.figures;
    d.strength = strength;
    d.strength_alone = strength_alone;
    trace.add(now, d);
}

void Model::Impl::drop_track(int id) {
    for (FrameRec& r : win.frames) r.tracks.erase(id);
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == id; });
    if (it == tracks.end()) return;
    const int o = int(it->o);
    // Its report stays.
    if (!it->ranges.empty()) retired.push_back(*it);
    tracks.erase(it);
    rebuild(o);
}

void Model::Impl::model_frame(int64_t now) {
    refusals.expire(now);
    FrameModel out;
    out.frame = now;
    out.bits = L.bits;
    run_detection(now);
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        Track& t = tracks[ti];
        if (t.state == TrackState::Picture) continue;
        Component c;
        if (fit_track(t, now, c)) out.components.push_back(std::move(c));
    }
    // Tracks neither seen nor emitted for a whole window are gone, and so
    // are those found to be picture.
    std::vector<int> gone;
    for (const Track& t : tracks)
        if (std::max(t.last_seen, t.last_emitted) < now - 2 * L.settings.lookahead - 2 ||
            t.state == TrackState::Picture || t.state == TrackState::Whole)
            gone.push_back(t.id);
    for (int id : gone) {
        const Track& t = *track(id);
        if (t.state == TrackState::Whole) refusals.add(RefusalKind::Quarter, int(t.o), t.detected_f, horizon(now));
        if (t.state == TrackState::Picture)
            for (int k : t.orders) refuse(int(t.o), alias(k * t.f), now);
        drop_track(id);
    }
    if (oblique) oblique->model_frame(win, now, out);
    if (bands) bands->model_frame(win, now, out);
    if (fixed) fixed->model_frame(win, now, out, bands && bands->active());
    ready.push_back(std::move(out));
}

void Model::Impl::record(Track& t, int64_t index, double peak, double omega, const std::vector<Rect>& region) {
    if (!t.ranges.empty() && t.ranges.back().second == index - 1)
        t.ranges.back().second = index;
    else
        t.ranges.push_back({index, index});
    t.strengths.push_back(peak);
    t.drifts.push_back(omega);
    for (const Rect& r : region) {
        t.bbox.x0 = std::min(t.bbox.x0, r.x0);
        t.bbox.y0 = std::min(t.bbox.y0, r.y0);
        t.bbox.x1 = std::max(t.bbox.x1, r.x1);
        t.bbox.y1 = std::max(t.bbox.y1, r.y1);
    }
    t.harmonics_max = std::max(t.harmonics_max, t.harmonics());
    t.gain_frames += t.effect == Effect::Gain;
}

Model::Model(const Layout& layout) : impl_(new Impl(layout)) {}
Model::~Model() = default;

void Model::push(FrameStats&& stats) {
    if (impl_->finished) throw std::logic_error("push after finish");
    impl_->push(std::move(stats));
}

void Model::finish() { impl_->finish(); }

bool Model::next(FrameModel& out) {
    if (impl_->ready.empty()) return false;
    out = std::move(impl_->ready.front());
    impl_->ready.pop_front();
    return true;
}

bool Model::recycle(FrameStats& out) {
    if (impl_->spare.empty()) return false;
    out = std::move(impl_->spare.back());
    impl_->spare.pop_back();
    return true;
}

int64_t Model::pending() const { return impl_->pushed - (impl_->next_to_model - int64_t(impl_->ready.size())); }

std::vector<StripeReport> Model::report() const {
    std::vector<StripeReport> out;
    auto add = [&](const Track& t) {
        if (t.ranges.empty()) return;
        StripeReport r;
        r.orientation = t.o;
        r.period = 1.0 / t.f;
        r.angle = t.o == Orientation::Vertical ? 0 : 90;
        r.harmonics = t.harmonics_max;
        r.strength = median(t.strengths);
        r.effect = 2 * t.gain_frames > int64_t(t.strengths.size()) ? Effect::Gain : Effect::Additive;
        r.drift = median(t.drifts);
        r.region = t.bbox;
        r.envelope = t.envelope;
        r.frames = t.ranges;
        out.push_back(r);
    };
    for (const Track& t : impl_->retired) add(t);
    for (const Track& t : impl_->tracks) add(t);
    if (impl_->oblique) impl_->oblique->report(out);
    if (impl_->bands) impl_->bands->report(out);
    if (impl_->fixed) impl_->fixed->report(out);
    return out;
}

std::vector<Decision> Model::decisions() const { return impl_->trace.decisions(); }

}  // namespace stripe_model
