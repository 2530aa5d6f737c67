/*
 * Points a strided plane at the edit buffer's luma words and filters it in place with the sliders
 * this call's table carries.
 */
#include "process_frame.h"

#include "filter/block_cosine_filter.h"

extern "C" int32_t VF_CDECL ProcessFrame(FilterTable* table, FrameInfo* frame) {
    // The slider values are read once, before any block is touched.
    const int32_t* values = table->track_values;
    const bcf::Sliders sliders{values[0], values[1], values[2]};

    static_assert(sizeof(PixelYC) == 3 * sizeof(int16_t));
    bcf::Plane luma;
    luma.samples = &frame->edit_buffer->y;
    luma.rows = frame->rows;
    // Each pixel is three int16 words (y, cb, cr), so luma samples lie 3 words apart and a row
    // spans row_pitch * 3 words: a pitch of 720 gives 2160.
    luma.row_stride = ptrdiff_t{frame->row_pitch} * 3;
    luma.sample_stride = 3;
    luma.width = frame->row_pitch;
    bcf::filter_plane(luma, sliders);
    return 1;
}
