// The video's decoder: packets from the demuxer in, pictures out, the
// packets of other streams met on the way handed back in file order.
// Damage stops the output at the last sound picture; a file that ends
// before the end it states is reported as cut short.
#pragma once

#include <cstdint>
#include <string>

#include "destripe/io/ffmpeg/demux.h"
#include "destripe/io/ffmpeg/pixel_formats.h"

namespace destripe::ffmpeg {

class Decoder {
  public:
    explicit Decoder(Demuxer& in) : in_(in) {}

    // Opens the decoder of the demuxer's video stream.
    bool open(std::string& error);
    // Before open(): a decoder behind another on the same file, on `threads`
    // threads (0: every core's). The damage FFmpeg logs is left to the one
    // ahead (the log is the process's: it cannot tell whose it is), which
    // met every picture first and stopped at the damage; a picture marked
    // corrupt still fails.
    void follow(int threads) {
        follows_ = true;
        threads_ = threads;
    }

    enum class Got { Frame, End, Failed };
    // The next decoded picture. Packets of other streams met on the way go
    // to `others` (dropped when it is null).
    Got decode(AVFrame* picture, Packets* others, std::string& error);

    // Back to the last keyframe at or before `time` (video time base).
    bool seek(int64_t time);

    // Pictures decoded so far.
    uint64_t decoded() const { return decoded_; }

  private:
    Got check_end(std::string& error) const;
    Got decode_failure(int r, std::string& error);

    Demuxer& in_;
    CodecPtr decoder_;
    PacketPtr packet_;
    uint64_t decoded_ = 0;
    int64_t last_end_ = AV_NOPTS_VALUE;  // where the latest picture ends
    bool draining_ = false;
    bool follows_ = false;
    int threads_ = 0;
};

// An input file: its container and its video's decoder.
struct InputFile {
    Demuxer demuxer;
    Decoder decoder{demuxer};
};

// Opens the input and decodes its first picture, whose pixel format must
// be one destripe takes (`planes` set). The packets of other streams
// before it go to `before`.
bool open_video(const OpenedInput& input, InputFile& in, FramePtr& first, Packets* before, PlaneMap& planes,
                std::string& error);

}  // namespace destripe::ffmpeg
