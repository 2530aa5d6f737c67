// The model step: a track followed in time, its region judged, its estimate
// emitted or held.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stripe_model/cues/rigid_motion.h"
#include "stripe_model/model_impl.h"

namespace stripe_model {

Series Model::Impl::series(const Track& t) {
    const int o = int(t.o);
    for (FrameRec& r : win.frames) frame_estimates(design[o], L.axis[o], tracks, r, P);
    Series s;
    for (FrameRec& r : win.frames) {
        const TrackFrame& tf = r.tracks[t.id];
        s.add(r.index, tf);
    }
    if (P.smooth_motion) {
        s.position = picture_positions(win, o);
        s.frequency = t.f;
    }
    return s;
}

// The series, its drift and its on/off gating.
double Model::Impl::follow(const Track& t, Series& s, int64_t now) {
    s = series(t);
    double omega = drift(t.orders, s, now, P);
    gate(t.orders, s, omega, now, P);
    return drift(t.orders, s, now, P);
}

// The pattern where the stripe is on nearest to frame ci (it may start or
// end within the window), turned to it.
std::vector<cd> Model::Impl::nearest_pattern(const Track& t, const Series& s, size_t ci, double omega, int64_t now) {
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

// The region's figures as the arbiter's evidence.
RegionEvidence region_evidence(const RegionFigures& fig, const Track& t, const Parameters& P) {
    return RegionEvidence{fig.quadrature, fig.chi,    fig.chi_q,   fig.spread,
                          fig.partial,    t.quarter, fig.strength, fig.groups,
                          P.spread_net_of_noise || (t.period > 0 && P.comb_spread_net_of_noise) ? fig.spread_beyond_noise : -1.0};
}

// Where the stripe is, and whether it is one pattern there: added, or
// multiplying the picture above black, whichever its gains over the
// picture say (a track changes its mind only for clearly better figures).
bool Model::Impl::update_region(Track& t, const Series& s, double omega, int64_t now, const std::vector<cd>& pattern) {
    const int o = int(t.o);
    const RegionHypotheses h = find_region(L, design[o], win, t, s, omega, now, pattern);
    std::vector<Verdict> refusals_of[2];
    bool ok[2] = {false, false};
    for (int e = 0; e < 2; ++e) {
        if (!h.effect[e].measured) continue;
        refusals_of[e] = all_refusals(region_evidence(h.effect[e], t, P), P, region_rules());
        ok[e] = refusals_of[e].empty();
    }
    // Gain rescues a track the additive figures refuse only when it explains
    // the cells' gains decisively better: picture texture under a level
    // normalisation also spreads a little less, a multiplied stripe spreads
    // several times less.
    const int add = int(Effect::Additive), mul = int(Effect::Gain);
    // An additive stripe needs an envelope where a gain stripe meets a
    // picture whose level changes across it: the gain that fits flat is
    // the simpler explanation, and the additive one is judged by its
    // spread around one gain.
    const bool gain_flat = ok[mul] && !h.effect[mul].enveloped && h.effect[add].enveloped;
    const double add_spread = gain_flat ? h.effect[add].flat_spread : h.effect[add].spread;
    if (ok[mul] && (!ok[add] || gain_flat) && h.effect[add].measured &&
        !(h.effect[mul].spread < P.gain_rescue * add_spread)) {
        char figures[160];
        std::snprintf(figures, sizeof figures, "as a gain its gains spread %.0f%% of the additive ones, limit %.0f%%",
                      100 * h.effect[mul].spread / add_spread, 100 * P.gain_rescue);
        refusals_of[mul].push_back(Verdict{false, "gain-not-decisive", Action::Inconsistent, figures});
        ok[mul] = false;
    }
    const int current = int(t.effect), other = 1 - current;
    // The two on the same footing: an envelope takes some of the gains'
    // spread away, so the other hypothesis with one against the current
    // without is judged by its spread around one gain (a faint term of
    // an offset table over a cellular automaton under sensor noise fitted
    // as a gain only with an envelope, 27% around it and 58% flat against
    // the additive 51%, and the gain made the clip worse).
    const double other_spread = h.effect[other].enveloped && !h.effect[current].enveloped
                                    ? h.effect[other].flat_spread
                                    : h.effect[other].spread;
    int chosen = current;
    if (h.effect[other].measured && ok[other] &&
        (!ok[current] || !h.effect[current].measured || other_spread < P.effect_switch * h.effect[current].spread))
        chosen = other;
    if (gain_flat && ok[mul]) chosen = mul;
    if (!h.effect[chosen].measured) return false;
    const RegionFigures& fig = h.effect[chosen];
    // Picture structure is the additive figures' verdict, unless the gain
    // hypothesis fits: a gain that does not fit is a second chance missed,
    // never a reason on its own.
    const bool inconsistent =
        !ok[mul] && std::any_of(refusals_of[add].begin(), refusals_of[add].end(),
                                [](const Verdict& v) { return v.action == Action::Inconsistent; });
    for (const Verdict& v : refusals_of[chosen])
        if (v.action == Action::Whole) t.state = TrackState::Whole;
    if (inconsistent && t.state == TrackState::Active) t.state = TrackState::Inconsistent;
    Verdict v = refusals_of[chosen].empty() ? Verdict{} : refusals_of[chosen].front();
    if (v.accepted && t.state != TrackState::Active)
        v = Verdict{false, "once-inconsistent", Action::Hold, "its gains were found to vary like the picture's before"};
    if (chosen == int(Effect::Gain)) v.figures = v.figures.empty() ? "as a gain stripe" : "as a gain stripe: " + v.figures;
    note(now, o, t.f, t.id, "region", v);
    bool changed = Effect(chosen) != t.effect;
    t.effect = Effect(chosen);
    const int nb0 = fig.rect[0], nb1 = fig.rect[1], nj0 = design[o].gstart[size_t(fig.rect[2])],
              nj1 = design[o].gstart[size_t(fig.rect[3])];
    if (nb0 != t.b0 || nb1 != t.b1 || nj0 != t.j0 || nj1 != t.j1) {
        t.b0 = nb0, t.b1 = nb1, t.j0 = nj0, t.j1 = nj1;
        changed = true;
    }
    if (changed) rebuild(o);
    t.subtract = region_rects(L.axis[o], design[o], t, fig);
    if (!fig.envelope_figures.empty())
        note(now, o, t.f, t.id, "envelope",
             Verdict{fig.enveloped, fig.enveloped ? "smooth-envelope" : "no-envelope", Action::Hold,
                     fig.envelope_figures});
    t.envelope = fig.envelope;
    if (v.accepted && fig.left > 0) {
        char figures[160];
        std::snprintf(figures, sizeof figures, "left in %d of %d groups of cells, where it would add energy (gain %.2f)",
                      fig.left, fig.left + int(fig.keep.size()), fig.lowest_gain);
        note(now, o, t.f, t.id, "energy", Verdict{false, "adds-energy", Action::Hold, figures});
    }
    return v.accepted;
}

// Whether the pattern a drifting track follows moves as one rigid pattern a
// stripe can be: its two halves drifting alike, no faster than a stripe, and
// not with the picture. Held for the region's period where not. A still
// track follows the window's still part, of which a moving picture's lines
// turning at its frequency say nothing (a still stripe under a zoomed zone
// plate): it is not asked.
bool Model::Impl::rigid(const Track& t, double omega, int64_t now) {
    if (std::fabs(omega) < P.rigid_min_drift) return true;
    const int o = int(t.o);
    const AxisGeometry& g = L.axis[o];
    double drift = 0;
    const bool known = window_picture_drift(g, win, o, t.f, now, P, drift);
    const RigidFigures m = measure_rigid_motion(g, win, o, t.f, t.orders, t.b0, t.b1, drift, known, P);
    std::string why;
    if (!not_one_rigid_pattern(m, P, why)) return true;
    note(now, o, t.f, t.id, "region", Verdict{false, "not-rigid", Action::Hold, why});
    return false;
}

// The track's emission evidence at frame ci; its shrunk harmonics in `out`.
EmissionEvidence Model::Impl::emission(const Track& t, const Smoothed& sm, int64_t now, Component& out) const {
    // Gain amplitudes are in levels at kGainLevels above black.
    const double unit = t.effect == Effect::Gain ? 1.0 / kGainLevels : L.level;
    EmissionEvidence e = shrink_for_emission(t.orders, sm, unit, L.settings.max_strength, P, out);
    // What tells a stripe from the picture's edges is the levels it moves
    // samples by: a gain's on this picture, not at kGainLevels above black
    // (on a dark picture a faint stripe is a large share of its level).
    if (t.effect == Effect::Gain) {
        const FrameRec* r = win.frame(now);
        const double level = r ? region_level(L.axis[int(t.o)], t, r->stats.levels[int(t.o)]) : 0.0;
        if (level > 0) e.unshrunk *= level / kGainLevels;
    }
    out.effect = t.effect;
    out.black = t.effect == Effect::Gain ? L.settings.black * L.level : 0.0;
    e.peak = t.effect == Effect::Gain ? kGainLevels * peak_deviation(out, L.bits) : peak_deviation(out, L.bits);
    return e;
}

bool Model::Impl::fit_track(Track& t, int64_t now, Component& out) {
    Series s;
    double omega = follow(t, s, now);
    size_t ci = 0;
    while (s.index[ci] != now) ++ci;
    if (now - t.last_region >= P.region_every || t.last_region < t.created) {
        const std::vector<cd> pattern = nearest_pattern(t, s, ci, omega, now);
        t.region_ok = update_region(t, s, omega, now, pattern) && rigid(t, omega, now);
        t.last_region = now;
        omega = follow(t, s, now);
    }
    if (!t.region_ok || !s.on[ci]) return false;
    const Smoothed sm = smooth(t.orders, s, ci, omega, P);
    out.orientation = t.o;
    out.frequency = t.f;
    out.track = t.id;
    const EmissionEvidence e = emission(t, sm, now, out);
    const Verdict v = judge_emission(e, P);
    note(now, int(t.o), t.f, t.id, "emission", v, v.action == Action::Picture ? e.unshrunk : 0.0);
    if (!v.accepted) {
        if (v.action == Action::Picture) t.state = TrackState::Picture;
        return false;
    }
    out.region = t.subtract;
    out.envelope = t.envelope;
    record(t, now, e.peak, omega, out.region);
    t.last_emitted = now;
    return true;
}

}  // namespace stripe_model
