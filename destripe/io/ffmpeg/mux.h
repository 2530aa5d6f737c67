// The container out: which container the output's name asks for and
// whether it can hold every stream, the streams created (the video from
// the encoder, every other one copied with its tags and side data), the
// chapters and metadata, packets interleaved in, and the trailer.
#pragma once

#include <string>
#include <vector>

#include "destripe/io/ffmpeg/demux.h"

namespace destripe::ffmpeg {

// Whether the container takes the codec: FFmpeg's answer where it has one;
// where it does not, the container's own default codec for that kind of
// stream, and H.264 and HEVC in MPEG-TS.
bool container_takes(const AVOutputFormat* of, AVCodecID id, AVMediaType type);

// The containers whose muxer writes the display matrix: QuickTime's family.
bool keeps_rotation(const AVOutputFormat* of);

// A container that holds every stream of `ic` but the video (which is
// encoded for it) and is not `refused`, as an extension (".mkv"); "" when
// none of the usual ones does.
std::string container_for(const AVFormatContext* ic, int video, const AVOutputFormat* refused);

// Containers that keep one frame rate for the whole stream (AVI,
// YUV4MPEG2, raw video); QuickTime's take any timestamps though FFmpeg
// does not flag them so.
bool constant_rate(const AVOutputFormat* of);

class Muxer {
  public:
    Muxer() = default;
    ~Muxer();
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // The container --format or job.output names, when it can hold every
    // stream of `in` as it is.
    bool choose(const FileFilterJob& job, const Demuxer& in, std::string& error);
    const AVOutputFormat* format() const { return of_; }
    // The output's name for messages.
    const std::string& shown() const { return shown_; }

    // Creates the file and writes the container's header: the video as
    // `encoder` makes it (by `codec`), every other stream of `in` copied.
    bool open(const Demuxer& in, const AVCodecContext* encoder, const AVCodec* codec, std::string& error);

    // A packet of another stream, timed in its input stream's time base.
    bool copy(AVPacket* p, const AVFormatContext* ic, std::string& error);
    // A packet of the video, timed in `time_base`.
    bool write_video(AVPacket* p, AVRational time_base, std::string& error);

    // Writes the trailer and closes the file, even after a failure (`ok`
    // false), so that what was written makes a complete file. True when
    // everything went well; otherwise `error` keeps the first failure.
    bool finish(bool ok, std::string& error);
    // The trailer was written and the file closed: it plays.
    bool finished() const { return finished_; }
    // The container names its own files (image sequences): nothing went
    // to job.write_to.
    bool own_files() const { return of_ && (of_->flags & AVFMT_NOFILE); }

  private:
    bool copy_chapters(const AVFormatContext* ic, std::string& error);
    int mux(AVPacket* p);
    void keep_increasing(AVPacket* p);

    std::string path_, write_path_, shown_, input_;  // shown_, input_: for messages
    const AVOutputFormat* of_ = nullptr;
    AVFormatContext* oc_ = nullptr;
    AVStream* video_ = nullptr;
    std::vector<int> map_;            // input stream -> output stream
    std::vector<int> from_;           // output stream -> input stream
    std::vector<int64_t> last_dts_;   // per output stream, what was last muxed
    bool told_ = false;               // the note on timestamps has been given
    bool finished_ = false;
    bool video_only_ = false;  // the other streams and the chapters left out
};

}  // namespace destripe::ffmpeg
