// The filter applied to the luma plane of a YUV4MPEG2 frame.
//
// The core works on signed 16-bit luma at 12-bit scale, so slider values mean
// the same luma steps at every bit depth. An n-bit sample v enters as
// v << (12 - n) for n <= 12 and v >> (n - 12) above; a filtered value x
// leaves as clamp((x + h) >> (12 - n), 0, 2^n - 1), h being half a step
// (1 << (11 - n), 0 for n = 12), or as clamp(x, 0, 4095) << (n - 12).
//
// In precise mode a sample deeper than 12 bits keeps its low bits: it
// leaves as clamp(v + ((x - in) << (n - 12)), 0, 2^n - 1), so that a block
// with nothing removed comes back exactly as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "buffer.h"
#include "filter/block_cosine_filter.h"
#include "y4m.h"

namespace destripe {

int16_t to_filter_scale(uint32_t v, int bits);
uint32_t from_filter_scale(int32_t x, int bits);

// Filters the whole 40-sample blocks of a luma plane in place. `luma` holds
// width x height samples, one byte each for 8 bits, else two bytes little
// endian. Samples outside whole blocks are not touched.
void filter_luma(uint8_t* luma, int64_t width, int64_t height, int bits, const bcf::Setup& setup,
                 const bcf::Kernels& kernels, Samples& scratch);

// Replaces a whole frame (all planes) with what the filter takes away: luma
// becomes mid-grey plus `amplify` times (input - filtered), chroma becomes
// neutral, alpha stays.
void show_removed(uint8_t* frame, const y4m::Layout& layout, const bcf::Setup& setup, const bcf::Kernels& kernels,
                  int amplify, Samples& scratch, Bytes& original);

}  // namespace destripe
