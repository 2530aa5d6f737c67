// Video files through FFmpeg's libraries (libavformat, libavcodec,
// libavutil): the video stream is decoded, filtered in its own pixel format
// and encoded; every other stream is copied packet for packet, and
// timestamps, colour tags, side data, chapters and metadata are kept.
//
// Built only with FFmpeg (the DESTRIPE_FFMPEG option); without it these
// functions say so and destripe reads YUV4MPEG2 alone.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "pipeline.h"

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

struct FileFilterJob {
    OpenedInput input;
    std::string output;
    std::string codec;  // encoder name; "" picks the container's default
    std::vector<std::pair<std::string, std::string>> encoder_options;
    FrameFunction filter;
    int threads = 1;
    bool progress = false;
    // When set (by a signal handler, say), reading stops and the output is
    // finished on the frames so far: the encoder is flushed and the trailer
    // written.
    const std::atomic<bool>* stop = nullptr;
};

// False when built without FFmpeg.
bool video_files_supported();

// Filters the video of job.input into job.output, the container following
// the output's name. Returns "" on success, otherwise a one-line error; the
// frames written before a failure in the middle make a complete file.
std::string filter_video_file(const FileFilterJob& job);

// Analyses frames of the input's video: `frames` of them (0: up to
// kDefaultFileFrames) taken at even steps over its duration, reached by
// seeking; every frame when the clip has no more than that, or cannot seek.
// Returns "" or a one-line error; a decoding error after the first frame
// is a warning on standard error.
inline constexpr uint64_t kDefaultFileFrames = 200;
std::string analyze_video_file(const OpenedInput& input, uint64_t frames, Analysis& analysis);

}  // namespace destripe
