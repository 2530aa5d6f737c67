// Measurement: the cross-band and per-band spectra of band profiles.
#pragma once

#include <cstddef>
#include <vector>

#include "stripe_model/measure/geometry.h"

namespace stripe_model {

// Cross-band and per-band spectra of bands [b0, b1) of a set of profiles of
// `stride` samples each, over g.length samples from `start`; bands are taken
// in pairs when there are more than `max_transforms` of them. A sinusoid of
// amplitude A common to every band shows A^2 in `cross`; `power` is the
// bands' average power.
void spectra(const Layout& layout, const AxisGeometry& g, const double* profiles, size_t stride, int b0, int b1,
             size_t start, int max_transforms, double* cross, double* power);

// The same over the whole picture's bands ([band][position], 8-bit levels,
// any mean).
void profile_spectra(const Layout& layout, Orientation o, const double* profiles, std::vector<double>& cross,
                     std::vector<double>& power);

}  // namespace stripe_model
