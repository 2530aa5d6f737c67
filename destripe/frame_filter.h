// What destripe does to one frame of a stream.
#pragma once

#include <cstdint>
#include <vector>

#include "buffer.h"
#include "filter/block_cosine_filter.h"
#include "y4m.h"

namespace destripe {

// Filters the frame's luma in place; the other planes are not touched.
void filter_frame(uint8_t* frame, const y4m::Layout& layout, const bcf::Setup& setup, const bcf::Kernels& kernels,
                  std::vector<int16_t>& scratch);

// Replaces a whole frame (all planes) with what the filter takes away: luma
// becomes mid-grey plus `amplify` times (input - filtered), chroma becomes
// neutral, alpha stays.
void show_removed(uint8_t* frame, const y4m::Layout& layout, const bcf::Setup& setup, const bcf::Kernels& kernels,
                  int amplify, std::vector<int16_t>& scratch, Bytes& original);

}  // namespace destripe
