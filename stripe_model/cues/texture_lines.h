// Texture cue: lines at low harmonics of a candidate's frequency or at half
// of it, in the bands' own power but not shared by them.
//
// Measures   nothing of its own: the window's summed per-band and cross-band
//            spectra (measure/band_powers.h), or a quarter's.
// Rule       a regular picture (bricks laid in offset rows, tiles, fences)
//            shows its strong lines at the harmonics of its pattern and at
//            half its frequency; the candidate would be their shared
//            component. A line is a texture's when it is a local maximum of
//            the per-band power, at least texture_share of the candidate's
//            power, shared by the bands at most texture_coherence of the
//            candidate's own coherence, texture_sharpness times its flanks,
//            and texture_z deviations above its neighbourhood. Only low
//            harmonics (up to texture_harmonics) and half the frequency: at
//            long periods the higher ones cover so much of the spectrum
//            that some strong line of any photograph falls on one.
#pragma once

#include <string>
#include <vector>

#include "stripe_model/measure/geometry.h"

namespace stripe_model {

struct TextureLine {
    bool found = false;
    int order = 0;          // harmonic of the candidate; 0 for half its frequency
    double frequency = 0;   // cycles per pixel
    double share = 0;       // its per-band power over the candidate's cross-band power
    double z = 0;
};

TextureLine texture_line(const AxisGeometry& g, double f, const std::vector<double>& cross,
                         const std::vector<double>& power, double count, const Parameters& p);

std::string texture_text(const TextureLine& t);

}  // namespace stripe_model
