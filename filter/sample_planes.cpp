// Planes of unsigned video samples through the filter at 12-bit scale.
#include <algorithm>
#include <bit>
#include <cstring>

#include "block_cosine_filter.h"
#include "sample_rule.h"

namespace bcf {

void filter_samples(const SamplePlane& p, const Setup& setup, const Kernels& kernels, std::vector<int16_t>* scratch) {
    const int64_t blocks_width = p.width / kBlock * kBlock;
    if (blocks_width == 0 || p.rows <= 0) return;
    std::vector<int16_t> own;
    std::vector<int16_t>& buffer = scratch ? *scratch : own;
    const SamplesInFn in = kernels.samples_in ? kernels.samples_in : samples_in_reference;
    const SamplesOutFn out = kernels.samples_out ? kernels.samples_out : samples_out_reference;
    // A strip of rows at a time, so that samples stay in cache between the
    // conversion, the filter and the conversion back.
    const int64_t strip = std::max<int64_t>(1, (int64_t{64} << 10) / blocks_width);
    const size_t need = size_t(blocks_width * std::min(strip, p.rows));
    if (buffer.size() < need) buffer.resize(need);
    const bool keep_low_bits = setup.mode == Mode::Precise && p.bits > 12;
    for (int64_t top = 0; top < p.rows; top += strip) {
        const int64_t rows = std::min(strip, p.rows - top);
        for (int64_t y = 0; y < rows; ++y)
            in(p.data + (top + y) * p.row_stride, buffer.data() + y * blocks_width, blocks_width, p.bits);
        const Plane plane{buffer.data(), ptrdiff_t(rows), ptrdiff_t(blocks_width), 1, blocks_width};
        filter_plane(plane, setup, kernels);
        for (int64_t y = 0; y < rows; ++y)
            out(buffer.data() + y * blocks_width, p.data + (top + y) * p.row_stride, blocks_width, p.bits,
                keep_low_bits);
    }
}

}  // namespace bcf
