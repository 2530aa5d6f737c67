// Region: the gains of a track's pattern over groups of cells.
#pragma once

#include <vector>

#include "stripe_model/region/region.h"

namespace stripe_model {

// Per band and trend group ([band][group]): the least-squares gain of the
// pattern, in phase (a) and a quarter turn on (q), as numerator and
// denominator sums over the on-frames.
struct CellGains {
    int B = 0, G = 0;
    std::vector<double> a_num, a_den, q_num, q_den;
    // The cells' mean level above black over the on-frames (8-bit levels,
    // clipped samples counted as none), [band][group].
    std::vector<double> level;
    int on_frames = 0;
};

// The same gains for the pattern multiplied by each cell's level above
// black over kGainLevels (the gain hypothesis: the stripe's strength in a
// cell follows the picture's level there). Cells less than `min_level`
// above black are left out.
CellGains gain_cells(const CellGains& c, double min_level);

CellGains cell_gains(const AxisGeometry& g, const Design& d, Window& w, const Track& t, const Series& s, double omega,
                     int64_t centre, const std::vector<cd>& pattern);

}  // namespace stripe_model
