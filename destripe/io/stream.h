// Reading a YUV4MPEG2 stream frame by frame, with the byte offset of every
// problem, from a file descriptor or from memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "destripe/pipeline/buffer.h"
#include "destripe/pipeline/pipeline.h"
#include "destripe/io/y4m.h"

namespace destripe {

// A buffered byte source that counts what it has consumed.
class Input {
  public:
    // `read` behaves like read(2): bytes read, 0 at the end, -1 with errno.
    using ReadFn = std::function<ssize_t(void* buffer, size_t size)>;
    explicit Input(ReadFn read);
    // `already_read`: bytes taken from fd before, which come first.
    static Input from_fd(int fd, std::string already_read = {});
    static Input from_memory(const uint8_t* data, size_t size);

    enum class Line { Ok, EndOfInput, Unterminated, TooLong, Failed };
    // Reads up to and including '\n'; `line` gets the bytes before it. On
    // Unterminated and TooLong, `line` holds what was read.
    Line read_line(std::string& line, size_t max_length);
    // Reads up to `size` bytes; fewer only at the end of the input or on failure.
    size_t read(uint8_t* dst, size_t size);

    uint64_t offset() const { return offset_; }
    bool failed() const { return failed_; }
    int error_number() const { return errno_; }

  private:
    bool fill();
    ReadFn read_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;
    uint64_t offset_ = 0;
    bool eof_ = false, failed_ = false;
    int errno_ = 0;
};

// Where and why a stream went wrong. Frame 0 is the stream header.
struct StreamError {
    std::string message;
    uint64_t frame = 0;
    uint64_t offset = 0;
    std::string to_string() const;
};

class StreamReader {
  public:
    explicit StreamReader(Input& input) : in_(input) {}

    bool read_header(y4m::StreamHeader& header, StreamError& error);

    enum class Frame { Ok, End, Failed };
    // Reads the next FRAME line (into `frame_line`, without its newline) and
    // the frame's bytes (into `data`, resized to the frame size).
    Frame read_frame(const y4m::StreamHeader& header, std::string& frame_line, Bytes& data,
                     StreamError& error);

  private:
    Input& in_;
    uint64_t frames_ = 0;
};

// A YUV4MPEG2 stream's frames, as a pipeline source.
class Y4mSource : public FrameSource {
  public:
    Y4mSource(StreamReader& reader, const y4m::StreamHeader& header) : reader_(reader), header_(header) {}
    Status read(Frame& frame, std::string& error) override;
    uint64_t frame_bytes() const override { return header_.layout.frame_bytes(); }
    void prepare(Frame& frame) const override;

  private:
    StreamReader& reader_;
    const y4m::StreamHeader& header_;
};

// Writes a YUV4MPEG2 stream: start() writes the stream header, then every
// frame goes out with its FRAME line, as it came in.
class Y4mSink : public FrameSink {
  public:
    Y4mSink(int fd, const y4m::StreamHeader& header) : fd_(fd), header_(header) {}
    bool start(std::string& error);
    bool write(Frame& frame, std::string& error) override;
    // Bytes of the header and the whole frames written so far: where a
    // regular output file is cut back to when a write fails halfway.
    uint64_t whole_bytes() const { return whole_bytes_; }
    // A write failed or was given up (a second stop signal on a stalled
    // pipe): past whole_bytes() there may be part of a frame.
    bool failed() const { return failed_; }

  private:
    int fd_;
    bool failed_ = false;
    uint64_t whole_bytes_ = 0;
    const y4m::StreamHeader& header_;
};

// Where the frames of a YUV4MPEG2 file are: the offset of each complete
// frame's bytes, found by reading every FRAME line (with pread, leaving the
// file position alone) from `first` on and stepping over the frame's bytes.
// Stops at the first malformed or incomplete frame, saying why in `problem`.
std::vector<uint64_t> index_frames(int fd, uint64_t first, uint64_t file_size, uint64_t frame_bytes,
                                   std::string& problem);

}  // namespace destripe
