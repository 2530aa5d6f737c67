// The model step: a track followed in time, its region judged, its estimate
// emitted or held.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stripe_model/model_impl.h"

namespace stripe_model {

Series Model::Impl::series(const Track& t) {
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

// Where the stripe is, and whether it is one additive pattern there.
bool Model::Impl::update_region(Track& t, const Series& s, double omega, int64_t now, const std::vector<cd>& pattern) {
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
    t.subtract = region_rects(L.axis[o], design[o], t, fig);
    if (v.accepted && fig.left > 0) {
        char figures[160];
        std::snprintf(figures, sizeof figures, "left in %d of %d groups of cells, where it would add energy (gain %.2f)",
                      fig.left, fig.left + int(fig.keep.size()), fig.lowest_gain);
        note(now, o, t.f, t.id, "energy", Verdict{false, "adds-energy", Action::Hold, figures});
    }
    return v.accepted;
}

// The track's emission evidence at frame ci; its shrunk harmonics in `out`.
EmissionEvidence Model::Impl::emission(const Track& t, const Smoothed& sm, Component& out) const {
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

bool Model::Impl::fit_track(Track& t, int64_t now, Component& out) {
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
    out.region = t.subtract;
    record(t, now, e.peak, omega, out.region);
    t.last_emitted = now;
    return true;
}

}  // namespace stripe_model
