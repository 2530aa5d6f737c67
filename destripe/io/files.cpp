#include "destripe/io/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "destripe/pipeline/interrupt.h"
#include "filter/filter_settings.h"

namespace destripe {

void widen_pipe(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

namespace {
constexpr std::string_view kMagic = "YUV4MPEG";

bool starts_like_y4m(const std::string& head) { return head.compare(0, kMagic.size(), kMagic, 0, head.size()) == 0; }
}  // namespace

bool InputStream::start(const std::string& input_name, std::string& error) {
    name = input_name;
    if (name != "-") {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        // A numbered sequence of pictures, as ffmpeg names them (f%03d.png).
        if (fd < 0 && errno == ENOENT && video_files_supported() && name.find('%') != std::string::npos) {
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
    // A read error is left for the stream reader to meet again and report.
    char buffer[9];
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
    return (size - std::min<uint64_t>(size, input->offset())) / (6 + header.layout.frame_bytes());
}

bool open_output(const std::string& name, const InputStream& in, int& fd, std::string& error) {
    fd = 1;
    if (name == "-") return true;
    struct stat out_stat {};
    if (in.regular && ::stat(name.c_str(), &out_stat) == 0 && out_stat.st_dev == in.st.st_dev &&
        out_stat.st_ino == in.st.st_ino) {
        error = "the output file " + bcf::printable(name) + " is the input file";
        return false;
    }
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot create " + bcf::printable(name) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace destripe
