// The container out: which container the output's name (or --format) asks
// for and what becomes of each stream in it (copied, converted into a codec
// it can hold, or left out), the streams created (the video from the
// encoder, the others with their tags and side data), the chapters and
// metadata, packets interleaved in, and the trailer. Times start where the
// input's first stream starts, as ffmpeg has them (a transport stream's
// 1.4 s offset is not carried into a Matroska file's duration).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "destripe/io/ffmpeg/convert.h"
#include "destripe/io/ffmpeg/demux.h"

namespace destripe::ffmpeg {

// Whether the container takes the codec: FFmpeg's answer where it has one;
// where it does not, the container's own default codec for that kind of
// stream, and H.264 and HEVC in MPEG-TS.
bool container_takes(const AVOutputFormat* of, AVCodecID id, AVMediaType type);

// A container that holds every stream of `ic` but the video (which is
// encoded for it) and is not `refused`, as an extension (".mkv"); "" when
// none of the usual ones does.
std::string container_for(const AVFormatContext* ic, int video, const AVOutputFormat* refused);

// The containers whose muxer writes the display matrix: QuickTime's family.
bool keeps_rotation(const AVOutputFormat* of);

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

    // The container job.output names (or job.format), when it is not the
    // input itself, and what each stream of `in` becomes in it; says in one
    // line each what is converted or left out.
    bool choose(const FileFilterJob& job, const Demuxer& in, std::string& error);
    const AVOutputFormat* format() const { return of_; }
    // The output's name as given, and for messages.
    const std::string& path() const { return path_; }
    const std::string& shown() const { return shown_; }

    // Creates the file and writes the container's header: the video as
    // `encoder` makes it (by `codec`), every other stream of `in` copied.
    bool open(const Demuxer& in, const AVCodecContext* encoder, const AVCodec* codec, std::string& error);

    // A packet of another stream, timed in its input stream's time base:
    // copied, converted or dropped as chosen.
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
    // What becomes of an input stream.
    struct Route {
        enum class Kind { Leave, Copy, Convert, Video } kind = Kind::Leave;
        AVCodecID target = AV_CODEC_ID_NONE;  // Convert: into this codec
        std::unique_ptr<StreamConverter> converter;
        int output = -1;  // the output stream
    };
    bool route(const FileFilterJob& job, const Demuxer& in, unsigned i, std::string& error);
    bool open_stream(const Demuxer& in, unsigned i, const AVCodecContext* encoder, const AVCodec* codec,
                     std::string& error);
    bool flush_conversions(std::string& error);
    bool copy_chapters(const AVFormatContext* ic, std::string& error);
    bool mux(AVPacket* p, std::string& error);
    void keep_increasing(AVPacket* p);

    std::string path_, write_path_, shown_, input_;  // shown_, input_: for messages
    const AVOutputFormat* of_ = nullptr;
    AVFormatContext* oc_ = nullptr;
    AVStream* video_ = nullptr;
    std::vector<Route> routes_;       // per input stream
    std::vector<int> from_;           // output stream -> input stream
    std::vector<int64_t> last_dts_;   // per output stream, what was last muxed
    int64_t shift_ = 0;               // taken off every time, in AV_TIME_BASE units
    bool told_ = false;               // the note on timestamps has been given
    bool finished_ = false;
    int last_error_ = 0;              // the muxer's answer to the latest packet
    bool video_only_ = false;  // the other streams and the chapters left out
};

}  // namespace destripe::ffmpeg
