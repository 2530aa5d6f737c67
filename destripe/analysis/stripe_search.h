// The search for stripes in a profile: its spectrum, the peaks that stand
// above their neighbourhood, and of those the ones that look alike in every
// cell of the clip, each fitted as a sinusoid.
#pragma once

#include <vector>

#include "destripe/analysis/analysis.h"

namespace destripe {

// The cells a stripe is compared over: bands of rows in groups of frames,
// each cut into segments of columns.
inline constexpr int kBands = 4, kSegments = 4;
inline constexpr int kFrameGroups = 16;  // frames are pooled into this many groups

// Reorders `v`.
double median(std::vector<double>& v);

// Finds the periodic patterns in a stripe profile, strongest first. `bands`
// holds the same profile measured in separate cells of the clip, `noise`
// per cell, column segment and index how busy the picture is there.
std::vector<Stripe> find_stripes(const std::vector<double>& whole, std::vector<std::vector<double>> bands,
                                 const std::vector<double>& noise);

}  // namespace destripe
