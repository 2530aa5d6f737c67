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
    int on_frames = 0;
};

CellGains cell_gains(const AxisGeometry& g, const Design& d, Window& w, const Track& t, const Series& s, double omega,
                     int64_t centre, const std::vector<cd>& pattern);

}  // namespace stripe_model
