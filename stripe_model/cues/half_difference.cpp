// Texture cue: the difference between the two halves of each band.
//
// Measures   per band, the mean of the first half of its lines less the mean
//            of the second half, along the profile. A stripe adds the same
//            to both halves and leaves no trace; tiles, dots, arcs and any
//            texture whose strength follows the picture do.
// Summed     as a power spectrum averaged over the bands, over the window's
//            checked frames.
// Rule       picture when the line at a stripe's term is clear (split_z
//            deviations) and well above the stripe's (split_share of its
//            amplitude), or sharp (sharp_split_z) and nearly as strong
//            (sharp_split_share), or beyond anything chance makes
//            (certain_split_z) whatever its strength: ribbed wood under a
//            spotlight is nearly additive, but not quite.
#include "stripe_model/cues/cue.h"

namespace stripe_model {
namespace {

void measure(const Layout::Impl& L, const AxisGeometry& g, const AxisSums& s, std::vector<double>& d) {
    const size_t n = size_t(g.length);
    d.assign(size_t(g.bands) * n, 0.0);
    for (int b = 0; b < g.bands; ++b) {
        const int64_t b0 = g.band_start[size_t(b)], b1 = g.band_start[size_t(b) + 1], bm = (b0 + b1) / 2;
        if (bm <= b0 || b1 <= bm) continue;
        const double s0 = 1.0 / (double(bm - b0) * L.level), s1 = 1.0 / (double(b1 - bm) * L.level);
        for (size_t i = 0; i < n; ++i) {
            const double first = s.top[size_t(b) * n + i], all = s.all[size_t(b) * n + i];
            d[size_t(b) * n + i] = first * s0 - (all - first) * s1;
        }
    }
}

bool picture(const CueTest& t, const Parameters& p, std::string& why) {
    return line_passes(t,
                       {{p.split_z, p.split_share, "band halves differ"},
                        {p.sharp_split_z, p.sharp_split_share, "band halves differ sharply"},
                        {p.certain_split_z, 0, "band halves differ beyond chance"}},
                       why);
}

}  // namespace

extern const Cue kHalfDifferenceCue;
const Cue kHalfDifferenceCue = {"band-halves", measure, picture};

}  // namespace stripe_model
