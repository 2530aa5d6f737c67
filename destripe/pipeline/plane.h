// A plane of samples as the stream and pipeline layers hand it around:
// where it is and its shape, nothing about what is done to it. The filters
// turn it into their own views (filters/block_filter.h, filters/model_filter.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace destripe {

// Samples above 8 bits are 16-bit little-endian words.
inline int bytes_per_sample(int bits) { return bits > 8 ? 2 : 1; }

struct PlaneView {
    uint8_t* data = nullptr;   // sample 0 of row 0
    int64_t width = 0;         // samples per row
    int64_t rows = 0;
    ptrdiff_t row_stride = 0;  // bytes from the start of one row to the next
    int bits = 8;              // 8 to 16
};

// A plane's shape, as every frame of a stream has it.
struct PlaneShape {
    int64_t width = 0, height = 0;
    int bits = 8;
};

}  // namespace destripe
