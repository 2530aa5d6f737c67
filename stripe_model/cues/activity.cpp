// Texture cue: the activity along the stripes' direction.
//
// Measures   per band, the mean absolute difference between neighbouring
//            lines, along the profile. A stripe adds the same to both
//            samples of every difference and leaves no trace (unless it is
//            clipped: bands with samples near the ends of the range are left
//            out); dots and tiles change from line to line.
// Summed     as a power spectrum averaged over the bands, over the window's
//            checked frames.
// Rule       picture when the line at a stripe's term stands activity_z
//            deviations above its neighbourhood and reaches activity_share
//            of the stripe's amplitude, at periods shorter than
//            1 / activity_min_frequency (at long periods the picture's own
//            activity rises too steeply for a line to stand out reliably).
#include <cstdio>

#include "stripe_model/cues/cue.h"

namespace stripe_model {
namespace {

void measure(const Layout::Impl& L, const AxisGeometry& g, const AxisSums& s, std::vector<double>& d) {
    const size_t n = size_t(g.length);
    d.assign(size_t(g.bands) * n, 0.0);
    for (int b = 0; b < g.bands; ++b) {
        const int64_t lines = g.band_start[size_t(b) + 1] - g.band_start[size_t(b)];
        const double pairs = double(lines - 1);
        const bool clipped = s.near_end[size_t(b)] > L.params().clipped_share;
        const double scale = pairs > 0 && !clipped ? 1.0 / (pairs * L.level) : 0.0;
        for (size_t i = 0; i < n; ++i) d[size_t(b) * n + i] = double(s.activity[size_t(b) * n + i]) * scale;
    }
}

bool picture(const CueTest& t, const Parameters& p, std::string& why) {
    const double ea = t.line.excess, sa = t.line.spread, ep = t.stripe;
    if (t.frequency >= p.activity_min_frequency && ep > 0 && ea > p.activity_z * sa &&
        ea > p.activity_share * p.activity_share * ep) {
        why = "activity along the stripes changes: " + line_text(t, p.activity_z, p.activity_share);
        return true;
    }
    return false;
}

}  // namespace

extern const Cue kActivityCue;
const Cue kActivityCue = {"activity", measure, picture};

}  // namespace stripe_model
