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

#include "stripe_model/arbiter/arbiter.h"
#include "stripe_model/detect/detect.h"
#include "stripe_model/detect/peaks.h"
#include "stripe_model/fit/fit.h"
#include "stripe_model/region/region.h"
#include "stripe_model/time/time.h"
#include "stripe_model/trace.h"

namespace stripes {

struct Model::Impl {
    const Layout& layout;
    const Layout::Impl& L;
    const Parameters& P;
    Window win;
    int64_t pushed = 0, next_to_model = 0;
    bool finished = false;
    std::deque<FrameModel> ready;
    std::vector<Track> tracks, retired;
    int next_track_id = 1, version_counter = 0;
    Design design[2];
    Refusals refusals;
    int64_t avg_at = INT64_MIN / 2;
    DriftSearch drift;
    Trace trace;

    explicit Impl(const Layout& l) : layout(l), L(l.impl()), P(l.impl().params()), drift(l.impl().settings.lookahead) {}

    // The last frame a refusal made at `now` holds: a whole window on.
    int64_t horizon(int64_t now) const { return now + 2 * L.settings.lookahead + 2; }
    void refuse(int o, double f, int64_t now) { refusals.add(RefusalKind::Frequency, o, f, horizon(now)); }
    bool refused(int o, double f, int64_t now) const { return refusals.refused(o, f, now, L.axis[o].length, P); }

    Track* track(int id) {
        for (Track& t : tracks)
            if (t.id == id) return &t;
        return nullptr;
    }

    // The track a frequency belongs to: its fundamental or one of its harmonics.
    Track* owner(int o, double f) {
        const double tol = P.owner_tolerance / double(L.axis[o].length);
        for (Track& t : tracks) {
            if (int(t.o) != o) continue;
            for (int k : t.orders)
                if (std::fabs(alias(k * t.f) - f) < tol) return &t;
        }
        return nullptr;
    }

    void rebuild(int o) { rebuild_design(design[o], ++version_counter, o, L.axis[o], tracks, P); }

    // ---- frames in and out -----------------------------------------------------

    void push(FrameStats&& stats) {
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
        }
        win.frames.push_back(std::move(rec));
        for (Track& t : tracks) compute_dots(t, L.axis[int(t.o)], win.frames.back());
        while (next_to_model + L.settings.lookahead < pushed) model_frame(next_to_model++);
        trim();
    }

    void finish() {
        finished = true;
        while (next_to_model < pushed) model_frame(next_to_model++);
        trim();
    }

    void trim() {
        const int64_t keep_from = next_to_model - L.settings.lookahead - 1;
        while (!win.frames.empty() && win.frames.front().index < keep_from) {
            for (int o = 0; o < 2; ++o)
                if (L.axis[o].enabled) win.add(L, o, win.frames.front(), -1.0);
            win.frames.pop_front();
        }
    }

    // ---- detection ---------------------------------------------------------------

