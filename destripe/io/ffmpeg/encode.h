// The video's encoder: chosen by name or, by default, the best lossless or
// visually lossless one the container takes; opened with the first
// picture's format, colour tags and timing, refusing whatever the output
// could not record; pictures in, packets out.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "destripe/io/ffmpeg/demux.h"

namespace destripe::ffmpeg {

class Encoder {
  public:
    // Chooses and opens the encoder for the video of `in` (whose first
    // picture is `first`) in the container `of`; `shown` names the output
    // in messages.
    bool open(const FileFilterJob& job, const Demuxer& in, const AVFrame* first, const AVOutputFormat* of,
              const std::string& shown, std::string& error);

    // Sends a picture (null: flushes the encoder).
    bool send(AVFrame* picture, std::string& error);
    enum class Received { Packet, None, Failed };
    // The next packet, timed in the encoder's time base; None when the
    // encoder needs more pictures or has been flushed.
    Received receive(AVPacket* packet, std::string& error);

    const AVCodecContext* context() const { return encoder_.get(); }
    const AVCodec* codec() const { return encoder_->codec; }

  private:
    bool number(AVFrame* picture, std::string& error);

    CodecPtr encoder_;
    const AVOutputFormat* of_ = nullptr;
    std::string shown_;
    std::map<int64_t, int64_t> durations_;  // frame durations by time, for the encoder's packets
    bool numbered_ = false;                 // a constant-rate container: frames are numbered
    AVRational stream_time_base_{0, 1};
    int64_t first_time_ = 0;
    uint64_t sent_ = 0;
};

}  // namespace destripe::ffmpeg
