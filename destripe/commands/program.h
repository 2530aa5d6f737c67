// What destripe's commands share: messages and exit statuses, the kernel
// level, the input stream and the output file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter/block_cosine_filter.h"
#include "destripe/io/stream.h"
#include "destripe/io/video_file.h"

namespace destripe {

// "destripe: error: MESSAGE" on standard error; returns the status, 1.
int fail(const std::string& message);
// A run ended by SIGINT, SIGTERM or SIGHUP: says how far it got; returns
// 128 + the signal.
int stopped(int signal, uint64_t frames, const char* outcome);

// The cores this process may run on.
int cores();

// The kernel level: the best the CPU has, or the one asked for (by name, or
// in DESTRIPE_CPU).
bool choose_kernels(const std::string& requested, bcf::Kernels& kernels, std::string& error);

// The input stream: its file, the reader over it and its header.
struct InputStream {
    int fd = 0;
    struct stat st {};
    bool regular = false;
    std::string name;
    std::string head;  // the first bytes, which tell a YUV4MPEG2 stream from a video file
    std::optional<Input> input;
    std::optional<StreamReader> reader;
    y4m::StreamHeader header;

    // Opens `name` ("-": standard input) and reads the stream header.
    bool open(const std::string& name, std::string& error);
    // The same in two steps: opens `name` and reads its first bytes; then,
    // for a stream, reads the header after them.
    bool start(const std::string& name, std::string& error);
    bool read_header(std::string& error);
    // A YUV4MPEG2 stream, or what can be nothing else: the input starts
    // with the magic, or ends before the magic does. Anything else goes to
    // FFmpeg, when this build has it.
    bool is_y4m() const;
    // The input as a video file.
    OpenedInput opened() const { return {name, fd, head, st, regular}; }
    // Frames in a regular file, from its size: "FRAME\n" and the frame's
    // bytes per frame after the header; 0 when unknown. An estimate, for
    // progress: index_frames() counts them.
    uint64_t expected_frames() const;
};

// Creates the output file once the input has proved to be a stream; "-" is
// standard output. Refuses to overwrite the input.
bool open_output(const std::string& name, const InputStream& in, int& fd, std::string& error);

// Pipes default to 64 KiB, a fiftieth of a 1080p frame: ask for 1 MiB so
// that fewer context switches move each frame (best effort).
void widen_pipe(int fd);

}  // namespace destripe