    void note(int64_t now, int o, double f, int track_id, const char* stage, const Verdict& v, double strength = 0,
              bool strength_alone = false) {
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

    // The window's spectra a candidate is judged on: its source's.
    struct Spectra {
        const AxisGeometry* g;
        const std::vector<double>*cross, *power;
        double count;
    };
    Spectra texture_spectra(int o, const Candidate& c) const {
        const int q = c.quarter();
        if (q >= 0) return {&L.part[o], &win.part_cross[o][size_t(q)], &win.part_power[o][size_t(q)], win.part_frames[o]};
        const bool average = c.source == kAverage;
        return {&L.axis[o], average ? &win.avg_cross[o] : &win.sum_cross[o],
                average ? &win.avg_power[o] : &win.sum_power[o], win.count()};
    }

    CandidateEvidence candidate_evidence(int o, const Candidate& c) const {
        CandidateEvidence e;
        e.frequency = c.f;
        e.strength = std::sqrt(c.power / (c.quarter() >= 0 ? win.part_frames[o] : win.count()));
        e.max_strength = L.settings.max_strength;
        e.min_frequency = 1.0 / (P.track_period_margin * L.settings.max_period);
        e.max_frequency = std::min(0.5 + 1e-12, 1.0 / L.settings.min_period + 1e-9);
        return e;
    }

    void add_texture(int o, const Candidate& c, CandidateEvidence& e) const {
        const Spectra s = texture_spectra(o, c);
        e.texture = texture_line(*s.g, c.f, *s.cross, *s.power, s.count, P);
        e.texture_measured = true;
    }

    // The texture cues at f's fundamental and second harmonic (higher terms
    // of a faint stripe are too weak to compare), against the stripe's own
    // line over as many frames as the cues hold.
    void add_cues(int o, double f, const std::vector<int>& orders, CandidateEvidence& e) const {
        const AxisGeometry& g = L.axis[o];
        const std::vector<double>& pw = win.sum_power[o];
        const size_t bins = size_t(g.bins());
        if (win.sum_cue[o][0].size() != bins || pw.size() != bins || !(win.checked_frames[o] > 0.5)) return;
        e.cues_measured = true;
        const double checked_share = win.checked_frames[o] / std::max(1.0, win.window_frames[o]);
        for (int k : orders) {
            if (k > P.split_orders) continue;
            const double fr = alias(k * f);
            if (fr * double(g.length) < P.min_cycles) continue;
            const double stripe = window_line(g, pw, fr, P).excess * checked_share;
            for (int i = 0; i < kCueCount; ++i)
                e.cues[i].push_back({k, fr, stripe, window_line(g, win.sum_cue[o][i], fr, P)});
        }
    }

    // Whether a candidate refused for its strength would have been taken as
    // a stripe by every other rule.
    bool strength_alone(int o, const Candidate& c, const CandidateEvidence& strong, int64_t now) const {
        CandidateEvidence e = strong;
        e.strength = 0;
        add_texture(o, c, e);
        add_cues(o, c.f, select_orders(L, win, tracks, refusals, o, c.f, win.count(), now, c.quarter()), e);
        return judge_candidate(e, P).accepted;
    }

    // The refusal a candidate's verdict calls for.
    void act(int o, double f, double detected, const Verdict& v, int64_t now) {
        switch (v.action) {
            case Action::StrongLine:
                refuse(o, detected, now);
                refusals.add(RefusalKind::PictureLine, o, detected, horizon(now));
                break;
            case Action::RefuseFrequency:
                refuse(o, detected, now);
                break;
            case Action::RefuseHarmonics:
            case Action::PictureLine:
                for (int k = 1; k * f <= 0.5; ++k) refuse(o, alias(k * f), now);
                refuse(o, detected, now);
                if (v.action == Action::PictureLine) refusals.add(RefusalKind::PictureLine, o, f, horizon(now));
                break;
            default:
                break;
        }
    }

    void run_detection(int64_t now) {
        // The searches on the window's average and on the quarters run every
        // few frames only.
        const bool slow_round = now - avg_at >= P.average_every || now == 0;
        for (int o = 0; o < 2; ++o) {
            const AxisGeometry& g = L.axis[o];
            if (!g.enabled || g.bands < 2) continue;
            for (const Candidate& c : gather_candidates(layout, win, o, slow_round, refusals)) {
                if (Track* t = owner(o, c.f)) {
                    t->last_seen = now;
                    continue;
                }
                if (refused(o, c.f, now)) continue;
                const CandidateEvidence e = candidate_evidence(o, c);
                const Verdict v = judge_candidate(e, P);
                if (!v.accepted && v.action == Action::StrongLine) {
                    note(now, o, c.f, 0, "candidate", v, e.strength, strength_alone(o, c, e, now));
                    act(o, c.f, c.f, v, now);
                    continue;
                }
                new_track(o, c, e, now);
            }
        }
        if (slow_round) avg_at = now;
    }

    void new_track(int o, const Candidate& c, CandidateEvidence e, int64_t now) {
        const AxisGeometry& g = L.axis[o];
        double f = c.f;
        if (refused(o, f, now) || owner(o, f)) return;
        add_texture(o, c, e);
        Verdict v = judge_candidate(e, P);
        if (!v.accepted) {
            note(now, o, c.f, 0, "candidate", v);
            act(o, f, c.f, v, now);
            return;
        }
        // The frequency from the strongest few terms together.
        const int q = c.quarter();
        const double count = win.count();
        std::vector<int> orders = select_orders(L, win, tracks, refusals, o, f, count, now, q);
        {
            const std::vector<double>& cross = c.source == kAverage ? win.avg_cross[o] : win.sum_cross[o];
            std::vector<std::pair<double, int>> strongest;
            for (int k : orders) strongest.push_back({-cross[size_t(bin_of(g, k * f))], k});
            std::sort(strongest.begin(), strongest.end());
            std::vector<int> use;
            for (size_t i = 0; i < strongest.size() && int(i) < P.refine_terms; ++i) use.push_back(strongest[i].second);
            if (f < P.refine_below) f = refine_frequency(L, win, o, f, use, c.source == kAverage);
        }
        orders = select_orders(L, win, tracks, refusals, o, f, count, now, q);
        add_cues(o, f, orders, e);
        v = judge_candidate(e, P);
        if (!v.accepted) {
            note(now, o, f, 0, "candidate", v);
            act(o, f, c.f, v, now);
            return;
        }
        Track t;
        t.id = next_track_id++;
        t.o = Orientation(o);
        t.f = f;
        t.detected_f = f;
        t.quarter = q >= 0;
        t.created = now;
        t.last_seen = now;
        t.orders = orders;
        t.b0 = 0;
        t.b1 = g.bands;
        t.j0 = 0;
        t.j1 = g.segments;
        build_basis(t, g);
        tracks.push_back(std::move(t));
        for (FrameRec& r : win.frames) compute_dots(tracks.back(), g, r);
        rebuild(o);
        note(now, o, f, tracks.back().id, "candidate", v);
    }

    void drop_track(int id) {
        for (FrameRec& r : win.frames) r.tracks.erase(id);
        const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == id; });
        if (it == tracks.end()) return;
        const int o = int(it->o);
        // Its report stays.
        if (!it->ranges.empty()) retired.push_back(*it);
        tracks.erase(it);
        rebuild(o);
    }

    // ---- time and region ---------------------------------------------------------------

    Series series(const Track& t) {
        const int o = int(t.o);
        for (FrameRec& r : win.frames) frame_estimates(design[o], L.axis[o], tracks, r, P);
        Series s;
        for (FrameRec& r : win.frames) {
            const TrackFrame& tf = r.tracks[t.id];
            s.index.push_back(r.index);
            s.z.push_back(&tf.z);
            s.var.push_back(&tf.var);
            s.data.push_back(&tf);
            s.on.push_back(1);
        }
        return s;
    }

    // The series, its drift and its on/off gating.
    double follow(const Track& t, Series& s, int64_t now) {
        s = series(t);
        double omega = drift(t.orders, s, now, P);
        gate(t.orders, s, omega, now, P);
        return drift(t.orders, s, now, P);
    }

    // The pattern where the stripe is on nearest to frame ci (it may start or
    // end within the window), turned to it.
    std::vector<cd> nearest_pattern(const Track& t, const Series& s, size_t ci, double omega, int64_t now) {
        size_t near = ci;
        for (size_t d = 0; d < s.index.size(); ++d) {
            if (ci >= d && s.on[ci - d]) {
                near = ci - d;
                break;
            }
            if (ci + d < s.index.size() && s.on[ci + d]) {
                near = ci + d;
                break;
            }
        }
        if (s.on[near]) return turned(t.orders, smooth(t.orders, s, near, omega, P).z, omega, s.index[near] - now);
        Series all = s;
        std::fill(all.on.begin(), all.on.end(), 1);
        return smooth(t.orders, all, ci, omega, P).z;
    }

    // Where the stripe is, and whether it is one additive pattern there.
    bool update_region(Track& t, const Series& s, double omega, int64_t now, const std::vector<cd>& pattern) {
        const int o = int(t.o);
        const RegionFigures fig = find_region(L, design[o], win, t, s, omega, now, pattern);
        if (!fig.measured) return false;
        const RegionEvidence e{fig.quadrature, fig.chi,    fig.chi_q,   fig.spread,
                               fig.partial,    t.quarter, fig.strength, fig.groups};
        const std::vector<Verdict> refusals_now = all_refusals(e, P, region_rules());
        for (const Verdict& v : refusals_now) {
            if (v.action == Action::Inconsistent && t.state == TrackState::Active) t.state = TrackState::Inconsistent;
            if (v.action == Action::Whole) t.state = TrackState::Whole;
        }
        Verdict v = refusals_now.empty() ? Verdict{} : refusals_now.front();
        if (v.accepted && t.state != TrackState::Active)
            v = Verdict{false, "once-inconsistent", Action::Hold, "its gains were found to vary like the picture's before"};
        note(now, o, t.f, t.id, "region", v);
        const int nb0 = fig.rect[0], nb1 = fig.rect[1], nj0 = design[o].gstart[size_t(fig.rect[2])],
                  nj1 = design[o].gstart[size_t(fig.rect[3])];
        if (nb0 != t.b0 || nb1 != t.b1 || nj0 != t.j0 || nj1 != t.j1) {
            t.b0 = nb0, t.b1 = nb1, t.j0 = nj0, t.j1 = nj1;
            rebuild(o);
        }
        return v.accepted;
    }

    // ---- the model of one frame ------------------------------------------------------

    void model_frame(int64_t now) {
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
        ready.push_back(std::move(out));
    }

    // The track's emission evidence at frame ci; its shrunk harmonics in `out`.
    EmissionEvidence emission(const Track& t, const Smoothed& sm, Component& out) const {
        EmissionEvidence e;
        for (size_t h = 0; h < sm.z.size(); ++h) e.snr += std::norm(sm.z[h]) / sm.var[h];
        e.need = P.emit_snr + P.emit_snr_per_term * double(sm.z.size());
        e.max_strength = L.settings.max_strength;
        Component raw;
        for (size_t h = 0; h < sm.z.size(); ++h) raw.harmonics.push_back({t.orders[h], sm.z[h].real(), -sm.z[h].imag()});
        e.unshrunk = peak_deviation(raw, 8);
        for (size_t h = 0; h < sm.z.size(); ++h) {
            const double p = std::norm(sm.z[h]);
            const double k = p > 0 ? std::max(0.0, 1 - P.shrink * sm.var[h] / p) : 0.0;
            Harmonic hm;
            hm.order = t.orders[h];
            hm.c = k * sm.z[h].real() * L.level;
            hm.s = -k * sm.z[h].imag() * L.level;
            out.harmonics.push_back(hm);
        }
        e.peak = peak_deviation(out, L.bits);
        return e;
    }

    bool fit_track(Track& t, int64_t now, Component& out) {
        Series s;
        double omega = follow(t, s, now);
        size_t ci = 0;
        while (s.index[ci] != now) ++ci;
        if (now - t.last_region >= P.region_every || t.last_region < t.created) {
            const std::vector<cd> pattern = nearest_pattern(t, s, ci, omega, now);
            t.region_ok = update_region(t, s, omega, now, pattern);
            t.last_region = now;
            omega = follow(t, s, now);
        }
        if (!t.region_ok || !s.on[ci]) return false;
        const Smoothed sm = smooth(t.orders, s, ci, omega, P);
        out.orientation = t.o;
        out.frequency = t.f;
        out.track = t.id;
        const EmissionEvidence e = emission(t, sm, out);
        const Verdict v = judge_emission(e, P);
        note(now, int(t.o), t.f, t.id, "emission", v, v.action == Action::Picture ? e.unshrunk : 0.0);
        if (!v.accepted) {
            if (v.action == Action::Picture) t.state = TrackState::Picture;
            return false;
        }
        out.region = region_rects(L.axis[int(t.o)], t);
        record(t, now, e.peak, omega, out.region);
        t.last_emitted = now;
        return true;
    }

    void record(Track& t, int64_t index, double peak, double omega, const std::vector<Rect>& region) {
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
    }
};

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

int64_t Model::pending() const { return impl_->pushed - (impl_->next_to_model - int64_t(impl_->ready.size())); }

std::vector<StripeReport> Model::report() const {
    std::vector<StripeReport> out;
    auto add = [&](const Track& t) {
        if (t.ranges.empty()) return;
        StripeReport r;
        r.orientation = t.o;
        r.period = 1.0 / t.f;
        r.harmonics = t.harmonics_max;
        r.strength = median(t.strengths);
        r.drift = median(t.drifts);
        r.region = t.bbox;
        r.frames = t.ranges;
        out.push_back(r);
    };
    for (const Track& t : impl_->retired) add(t);
    for (const Track& t : impl_->tracks) add(t);
    return out;
}

std::vector<Decision> Model::decisions() const { return impl_->trace.decisions(); }

}  // namespace stripes
