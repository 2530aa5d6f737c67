// Texture cue: whether a pattern moves as one rigid pattern a stripe can be.
//
// Measures   per frame of the window, the pattern's complex amplitude at its
//            clearest term in the mean profile of its bands, separately over
//            the first and the second half of the profile, and from frame to
//            frame each half's turn: its drift, and how steadily it turns
//            (the coherence, 1 for a pattern turning at one rate).
// Rule       picture when both halves turn steadily and
//              - apart: a zoom or a turn of the camera stretches a texture,
//                and its two halves drift opposite ways; a stripe is the
//                same pattern over the whole picture and drifts as one;
//              - too fast: faster than any stripe drifts (max_drift), which
//                the model's drift stage could not follow: a texture panned
//                across the profile;
//              - with the picture: at the picture's own mean drift (a pan),
//                while the picture moves: lines of text panned.
#pragma once

#include <string>
#include <vector>

#include "stripe_model/parameters.h"

namespace stripe_model {

struct AxisGeometry;
struct Window;

struct RigidFigures {
    bool measured = false;
    int frames = 0;
    double drift[2] = {0, 0};      // radians per frame of the fundamental, first and second half
    double coherence[2] = {0, 0};  // 0 to 1
    double picture_drift = 0;      // the picture's mean motion as a drift of the fundamental
    bool picture_known = false;
};

// The figures of the pattern of fundamental f (terms of `orders`) in bands
// [b0, b1) over the window. `picture_drift`: the picture's mean drift at f
// (`picture_known` false where its motion is not known).
RigidFigures measure_rigid_motion(const AxisGeometry& g, const Window& win, int o, double f,
                                  const std::vector<int>& orders, int b0, int b1, double picture_drift,
                                  bool picture_known, const Parameters& p);

// Whether the figures mean picture; `why` gets them in words.
bool not_one_rigid_pattern(const RigidFigures& m, const Parameters& p, std::string& why);

}  // namespace stripe_model
