// The table of texture cues, and the window's line figures they share.
#include "stripe_model/cues/cue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stripe_model/linalg.h"

namespace stripe_model {

// Defined each in its own file.
extern const Cue kHalfDifferenceCue, kActivityCue, kAlternateGroupsCue;

// index must lie in [0, kCueCount); the table's order is FrameStats::cues' order, which is why the
// activity cue sits at kActivityCueIndex 1.
const Cue& cue(int index) {
    static const Cue* const table[kCueCount] = {&kHalfDifferenceCue, &kActivityCue, &kAlternateGroupsCue};
    return *table[index];
}

// The peak is the largest of the three bins around fr's bin, clipped to [1, bins-1] so bin 0 never
// counts. The neighbourhood is every bin within reach of that bin but more than guard (a lobe plus
// one) away, so the line's own leakage stays out of the median. Say guard is 3: reach is at least
// 12 bins.
LineFigures window_line(const AxisGeometry& g, const std::vector<double>& v, double fr, const Parameters& p) {
    const int guard = g.lobe_bins() + 1;
    const int k0 = bin_of(g, fr);
    double peak = 0;
    for (int k = std::max(1, k0 - 1); k <= std::min(g.bins() - 1, k0 + 1); ++k) peak = std::max(peak, v[size_t(k)]);
    const int reach = std::max(4 * guard, g.fft_size / p.neighbourhood_share);
    std::vector<double> nb;
    for (int k = std::max(1, k0 - reach); k <= std::min(g.bins() - 1, k0 + reach); ++k)
        if (std::abs(k - k0) > guard) nb.push_back(v[size_t(k)]);
    LineFigures out;
    // Too few neighbours leaves excess and spread at 0, so excess > z*spread fails for any
    // non-negative z and the cue cannot say picture.
    if (int(nb.size()) < p.min_neighbours) return out;
    const double med = median(nb);
    for (double& x : nb) x = std::fabs(x - med);
    // The median absolute deviation, scaled to a sigma; the tiny addend keeps spread above zero
    // when over half the neighbours equal the median.
    out.spread = kMadToSigma * median(nb) + 1e-30;
    out.excess = peak - med;
    return out;
}

// Steps are tried in order and the first one that passes writes why. A stripe power that is not
// positive, NaN included, never passes.
bool line_passes(const CueTest& t, std::initializer_list<LineStep> steps, std::string& why) {
    const double excess = t.line.excess, spread = t.line.spread, stripe = t.stripe;
    if (!(stripe > 0)) return false;
    for (const LineStep& s : steps)
        if (excess > s.z * spread && (s.share == 0 || excess > s.share * s.share * stripe)) {
            why = std::string(s.says) + ": " + line_text(t, s.z, s.share);
            return true;
        }
    return false;
}

// A negative order prints as a subharmonic, e.g. order -3 as "1/3 of its frequency".
std::string line_text(const CueTest& t, double z_limit, double share_limit) {
    char buf[240], where[40];
    if (t.order < 0)
        std::snprintf(where, sizeof where, "1/%d of its frequency", -t.order);
    else
        std::snprintf(where, sizeof where, "harmonic %d", t.order);
    std::snprintf(buf, sizeof buf,
                  "a line at %s, %.1f deviations above its neighbourhood (limit %.3g), %.2fx the stripe's "
                  "amplitude (limit %.3g)",
                  where, t.line.z(), z_limit, t.stripe > 0 ? std::sqrt(std::max(0.0, t.line.excess) / t.stripe) : 0.0,
                  share_limit);
    return buf;
}

}  // namespace stripe_model
