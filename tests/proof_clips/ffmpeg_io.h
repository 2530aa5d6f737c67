// Pictures, ffmpeg's synthetic sources and codec round trips, through the
// ffmpeg program (the path given at build time, FFMPEG_PATH).
#pragma once

#include <string>
#include <vector>

#include "clip.h"

namespace proof {

// A picture file scaled (Lanczos) to cover width x height and cropped to it,
// as limited-range 4:2:0 at 16 bits, in 8-bit levels. Width and height even.
FloatFrame load_picture(const std::string& path, int width, int height);

// `frames` frames of an ffmpeg lavfi source graph (e.g. "mandelbrot=size=320x240:rate=25"),
// with `filters` after it, converted to 8-bit 4:2:0.
std::vector<FloatFrame> lavfi_frames(const std::string& source, const std::string& filters, int width, int height,
                                     int frames);

// A page of text (random words of `lines` lines) drawn by ffmpeg's drawtext
// with the first font found, dark on light paper; empty frame when no font
// or drawtext is available.
FloatFrame text_page(int width, int height, int font_size, double line_spacing, uint64_t seed);
bool have_text_font();

// A codec round trip: the clip encoded by `codec` (libx264, libx265) at
// `crf` in 4:2:0 at the clip's depth (8 or 10 bits) and decoded again.
Clip round_trip(const Clip& clip, const std::string& codec, int crf);

// Writes the clip as YUV4MPEG2 (for destripe analyze).
void write_y4m(const Clip& clip, const std::string& path);

}  // namespace proof
