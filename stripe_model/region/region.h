// Region: where a track's stripe is (the whole picture, or the rectangle of
// cells that explains its gains clearly better) and the figures that say
// whether it is the same additive pattern all over it.
#pragma once

#include <string>
#include <vector>

#include "stripe_model/fit/fit.h"
#include "stripe_model/time/time.h"

namespace stripe_model {

struct RegionFigures {
    bool measured = false;   // false: too few frames or cells to say
    int rect[4] = {0, 0, 0, 0};  // bands [0, 1), trend groups [2, 3)
    bool partial = false;    // the rectangle is less than the whole picture
    double strength = 0;     // LL of the stripe in the rectangle against none
    int groups = 0;          // groups of cells the consistency is judged on
    bool quadrature = false; // the noise came from the quadrature gains
    double chi = 0;          // the groups' gain variation in units of the bands' spread
    double chi_q = 0;        // ...in units of the groups' own quadrature noise
    double spread = 0;       // the groups' gain variation relative to the gain (robust)
    // ...and that part of it beyond what the noise of each group's gain
    // explains (each group's squared deviation less its noise variance):
    // near 0 for a pattern that is the same everywhere under sensor noise.
    double spread_beyond_noise = 0;
    // Whole picture only: the stripe's strength across it (flat when none
    // was taken), the spread around one gain before it, and the envelope's
    // figures in words (empty when none was tried).
    Envelope envelope;
    bool enveloped = false;
    double flat_spread = 0;
    std::string envelope_figures;
    // The groups of cells where subtracting the pattern takes energy away
    // ([band0, band1, group0, group1] each), and the lowest gain of those
    // where it would add energy (1 when none would).
    std::vector<std::vector<int>> keep;
    int left = 0;
    double lowest_gain = 1;
};

// The region of track t over the window's on-frames (s), its pattern turned
// to frame `centre` by the drift omega, under each hypothesis of how it acts
// ([Effect]: additive, the same pattern everywhere; gain, the pattern times
// the picture's level above black). The gain figures are not measured when
// the plane has no black (Settings::black < 0).
struct RegionHypotheses {
    RegionFigures effect[2];
};
RegionHypotheses find_region(const Layout::Impl& L, const Design& d, Window& w, const Track& t, const Series& s,
                             double omega, int64_t centre, const std::vector<cd>& pattern);

// The rectangle as the picture's rectangles: the whole of it, or the
// groups kept (fig.keep) when some were left.
std::vector<Rect> region_rects(const AxisGeometry& g, const Design& d, const Track& t, const RegionFigures& fig);

}  // namespace stripe_model
