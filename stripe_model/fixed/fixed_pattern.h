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

// The rules a fixed pattern passes, in order.
Verdict judge_fixed(const FixedEvidence& e, const Parameters& p);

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
    void model_frame(const Window& w, const ShiftFinder* shifts, int64_t now, FrameModel& out, bool rows_rolling);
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

    void search(const Window& w, const ShiftFinder* shifts, int o, int64_t now);
    void note(int64_t now, int o, const FixedEvidence& e, const Verdict& v, int track);
};

}  // namespace stripe_model
