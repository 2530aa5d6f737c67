// Slanted stripes, one track: its tiles' estimates on each frame, followed
// in time, judged and emitted.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stripe_model/fit/fit.h"
#include "stripe_model/linalg.h"
#include "stripe_model/oblique/oblique_model.h"

namespace stripe_model {

// Results are cached per frame index. std::map keeps the returned reference valid while other
// frames are inserted, and leaving() removes entries. band_z[i * H + h] holds tile i's term for
// orders[h].
const TrackFrame& ObliqueModel::estimate(WaveTrack& t, const FrameRec& r) {
    auto it = t.frames.find(r.index);
    if (it != t.frames.end()) return it->second;
    TrackFrame& tf = t.frames[r.index];
    const int T = L.tiles.tiles();
    const size_t H = t.orders.size();
    tf.band_z.assign(size_t(T) * H, 0.0);
    tf.band_w.assign(size_t(T), 0.0);
    // A frame without full spectra keeps every tile's weight at zero.
    if (r.stats.tile_spectra.size() == size_t(T) * TileGeometry::kBins * 2)
        for (int i = 0; i < T; ++i) {
            tf.band_w[size_t(i)] = 1;
            for (size_t h = 0; h < H; ++h)
                tf.band_z[size_t(i) * H + h] = tile_term(L.tiles, r.stats.tile_spectra, i, t.terms[h]);
        }
    combine_bands(H, tf.band_z, tf.band_w, tf.z, tf.var, P);
    return tf;
}

Series ObliqueModel::series(WaveTrack& t, const Window& w) {
    Series s;
    for (const FrameRec& r : w.frames) {
        const TrackFrame& tf = estimate(t, r);
        s.add(r.index, tf);
    }
    return s;
}

void ObliqueModel::measure_shifts(WaveTrack& t, const Window& w) {
    // Each frame's shift from the frame before it is computed once. A failure is stored as NaN, so
    // it is not retried and carried_figures() treats it as unknown.
    for (size_t i = 1; i < w.frames.size(); ++i) {
        const FrameRec& r = w.frames[i];
        if (t.shift.count(r.index)) continue;
        double dx = 0, dy = 0;
        if (!picture_shift(L.tiles, t.terms, w.frames[i - 1].stats.tile_spectra, r.stats.tile_spectra, dx, dy))
            dx = dy = NAN;
        t.shift[r.index] = {dx, dy};
    }
}

namespace {

// The gains of the pattern (turned by the drift to each frame) over the
// blocks of tiles, in phase and in quadrature, over the frames it is on.
void block_gains(const TileGeometry& tiles, const WaveTrack& t, const Series& s, const std::vector<cd>& pattern,
                 double omega, int64_t now, WaveEvidence& e) {
    const int T = tiles.tiles(), B = tiles.blocks;
    const size_t H = t.orders.size();
    std::vector<double> num(size_t(B), 0.0), quad(size_t(B), 0.0), den(size_t(B), 0.0);
    // For each on frame, every tile with weight is projected onto the pattern turned by the drift
    // to that frame. The in-phase part goes to num, the quadrature part to quad, and the pattern's
    // power to den, all summed per block.
    for (size_t i = 0; i < s.index.size(); ++i) {
        if (!s.on[i]) continue;
        const std::vector<cd> m = turned(t.orders, pattern, -omega, s.index[i] - now);
        double mm = 0;
        for (const cd& x : m) mm += std::norm(x);
        const TrackFrame& tf = *s.data[i];
        for (int k = 0; k < T; ++k) {
            if (!(tf.band_w[size_t(k)] > 0)) continue;
            cd g = 0;
            for (size_t h = 0; h < H; ++h) g += std::conj(m[h]) * tf.band_z[size_t(k) * H + h];
            const size_t b = size_t(tiles.block[size_t(k)]);
            num[b] += g.real(), quad[b] += g.imag(), den[b] += mm;
        }
    }
    std::vector<double> gain, q2;
    for (int b = 0; b < B; ++b)
        if (den[size_t(b)] > 0) {
            gain.push_back(num[size_t(b)] / den[size_t(b)]);
            q2.push_back(quad[size_t(b)] * quad[size_t(b)] / (den[size_t(b)] * den[size_t(b)]));
        }
    // With fewer than three blocks holding data, gains_measured stays false and the gain figures
    // stay unset.
    if (gain.size() < 3) return;
    e.gains_measured = true;
    // Quadrature gains serve as the noise scale. The 1e-12 keeps the divisions finite when every
    // quadrature part is zero.
    const double noise = median(q2) / kChi2Median + 1e-12;
    const double centre = median(gain);
    std::vector<double> dev, z2;
    e.lowest_z = 1e30;
    for (double g : gain) {
        dev.push_back(std::fabs(g / centre - 1));
        z2.push_back((g - centre) * (g - centre) / noise);
        // lowest_z measures, in noise sigmas, how far the weakest block's gain is above 0.5.
        e.lowest_z = std::min(e.lowest_z, (g - 0.5) / std::sqrt(noise));
    }
    e.spread = kMadToSigma * median(dev);
    e.chi = median(z2) / kChi2Median;
}

// The pattern's terms on the frames it is on, and the picture's position
// along the stripes' normal (pixels; NaN off the longest run of frames
// whose shifts are known), for the texture cue the row and column stripes
// use: a pattern carried by the picture against one drifting on its own.
MotionFigures carried_figures(const WaveTrack& t, const Series& s,
                              const std::map<int64_t, std::pair<double, double>>& shift, int64_t now,
                              const Parameters& p) {
    const double f = std::hypot(t.u, t.v);
    const size_t n = s.index.size();
    std::vector<double> along(n, NAN);
    size_t best = 0, best_len = 0;
    // Finds the longest run of entries whose shift from the entry before is known. The run's first
    // entry needs no shift, because position starts at 0 there. Known flags F,T,T,F,T give best =
    // 0 and best_len = 3.
    for (size_t i = 0, start = 0; i < n; ++i) {
        const auto it = shift.find(s.index[i]);
        const bool known = i > 0 && it != shift.end() && std::isfinite(it->second.first);
        if (!known) start = i;
        if (i - start + 1 > best_len) best_len = i - start + 1, best = start;
    }
    double pos = 0;
    for (size_t i = best; i < best + best_len; ++i) {
        if (i > best) {
            const auto& d = shift.at(s.index[i]);
            // Projects each shift onto the stripes' unit normal (u, v) / f and accumulates it in
            // pixels.
            pos += (t.u * d.first + t.v * d.second) / f;
        }
        along[i] = pos;
    }
    std::vector<std::vector<cd>> z;
    std::vector<double> position;
    std::vector<int64_t> offset;
    // Keeps only the frames the gate left on, with their offsets from now.
    for (size_t i = 0; i < n; ++i) {
        if (!s.on[i]) continue;
        z.push_back(*s.z[i]);
        position.push_back(along[i]);
        offset.push_back(s.index[i] - now);
    }
    return motion_figures(f, t.orders, z, position, offset, p);
}

}  // namespace

WaveEvidence ObliqueModel::evidence(WaveTrack& t, const Window& w, const Series& s, double omega, int64_t now) {
    WaveEvidence e;
    e.period = t.period();
    e.angle = t.angle();
    e.max_strength = L.settings.max_strength;
    e.min_period = L.settings.min_period;
    e.max_period = std::min(P.oblique_max_period, L.settings.max_period);
    e.coherence = tile_coherence(L.tiles, sample(w, 12), t.terms[0]);
    // The pattern where it is on nearest to now.
    size_t ci = 0, near = s.index.size();
    while (s.index[ci] != now) ++ci;
    // Searches outward from now, trying the earlier frame first at each distance. If no frame is
    // on, the evidence returns with only the figures set above.
    for (size_t d = 0; d < s.index.size() && near == s.index.size(); ++d) {
        if (ci >= d && s.on[ci - d]) near = ci - d;
        else if (ci + d < s.index.size() && s.on[ci + d]) near = ci + d;
    }
    if (near == s.index.size()) return e;
    // Smooths the pattern at the nearest on frame, then turns it by the drift from that frame to
    // now.
    const std::vector<cd> pattern = turned(t.orders, smooth(t.orders, s, near, omega, P).z, omega, s.index[near] - now);
    Component c;
    for (size_t h = 0; h < pattern.size(); ++h) c.harmonics.push_back({t.orders[h], pattern[h].real(), -pattern[h].imag()});
    e.strength = peak_deviation(c, 8);
    block_gains(L.tiles, t, s, pattern, omega, now, e);
    // Shifts are measured only here, that is, only when a region check runs.
    measure_shifts(t, w);
    e.carried = carried_figures(t, s, t.shift, now, P);
    return e;
}

bool ObliqueModel::fit(WaveTrack& t, const Window& w, int64_t now, Component& out) {
    Series s = series(t, w);
    // The drift is estimated, the gate marks frames on or off with it, and the drift is
    // re-estimated on the gated series.
    double omega = drift_(t.orders, s, now, P);
    gate(t.orders, s, omega, now, P);
    omega = drift_(t.orders, s, now, P);
    size_t ci = 0;
    while (s.index[ci] != now) ++ci;
    // last_region starts far below created, so a new track is checked on its first fit. After
    // that, checks come every region_every frames.
    if (now - t.last_region >= P.region_every || t.last_region < t.created) {
        t.last_region = now;
        const WaveEvidence e = evidence(t, w, s, omega, now);
        const Verdict v = judge_wave(e, P);
        note(now, &t, t.u, t.v, "region", v, v.action == Action::StrongLine ? e.strength : 0.0);
        t.region_ok = v.accepted;
        // These actions move the track to Picture, and model_frame() then retires it and refuses
        // its frequency.
        if (v.action == Action::Picture || v.action == Action::Inconsistent || v.action == Action::StrongLine ||
            v.action == Action::RefuseFrequency)
            t.state = TrackState::Picture;
    }
    // Emission needs the last region check accepted, the gate on at now, and the track still
    // Active.
    if (!t.region_ok || !s.on[ci] || t.state != TrackState::Active) return false;
    const Smoothed sm = smooth(t.orders, s, ci, omega, P);
    EmissionEvidence e = shrink_for_emission(t.orders, sm, L.level, L.settings.max_strength, P, out);
    e.peak = peak_deviation(out, L.bits);
    const Verdict v = judge_emission(e, P);
    note(now, &t, t.u, t.v, "emission", v, v.action == Action::Picture ? e.unshrunk : 0.0);
    if (!v.accepted) {
        if (v.action == Action::Picture) t.state = TrackState::Picture;
        // A rejected frame leaves out with no harmonics.
        out.harmonics.clear();
        return false;
    }
    out.orientation = Orientation::Oblique;
    out.frequency = t.u;
    out.frequency_y = t.v;
    out.track = t.id;
    out.region = {Rect{0, 0, L.width, L.height}};
    record(t, now, e.peak, omega);
    t.last_emitted = now;
    return true;
}

void ObliqueModel::record(WaveTrack& t, int64_t now, double peak, double omega) {
    // Extends the last range when the previous frame was emitted, and otherwise starts a new
    // range. Emissions at frames 10, 11 and 13 give the ranges (10, 11) and (13, 13).
    if (!t.ranges.empty() && t.ranges.back().second == now - 1)
        t.ranges.back().second = now;
    else
        t.ranges.push_back({now, now});
    t.strengths.push_back(peak);
    t.drifts.push_back(omega);
    t.harmonics_max = std::max(t.harmonics_max, int(t.orders.size()));
}

}  // namespace stripe_model
