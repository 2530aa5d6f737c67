// A stream the output container cannot hold as it is, converted into one
// it can, as ffmpeg converts by default: audio decoded and encoded into
// the container's usual audio codec at a high rate (AAC at 128 kb/s per
// channel, 256 kb/s at least), text subtitles into the container's
// subtitle format (mov_text, SubRip, ASS, WebVTT).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "destripe/io/ffmpeg/module.h"

struct SwrContext;
struct AVAudioFifo;

namespace destripe::ffmpeg {

// What a stream of `type` and codec `from` becomes in the container, when
// it cannot go in as it is: a codec this FFmpeg can encode to, or NONE
// when there is none (bitmap subtitles into a text-only container, audio
// into YUV4MPEG2).
AVCodecID conversion_target(const AVOutputFormat* of, AVMediaType type, AVCodecID from);

class StreamConverter {
  public:
    StreamConverter();
    ~StreamConverter();
    StreamConverter(const StreamConverter&) = delete;
    StreamConverter& operator=(const StreamConverter&) = delete;

    // Opens the decoder of `in` and the encoder of `target`.
    bool open(const AVStream* in, AVCodecID target, const AVOutputFormat* of, std::string& error);
    const AVCodecContext* encoder() const { return encoder_.get(); }
    // The encoder and its rate, for the note: "aac at 256 kb/s".
    std::string describe() const;

    // Receives each converted packet, timed in the encoder's time base.
    using Emit = std::function<bool(AVPacket* packet, std::string& error)>;
    // A packet of the input stream, timed in its time base; null: the end,
    // after which everything still held comes out.
    bool convert(AVPacket* packet, const Emit& emit, std::string& error);

  private:
    bool open_audio(const AVOutputFormat* of, std::string& error);
    bool open_subtitles(std::string& error);
    bool audio(AVPacket* packet, const Emit& emit, std::string& error);
    bool subtitles(AVPacket* packet, const Emit& emit, std::string& error);
    bool resample(const AVFrame* decoded, std::string& error);
    bool encode_audio(bool flush, const Emit& emit, std::string& error);
    bool drain_encoder(const Emit& emit, std::string& error);

    CodecPtr decoder_, encoder_;
    AVRational in_time_base_{1, 1};
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    FramePtr decoded_, chunk_;
    PacketPtr packet_;
    int64_t next_pts_ = AV_NOPTS_VALUE;  // audio: the next sample's time, in samples
};

}  // namespace destripe::ffmpeg
