/*
 * Turns a FilterChoice into the per-frame function for the block cosine filter. The function
 * either filters planes in place or replaces them with a picture of what the filter removed.
 * frame_function captures `setup` and `kernels` by reference, so both must outlive the returned
 * function; the choice's values are copied. show_removed keeps each plane's original samples in
 * scratch.bytes, filters the plane, then writes mid-grey plus the amplified difference back over
 * it.
 */
#include "destripe/filters/block_filter.h"

#include <algorithm>

namespace destripe {

namespace {

// One plane replaced by mid-grey plus `amplify` times what the filter takes away.
void removed_plane(const PlaneView& plane, const bcf::Setup& setup, const bcf::Kernels& kernels, int amplify,
                   Scratch& scratch) {
    // Any plane is handled here, not only luma.
    const bcf::SamplePlane luma = sample_plane(plane);
    const int bits = luma.bits;
    const size_t row_bytes = size_t(luma.width) * size_t(bcf::bytes_per_sample(bits));
    // The rows are copied without their stride padding, into a buffer reused from call to call.
    Bytes& original = scratch.bytes;
    original.resize(row_bytes * size_t(luma.rows));
    for (int64_t y = 0; y < luma.rows; ++y)
        std::copy_n(luma.data + y * luma.row_stride, row_bytes, original.data() + size_t(y) * row_bytes);
    bcf::filter_samples(luma, setup, kernels, &scratch.plane);
    // With 8 bits, top is 255 and mid is 128; with 10 bits, top is 1023 and mid is 512.
    const int32_t top = (1 << bits) - 1, mid = 1 << (bits - 1);
    for (int64_t y = 0; y < luma.rows; ++y) {
        const uint8_t* before = original.data() + size_t(y) * row_bytes;
        uint8_t* row = luma.data + y * luma.row_stride;
        for (int64_t x = 0; x < luma.width; ++x) {
            const int32_t removed = int32_t(bcf::read_sample(before, x, bits)) - int32_t(bcf::read_sample(row, x, bits));
            // For example, with 8 bits, an original sample of 130 filtered to 126 with amplify 4
            // gives 128 + 4 × 4 = 144; results are clamped to the range 0 to top.
            bcf::write_sample(row, x, bits, uint32_t(std::clamp(mid + amplify * removed, 0, top)));
        }
    }
}

}  // namespace

void show_removed(Frame& frame, const bcf::Setup& setup, const bcf::Kernels& kernels, int amplify,
                  Scratch& scratch, int planes) {
    for (int i = 0; i < std::min(planes, frame.plane_count); ++i)
        removed_plane(frame.planes[i], setup, kernels, amplify, scratch);
    // Chroma is set to neutral grey only when just the first plane is shown and at least three
    // planes exist, so the removal picture has no colour; with all planes, each plane shows its
    // own removal.
    if (planes > 1 || frame.plane_count < 3) return;
    const int32_t mid = 1 << (frame.planes[1].bits - 1);
    for (int i = 1; i <= 2; ++i) {
        const PlaneView& chroma = frame.planes[i];
        for (int64_t y = 0; y < chroma.rows; ++y)
            for (int64_t x = 0; x < chroma.width; ++x)
                bcf::write_sample(chroma.data + y * chroma.row_stride, x, chroma.bits, uint32_t(mid));
    }
}

FrameFunction frame_function(const FilterChoice& choice, const bcf::Setup& setup, const bcf::Kernels& kernels) {
    const bool removed = choice.show_removed;
    const int amplify = choice.amplify;
    const int planes = choice.all_planes ? 3 : 1;
    // Only the mode, amplification and plane count are copied into the function; each call gets
    // its own Scratch.
    return [&setup, &kernels, removed, amplify, planes](Frame& frame, Scratch& scratch) {
        if (removed) {
            show_removed(frame, setup, kernels, amplify, scratch, planes);
            return;
        }
        for (int i = 0; i < std::min(planes, frame.plane_count); ++i)
            bcf::filter_samples(sample_plane(frame.planes[i]), setup, kernels, &scratch.plane);
    };
}

}  // namespace destripe
