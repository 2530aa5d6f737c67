// Texture cue: a pattern that moves with the picture.
//
// Measures   per frame of the window, the pattern's complex amplitude at each
//            of its terms in the mean profile of its bands, and the picture's
//            shift along the profile since the frame before
//            (measure/motion.h), with the pattern's own lines (fundamental
//            and every harmonic) left out of the motion estimate: they move
//            as the pattern does, stripe or texture, and would decide it.
// Summed     the amplitudes fitted over the window by two patterns at once:
//            one carried by the picture's motion (its phase at term k turns
//            by -2 pi k f x the picture's shift) and one drifting at a steady
//            rate of its own (the best such rate that the picture's path
//            cannot mimic).
// Rule       picture when the picture moved enough that a still pattern and
//            one carried by the picture can be told apart, and the pattern
//            carried by the picture explains it while a pattern of its own
//            adds next to nothing: a twill panned at 0.77 rows a frame shows
//            a "stripe" drifting by exactly the pan, hand-held roof tiles one
//            wandering with the hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stripe_model/parameters.h"
#include "stripe_model/tracks/track.h"

namespace stripe_model {

struct MotionFigures {
    bool measured = false;
    int frames = 0;          // frames fitted (the picture's motion known into each)
    double still = 1;        // how well a still pattern follows the picture's path (0 to 1)
    double power = 0;        // levels^2 per term and frame: the pattern's power
    double carried = 0;      // levels^2 per term and frame: what the picture's motion leaves of it
    double own = 0;          // levels^2 per term and frame: what the best drift of its own leaves
    double own_drift = 0;    // radians per frame of the fundamental: that drift
    double picture_drift = 0;  // the picture's mean motion as a drift of the fundamental
};

// The figures from the pattern's amplitudes z[frame][term] (terms of orders
// `orders` of the fundamental f, cycles per pixel), the picture's position
// along the profile on each frame (pixels, relative to any one frame; NaN
// where unknown) and the frames' offsets from the frame judged.
MotionFigures motion_figures(double f, const std::vector<int>& orders, const std::vector<std::vector<cd>>& z,
                             const std::vector<double>& position, const std::vector<int64_t>& offset,
                             const Parameters& p);

class ShiftFinder;
struct AxisGeometry;
struct Window;

// The picture's position along the profile on each frame of the window
// (pixels, any origin; NaN where unknown): the shifts between checked frames
// chained, over the longest run of known shifts, and drawn straight between
// them.
std::vector<double> picture_positions(const Window& win, int o);

// The figures of the pattern of fundamental f (terms of `orders`) in bands
// [b0, b1) over the window, judged at frame `now`: its amplitudes in the mean
// profile of those bands on each frame, and the picture's positions from the
// frames' cross-power spectra with every harmonic of `combs` (the pattern's
// own fundamental and the other stripes') left out.
MotionFigures measure_picture_motion(const AxisGeometry& g, const Window& win, int o,
                                     double f, const std::vector<int>& orders, const std::vector<double>& combs,
                                     int b0, int b1, int64_t now, const Parameters& p);

// The picture's mean motion along the profile as the drift of a pattern of
// frequency f (radians a frame): the straight-line fit in time of its phase,
// -2 pi f x its position, over the frames `use` (a pan's drift).
double picture_drift(double f, const std::vector<double>& position, const std::vector<int64_t>& offset,
                     const std::vector<size_t>& use);

// The same over the window's frames with a known position and profiles,
// offsets from frame `now`, into `drift`; whether there are enough of them
// (motion_min_frames).
bool window_picture_drift(const AxisGeometry& g, const Window& win, int o, double f, int64_t now, const Parameters& p,
                          double& drift);

// Whether the figures mean picture; `why` gets them in words.
bool moves_with_picture(const MotionFigures& m, const Parameters& p, std::string& why);

}  // namespace stripe_model
