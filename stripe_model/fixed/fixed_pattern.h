// Fixed pattern: offsets of each column (or row) of their own, fixed to the
// sensor and not periodic (a few levels, random from column to column or
// smoothly correlated).
//
// On one frame they cannot be told from the picture; over frames where the
// picture moves under them they can: the picture's part of a profile moves
// with the picture, the pattern's stays where it is. So per frame (those the
// picture's motion is measured on) the mean level of each column over the
// top and the bottom half of the picture (of each row over the left and the
// right half) is taken as
//
//   q_i(x) = F(x) + S(x - p_i)
//
// with p_i the picture's position on frame i (measure/motion.h). The picture
// on a frame is foretold from its neighbours, each with the pattern taken
// out and moved by the picture's motion; what the frame holds beyond it, at
// the same position on every frame (the median), is the pattern; the two are
// estimated in turn. The pattern is taken where the picture moved enough,
// the estimates of the top and of the bottom half of the picture agree, and
// so do those of the two halves of the window; it is subtracted shrunk by
// the share of its power that their differences do not explain. What
// changes slowly along the profile (shading, vignetting) is left: the
// picture's motion cannot tell it apart.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "stripe_model/arbiter/arbiter.h"
#include "stripe_model/stripe_model.h"
#include "stripe_model/trace.h"
#include "stripe_model/window/window.h"

namespace stripe_model {

// What the fixed-pattern test measured on one orientation.
struct FixedEvidence {
    int frames = 0;       // frames with the picture's position known
    double motion = 0;    // the picture's RMS wander about its mean over them, pixels
    double across = -1;   // its median step across the profile between them, share of the picture (-1: not known)
    double parts = 0;     // correlation of the two halves of the picture's estimates
    double halves = 0;    // correlation of the window's halves' estimates
    double power = 0;     // levels^2: the estimate's mean square
    double error = 0;     // levels^2: its error, as the estimates' differences say
    double rms = 0;       // levels: the pattern's RMS, its error taken out
    int period = 0;       // whole pixels the pattern repeats every (0: none)
    double peak = 0;      // levels: a periodic pattern's largest offset, its error taken out
    double picture = 0;   // the picture's own power folded at that period, in shares a picture that does not repeat keeps
    double line = 0;      // the peak's square over the period times the table's power (a thin line: near 1)
};

// The picture's motion under a pattern fixed to the sensor, judged alike
// for both searches: too little of it (`what` names the pattern in the
// reason), or steps so large across the profile that its profiles are of
// other parts of the picture.
bool picture_still(int frames, double motion, const Parameters& p, const char* what, std::string& why);
bool picture_moves_across(double across, const Parameters& p, std::string& why);

// The rules a fixed pattern passes, in order.
Verdict judge_fixed(const FixedEvidence& e, const Parameters& p);

// Still bands (still_bands.cpp): light flicker whose bands stand still on
// the sensor (a whole number of cycles per frame), wide bands of a lens or
// a sensor: a smooth periodic gain (or offset) along the profile, of a
// period too long for the pattern above to keep. Per position it cannot be
// told from the picture's own shading, but as one sinusoid fixed to the
// sensor under a picture that moves it can: on the scene's positions seen on
// every frame, each frame's profile is what the scene holds there (the same
// on every frame), the frame's level, and the band at the position it fell
// on. Their least squares leaves of the band only what the picture's motion
// moved under it (`travel`): nothing where the picture is still.
struct StillBandEvidence {
    int frames = 0;
    double motion = 0, across = -1;  // as FixedEvidence
    double period = 0;               // pixels, 0: no period to look at
    bool gain = true;                // a gain (fitted on the logarithms) or an offset (levels)
    double travel = 0;               // the share of the band's power the motion shows
    double amplitude = 0;            // peak: relative gain, or levels
    double parts = 0;                // the picture's halves' estimates apart, relative to it
    double halves = 0;               // the window's halves'
    double sides = 0;                // either side of the profile's
    double power = 0, error = 0;     // |amplitude|^2 and its error, as the differences say
};

Verdict judge_still_band(const StillBandEvidence& e, const Parameters& p);

// The pattern under frames of a picture that moves along the profile:
// profiles q[frame] of n positions (levels) in time order, and the picture's
// position on each (pixels; content at x moved to x + pos). Per position the
// estimate (levels, mean zero over the positions seen), and in `seen`
// whether enough frames showed it.
std::vector<double> estimate_fixed(const std::vector<const float*>& q, size_t n, const std::vector<double>& pos,
                                   const Parameters& p, std::vector<uint8_t>& seen);

class FixedPattern {
  public:
    FixedPattern(const Layout& layout, int& next_track_id, Trace& trace);
    // The pattern of frame `now` into `out` (after the row and column
    // stripes of the frame: what they take at their frequencies is left to
    // them). While a rolling band changes the rows' levels from frame to
    // frame (`rows_rolling`), a row pattern is neither sought nor given:
    // what the band leaves in the motion-compensated rows is not fixed.
    void model_frame(const Window& w, int64_t now, FrameModel& out, bool rows_rolling);
    void report(std::vector<StripeReport>& out) const;

  private:
    struct Found {
        int id = 0;
        int o = 0;
        std::vector<double> table;  // levels at each position, 0 where unknown
        int period = 0;             // whole pixels it repeats every (0: none)
        double error = 0;           // levels^2: the table's error, as its evidence said
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<double> strengths;
    };
    const Layout::Impl& L;
    const Parameters& P;
    int& next_id_;
    Trace& trace_;
    bool on_[2] = {false, false};
    Found found_[2];
    std::vector<Found> retired_;
    int64_t searched_ = INT64_MIN / 2;

    struct Band {
        int id = 0;
        int o = 0;
        double frequency = 0;  // cycles per pixel
        bool gain = true;
        double c = 0, s = 0;   // the fundamental: relative gain, or levels
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<double> strengths;
    };
    bool band_on_[2] = {false, false};
    Band band_[2];
    std::vector<Band> retired_bands_;

    void search(const Window& w, int o, int64_t now);
    void note(int64_t now, int o, const FixedEvidence& e, const Verdict& v, int track);
    // The still band under the frames `use` of the window, the picture at
    // `position` on them.
    void search_band(const Window& w, int o, int64_t now, const std::vector<size_t>& use,
                     const std::vector<double>& position, double motion, double across);
    void note_band(int64_t now, int o, const StillBandEvidence& e, const Verdict& v, int track);
    void emit_band(int o, int64_t now, FrameModel& out);
};

}  // namespace stripe_model
