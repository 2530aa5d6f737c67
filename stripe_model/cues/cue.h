// Texture cues: measures that no stripe changes but a texture does. A stripe
// adds the same to every line of a band, so a line at a stripe's frequency in
// any of these, beyond what chance and the stripe's own strength explain,
// means that the pattern there is the picture's.
//
// Each cue is a file of this folder and a row of the table in cue.cpp:
//   what it measures   per band, a profile (8-bit levels) made from the raw
//                      sums of the plane pass (measure/sums.h), on the frames
//                      measure() takes the cues on;
//   how it is summed   its power spectrum, averaged over the bands, summed
//                      over the window's frames that have it (window/);
//   the rule           given the window's line at a stripe's term and the
//                      stripe's own power there, whether it means picture.
// A new cue is a new file and a new row (and FrameStats::kCues one more).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "stripe_model/measure/sums.h"
#include "stripe_model/parameters.h"

namespace stripe_model {

// The window's line at a frequency: its power above its neighbourhood's
// median, and that neighbourhood's robust spread.
struct LineFigures {
    double excess = 0, spread = 0;
    double z() const { return spread > 0 ? excess / spread : 0.0; }
};

// What a cue's rule looks at: a stripe's term (order, frequency in cycles per
// pixel), the stripe's own line in the bands' power over the same frames,
// and the cue's line there.
struct CueTest {
    int order = 1;  // negative: the line at 1/-order of the stripe's frequency
    double frequency = 0;
    double stripe = 0;
    LineFigures line;
};

struct Cue {
    const char* name;  // as the decision trace names the rule
    // The cue's band profiles ([band][position], 8-bit levels) from the sums.
    void (*measure)(const Layout::Impl& L, const AxisGeometry& g, const AxisSums& sums, std::vector<double>& out);
    // Whether the line means picture; `why` gets the figures that decided.
    bool (*picture)(const CueTest& test, const Parameters& p, std::string& why);
};

// The cues, in the order of FrameStats::cues.
const Cue& cue(int index);
constexpr int kCueCount = FrameStats::kCues;
// The activity cue's index: the picture's motion is measured on its
// profiles (measure/motion.h).
constexpr int kActivityCueIndex = 1;

// The line of a window-summed spectrum `v` at frequency `fr`.
LineFigures window_line(const AxisGeometry& g, const std::vector<double>& v, double fr, const Parameters& p);

// "line 12.3 deviations above its neighbourhood (limit 10), 1.8x the stripe's amplitude (limit 2)".
std::string line_text(const CueTest& t, double z_limit, double share_limit);

// One step of a cue's rule: the line stands more than `z` deviations above
// its neighbourhood and (unless `share` is 0) more than `share` times the
// stripe's amplitude; `says` names it in the verdict.
struct LineStep {
    double z, share;
    const char* says;
};
// Picture when the line passes any of `steps`, the first one naming why.
bool line_passes(const CueTest& t, std::initializer_list<LineStep> steps, std::string& why);

}  // namespace stripe_model
