/*
 * Buffers reading from a descriptor or from memory, parses the YUV4MPEG2 header and frames over
 * that buffer, and serves them as frames to the pipeline; it also writes frames back out and
 * indexes frame offsets in a regular file. Input counts every byte it hands out in offset_, which
 * error messages and frames_start() use. End of input and failure are sticky: once either is set,
 * no further read is attempted. StreamReader numbers frames from 1 for messages and decides buffer
 * growth from how many whole frames have arrived.
 */
#include "destripe/io/stream.h"

#include "destripe/io/files.h"
#include "destripe/pipeline/interrupt.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace destripe {

namespace {
constexpr size_t kBufferSize = 1 << 16;
}

// One 64 KiB buffer, allocated once and reused for every refill.
Input::Input(ReadFn read) : read_(std::move(read)), buffer_(kBufferSize) {}

Input Input::from_fd(int fd, std::string already_read) {
    // The saved head comes first. A call returns bytes either from the head or from the
    // descriptor, never both, which the callers allow since a read may return fewer bytes than
    // asked.
    return Input([fd, head = std::move(already_read), used = size_t(0)](void* buffer, size_t size) mutable -> ssize_t {
        if (used < head.size()) {
            const size_t n = std::min(size, head.size() - used);
            std::memcpy(buffer, head.data() + used, n);
            used += n;
            return ssize_t(n);
        }
        for (;;) {
            // Giving up the wait is reported as an interrupted read, so fill() and read() mark the
            // Input failed with EINTR.
            if (!wait_readable(fd)) {
                errno = EINTR;
                return -1;
            }
            const ssize_t n = ::read(fd, buffer, size);
            // Interrupted by a request to stop: give up the read (the frame
            // it belongs to is dropped); by anything else: read on.
            if (n >= 0 || errno != EINTR || stop_signal() != 0) return n;
        }
    });
}

Input Input::from_memory(const uint8_t* data, size_t size) {
    size_t position = 0;
    // The bytes are read from data on every call, so the memory must outlive the Input. Past the
    // end n is 0, which the callers take as end of input.
    return Input([data, size, position](void* buffer, size_t want) mutable -> ssize_t {
        const size_t n = std::min(want, size - position);
        std::memcpy(buffer, data + position, n);
        position += n;
        return ssize_t(n);
    });
}

