// Tracks: one stripe followed through the clip, and its data on each frame.
#pragma once

#include <climits>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace stripe_model {

using cd = std::complex<double>;

// Terms are stored in groups of this many (the correlations' vector step).
constexpr int kChunk = 8;

// A gain track's amplitudes are in levels of a picture this many levels
// above black, that is in percent: thresholds in levels read as percent.
constexpr double kGainLevels = 100;

// Where a track stands. Only an Active track is emitted; the others are
// left as picture, and Picture and Whole ones go at the end of the frame.
enum class TrackState : uint8_t {
    Active,
    // Its gains have been found to vary over the picture like the picture's
    // detail: it stays picture (gains hovering about the limits must not
    // switch it on now and then).
    Inconsistent,
    // Its fitted pattern is stronger than any stripe: it goes, and its terms
    // are refused for a while.
    Picture,
    // Found in a quarter of the picture alone, but its best region is the
    // whole picture (where the whole picture's spectra would have shown
    // it): it goes, and the quarters are not searched for it for a while.
    Whole,
};

struct Track {
    int id = 0;
    Orientation o = Orientation::Vertical;
    double f = 0;           // fundamental, cycles per pixel
    double detected_f = 0;  // as first found
    std::vector<int> orders;  // harmonic orders fitted, 1 first
    // A whole-pixel period found by its comb (0: a single line's track).
    int period = 0;
    // Terms: a cosine per order, and a sine where it does not vanish at
    // every whole position.
    int terms = 0, stride = 0;
    std::vector<int> term_h;
    std::vector<uint8_t> term_sin;
    std::vector<float> basis;    // [position][stride]
    std::vector<double> gram;    // [segment][terms x terms]
    std::vector<double> gram_n;  // [segment][terms x 2]: with the constant and the trend
    // Region in cells: bands [b0, b1), segments [j0, j1).
    int b0 = 0, b1 = 0, j0 = 0, j1 = 0;
    bool region_ok = false;
    // Where it is subtracted: the region, less the groups of cells where
    // that would add energy.
    std::vector<Rect> subtract;
    // Its strength across the picture, as the region last said (flat: the
    // same everywhere).
    Envelope envelope;
    int64_t created = 0, last_seen = 0, last_emitted = -1, last_region = INT64_MIN / 2;
    TrackState state = TrackState::Active;
    // Whether it adds or multiplies, as its region's gains last said
    // (Settings::black < 0: always additive).
    Effect effect = Effect::Additive;
    // Found in a quarter of the picture only: a stripe there or nowhere.
    bool quarter = false;
    // Report.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<double> strengths, drifts;
    Rect bbox{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    int harmonics_max = 1;
    int64_t gain_frames = 0;  // frames emitted as a gain stripe
    int harmonics() const { return int(orders.size()); }
};

// A track's data on one frame.
struct TrackFrame {
    std::vector<float> dots;  // [band][segment][stride]: the basis' correlation with each cell
    int version = -1;         // design version the estimate below belongs to
    std::vector<cd> band_z;   // per band: amplitude per harmonic, c - i s
    std::vector<double> band_w;  // per band: its weight, 0 where not used
    std::vector<cd> z;        // amplitude per harmonic, the bands combined
    std::vector<double> var;  // E|error|^2 per harmonic
};

}  // namespace stripe_model
