// Measurement: band profiles, edges out, levelled.
#include "stripe_model/measure/profiles.h"

#include <algorithm>
#include <cmath>

#include "stripe_model/linalg.h"
#include "stripe_model/also_avx2.h"

namespace stripe_model {

// Steps between neighbours larger than any stripe can make (over one or two
// samples) are edges of the picture: they are taken out, so that their broad
// spectrum does not drown the stripes.
STRIPE_MODEL_ALSO_AVX2 void band_profiles(const Layout::Impl& L, const AxisGeometry& g, const std::vector<uint32_t>& s,
                   std::vector<double>& out) {
    const Parameters& P = L.params();
    const size_t n = size_t(g.length);
    out.resize(size_t(g.bands) * n);
    // Working storage kept per thread from frame to frame.
    thread_local std::vector<double> steps, sorted;
    steps.resize(n > 0 ? n - 1 : 0);
    const double limit_floor = P.edge_strength * L.settings.max_strength;
    const double mad_scale = P.edge_mad * kMadToSigma;
    thread_local std::vector<uint8_t> edge;
    edge.resize(steps.size());
    for (int b = 0; b < g.bands; ++b) {
        const double scale = 1.0 / (double(g.band_start[size_t(b) + 1] - g.band_start[size_t(b)]) * L.level);
        double* p = out.data() + size_t(b) * n;
        for (size_t i = 0; i < n; ++i) p[i] = double(s[size_t(b) * n + i]) * scale;
        if (n < 3) continue;
        for (size_t i = 0; i + 1 < n; ++i) steps[i] = p[i + 1] - p[i];
        // The limit is the floor unless the median step is large (a busy
        // band), which a count tells without sorting.
        const double bar = limit_floor / mad_scale;
        size_t large = 0;
        for (size_t i = 0; i < steps.size(); ++i) large += std::fabs(steps[i]) > bar;
        double limit = limit_floor;
        if (large >= steps.size() - steps.size() / 2) {
            sorted.assign(steps.begin(), steps.end());
            for (double& v : sorted) v = std::fabs(v);
            std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
            limit = std::max(limit_floor, mad_scale * sorted[sorted.size() / 2]);
        }
        std::fill(edge.begin(), edge.end(), 0);
        for (size_t i = 0; i < steps.size(); ++i) {
            if (std::fabs(steps[i]) > limit) edge[i] = 1;
            if (i + 1 < steps.size() && std::fabs(steps[i] + steps[i + 1]) > P.edge_pair * limit) edge[i] = edge[i + 1] = 1;
        }
        double level = p[0];
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!edge[i]) level += steps[i];
            p[i + 1] = level;
        }
    }
}

void level_profiles(const AxisGeometry& g, const std::vector<double>& near_end, std::vector<double>& profiles,
                    std::vector<float>& kept, std::vector<double>& trends) {
    const size_t n = size_t(g.length);
    trends.assign(size_t(g.bands) * size_t(g.segments) * 2, 0.0);
    for (int b = 0; b < g.bands; ++b) {
        double* q = profiles.data() + size_t(b) * n;
        double mean = 0;
        for (size_t i = 0; i < n; ++i) mean += q[i];
        mean /= double(n);
        // Where the picture sits at the ends of the range (a black and white
        // picture), a stripe is clipped on one side of every sample: the
        // band's mean keeps half of it.
        const double gain = 1.0 / (1.0 - 0.5 * std::clamp(near_end[size_t(b)], 0.0, 1.0));
        for (size_t i = 0; i < n; ++i) q[i] = (q[i] - mean) * gain;
    }
    // Written once (a resize would clear new storage first).
    kept.assign(profiles.begin(), profiles.end());
    for (int b = 0; b < g.bands; ++b) {
        // The sums per cell use the stored (single-precision) values, so that
        // they agree with what the fits see.
        for (int j = 0; j < g.segments; ++j) {
            double s0 = 0, s1 = 0;
            for (int64_t x = g.seg[size_t(j)]; x < g.seg[size_t(j) + 1]; ++x) {
                const double v = kept[size_t(b) * n + size_t(x)];
                s0 += v;
                s1 += v * g.trend(x);
            }
            trends[(size_t(b) * size_t(g.segments) + size_t(j)) * 2] = s0;
            trends[(size_t(b) * size_t(g.segments) + size_t(j)) * 2 + 1] = s1;
        }
    }
}

}  // namespace stripe_model
