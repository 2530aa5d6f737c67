// Pixel formats as planes the filters take: every format whose components
// are 8 to 16 bits (planar, semi-planar, packed, big-endian, RGB, with
// alpha) is unpacked into one plane per component at its own depth, and
// packed back into the same format, or into another one with the same
// components, without any colour conversion: each sample comes back as it
// was unless the filter changed it.
//
// The planes are in the order the filters expect: luma, chroma (U, V),
// alpha; for RGB green, blue, red, alpha (green carries most of the
// picture, as luma does); grey with alpha is grey, alpha.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "destripe/pipeline/pipeline.h"

namespace destripe::ffmpeg {

struct PlaneMap {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int count = 0;           // planes: one per component
    int component[4] = {};   // the format's component behind each plane
    int bits = 8;            // every component's depth
    bool rgb = false;
    bool chroma = false;     // planes 1 and 2 are chroma (YUV) or blue and red (RGB)
    // The format's own planes are the filter's: the picture is filtered
    // where it lies, with nothing to unpack.
    bool direct = false;
};

// The planes of `format`; false with a one-line `error` naming the format
// when destripe cannot take it (palettes, bit-packed and float formats,
// hardware frames, Bayer patterns, components under 8 or over 16 bits or
// of different depths).
bool map_planes(AVPixelFormat format, PlaneMap& map, std::string& error);

// The planes' shapes for a picture of `width` x `height`.
std::vector<PlaneShape> plane_shapes(const PlaneMap& map, int width, int height);

// Points the frame's planes at the picture (map.direct), or unpacks the
// picture into frame.data and points the planes there.
void take_planes(Frame& frame, const AVFrame* picture, const PlaneMap& map);

// Writes the frame's planes into `picture`, whose format has the same
// components (every sample it has is written; padding is zeroed), at the
// same depth or, where same_components_format() allowed it, a smaller one
// (rounded to the nearest).
void pack_planes(const Frame& frame, AVFrame* picture);

// A format the encoder takes that holds the same components at the same
// depths as `format`: `format` itself when it can, otherwise the first of
// the encoder's list; NONE when there is none. `fewer_bits` allows that
// many bits less when nothing deeper fits (ProRes: FFmpeg decodes 4444 at
// 12 bits, and its encoder takes 10).
AVPixelFormat same_components_format(const AVCodec* codec, AVPixelFormat format, int fewer_bits = 0);

// The layout-identical full-range aliases (yuvj*) as their plain formats.
AVPixelFormat without_j(AVPixelFormat f);

}  // namespace destripe::ffmpeg
