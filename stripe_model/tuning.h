// Thresholds of the stripe model, in one place.
#pragma once

namespace stripes {

struct Tuning {
    double detect_z = 12.0;       // a peak of the cross-band spectrum, in robust deviations of its neighbourhood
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
    double max_chi = 6;           // gain variation over groups of cells, in noise units...
    double max_spread = 0.15;     // ...and relative to the gain: both above means picture
};

}  // namespace stripes
