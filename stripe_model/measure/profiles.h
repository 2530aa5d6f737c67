// Measurement: band profiles from the plane's sums.
#pragma once

#include <vector>

#include "stripe_model/measure/sums.h"

namespace stripe_model {

// Band profiles in 8-bit levels from the sums ([band][position]), with the
// steps at edges of the picture taken out.
void band_profiles(const Layout::Impl& L, const AxisGeometry& g, const std::vector<uint32_t>& sums,
                   std::vector<double>& out);

// Each band's mean taken out (and the half of a stripe that clipping hides
// restored), the profiles kept in single precision in `kept`, and their
// sums and first moments per cell in `trends` ([band][segment][2]).
void level_profiles(const AxisGeometry& g, const std::vector<double>& near_end, std::vector<double>& profiles,
                    std::vector<float>& kept, std::vector<double>& trends);

}  // namespace stripe_model
