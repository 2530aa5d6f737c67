// The line that ends every run (unless --quiet): what was found and
// removed, how many frames changed, the output's size and the speed.
#pragma once

#include <cstdint>
#include <string>

#include "destripe/filters/filter_choice.h"

namespace destripe {

struct RunFacts {
    uint64_t frames = 0;       // frames written
    double seconds = 0;        // the whole run
    std::string output;        // as given; "-" is standard output
    int64_t output_bytes = -1; // -1: unknown
    int64_t input_bytes = -1;  // -1: unknown (a pipe)
    std::string encoder;       // a video file's video encoder
    int rotation = 0;          // the video is shown turned by this (degrees): orientations as shown
};

// "destripe: removed vertical stripes every 5.00 px (2.6 levels, frames
// 0-24); 25 of 25 frames changed; out.mkv (libx264): 1.2 MB, input 1.1 MB;
// 25 frames in 1.3 s, 19 fps", without the newline.
std::string summary_line(const FilterChoice& choice, const FilterReport& report, const RunFacts& facts);

// "vertical stripes every 5.00 px (2.6 levels, frames 0-24)", or
// horizontal when a rotation of 90 or 270 degrees turns them.
std::string describe_stripe(const stripe_model::StripeReport& stripe, int rotation);

}  // namespace destripe
