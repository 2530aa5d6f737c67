// Video files through FFmpeg's libraries (libavformat, libavcodec,
// libavutil): the video stream is decoded, filtered in its own pixel format
// and encoded; every other stream is copied packet for packet, and
// timestamps, colour tags, side data, chapters and metadata are kept.
//
// With FFmpeg (the DESTRIPE_FFMPEG option) these functions open the FFmpeg
// module (io/ffmpeg/) on first use (io/video_file_loader.cpp,
// io/video_file_module.h); without it they say so, and destripe reads
// YUV4MPEG2 alone.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "destripe/pipeline/pipeline.h"
#include "destripe/io/y4m.h"

namespace destripe {

// An input that turned out not to be a YUV4MPEG2 stream: the descriptor it
// was opened on and the bytes already read from it.
struct OpenedInput {
    std::string name;  // as given; "-" is standard input
    int fd = -1;
    std::string head;  // read from fd while telling the kind of input
    struct stat st {};
    bool regular = false;
};

// What the video's planes are: luma, then chroma when `chroma`, then
// alpha; for RGB green, blue, red (`rgb`, with `chroma` set), then alpha.
struct PlaneKinds {
    bool chroma = false;
    bool rgb = false;
};

// Runs the frames from source to sink through the filter chosen, once the
// video's planes are known.
using FilterRun = std::function<PipelineResult(FrameSource& source, FrameSink& sink,
                                               const std::vector<PlaneShape>& planes, PlaneKinds kinds,
                                               const PipelineOptions& options)>;

// Which of the input's other streams go into the output.
struct StreamSelection {
    bool audio = true, subtitles = true;
    // ffmpeg's stream specifiers ("a", "s:0", "2", "m:language:fra"), an
    // optional leading "0:"; one starting with "-" leaves streams out. With
    // any positive one, only the streams it names are kept (the filtered
    // video always is).
    std::vector<std::string> maps;
};

struct FileFilterJob {
    OpenedInput input;
    std::string output;    // the output's name, which chooses the container; "-": standard output
    std::string write_to;  // where the bytes go (a temporary file beside it); "" for `output` itself
    std::string format;    // the container by extension or FFmpeg's name, over the name's; "" for none
    std::string codec;     // encoder name; "" picks one like the input's
    std::vector<std::pair<std::string, std::string>> encoder_options;
    bool lossless = false;  // FFV1 (or the container's own lossless format)
    bool strict = false;    // a tag the output cannot record is an error, not a warning
    StreamSelection streams;
    FilterRun run;
    PipelineOptions pipeline;  // threads and progress; the module fills in the frames expected
    // The frames only go through the filter, and no output file is made
    // (analyze --save-model keeps what the filter finds).
    bool no_output = false;
    // Only the video is written: a stretch of the clip (--start, --frames)
    // has no place for the other streams and the chapters.
    bool video_only = false;
};

struct FileFilterResult {
    uint64_t frames_written = 0;
    std::string error;      // empty on success
    bool finished = false;  // the container was closed properly (trailer written): the file plays
    bool own_files = false; // the container wrote files of its own naming, not `write_to`
    std::string encoder;    // the video's encoder, once chosen
    // The display matrix's rotation, degrees counter-clockwise (0, 90, 180,
    // 270): stripes down the stored picture run across it as shown at 90
    // and 270.
    int rotation = 0;
};

// False when built without FFmpeg.
bool video_files_supported();

// Filters the video of job.input into job.write_to, the container
// following job.format or the output's name. On failure, a one-line
// error; the frames written before a failure in the middle make a complete
// file where the container can still be closed (`finished`), and so do the
// frames written before a stop signal (stop_signal() in interrupt.h):
// reading stops, the encoder is flushed and the trailer written; after a
// second signal (stop_level()) the frames in flight and the encoder's are
// dropped, and the trailer still written.
FileFilterResult filter_video_file(const FileFilterJob& job);

// The frames analyze measures, as a pipeline source of luma planes (packed
// in Frame::data, like a YUV4MPEG2 stream's): `frames` of them (0: up to
// kDefaultFileFrames) taken at even steps over the video's duration,
// reached by seeking; every frame when the clip has no more than that, or
// when it cannot seek. Fills the luma's layout and how many frames will
// come (0 when unknown); null with `error` when the input cannot be read.
inline constexpr uint64_t kDefaultFileFrames = 200;
// Each frame's `number` is its place in the file (from 0); `rotation` as
// in FileFilterResult.
std::unique_ptr<FrameSource> video_frames_for_analysis(const OpenedInput& input, uint64_t frames, y4m::Layout& layout,
                                                       uint64_t& expected, int& rotation, std::string& error);

}  // namespace destripe
