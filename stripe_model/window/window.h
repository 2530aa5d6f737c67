// The window: the frames the model sees around the one it models (the
// look-ahead after it and as many before), and the sums over them that
// detection and the texture cues read.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "stripe_model/cues/cue.h"
#include "stripe_model/measure/geometry.h"
#include "stripe_model/measure/motion.h"
#include "stripe_model/tracks/track.h"

namespace stripe_model {

struct FrameRec {
    int64_t index = 0;
    FrameStats stats;
    std::map<int, TrackFrame> tracks;  // per track id
    // Per orientation: the picture's shift since the checked frame
    // `shift_frames` before it (0: none, where either has no motion
    // spectra), found once when the frame joins: every motion cue reads it.
    Shift shift[2];
    int shift_frames[2] = {0, 0};
};

struct Window {
    std::deque<FrameRec> frames;
    // Per orientation, sums over the frames: spectra, profiles, and each
    // cue's spectra.
    std::vector<double> sum_cross[2], sum_power[2], sum_profiles[2];
    std::vector<double> sum_cue[2][kCueCount];
    // Frames in the sums; those of them with the cues; those with the
    // quarters' spectra.
    double window_frames[2] = {0, 0}, checked_frames[2] = {0, 0}, part_frames[2] = {0, 0};
    // Sums of the quarters' spectra ([quarter][bin]).
    std::vector<double> sum_part_cross[2], sum_part_power[2];
    // Spectra of the window's average profiles, and each quarter's summed
    // spectra on its own, as of the last search.
    std::vector<double> avg_cross[2], avg_power[2];
    std::vector<double> part_cross[2][Layout::Impl::kParts], part_power[2][Layout::Impl::kParts];

    // Adds (sign 1) or takes out (sign -1) a frame's statistics.
    void add(const Layout::Impl& L, int o, const FrameRec& r, double sign);
    FrameRec* frame(int64_t index);
    const FrameRec* frame(int64_t index) const;
    double count() const { return double(frames.size()); }
    // Recomputes avg_cross/avg_power from the window's average profiles.
    void average_spectra(const Layout& layout, int o);
    // Copies each quarter's sums into part_cross/part_power; false when the
    // window has no quarters' spectra.
    bool quarter_spectra(const Layout::Impl& L, int o);
};

}  // namespace stripe_model
