/*
 * Opens the input, reads its first bytes to tell a YUV4MPEG2 stream from anything else, and hands
 * those bytes back in front of the rest when the stream header is read. start() comes first;
 * read_header() then builds the Input and StreamReader that expected_frames() and frames_start()
 * read from. The file also keeps which standard descriptors were closed at startup, decides
 * whether output goes out as a stream, and writes whole buffers while watching for a stop request.
 */
#include "destripe/io/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "destripe/pipeline/interrupt.h"
#include "filter/filter_settings.h"

namespace destripe {

// Only a FIFO is resized. The fcntl result is not checked, so a refused size leaves the pipe as it
// was.
void widen_pipe(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

namespace {
constexpr std::string_view kMagic = "YUV4MPEG";

// Compares only as many bytes as both hold, so a head shorter than the magic matches when it is a
// prefix of it. "YUV" matches, and so does an empty head, which makes an empty input a YUV4MPEG2
// stream.
bool starts_like_y4m(const std::string& head) { return head.compare(0, kMagic.size(), kMagic, 0, head.size()) == 0; }
}  // namespace

bool InputStream::start(const std::string& input_name, std::string& error) {
    name = input_name;
    // A closed standard input was reopened on /dev/null, so reading it would look like an empty
    // stream; refuse with a plain message instead.
    if (name == "-" && standard_stream_was_closed(0)) {
        error = "no input: standard input is closed; give an input file";
        return false;
    }
    if (name != "-") {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        // A numbered sequence of pictures, as ffmpeg names them (f%03d.png).
        if (fd < 0 && errno == ENOENT && video_files_supported() && name.find('%') != std::string::npos) {
            // Left to FFmpeg: no descriptor is opened and no head is read.
            pattern = regular = true;
            return true;
        }
        if (fd < 0) {
            error = "cannot open " + bcf::printable(name) + ": " + std::strerror(errno);
            return false;
        }
    }
    widen_pipe(fd);
    regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        // A regular file handed over as standard input may already be partway in. lseek's -1 on
        // failure becomes 0.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        position = at > 0 ? uint64_t(at) : 0;
    }
    // A read error is left for the stream reader to meet again and report.
    char buffer[9];
    // Up to nine bytes, the length of "YUV4MPEG2". The loop is needed because a pipe may deliver
    // fewer per read. It ends at end of input, on an error, or when wait_readable() gives up.
    for (size_t got = 0; got < sizeof buffer;) {
        if (!wait_readable(fd)) break;
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR && stop_signal() == 0) continue;
        if (n <= 0) break;
        head.append(buffer + got, size_t(n));
        got += size_t(n);
    }
    return true;
}

// A pattern is never a stream. Without FFmpeg every other input is taken as one, so read_header()
// is the one to reject it.
bool InputStream::is_y4m() const { return !pattern && (!video_files_supported() || starts_like_y4m(head)); }

bool InputStream::read_header(std::string& error) {
    // The bytes read to tell the kind of input come first.
    input.emplace(Input::from_fd(fd, head));
    reader.emplace(*input);
    StreamError stream_error;
    if (!reader->read_header(header, stream_error)) {
        error = stream_error.to_string();
        if (!starts_like_y4m(head)) error += "; this destripe was built without FFmpeg and reads nothing else";
        return false;
    }
    return true;
}

uint64_t InputStream::expected_frames() const {
    if (!regular) return 0;
    const uint64_t size = uint64_t(st.st_size);
    // Each frame is "FRAME\n" (6 bytes) plus its data, and the min keeps the subtraction from
    // wrapping. Example: a 76-byte file with a 40-byte header and 12-byte frames gives (76 - 40) /
    // 18 = 2. Needs read_header() first, since it reads input.
    return (size - std::min<uint64_t>(size, input->offset())) / (6 + header.layout.frame_bytes());
}

namespace {
bool g_closed[3] = {false, false, false};
}

void open_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails with EBADF only for a descriptor that is not open; any other result leaves
        // it alone.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Going up from 0 with the lower descriptors already open, open() normally returns fd
        // itself; dup2 covers any other case. The stream is marked closed even when /dev/null
        // cannot be opened.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        g_closed[fd] = true;
    }
}

bool standard_stream_was_closed(int fd) { return fd >= 0 && fd <= 2 && g_closed[fd]; }

bool writes_stream(const std::string& output, const std::string& format) {
    if (!format.empty()) return format == "y4m" || format == "yuv4mpegpipe";
    if (output == "-") return true;
    const size_t dot = output.find_last_of('.');
    // A dot counts only in the last path component, so "out.d/video" has no extension. The
    // extension is compared in lower case, so "clip.Y4M" is a stream.
    if (dot != std::string::npos && output.find('/', dot) == std::string::npos) {
        std::string extension = output.substr(dot + 1);
        for (char& c : extension) c = char(std::tolower(uint8_t(c)));
        if (extension == "y4m") return true;
    }
    struct stat st {};
    // An existing device, FIFO or socket is written as a stream; a missing name is not.
    return ::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Stopped at once: a write blocked on a stalled pipe is interrupted
        // (see interrupt.h) and not taken up again.
        if (stop_level() >= 2) {
            errno = ECANCELED;
            return false;
        }
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A partial write advances and the rest is written on the next pass.
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace destripe
