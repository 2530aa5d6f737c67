/*
 * Applies the block cosine filter to whole y4m frame buffers. filter_frame() filters plane 0 in
 * place. show_removed() saves the luma bytes, filters, rewrites luma as the amplified difference
 * around mid-grey and sets planes 1 and 2 to neutral.
 */
#include "frame_filter.h"

#include <algorithm>

namespace destripe {

void filter_frame(uint8_t* frame, const y4m::Layout& layout, const bcf::Setup& setup, const bcf::Kernels& kernels,
                  std::vector<int16_t>& scratch) {
    bcf::filter_samples(layout.plane(frame, 0), setup, kernels, &scratch);
}

void show_removed(uint8_t* frame, const y4m::Layout& l, const bcf::Setup& setup, const bcf::Kernels& kernels,
                  int amplify, std::vector<int16_t>& scratch, Bytes& original) {
    const bcf::SamplePlane luma = l.plane(frame, 0);
    // The filter works in place, so the input must be copied first. The copy is taken from the
    // frame's start, and `original` keeps its storage between frames.
    original.assign(frame, frame + l.luma_bytes());
    bcf::filter_samples(luma, setup, kernels, &scratch);
    // At 8 bits, top is 255 and mid is 128. A removed value of 3 at amplify 8 writes 152; results
    // past 0..255 are clamped.
    const int32_t top = (1 << l.bits) - 1, mid = 1 << (l.bits - 1);
    for (int64_t y = 0; y < luma.rows; ++y) {
        const uint8_t* before = original.data() + y * luma.row_stride;
        uint8_t* row = luma.data + y * luma.row_stride;
        for (int64_t x = 0; x < luma.width; ++x) {
            const int32_t removed = int32_t(bcf::read_sample(before, x, l.bits)) - int32_t(bcf::read_sample(row, x, l.bits));
            bcf::write_sample(row, x, l.bits, uint32_t(std::clamp(mid + amplify * removed, 0, top)));
        }
    }
    // i < 3 leaves alpha alone, and a one-plane frame has no chroma to touch.
    for (int i = 1; i < 3 && i < l.plane_count(); ++i) {
        const bcf::SamplePlane chroma = l.plane(frame, i);
        for (int64_t y = 0; y < chroma.rows; ++y)
            for (int64_t x = 0; x < chroma.width; ++x)
                bcf::write_sample(chroma.data + y * chroma.row_stride, x, l.bits, uint32_t(mid));
    }
}

}  // namespace destripe
