// The input and the standard streams: the input opened and told apart (a
// YUV4MPEG2 stream, or a video file for FFmpeg), closed standard
// descriptors, which way a stream goes out, whole writes. Every file
// written goes through output_file.h.
//
// Errors in io/ (this folder and io/ffmpeg/): a function that can fail
// returns false, a Failed status or null, with a one-line message in the
// user's words in `error` (a YUV4MPEG2 stream's StreamError adds the frame
// and the byte offset). Nothing here prints an error or ends the program;
// the FFmpeg module prints only notes ("video stream #1 is copied as it is").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "destripe/io/stream.h"
#include "destripe/io/video_file.h"

namespace destripe {

// The input stream: its file, the reader over it and its header.
struct InputStream {
    int fd = 0;
    struct stat st {};
    bool regular = false;
    uint64_t position = 0;  // a regular file's position when it was handed over (standard input may be anywhere)
    std::string name;
    std::string head;  // the first bytes, which tell a YUV4MPEG2 stream from a video file
    bool pattern = false;  // a numbered sequence of pictures ("f%03d.png"), for FFmpeg to open
    std::optional<Input> input;
    std::optional<StreamReader> reader;
    y4m::StreamHeader header;

    // Opens `name` ("-": standard input) and reads its first bytes; then,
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
    // Where in the file the stream's first FRAME line is, after
    // read_header(): for reading frames where they are.
    uint64_t frames_start() const { return position + input->offset(); }
};

// Standard input, output or error closed when the program started
// (`destripe <&-`) are opened on /dev/null, so that no file the program
// opens takes their place (it would read its own pipe, or write video
// where its messages go); whether one was closed is remembered.
void open_closed_standard_streams();
bool standard_stream_was_closed(int fd);

// Whether a YUV4MPEG2 input is written as a YUV4MPEG2 stream (the stream
// path) rather than through FFmpeg: to standard output, to a .y4m name, or
// to a device or pipe, unless --format names a container.
bool writes_stream(const std::string& output, const std::string& format);

// Pipes default to 64 KiB, a fiftieth of a 1080p frame: ask for 1 MiB so
// that fewer context switches move each frame (best effort).
void widen_pipe(int fd);

// write(2) until done; false with errno set on failure.
bool write_all(int fd, const void* data, size_t size);

}  // namespace destripe