bool Input::fill() {
    // Refills only once the buffer is empty.
    if (begin_ < end_) return true;
    if (eof_ || failed_) return false;
    begin_ = end_ = 0;
    const ssize_t n = read_(buffer_.data(), buffer_.size());
    if (n < 0) {
        failed_ = true;
        errno_ = errno;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ = size_t(n);
    return true;
}

// The line is returned without its newline. It can span several refills. Example: with max_length
// 10, a 16-byte line is cut after 10 bytes and returns TooLong, and the other 6 bytes stay
// buffered. A line of exactly max_length bytes before its newline is Ok.
Input::Line Input::read_line(std::string& line, size_t max_length) {
    line.clear();
    bool any = false;
    while (fill()) {
        any = true;
        const uint8_t* start = buffer_.data() + begin_;
        const size_t available = end_ - begin_;
        const void* nl = std::memchr(start, '\n', available);
        const size_t take = nl ? size_t(static_cast<const uint8_t*>(nl) - start) : available;
        const size_t room = max_length - line.size();
        if (take > room) {
            line.append(reinterpret_cast<const char*>(start), room);
            begin_ += room;
            offset_ += room;
            return Line::TooLong;
        }
        line.append(reinterpret_cast<const char*>(start), take);
        begin_ += take;
        offset_ += take;
        if (nl) {
            ++begin_;
            ++offset_;
            return Line::Ok;
        }
    }
    // Failure wins over a partial line. Unterminated means bytes arrived but no newline before end
    // of input; EndOfInput means nothing arrived at all.
    if (failed_) return Line::Failed;
    return any ? Line::Unterminated : Line::EndOfInput;
}

size_t Input::read(uint8_t* dst, size_t size) {
    size_t done = 0;
    // Whatever is buffered first, then large reads straight into `dst`.
    if (begin_ < end_) {
        const size_t n = std::min(size, end_ - begin_);
        std::memcpy(dst, buffer_.data() + begin_, n);
        begin_ += n;
        done = n;
    }
    // Large reads go straight into dst instead of through the buffer, so a big frame is copied
    // once. Fewer than size bytes come back only at end of input or on failure, which callers tell
    // apart with failed().
    while (done < size && !eof_ && !failed_) {
        const ssize_t n = read_(dst + done, size - done);
        if (n < 0) {
            failed_ = true;
            errno_ = errno;
        } else if (n == 0) {
            eof_ = true;
        } else {
            done += size_t(n);
        }
    }
    offset_ += done;
    return done;
}

std::string StreamError::to_string() const {
    // Frame 0 stands for the stream header.
    std::string where = frame == 0 ? "stream header" : "frame " + std::to_string(frame);
    return where + ", byte offset " + std::to_string(offset) + ": " + message;
}

namespace {
std::string read_failure(const Input& in) { return std::string("reading the input failed: ") + std::strerror(in.error_number()); }
}  // namespace

bool StreamReader::read_header(y4m::StreamHeader& header, StreamError& error) {
    std::string line;
    const Input::Line r = in_.read_line(line, y4m::kMaxLine);
    error.frame = 0;
    error.offset = 0;
    switch (r) {
        case Input::Line::Ok: break;
        case Input::Line::EndOfInput:
            error.message = "empty input: expected a YUV4MPEG2 stream header";
            return false;
        case Input::Line::Failed: error.message = read_failure(in_); return false;
        case Input::Line::Unterminated:
        case Input::Line::TooLong:
            // Up to nine bytes are compared, so a short prefix such as "YUV4MP" followed by end of
            // input is reported as a header cut off, not as another format.
            if (line.compare(0, 9, "YUV4MPEG2", 0, std::min<size_t>(9, line.size())) != 0) {
                error.message = "not a YUV4MPEG2 stream (the input does not start with \"YUV4MPEG2 \")";
            } else if (r == Input::Line::TooLong) {
                error.message = "the stream header is longer than " + std::to_string(y4m::kMaxLine) + " bytes";
            } else {
                error.message = "the input ends inside the stream header";
            }
            return false;
    }
    return y4m::parse_stream_header(line, header, error.message);
}

StreamReader::Frame StreamReader::read_frame(const y4m::StreamHeader& header, std::string& frame_line, Bytes& data,
                                             StreamError& error) {
    // Messages give 1-based frame numbers and point at the FRAME line's first byte.
    error.frame = frames_ + 1;
    error.offset = in_.offset();
    switch (in_.read_line(frame_line, y4m::kMaxLine)) {
        case Input::Line::Ok: break;
        case Input::Line::EndOfInput: return Frame::End;
        case Input::Line::Failed: error.message = read_failure(in_); return Frame::Failed;
        case Input::Line::Unterminated: {
            // An input that stops at "FRA" ends inside a FRAME line. Anything else gets its
            // message from check_frame_header, whose result is ignored here because this is always
            // a failure.
            const size_t n = std::min<size_t>(5, frame_line.size());
            if (frame_line.compare(0, n, "FRAME", 0, n) == 0)
                error.message = "the input ends inside a FRAME line";
            else
                y4m::check_frame_header(frame_line, error.message);  // "expected a FRAME line, found ..."
            return Frame::Failed;
        }
        case Input::Line::TooLong:
            error.message = "a FRAME line longer than " + std::to_string(y4m::kMaxLine) + " bytes";
            return Frame::Failed;
    }
    if (!y4m::check_frame_header(frame_line, error.message)) return Frame::Failed;

    const uint64_t size = header.layout.frame_bytes();
    // From here on, errors point at the frame data's first byte.
    error.offset = in_.offset();
    // Until a whole frame has arrived, grow the buffer as bytes do, so that
    // a short input claiming huge frames costs no more memory than it holds;
    // after that, every buffer is made at its final size at once (no
    // copying as it grows) and kept for the next frame.
    if (frames_ > 0 && data.size() < size) data.resize(size_t(size));
    uint64_t got = 0;
    while (got < size) {
        // The first chunk is 1 MiB, and later ones are as large as what has already arrived, so
        // memory stays within twice what was read. Example: a 6 MiB frame arrives in chunks of 1,
        // 1, 2 and 2 MiB.
        const uint64_t chunk = std::min<uint64_t>(size - got, std::max<uint64_t>(got, uint64_t{1} << 20));
        if (data.size() < got + chunk) data.resize(size_t(got + chunk));
        const size_t n = in_.read(data.data() + got, size_t(chunk));
        got += n;
        // A short read means end of input or failure; the check below tells which.
        if (n < chunk) break;
    }
    if (got < size) {
        error.offset = in_.offset();
        error.message = in_.failed() ? read_failure(in_)
                                     : "the input ends inside the frame data (" + std::to_string(got) + " of " +
                                           std::to_string(size) + " bytes)";
        return Frame::Failed;
    }
    // Trims a buffer that was larger than the frame, such as one enlarged by prepare().
    data.resize(size_t(size));
    ++frames_;
    return Frame::Ok;
}

FrameSource::Status Y4mSource::read(Frame& frame, std::string& error) {
    // A stop request ends the input cleanly, before the next frame is read.
    if (stop_signal() != 0) return Status::End;
    StreamError e;
    switch (reader_.read_frame(header_, frame.line, frame.data, e)) {
        case StreamReader::Frame::Ok: break;
        case StreamReader::Frame::End: return Status::End;
        case StreamReader::Frame::Failed: error = e.to_string(); return Status::Failed;
    }
    const y4m::Layout& l = header_.layout;
    frame.plane_count = l.plane_count();
    // The planes are taken from frame.data after the read, because reading may have reallocated
    // it.
    for (int i = 0; i < frame.plane_count; ++i) frame.planes[i] = l.plane(frame.data.data(), i);
    return Status::Ok;
}

void Y4mSource::prepare(Frame& frame) const {
    const size_t size = size_t(frame_bytes());
    if (frame.data.size() >= size) return;
    frame.data.resize(size);
    // One write per page faults it in here, on this thread.
    for (size_t i = 0; i < size; i += 4096) frame.data[i] = 0;
}

namespace {

bool write_frame(int fd, std::string& line, const Bytes& data) {
    // The newline is added only for the write and removed on every exit, so the caller's frame
    // line is left as it was.
    line += '\n';
    iovec parts[2] = {{line.data(), line.size()}, {const_cast<uint8_t*>(data.data()), data.size()}};
    size_t first = parts[0].iov_len, total = first + data.size(), done = 0;
    while (done < total) {
        ssize_t n;
        // While part of the line is unwritten, writev sends the rest of it together with all the
        // data. Example: if 4 of "FRAME\n" are written, the next call starts at the fifth byte.
        // After that, plain writes send the rest of the data.
        if (done < first) {
            parts[0].iov_base = line.data() + done;
            parts[0].iov_len = first - done;
            n = ::writev(fd, parts, 2);
        } else {
            n = ::write(fd, data.data() + (done - first), total - done);
        }
        if (n < 0 && errno == EINTR && stop_level() < 2) continue;
        if (n < 0 || stop_level() >= 2) {  // stopped at once: see write_all()
            // A write that succeeded but was stopped leaves errno unset, so ECANCELED gives the
            // message a reason.
            if (n >= 0) errno = ECANCELED;
            line.pop_back();
            return false;
        }
        done += size_t(n);
    }
    line.pop_back();
    return true;
}

}  // namespace

bool Y4mSink::start(std::string& error) {
    const std::string head = header_.line + "\n";
    if (write_all(fd_, head.data(), head.size())) {
        // whole_bytes_ counts only bytes written completely: the header here, then each whole
        // frame.
        whole_bytes_ = head.size();
        return true;
    }
    error = std::string("writing the output failed: ") + std::strerror(errno);
    return false;
}

bool Y4mSink::write(Frame& frame, std::string& error) {
    if (write_frame(fd_, frame.line, frame.data)) {
        // The 1 is the newline write_frame() added and then removed from the line.
        whole_bytes_ += frame.line.size() + 1 + frame.data.size();
        return true;
    }
    // Once set, failed_ is never cleared here.
    failed_ = true;
    error = std::string("writing the output failed: ") + std::strerror(errno);
    return false;
}

// Uses pread at absolute offsets, so the descriptor's own position is left alone. Each pass reads
// kMaxLine + 1 bytes so a FRAME line of up to kMaxLine bytes and its newline fit. The first
// problem stops the index, and the offsets found up to then are returned; problem is set only when
// one occurs.
std::vector<uint64_t> index_frames(int fd, uint64_t first, uint64_t file_size, uint64_t frame_bytes,
                                   std::string& problem) {
    std::vector<uint64_t> offsets;
    std::string line(y4m::kMaxLine + 1, '\0');
    uint64_t at = first;
    while (at < file_size) {
        ssize_t n;
        do n = ::pread(fd, line.data(), line.size(), off_t(at));
        while (n < 0 && errno == EINTR && stop_signal() == 0);
        // A read of 0 bytes means the file is shorter than file_size.
        if (n <= 0) {
            problem = "frame " + std::to_string(offsets.size() + 1) + ", byte offset " + std::to_string(at) +
                      ": " + (n < 0 ? std::string("reading the input failed: ") + std::strerror(errno)
                                    : std::string("the file ends early"));
            break;
        }
        const void* nl = std::memchr(line.data(), '\n', size_t(n));
        std::string error;
        if (!nl || !y4m::check_frame_header(std::string_view(line.data(), size_t(static_cast<const char*>(nl) - line.data())), error)) {
            problem = "frame " + std::to_string(offsets.size() + 1) + ", byte offset " + std::to_string(at) + ": " +
                      (nl ? error : std::string("a FRAME line that does not end"));
            break;
        }
        const uint64_t data = at + uint64_t(static_cast<const char*>(nl) - line.data()) + 1;
        // data cannot pass file_size, because the newline was read from the file. Example: with
        // first at 40 and 12-byte frames, "FRAME\n" puts the data at 46 and the next line at 58.
        if (file_size - data < frame_bytes) {
            problem = "frame " + std::to_string(offsets.size() + 1) + ", byte offset " + std::to_string(data) +
                      ": the input ends inside the frame data";
            break;
        }
        offsets.push_back(data);
        at = data + frame_bytes;
    }
    return offsets;
}

}  // namespace destripe
