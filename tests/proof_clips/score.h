// How much of a stripe a filter took away, and how much it changed a
// clean clip. On the planes given (luma alone, or all three):
//
//   removed       = 1 - |out - clean|^2 / |striped - clean|^2 over every sample
//   removed_means = the same on the clips' column means and row means per
//                   frame (for compressed clips, whose codec noise differs
//                   between the clean and the striped clip sample by sample)
//
// 1 is the stripe gone and nothing else touched, 0 nothing done, below 0
// worse than before. Where the clips carry less than kVoid levels RMS of
// stripe (a codec can flatten a faint one), the figure is NaN: there is
// nothing to remove and a score would be noise.
#pragma once

#include "clip.h"

namespace proof {

constexpr double kVoid = 0.02;

struct Score {
    double removed = 0, removed_means = 0;
    double stripe_rms = 0;   // RMS of striped - clean, 8-bit levels
    double stripe_means_rms = 0;  // the same on the column and row means
    double change_rms = 0;   // RMS of out - striped, 8-bit levels
    bool identical = false;  // out is striped byte for byte
};

// `planes`: 1 scores luma, 3 every plane.
Score score(const Clip& clean, const Clip& striped, const Clip& out, int planes);

}  // namespace proof
