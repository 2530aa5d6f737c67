// Texture cue: the activity along the stripes' direction.
//
// Measures   per band, the mean absolute difference between neighbouring
//            lines, along the profile. A stripe adds the same to both
//            samples of every difference and leaves no trace (unless it is
//            clipped: bands with samples near the ends of the range are left
//            out); dots, tiles and lines of text change from line to line.
// Summed     as a power spectrum averaged over the bands, over the window's
//            checked frames.
// Rule       picture when the line at a stripe's term stands activity_z
//            deviations above its neighbourhood and reaches activity_share
//            of the stripe's amplitude, at periods shorter than
//            1 / activity_min_frequency (at long periods the picture's own
//            activity rises too steeply for a line to stand out reliably);
//            at longer periods only a line activity_long_z deviations up
//            and activity_long_share times the stripe's amplitude (a page
//            of text: the rows with ink carry all the detail, the rows
//            between them none). The same at a candidate's subharmonics
//            (orders up to activity_subharmonics), with activity_sub_share
//            times its amplitude: a harmonic of lines of text, seen first,
//            is theirs.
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
    const char* says = "activity along the stripes changes";
    if (t.order > 0 && t.frequency >= p.activity_min_frequency) return line_passes(t, {{p.activity_z, p.activity_share, says}}, why);
    return line_passes(t, {{p.activity_long_z, t.order > 0 ? p.activity_long_share : p.activity_sub_share, says}}, why);
}

}  // namespace

extern const Cue kActivityCue;
const Cue kActivityCue = {"activity", measure, picture};

}  // namespace stripe_model
