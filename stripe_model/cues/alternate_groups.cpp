// Texture cue: the difference between alternate groups of lines.
//
// Measures   per band, the mean of its even groups of kFineGroup lines less
//            the mean of its odd groups, along the profile. A stripe adds the
//            same to every group (unless clipped: such bands are left out);
//            tiles and arcs change across a band.
// Summed     as a power spectrum averaged over the bands, over the window's
//            checked frames.
// Rule       picture when the line at a stripe's term is clear (split_z)
//            and well above the stripe's (split_share), or beyond anything
//            chance makes (certain_split_z).
#include "stripe_model/cues/cue.h"

namespace stripe_model {
namespace {

void measure(const Layout::Impl& L, const AxisGeometry& g, const AxisSums& s, std::vector<double>& d) {
    const size_t n = size_t(g.length);
    d.assign(size_t(g.bands) * n, 0.0);
    for (int b = 0; b < g.bands; ++b) {
        const int64_t lines = g.band_start[size_t(b) + 1] - g.band_start[size_t(b)];
        int64_t even = 0;
        for (int64_t i = 0; i < lines; ++i) even += ((i / kFineGroup) % 2) == 0;
        const int64_t odd = lines - even;
        if (even == 0 || odd == 0 || s.near_end[size_t(b)] > L.params().clipped_share) continue;
        const double s0 = 1.0 / (double(even) * L.level), s1 = 1.0 / (double(odd) * L.level);
        for (size_t i = 0; i < n; ++i) {
            const double e = s.even[size_t(b) * n + i], all = s.all[size_t(b) * n + i];
            d[size_t(b) * n + i] = e * s0 - (all - e) * s1;
        }
    }
}

bool picture(const CueTest& t, const Parameters& p, std::string& why) {
    return line_passes(t,
                       {{p.split_z, p.split_share, "alternate line groups differ"},
                        {p.certain_split_z, 0, "alternate line groups differ beyond chance"}},
                       why);
}

}  // namespace

extern const Cue kAlternateGroupsCue;
const Cue kAlternateGroupsCue = {"alternate-groups", measure, picture};

}  // namespace stripe_model
