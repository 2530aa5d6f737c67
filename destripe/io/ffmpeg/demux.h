// The container in: the input opened by libavformat (by name, or through
// the descriptor it was opened on), its video stream picked, its packets
// read in file order, seeking, and what the file states about its length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "destripe/io/ffmpeg/module.h"

namespace destripe::ffmpeg {

struct DescriptorReader;

// Streams that the demuxer delivers no packets for are not carried over:
// MP4's chapter text track, which arrives as the file's chapters.
inline bool carried(const AVStream* st) { return st->discard != AVDISCARD_ALL; }

// The display matrix's rotation in degrees, counter-clockwise: 0, 90, 180
// or 270.
int rotation_of(const AVStream* st);

class Demuxer {
  public:
    Demuxer();
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // Opens the input and picks its video stream.
    bool open(const OpenedInput& in, std::string& error);
    // Before open(): a demuxer behind another on the same file reads on
    // after a first stop signal (the frames read before it still go out)
    // and stops at a second.
    void follow() { follows_ = true; }
    // Whether a stop signal ends the reading.
    bool stopped() const;

    enum class Read { Packet, End, Failed };
    // The next packet of any stream. The end of the input, or a stop
    // signal, is End; `frames` (decoded so far) goes into the messages.
    Read read(AVPacket* packet, uint64_t frames, std::string& error);

    // Back to the last keyframe at or before `time` (video time base).
    bool seek(int64_t time);
    bool seekable() const;

    // The video's duration in its time base; 0 when unknown.
    int64_t video_duration() const;
    // The video stream's own duration as the file states it (not guessed
    // from the bit rate or from the other streams); 0 when it states none.
    int64_t declared_duration() const;
    // About how many frames the video has; 0 when unknown.
    uint64_t expected_frames() const;

    AVFormatContext* context() const { return ic_; }
    AVStream* video_stream() const { return ic_->streams[video_]; }
    int video_index() const { return video_; }
    // The input's name for messages.
    std::string shown() const { return name_ == "-" ? "standard input" : printable(name_); }

  private:
    static bool out_of_memory(std::string& error) {
        error = "out of memory";
        return false;
    }

    std::string name_;
    AVFormatContext* ic_ = nullptr;
    AVIOContext* io_ = nullptr;
    std::unique_ptr<DescriptorReader> reader_;
    int video_ = -1;
    bool follows_ = false;
};

}  // namespace destripe::ffmpeg
