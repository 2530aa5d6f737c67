// The video's encoder: chosen by name or, by default, like the input's
// (encoder_choice.h); opened with the first picture's components, colour
// tags and timing, warning of any tag the output cannot record (refusing
// it with --strict); pictures in, packets out.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "destripe/io/ffmpeg/demux.h"
#include "destripe/io/ffmpeg/encoder_choice.h"

namespace destripe::ffmpeg {

class Encoder {
  public:
    // Chooses and opens the encoder for the video of `in` (whose first
    // picture is `first`) in the container `of` of the file `path`;
    // `shown` names the output in messages.
    bool open(const FileFilterJob& job, const Demuxer& in, const AVFrame* first, const AVOutputFormat* of,
              const std::string& path, const std::string& shown, std::string& error);

    // Sends a picture (null: flushes the encoder).
    bool send(AVFrame* picture, std::string& error);
    enum class Received { Packet, None, Failed };
    // The next packet, timed in the encoder's time base; None when the
    // encoder needs more pictures or has been flushed.
    Received receive(AVPacket* packet, std::string& error);

    const AVCodecContext* context() const { return encoder_.get(); }
    const AVCodec* codec() const { return encoder_->codec; }
    // The pixel format the encoder takes (the picture's own, or the same
    // samples in another layout).
    AVPixelFormat format() const { return encoder_->pix_fmt; }

  private:
    bool open_one(const FileFilterJob& job, const Demuxer& in, const AVFrame* first, const EncoderCandidate& candidate,
                  std::string& error);
    bool check_tags(const FileFilterJob& job, const AVCodec* codec);
    bool number(AVFrame* picture, std::string& error);

    CodecPtr encoder_;
    const AVOutputFormat* of_ = nullptr;
    std::string shown_;
    std::string tags_error_;  // --strict: a tag the output cannot record
    bool warned_ = false;     // of the tags left out, once
    std::map<int64_t, int64_t> durations_;  // frame durations by time, for the encoder's packets
    bool numbered_ = false;                 // a constant-rate container: frames are numbered
    bool stretch_range_ = false;            // limited-range video into a full-range-only encoder (MJPEG)
    AVRational stream_time_base_{0, 1};
    int64_t first_time_ = 0;
    uint64_t sent_ = 0;
};

}  // namespace destripe::ffmpeg
