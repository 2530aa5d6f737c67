#include "luma.h"

#include <algorithm>

namespace destripe {

int16_t to_filter_scale(uint32_t v, int bits) {
    const uint32_t top = (1u << bits) - 1;
    v = std::min(v, top);  // samples above the declared depth are invalid; keep them in range
    return int16_t(bits <= 12 ? v << (12 - bits) : v >> (bits - 12));
}

uint32_t from_filter_scale(int32_t x, int bits) {
    if (bits <= 12) {
        const int shift = 12 - bits;
        const int32_t half = bits < 12 ? 1 << (11 - bits) : 0;
        const int32_t v = (x + half) >> shift;  // arithmetic shift
        return uint32_t(std::clamp(v, 0, (1 << bits) - 1));
    }
    return uint32_t(std::clamp(x, 0, 4095)) << (bits - 12);
}

namespace {

template <bool kWide>
void load(const uint8_t* src, int16_t* dst, int64_t count, int bits) {
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t v = kWide ? uint32_t(src[2 * i] | src[2 * i + 1] << 8) : src[i];
        dst[i] = to_filter_scale(v, bits);
    }
}

template <bool kWide>
void store(const int16_t* src, uint8_t* dst, int64_t count, int bits) {
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t v = from_filter_scale(src[i], bits);
        if (kWide) {
            dst[2 * i] = uint8_t(v);
            dst[2 * i + 1] = uint8_t(v >> 8);
        } else {
            dst[i] = uint8_t(v);
        }
    }
}

}  // namespace

void filter_luma(uint8_t* luma, int64_t width, int64_t height, int bits, const bcf::Setup& setup,
                 const bcf::Kernels& kernels, std::vector<int16_t>& scratch) {
    const int64_t blocks_width = width / bcf::kBlock * bcf::kBlock;
    if (blocks_width == 0 || height <= 0) return;
    const int bps = bits > 8 ? 2 : 1;
    scratch.resize(size_t(blocks_width * height));
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = luma + y * width * bps;
        int16_t* dst = scratch.data() + y * blocks_width;
        bps == 2 ? load<true>(row, dst, blocks_width, bits) : load<false>(row, dst, blocks_width, bits);
    }
    bcf::Plane plane{scratch.data(), ptrdiff_t(height), ptrdiff_t(blocks_width), 1, blocks_width};
    bcf::filter_plane(plane, setup, kernels);
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = luma + y * width * bps;
        const int16_t* src = scratch.data() + y * blocks_width;
        bps == 2 ? store<true>(src, row, blocks_width, bits) : store<false>(src, row, blocks_width, bits);
    }
}

}  // namespace destripe
