// Detection: how far a spectrum's line stands above its neighbourhood.
#pragma once

#include <vector>

#include "stripe_model/measure/geometry.h"

namespace stripe_model {

// How far the power at bin k stands above its neighbourhood, in robust
// standard deviations of the neighbourhood. `count` is the frames summed
// (the spread's floor scales with it).
double peak_z(const AxisGeometry& g, const std::vector<double>& spectrum, int k, double count, const Parameters& p);

// The largest peak_z within a bin of frequency f.
double z_at(const AxisGeometry& g, const std::vector<double>& spectrum, double f, double count, const Parameters& p);

// The bands' shared power at f over their own.
inline double coherence_at(const AxisGeometry& g, const std::vector<double>& cross, const std::vector<double>& power,
                           double f) {
    const int k = bin_of(g, f);
    return cross[size_t(k)] / (power[size_t(k)] + 1e-30);
}

}  // namespace stripe_model
