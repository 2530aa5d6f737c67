// Fit: every track's amplitudes on one frame.
#include <algorithm>
#include <cmath>

#include "stripe_model/fit/fit.h"

namespace stripe_model {
namespace {

// Band b's right-hand side of the joint fit, the trend taken out per group.
void band_rhs(const Design& d, const BandSystem& sys, const std::vector<Track>& tracks,
              const std::vector<const TrackFrame*>& tf, const std::vector<double>& trends, int b, int J,
              std::vector<double>& rhs, std::vector<double>& dh) {
    // Applies to the right-hand side the same trend elimination that build_group applied to A. For
    // each group, dh sums each term's dot products over its track's cells, and dn0, dn1 sum the
    // band's trend data over the group's trend cells. R·dn is then subtracted.
    const int T = d.T, K = int(d.ids.size());
    std::fill(rhs.begin(), rhs.end(), 0.0);
    for (const BandSystem::Group& grp : sys.groups) {
        double dn0 = 0, dn1 = 0;
        for (int j = grp.j0; j < grp.j1; ++j)
            if (grp.in_trend[size_t(j - grp.j0)]) {
                dn0 += trends[(size_t(b) * size_t(J) + size_t(j)) * 2];
                dn1 += trends[(size_t(b) * size_t(J) + size_t(j)) * 2 + 1];
            }
        // dh is reset for each group, because each group eliminates its own trend from its own
        // sums only.
        std::fill(dh.begin(), dh.end(), 0.0);
        for (int a = 0; a < K; ++a) {
            const Track& t = *find_track(tracks, d.ids[size_t(a)]);
            for (int j = grp.from[size_t(a)]; j < grp.to[size_t(a)]; ++j) {
                const float* dots = tf[size_t(a)]->dots.data() + (size_t(b) * size_t(J) + size_t(j)) * size_t(t.stride);
                for (int s = 0; s < t.terms; ++s) dh[size_t(d.offset[size_t(a)] + s)] += dots[s];
            }
        }
        for (int s = 0; s < T; ++s)
            rhs[size_t(s)] += dh[size_t(s)] - grp.R[size_t(s * 2)] * dn0 - grp.R[size_t(s * 2 + 1)] * dn1;
    }
}

// A band's mean level above black over the cells a track covers, in 8-bit
// levels (clipped samples counted as none).
double band_level(const AxisGeometry& g, const Track& t, const std::vector<float>& levels, int b) {
    // A mean weighted by cell width over the track's cells [j0, j1). It is 0 when the track covers
    // no cells.
    double sum = 0, n = 0;
    for (int j = t.j0; j < t.j1; ++j) {
        const double w = double(g.seg[size_t(j) + 1] - g.seg[size_t(j)]);
        sum += w * double(levels[size_t(b) * size_t(g.segments) + size_t(j)]);
        n += w;
    }
    return n > 0 ? sum / n : 0.0;
}

// A track's per-band amplitudes from the joint solutions, combined. A gain
// track's are divided by the band's level above black (and weighed by its
// square: a bright band shows the gain more clearly than a dark one).
void track_estimate(const Design& d, const AxisGeometry& g, const Track& t, int a, int B,
                    const std::vector<double>& theta, const std::vector<uint8_t>& used,
                    const std::vector<double>& weight, const std::vector<float>& levels, TrackFrame& out,
                    const Parameters& p) {
    // Scaling by level applies only to gain tracks, when d.black is set and levels holds one value
    // per band and segment.
    const bool gain = t.effect == Effect::Gain && d.black >= 0 && levels.size() == size_t(B) * size_t(g.segments);
    const int T = d.T, K = int(d.ids.size());
    const size_t H = t.orders.size();
    out.band_z.assign(size_t(B) * H, 0.0);
    out.band_w.assign(size_t(B), 0.0);
    for (int b = 0; b < B; ++b) {
        // Bands where this track was not solved keep zero weight, so combine_bands ignores them.
        if (!used[size_t(b) * size_t(K) + size_t(a)]) continue;
        double scale = 1;
        if (gain) {
            const double level = band_level(g, t, levels, b);
            // Written as a negated test so that a NaN level is also skipped.
            if (!(level >= p.min_gain_level)) continue;
            // With scale = kGainLevels / level, the weight is divided by scale². A band twice as
            // bright has half the scale and four times the weight.
            scale = kGainLevels / level;
        }
        out.band_w[size_t(b)] = weight[size_t(b) * size_t(K) + size_t(a)] / (scale * scale);
        for (int m = 0; m < t.terms; ++m) {
            const double v = scale * theta[size_t(b) * size_t(T) + size_t(d.offset[size_t(a)] + m)];
            cd& zb = out.band_z[size_t(b) * H + size_t(t.term_h[size_t(m)])];
            // A cosine coefficient c and a sine coefficient s of the same harmonic combine into c
            // − i·s.
            zb += t.term_sin[size_t(m)] ? cd(0, -v) : cd(v, 0);
        }
    }
    // The version stamp marks this estimate as current for the design, so the next call on this
    // frame returns early.
    combine_bands(H, out.band_z, out.band_w, out.z, out.var, p);
    out.version = d.version;
}

}  // namespace

// An unweighted mean of band_level over bands b0..b1−1. It is 0 when levels has the wrong size or
// the band range is empty.
double region_level(const AxisGeometry& g, const Track& t, const std::vector<float>& levels) {
    if (levels.size() != size_t(g.bands) * size_t(g.segments)) return 0.0;
    double sum = 0;
    int n = 0;
    for (int b = t.b0; b < t.b1; ++b, ++n) sum += band_level(g, t, levels, b);
    return n > 0 ? sum / n : 0.0;
}

// Reads each track's dots on this frame, so compute_dots must have run for every track of the
// design. It solves one joint system per band and does nothing if every track's estimate already
// matches d.version.
void frame_estimates(Design& d, const AxisGeometry& g, const std::vector<Track>& tracks, FrameRec& r,
                     const Parameters& p) {
    if (d.ids.empty()) return;
    bool stale = false;
    // One out-of-date track is enough to redo them all, since the tracks are solved jointly.
    for (int id : d.ids) stale |= r.tracks[id].version != d.version;
    if (!stale) return;
    const int o = int(find_track(tracks, d.ids[0])->o);
    const int B = g.bands, J = g.segments, T = d.T, K = int(d.ids.size());
    std::vector<double> theta(size_t(B) * size_t(T), 0.0);
    std::vector<uint8_t> used(size_t(B) * size_t(K), 0);
    std::vector<double> weight(size_t(B) * size_t(K), 0.0);
    std::vector<const TrackFrame*> tf(static_cast<size_t>(K));
    for (int a = 0; a < K; ++a) tf[size_t(a)] = &r.tracks[d.ids[size_t(a)]];
    const std::vector<double>& trends = r.stats.trends[o];
    std::vector<double> rhs(static_cast<size_t>(T)), dh(static_cast<size_t>(T));
    for (int b = 0; b < B; ++b) {
        // Bands with the same coverage key reuse one cached factorization.
        const BandSystem& sys = band_system(d, tracks, band_key(d, tracks, b));
        if (!sys.ok) continue;
        bool any = false;
        for (int a = 0; a < K; ++a) any |= sys.active[size_t(a)] != 0;
        if (!any) continue;
        band_rhs(d, sys, tracks, tf, trends, b, J, rhs, dh);
        // rhs is solved in place and becomes band b's coefficients for all T terms.
        cholesky_solve(sys.chol, T, rhs.data());
        std::copy(rhs.begin(), rhs.end(), theta.begin() + long(size_t(b) * size_t(T)));
        const double height = double(g.band_start[size_t(b) + 1] - g.band_start[size_t(b)]);
        for (int a = 0; a < K; ++a) {
            if (!sys.active[size_t(a)]) continue;
            const Track& t = *find_track(tracks, d.ids[size_t(a)]);
            used[size_t(b) * size_t(K) + size_t(a)] = 1;
            // The weight is the band height times the pixels across the track's cells.
            weight[size_t(b) * size_t(K) + size_t(a)] = height * double(g.seg[size_t(t.j1)] - g.seg[size_t(t.j0)]);
        }
    }
    for (int a = 0; a < K; ++a) {
        const Track& t = *find_track(tracks, d.ids[size_t(a)]);
        track_estimate(d, g, t, a, B, theta, used, weight, r.stats.levels[o], r.tracks[t.id], p);
    }
}

// Combines bands with positive weight into one complex value per harmonic. It starts from the
// component-wise median, then runs Huber-weighted means: a band whose distance d from z exceeds c
// is down-weighted by c/d, so c = 2 and d = 8 give a factor of 0.25.
void combine_bands(size_t H, const std::vector<cd>& band_z, const std::vector<double>& band_w, std::vector<cd>& z,
                   std::vector<double>& var, const Parameters& p) {
    std::vector<size_t> bands;
    for (size_t b = 0; b < band_w.size(); ++b)
        if (band_w[b] > 0) bands.push_back(b);
    z.assign(H, 0.0);
    // With no usable band, z is zero and var is 1e30.
    var.assign(H, 1e30);
    if (bands.empty()) return;
    auto at = [&](size_t b, size_t h) { return band_z[b * H + h]; };
    std::vector<double> re, im;
    for (size_t h = 0; h < H; ++h) {
        re.clear();
        im.clear();
        for (size_t b : bands) {
            re.push_back(at(b, h).real());
            im.push_back(at(b, h).imag());
        }
        z[h] = cd(median(re), median(im));
    }
    // With a single band, z is that band's values and var stays 1e30.
    if (bands.size() < 2) return;
    std::vector<double> w(bands.size(), 1.0), dist(bands.size());
    for (int it = 0; it < p.huber_iterations; ++it) {
        for (size_t u = 0; u < bands.size(); ++u) {
            double s2 = 0;
            for (size_t h = 0; h < H; ++h) s2 += std::norm(at(bands[u], h) - z[h]);
            dist[u] = std::sqrt(s2);
        }
        // The scale comes from the median of the distances. The 1e-12 keeps c above zero when all
        // bands agree.
        const double scale = kMadToSigma * median(dist) + 1e-12;
        const double c = p.huber * scale;
        double sw = 0;
        std::vector<cd> acc(H, 0.0);
        for (size_t u = 0; u < bands.size(); ++u) {
            w[u] = band_w[bands[u]] * (dist[u] > c ? c / dist[u] : 1.0);
            sw += w[u];
            for (size_t h = 0; h < H; ++h) acc[h] += w[u] * at(bands[u], h);
        }
        for (size_t h = 0; h < H; ++h) z[h] = acc[h] / sw;
    }
    double sw = 0;
    for (double v : w) sw += v;
    const double m = double(bands.size());
    for (size_t h = 0; h < H; ++h) {
        double num = 0;
        for (size_t u = 0; u < bands.size(); ++u) num += w[u] * w[u] * std::norm(at(bands[u], h) - z[h]);
        // The variance of the weighted mean, with an m/(m−1) small-sample factor and a floor of
        // 1e-12. For two equally weighted bands at distances d1 and d2 this is (d1² + d2²)/2. With
        // zero Huber iterations every w is 1.
        var[h] = std::max(num / (sw * sw) * m / (m - 1), 1e-12);
    }
}

}  // namespace stripe_model
