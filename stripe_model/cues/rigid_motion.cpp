// Texture cue: whether a pattern moves as one rigid pattern.
#include "stripe_model/cues/rigid_motion.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "stripe_model/trace.h"
#include "stripe_model/window/window.h"

namespace stripe_model {

// The profile is split into its first and last half pixels (they share the middle pixel when n is
// odd). Each term's Hann-windowed amplitude is taken in each half, and the frame-to-frame products
// are summed only over directly consecutive frame indexes, since a gap would add two steps' turn
// in one.
RigidFigures measure_rigid_motion(const AxisGeometry& g, const Window& win, int o, double f,
                                  const std::vector<int>& orders, int b0, int b1, double picture_drift,
                                  bool picture_known, const Parameters& p) {
    using cd = std::complex<double>;
    RigidFigures m;
    m.picture_drift = picture_drift;
    m.picture_known = picture_known;
    const size_t n = size_t(g.length), half = n / 2;
    if (orders.empty() || b1 <= b0 || half < 2) return m;
    // Terms with too few cycles over half the profile are the window's
    // edges, not the pattern.
    std::vector<int> terms;
    for (int k : orders)
        if (k * f * double(half) >= p.rigid_min_cycles && k * f < 0.5) terms.push_back(k);
    if (terms.empty()) return m;
    std::vector<double> w(half);
    double wsum = 0;
    for (size_t x = 0; x < half; ++x) wsum += w[x] = 0.5 - 0.5 * std::cos(2 * M_PI * (double(x) + 0.5) / double(half));
    const size_t T = terms.size();
    // Per term and half: the sum of each frame's amplitude times the
    // previous one's conjugate, and of their magnitudes' products.
    std::vector<cd> turn(2 * T, 0.0), prev(2 * T, 0.0), z(2 * T);
    std::vector<double> mag(2 * T, 0.0);
    std::vector<double> mean(n);
    bool have = false;
    int64_t last = 0;
    for (const FrameRec& r : win.frames) {
        const std::vector<float>& prof = r.stats.profiles[o];
        // A frame without a full profile breaks the chain, so the next frame with one starts fresh
        // instead of pairing across it.
        if (prof.size() != size_t(g.bands) * n) {
            have = false;
            continue;
        }
        std::fill(mean.begin(), mean.end(), 0.0);
        for (int b = b0; b < b1; ++b)
            for (size_t x = 0; x < n; ++x) mean[x] += prof[size_t(b) * n + x];
        for (size_t h = 0; h < T; ++h) {
            const double fr = terms[h] * f;
            const cd rot = std::polar(1.0, -2 * M_PI * fr);
            for (int side = 0; side < 2; ++side) {
                const size_t x0 = side ? n - half : 0;
                // The second half's phasor starts at x0's phase, so both halves keep the profile's
                // common phase origin and a rigid shift turns them alike.
                cd e = std::polar(1.0, -2 * M_PI * fr * double(x0)), acc = 0;
                for (size_t x = 0; x < half; ++x, e *= rot) acc += w[x] * mean[x0 + x] * e;
                z[2 * h + size_t(side)] = acc;
            }
        }
        if (have && r.index == last + 1)
            for (size_t i = 0; i < 2 * T; ++i) {
                turn[i] += z[i] * std::conj(prev[i]);
                mag[i] += std::abs(z[i]) * std::abs(prev[i]);
            }
        prev = z;
        have = true;
        last = r.index;
        // Counts frames with profiles, not consecutive pairs.
        ++m.frames;
    }
    if (m.frames < p.rigid_min_frames) return m;
    // The clearest term: the largest turning power in its weaker half.
    size_t best = 0;
    double best_mag = -1;
    for (size_t h = 0; h < T; ++h) {
        const double weaker = std::min(mag[2 * h], mag[2 * h + 1]);
        if (weaker > best_mag) best_mag = weaker, best = h;
    }
    if (!(best_mag > 0)) return m;
    for (int side = 0; side < 2; ++side) {
        const size_t i = 2 * best + size_t(side);
        // The argument of the summed turn is the mean per-frame phase advance at term k; dividing
        // by k gives the fundamental's drift. Coherence is |Σ z·conj(prev)| / Σ|z||prev|, 1 when
        // every step turns by the same angle.
        m.drift[side] = std::arg(turn[i]) / double(terms[best]);
        m.coherence[side] = std::abs(turn[i]) / mag[i];
    }
    m.measured = true;
    return m;
}

// Both halves must turn coherently. Three reasons are then tried in order: halves apart, both
// faster than max_drift, both with a known, large enough picture drift.
bool not_one_rigid_pattern(const RigidFigures& m, const Parameters& p, std::string& why) {
    if (!m.measured || std::min(m.coherence[0], m.coherence[1]) < p.rigid_coherence) return false;
    const double a = m.drift[0], b = m.drift[1];
    if (std::fabs(a - b) > p.rigid_apart) {
        why = printed("its halves drift apart: %.2f and %.2f rad/frame (limit %.2f apart), coherence %.2f and %.2f",
                      a, b, p.rigid_apart, m.coherence[0], m.coherence[1]);
        return true;
    }
    if (std::min(std::fabs(a), std::fabs(b)) > p.max_drift) {
        why = printed("it drifts %.2f and %.2f rad/frame in its halves, faster than a stripe (%.2f), coherence %.2f "
                      "and %.2f",
                      a, b, p.max_drift, m.coherence[0], m.coherence[1]);
        return true;
    }
    const double pd = m.picture_drift;
    // Say pd 0.5, rigid_picture_slack 0.2 and motion_drift_abs 0.05: slack is 0.15, so both halves
    // must lie in [0.35, 0.65].
    const double slack = p.rigid_picture_slack * std::fabs(pd) + p.motion_drift_abs;
    if (m.picture_known && std::fabs(pd) >= p.rigid_picture_min && std::fabs(a - pd) <= slack &&
        std::fabs(b - pd) <= slack) {
        why = printed("it drifts with the picture: %.2f and %.2f rad/frame in its halves, the picture %.2f, "
                      "coherence %.2f and %.2f",
                      a, b, pd, m.coherence[0], m.coherence[1]);
        return true;
    }
    return false;
}

}  // namespace stripe_model
