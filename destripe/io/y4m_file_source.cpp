/*
 * Walks a YUV4MPEG2 file frame by frame without holding pixels. read() runs in order: it checks
 * the FRAME line at at_, makes sure the whole frame lies inside the file, records where the bytes
 * start in frame.place and moves at_ past them. load() later fills frame.data from that offset
 * with pread(2), which uses no shared file position, so it can run on any thread once read() has
 * placed the frame.
 */
#include "destripe/io/y4m_file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "destripe/io/stream.h"
#include "destripe/pipeline/interrupt.h"

namespace destripe {

namespace {

// pread(2) until `size` bytes or the end of the file; bytes read, or -1
// with errno.
ssize_t read_at(int fd, void* buffer, size_t size, uint64_t offset) {
    // pread(2) may return fewer bytes than asked, so this loops, retrying on EINTR, and stops
    // short only at the end of the file (a zero return).
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

std::string read_failure(int error) { return std::string("reading the input failed: ") + std::strerror(error); }

}  // namespace

// The same checks and messages as StreamReader::read_frame(), the frame's
// bytes counted but not read.
FrameSource::Status Y4mFileSource::read(Frame& frame, std::string& error) {
    if (stop_signal() != 0) return Status::End;
    StreamError e;
    e.frame = frames_ + 1;
    e.offset = at_;
    // One byte more than the longest allowed line, so a full buffer with no newline proves the
    // line too long.
    char line[y4m::kMaxLine + 1];
    const ssize_t n = read_at(fd_, line, sizeof line, at_);
    // Nothing at all at the next FRAME offset is the normal end of the stream.
    if (n == 0) return Status::End;
    const char* nl = n > 0 ? static_cast<const char*>(std::memchr(line, '\n', size_t(n))) : nullptr;
    if (n < 0) {
        e.message = read_failure(errno);
    } else if (!nl && size_t(n) == sizeof line) {
        e.message = "a FRAME line longer than " + std::to_string(y4m::kMaxLine) + " bytes";
    } else if (!nl) {
        // With no newline, text that could still begin "FRAME" (say "FRA") means the file was cut
        // short; anything else is left to the header check to describe.
        const size_t k = std::min<size_t>(5, size_t(n));
        if (std::string_view(line, k) == std::string_view("FRAME", k))
            e.message = "the input ends inside a FRAME line";
        else
            y4m::check_frame_header(std::string_view(line, size_t(n)), e.message);
    } else {
        frame.line.assign(line, size_t(nl - line));
        y4m::check_frame_header(frame.line, e.message);
    }
    if (!e.message.empty()) {
        error = e.to_string();
        return Status::Failed;
    }
    const uint64_t data = at_ + frame.line.size() + 1, size = frame_bytes();
    if (file_size_ < data + size) {
        // The file may have grown since it was opened.
        struct stat st {};
        if (::fstat(fd_, &st) == 0) file_size_ = std::max(file_size_, uint64_t(st.st_size));
    }
    if (file_size_ < data + size) {
        // e.offset is where the bytes stop. With data at 1000, 500 bytes needed and a 1200-byte
        // file, the message says "200 of 500 bytes"; the max keeps the count from going below
        // zero.
        e.offset = std::max(file_size_, data);
        e.message = "the input ends inside the frame data (" + std::to_string(e.offset - data) + " of " +
                    std::to_string(size) + " bytes)";
        error = e.to_string();
        return Status::Failed;
    }
    frame.place = data;
    at_ = data + size;
    ++frames_;
    return Status::Ok;
}

FrameSource::Status Y4mFileSource::load(Frame& frame, std::string& error) const {
    const size_t size = size_t(frame_bytes());
    frame.data.resize(size);
    const ssize_t n = read_at(fd_, frame.data.data(), size, frame.place);
    if (n != ssize_t(size)) {
        StreamError e;
        e.frame = frame.index + 1;
        // The error points at the first missing byte: place plus however many bytes did arrive.
        e.offset = frame.place + uint64_t(n > 0 ? n : 0);
        e.message = n < 0 ? read_failure(errno)
                          : "the input ends inside the frame data (" + std::to_string(n) + " of " +
                                std::to_string(size) + " bytes)";
        error = e.to_string();
        return Status::Failed;
    }
    const y4m::Layout& l = header_.layout;
    frame.plane_count = l.plane_count();
    for (int i = 0; i < frame.plane_count; ++i) frame.planes[i] = l.plane(frame.data.data(), i);
    return Status::Ok;
}

}  // namespace destripe
