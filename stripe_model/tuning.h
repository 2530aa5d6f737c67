// Thresholds of the stripe model, in one place.
#pragma once

namespace stripes {

struct Tuning {
    // Detection on the window's spectra.
    double detect_z = 12.0;       // a peak of the cross-band spectrum, in robust deviations of its neighbourhood
    double harmonic_z = 4.0;      // the same for a harmonic of a detected stripe
    double min_amplitude = 0.2;   // 8-bit levels
    double spread_floor = 0.1;    // 8-bit levels: the least spread of a spectrum's neighbourhood
    double min_coherence = 0.05;  // cross-band power over per-band power at a peak
    double harmonic_coherence = 0.05;
    int max_harmonics = 16;
    int max_order_gap = 4;        // harmonic orders skipped between two fitted ones
    int average_every = 4;        // frames between detections on the window's average profiles
    // A quarter of the picture alone: the longest period looked for there,
    // and how clear its line must be (the quarters' smooth skies and walls
    // show faint resampling patterns that the whole picture dilutes).
    double quarter_max_period = 32;
    double quarter_detect_z = 30;
    double own_line_z_ratio = 1.5; // a low harmonic this much clearer than its fundamental is its own line
    // Texture: strong periodic structure, not shared by the bands, at a low
    // harmonic of the stripe's frequency or at half of it.
    double texture_z = 12.0;
    double texture_share = 0.5;   // its per-band power relative to the stripe's
    int texture_harmonics = 8;    // harmonics looked at (and half the frequency)
    // A line at a stripe's term in the difference between the bands' halves,
    // in robust deviations of its neighbourhood, and its amplitude relative
    // to the stripe's per band: both above mean picture (a clear line well
    // above the stripe's, or a sharp one nearly as strong).
    double split_z = 10.0;
    double split_share = 2.0;
    double sharp_split_z = 50.0;
    double sharp_split_share = 0.7;
    // A line in the activity along the stripes' direction this far above its
    // neighbourhood's spread, and at least this share of the stripe's
    // amplitude, is picture.
    double activity_z = 10.0;
    double activity_share = 0.15;
    double activity_min_frequency = 1.0 / 16;
    // A line in the difference between the bands' halves or their alternate
    // groups of lines this far above its neighbourhood's spread is picture
    // whatever its strength.
    double certain_split_z = 300.0;
    // Fits.
    double group_periods = 1.5;   // the trend is fitted over cells of at least this many periods
    double huber = 1.5;
    // Time.
    double drift_gain = 4.0;      // a drift must add this many noise powers to the coherent sum
    double max_drift = 1.0;       // radians per frame
    double switch_penalty = 8.0;  // log-likelihood cost of switching a stripe on or off
    int smooth_halfwidth = 16;    // frames each side of the local fit of amplitudes
    double shrink = 1.0;          // estimates are scaled by max(0, 1 - shrink * variance / power)
    double emit_snr = 25.0;       // power over variance of the emitted estimate, harmonics summed
    double emit_snr_per_term = 1.0;
    // Space.
    int region_every = 8;         // frames between region updates
    double region_penalty = 25;   // log-likelihood a part of the picture must gain over the whole...
    double region_gain = 1.5;     // ...and the factor by which it must explain more
    double region_periods = 5;     // periods a part of the picture holds along the profile
    double min_region_ll = 12.5;  // log-likelihood of the stripe in its region against none
    double max_chi = 6;           // gain variation over groups of cells, in noise units...
    double max_spread = 0.15;     // ...and relative to the gain: both above means picture
    double max_region_spread = 0.3;   // in part of the picture, above this alone means picture
    double max_chi_q_wide = 2.5;  // the quadrature noise units a gain spread of three times max_spread may reach
};

}  // namespace stripes
