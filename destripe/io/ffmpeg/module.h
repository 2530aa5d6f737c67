// What the files of the FFmpeg module (destripe-ffmpeg.so, see
// io/video_file_module.h) share: the program's functions handed over by the
// host, FFmpeg's messages turned into one-line errors, owners of FFmpeg's
// objects, and the module's two entry points.
//
// The module's files follow FFmpeg's own command-line tool: demux.cpp (the
// container in), decode.cpp (the video's decoder), encode.cpp (the encoder
// and its choice), mux.cpp (the container out), file_filter.cpp (the
// pipeline's ends between them) and analysis_frames.cpp (analyze's frames).
//
// Errors: as the rest of io/, a function that can fail returns false (or a
// Failed status) and a one-line `error` in the user's words, with
// FFmpeg's own explanation from explain(); nothing is printed but notes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "destripe/io/video_file_module.h"

namespace destripe::ffmpeg {

// ---- the program's functions ---------------------------------------------------

extern const VideoFileHost* host;

inline int stop_signal() { return host->stop_signal(); }
inline int stop_level() { return host->stop_level(); }
inline bool wait_readable(int fd) { return host->wait_readable(fd); }
inline std::string printable(std::string_view text) { return host->printable(text); }

// ---- messages --------------------------------------------------------------------

// Keeps the libraries' messages off standard error (they would break the
// one-line error rule); idempotent.
void quiet_libraries();
// Forgets what the libraries logged, before a call whose failure explain()
// is to describe.
void forget_log();
// An error code as words, with what the library logged about it.
std::string explain(int code);
// What a decoder logged as damage since the last call.
std::string take_decoder_damage();

inline std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// ---- owners ------------------------------------------------------------------------

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

using Packets = std::vector<PacketPtr>;

// The picture's time: its own, else the decoder's best guess.
inline int64_t picture_time(const AVFrame* f) { return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp; }

// ---- entry points ----------------------------------------------------------------

// See filter_video_file() and video_frames_for_analysis() in io/video_file.h.
FileFilterResult filter_file(const FileFilterJob& job);
std::unique_ptr<FrameSource> analysis_frames(const OpenedInput& input, uint64_t frames, y4m::Layout& layout,
                                             uint64_t& expected, int& rotation, std::string& error);

}  // namespace destripe::ffmpeg
