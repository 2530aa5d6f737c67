// Frames in the editor's pixel format, and a call of the process callback
// the way the editor makes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "plugin/host_records.h"

namespace fixture {

struct Frame {
    int rows = 0;
    int pitch = 0;
    std::vector<PixelYC> pixels;

    Frame(int rows_, int pitch_) : rows(rows_), pitch(pitch_), pixels(size_t(rows_ > 0 ? rows_ : 0) * size_t(pitch_ > 0 ? pitch_ : 0)) {}
    PixelYC& at(int row, int x) { return pixels[size_t(row) * pitch + x]; }
    bool operator==(const Frame& o) const {
        return rows == o.rows && pitch == o.pitch && pixels.size() == o.pixels.size() &&
               std::memcmp(pixels.data(), o.pixels.data(), pixels.size() * sizeof(PixelYC)) == 0;
    }
};

// Luma from `lo` to `hi`, chroma anything.
inline Frame random_frame(std::mt19937_64& rng, int rows, int pitch, int lo, int hi) {
    Frame f(rows, pitch);
    std::uniform_int_distribution<int> luma(lo, hi), chroma(-32768, 32767);
    for (PixelYC& p : f.pixels) {
        p.y = int16_t(luma(rng));
        p.cb = int16_t(chroma(rng));
        p.cr = int16_t(chroma(rng));
    }
    return f;
}

using Callback = int32_t(VF_CDECL*)(FilterTable*, FrameInfo*);

// Calls `process` as the editor does: a record of the table's layout with
// the slider values filled in, and a frame record whose words other than the
// three the filter reads hold `noise`.
inline int32_t call(Callback process, Frame& f, int centre, int width, int threshold,
                    int32_t noise = 0) {
    int32_t sliders[3] = {centre, width, threshold};
    FilterTable table;
    std::memset(&table, 0xA5, sizeof table);  // the filter must read only the slider pointer
    table.track_values = sliders;
    FrameInfo info;
    std::memset(&info, 0, sizeof info);
    info.editor_word0 = noise;
    info.editor_word8 = ~noise;
    info.editor_word12 = int32_t(uint32_t(noise) * 7u);
    info.edit_buffer = f.pixels.empty() ? nullptr : f.pixels.data();
    info.rows = f.rows;
    info.row_pitch = f.pitch;
    return process(&table, &info);
}

}  // namespace fixture
