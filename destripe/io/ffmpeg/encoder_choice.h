// Which encoder the video gets, and with what settings.
//
// By default the output is like the input: the encoder of the input's own
// family at a quality that looks like the original (H.264 -> x264 at CRF 17,
// HEVC -> x265 at CRF 18, VP9 -> VP9 at CRF 22, AV1 -> SVT-AV1 or libaom at
// CRF 24, ProRes -> ProRes of the same profile, MPEG-2, MPEG-4 part 2 and
// MJPEG -> their own encoders at quantiser 2, lossless and other
// intra-only codecs -> FFV1), at the input's bit depth and chroma. Where
// the container cannot hold that codec, or the encoder cannot take the
// picture, the container's usual codec, then FFV1. --lossless asks for
// FFV1 (or the container's own lossless format), --codec for a named
// encoder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "destripe/io/ffmpeg/module.h"

namespace destripe::ffmpeg {

using EncoderOptions = std::vector<std::pair<std::string, std::string>>;

struct EncoderCandidate {
    const AVCodec* codec = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;  // what the encoder is given: the same components as the picture
    EncoderOptions options;                  // destripe's settings, the user's after them
};

// The encoders to try, best first (one when the user named it); empty with
// a one-line `error` when none fits. `path` is the output's name (image
// containers take their codec from it), `shown` names it in messages.
std::vector<EncoderCandidate> encoder_candidates(const FileFilterJob& job, const AVStream* input,
                                                 AVPixelFormat picture, const AVOutputFormat* of,
                                                 const std::string& path, const std::string& shown,
                                                 std::string& error);

// The container's usual video codec (for image containers, the one the
// file name's extension says).
AVCodecID usual_video_codec(const AVOutputFormat* of, const std::string& path);

}  // namespace destripe::ffmpeg
