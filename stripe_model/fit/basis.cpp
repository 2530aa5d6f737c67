// Fit: a track's basis and its correlations with the profiles.
#include <cmath>

#include "stripe_model/fit/fit.h"

namespace stripe_model {

// Linear search by id: returns the first track whose id matches, or nullptr when none does.
const Track* find_track(const std::vector<Track>& tracks, int id) {
    for (const Track& t : tracks)
        if (t.id == id) return &t;
    return nullptr;
}

// Inverts the symmetric 2×2 matrix [[n00, n01], [n01, n11]], the pixel count, trend sum and trend
// square sum of a trend fit.
void invert_trend(double n00, double n01, double n11, double& i00, double& i01, double& i11) {
    const double det = n00 * n11 - n01 * n01;
    // The determinant must be positive and not tiny next to n00·n11. Otherwise only a constant is
    // fitted: with four pixels all at u = 1, n00 = n01 = n11 = 4 and det = 0, so i00 = 0.25 and
    // the slope entries are zero.
    if (det > 1e-12 * n00 * n11 && det > 0) {
        i00 = n11 / det, i01 = -n01 / det, i11 = n00 / det;
    } else {
        i00 = n00 > 0 ? 1.0 / n00 : 0.0, i01 = 0, i11 = 0;
    }
}

namespace {

// Each order gets a cosine term, and also a sine term when that can be resolved. term_h maps a
// term to its index in t.orders, and term_sin marks the sine terms.
void build_terms(Track& t, const AxisGeometry& g) {
    t.term_h.clear();
    t.term_sin.clear();
    for (size_t h = 0; h < t.orders.size(); ++h) {
        t.term_h.push_back(int(h));
        t.term_sin.push_back(0);
        // Near half a cycle per pixel the sine is nearly zero at every
        // whole position: it cannot be told from nothing.
        const double nu = alias(t.orders[h] * t.f);
        // The sine is kept when (0.5 − ν)·2π·length exceeds 0.5. With length 100, ν = 0.499 gives
        // about 0.63 and keeps it, while ν = 0.4995 gives about 0.31 and drops it.
        if ((0.5 - nu) * 2 * M_PI * double(g.length) > 0.5) {
            t.term_h.push_back(int(h));
            t.term_sin.push_back(1);
        }
    }
    t.terms = int(t.term_h.size());
    // Terms are rounded up to a whole number of kChunk, so compute_dots can run full chunks. The
    // padding columns stay zero from the assign below.
    t.stride = (t.terms + kChunk - 1) / kChunk * kChunk;
}

}  // namespace

// Must be rerun whenever t.orders or t.f change. It writes one row of stride floats per pixel,
// then each segment's Gram matrix of the terms and their sums against 1 and the trend.
void build_basis(Track& t, const AxisGeometry& g) {
    const int64_t n = g.length;
    build_terms(t, g);
    t.basis.assign(size_t(n) * size_t(t.stride), 0.0f);
    for (int m = 0; m < t.terms; ++m) {
        const int k = t.orders[size_t(t.term_h[size_t(m)])];
        for (int64_t x = 0; x < n; ++x) {
            const double turns = double(k) * t.f * double(x);
            // Only the fractional turn is kept before scaling by 2π, which keeps the sin/cos
            // argument in [0, 2π) even for large k·f·x.
            const double a = 2 * M_PI * (turns - std::floor(turns));
            t.basis[size_t(x) * size_t(t.stride) + size_t(m)] = float(t.term_sin[size_t(m)] ? std::sin(a) : std::cos(a));
        }
    }
    const int J = g.segments, T = t.terms;
    // gram holds J blocks of T×T. gram_n holds J blocks of T×2: per term, the sum of φ and the sum
    // of φ·u over the segment.
    t.gram.assign(size_t(J) * size_t(T * T), 0.0);
    t.gram_n.assign(size_t(J) * size_t(T * 2), 0.0);
    for (int j = 0; j < J; ++j) {
        double* G = t.gram.data() + size_t(j) * size_t(T * T);
        double* N = t.gram_n.data() + size_t(j) * size_t(T * 2);
        for (int64_t x = g.seg[size_t(j)]; x < g.seg[size_t(j) + 1]; ++x) {
            const float* phi = t.basis.data() + size_t(x) * size_t(t.stride);
            const double u = g.trend(x);
            for (int a = 0; a < T; ++a) {
                N[a * 2] += phi[a];
                N[a * 2 + 1] += double(phi[a]) * u;
                // Only the upper triangle is summed here; the loop below mirrors it.
                for (int b = a; b < T; ++b) G[a * T + b] += double(phi[a]) * double(phi[b]);
            }
        }
        for (int a = 0; a < T; ++a)
            for (int b = 0; b < a; ++b) G[a * T + b] = G[b * T + a];
    }
}

// For each band and segment, stores the profile's dot product with every basis column: stride
// floats per cell, with zeros in the padding. Setting version to -1 makes frame_estimates, which
// compares versions for equality, treat this frame's estimate as out of date.
void compute_dots(const Track& t, const AxisGeometry& g, FrameRec& r) {
    const size_t n = size_t(g.length), S = size_t(t.stride);
    const int J = g.segments;
    TrackFrame& tf = r.tracks[t.id];
    tf.dots.assign(size_t(g.bands) * size_t(J) * S, 0.0f);
    tf.version = -1;
    const float* prof = r.stats.profiles[int(t.o)].data();
    for (int b = 0; b < g.bands; ++b) {
        const float* p = prof + size_t(b) * n;
        for (int j = 0; j < J; ++j) {
            float* out = tf.dots.data() + (size_t(b) * size_t(J) + size_t(j)) * S;
            const int64_t x0 = g.seg[size_t(j)], x1 = g.seg[size_t(j) + 1];
            // Sums one kChunk-wide slice of columns at a time, in a small fixed accumulator.
            for (size_t m0 = 0; m0 < S; m0 += kChunk) {
                float acc[kChunk] = {};
                for (int64_t x = x0; x < x1; ++x) {
                    const float v = p[x];
                    const float* phi = t.basis.data() + size_t(x) * S + m0;
                    for (int m = 0; m < kChunk; ++m) acc[m] += v * phi[m];
                }
                for (int m = 0; m < kChunk; ++m) out[m0 + size_t(m)] = acc[m];
            }
        }
    }
}

}  // namespace stripe_model
