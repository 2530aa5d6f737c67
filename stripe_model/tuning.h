// Thresholds of the stripe model, in one place.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace stripes {

struct Tuning {
    double detect_z = 12.0;        // a peak of the cross-band spectrum, in robust deviations of its neighbourhood
    double harmonic_z = 6.0;      // the same for a harmonic (or fundamental) of a detected peak
    double min_amplitude = 0.2;   // 8-bit levels
    double spread_floor = 0.1;    // 8-bit levels: the least spread of a spectrum's neighbourhood
    double min_coherence = 0.2;   // cross-band power over per-band power at a peak
    double harmonic_coherence = 0.3;
    int max_harmonics = 16;
    double subharmonic_share = 0.1;  // power of a fundamental below a detected peak, relative to it
    double min_segment = 24;      // pixels: the shortest cell along the profile
    int max_segments = 16;
    double huber = 1.5;
    double drift_gain = 3.0;      // a drift must add this many noise powers to the coherent sum
    double drift_halfwidth = 16;  // frames each side used to measure the drift
    double gate_halfwidth = 6;    // frames each side of the local prediction for gating
    double switch_penalty = 8.0;  // log-likelihood cost of switching a stripe on or off
    double emit_chi2 = 25.0;      // significance of a frame's fitted amplitude
    double region_penalty = 25;   // log-likelihood a part of the picture must gain over the whole
    double min_region_ll = 12.5;  // log-likelihood of the stripe in its region against none
    double max_chi = 4;           // gain variation over groups of cells, in noise units...
    double max_spread = 0.15;     // ...and relative to the gain: both above means picture

    // Development only: STRIPES_TUNE="name=value,name=value".
    static Tuning from_environment() {
        Tuning t;
        const char* env = std::getenv("STRIPES_TUNE");
        if (!env) return t;
        std::string s(env);
        size_t at = 0;
        while (at < s.size()) {
            size_t end = s.find(',', at);
            if (end == std::string::npos) end = s.size();
            const std::string item = s.substr(at, end - at);
            const size_t eq = item.find('=');
            if (eq != std::string::npos) {
                const std::string k = item.substr(0, eq);
                const double v = std::atof(item.c_str() + eq + 1);
#define TUNE(name) if (k == #name) t.name = decltype(t.name)(v);
                TUNE(detect_z) TUNE(harmonic_z) TUNE(min_amplitude) TUNE(max_harmonics) TUNE(spread_floor) TUNE(subharmonic_share) TUNE(min_segment)
                TUNE(max_segments) TUNE(huber) TUNE(drift_gain) TUNE(drift_halfwidth) TUNE(gate_halfwidth)
                TUNE(switch_penalty) TUNE(emit_chi2) TUNE(region_penalty) TUNE(min_region_ll) TUNE(max_chi) TUNE(max_spread) TUNE(min_coherence) TUNE(harmonic_coherence)
#undef TUNE
            }
            at = end + 1;
        }
        return t;
    }
};

}  // namespace stripes
