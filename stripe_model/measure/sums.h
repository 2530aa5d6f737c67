// Measurement: one pass over the plane that sums each column over each band
// of rows and each row over each band of columns, with the raw sums the
// texture cues are made from (see cues/cue.h).
#pragma once

#include <cstdint>
#include <vector>

#include "stripe_model/measure/geometry.h"

namespace stripe_model {

// Lines are also summed in alternate groups of this many, whose difference
// no stripe changes.
constexpr int64_t kFineGroup = 4;

// Per orientation ([band][position]): the sums of the band's lines, of its
// first half, of its even groups of kFineGroup lines, the summed absolute
// differences between neighbouring lines (the activity along the stripes'
// direction), and per band the share of samples near either end of the
// range (counted on every eighth line).
struct AxisSums {
    std::vector<uint32_t> all, top, even, activity;
    std::vector<double> near_end;
    // Per cell ([band][segment]), on every kLitEvery-th line: the sum of the
    // samples' levels above black, samples near either end of the range
    // counted as none (a stripe there was clipped), and the samples summed.
    std::vector<double> lit, lit_count;
};

// The lines the cells' lit levels are taken on.
constexpr int64_t kLitEvery = 4;

// Fills sums[Orientation]. The cue sums (top, even, activity) only when
// `checks`; the lit levels only when the plane has a black
// (Settings::black >= 0).
void sum_plane(const Layout::Impl& L, const ConstPlane& plane, AxisSums sums[2], bool checks);

}  // namespace stripe_model
