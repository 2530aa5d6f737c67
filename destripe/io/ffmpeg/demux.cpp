/*
 * Opens an input with libavformat, either by name through a "file:" URL or through a
 * DescriptorReader that feeds a descriptor to a custom AVIOContext, handing out the bytes already
 * read to tell the input's kind before reading the descriptor. open() then picks a video stream,
 * passing over attached pictures. read() gives packets of every stream, seek() goes back to
 * keyframes, and the duration and frame-count methods work out length from stream fields, a
 * DURATION tag or the container's duration. An interrupt callback ties blocking libavformat calls
 * to stopped(), and follow() must come before open() to take effect. Demuxer owns ic_, io_ with
 * its buffer, and reader_, which io_ reads through.
 */
#include "destripe/io/ffmpeg/demux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/display.h>
}

namespace destripe::ffmpeg {

// Standard input and other descriptors that are not named regular files:
// the bytes read to tell the kind of input come first, then the descriptor.
// Seekable when the descriptor is a regular file.
struct DescriptorReader {
    int fd = -1;
    std::string head;
    size_t used = 0;
    bool seekable = false;
    off_t base = 0;  // the descriptor's offset of the stream's first byte

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* r = static_cast<DescriptorReader*>(opaque);
        // The saved head is handed out before the descriptor is touched, possibly in pieces: with
        // 100 head bytes left and a 32768-byte request, 100 bytes come back and the next call
        // takes the rest.
        if (r->used < r->head.size()) {
            const size_t n = std::min(size_t(size), r->head.size() - r->used);
            std::memcpy(buffer, r->head.data() + r->used, n);
            r->used += n;
            return int(n);
        }
        for (;;) {
            // A stop signal wakes the wait: a stalled pipe cannot hold it up.
            if (!wait_readable(r->fd)) return AVERROR_EXIT;
            const ssize_t n = ::read(r->fd, buffer, size_t(size));
            if (n > 0) return int(n);
            if (n == 0) return AVERROR_EOF;
            // EINTR repeats the wait and read; any other error is passed to FFmpeg as its AVERROR.
            if (errno != EINTR) return AVERROR(errno);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* r = static_cast<DescriptorReader*>(opaque);
        if (!r->seekable) return AVERROR(ESPIPE);
        // The size is counted from base, so the stream looks as if it began at zero: a 10000-byte
        // file with base 4096 reports 5904.
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            if (::fstat(r->fd, &st) != 0) return AVERROR(errno);
            return int64_t(st.st_size) - r->base;
        }
        // Only absolute seeks are served; offsets are shifted by base on the way in and back out.
        if ((whence & ~AVSEEK_FORCE) != SEEK_SET) return AVERROR(EINVAL);
        const off_t at = ::lseek(r->fd, off_t(r->base + offset), SEEK_SET);
        return at < 0 ? AVERROR(errno) : int64_t(at - r->base);
    }
};

namespace {

// The container a named file's first bytes clearly show (not its name's
// extension): a file FFmpeg recognises but cannot open is damaged, not
// something else.
const AVInputFormat* recognised(const std::string& url) {
    AVIOContext* pb = nullptr;
    if (avio_open(&pb, url.c_str(), AVIO_FLAG_READ) < 0) return nullptr;
    // The zeroed tail gives the probe the padding it expects after the data.
    std::vector<uint8_t> head(4096 + AVPROBE_PADDING_SIZE, 0);
    const int n = avio_read(pb, head.data(), 4096);
    avio_closep(&pb);
    if (n <= 0) return nullptr;
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = n;
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    // A guess at or below AVPROBE_SCORE_RETRY is treated as no recognition at all.
    return score > AVPROBE_SCORE_RETRY ? format : nullptr;
}

}  // namespace

int rotation_of(const AVStream* st) {
    const auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!m) return 0;
    const double degrees = av_display_rotation_get(m);
    if (std::isnan(degrees)) return 0;
    // Rounded to quarter turns and wrapped into 0..3: -90 gives lround(-1) = -1, then (-1 + 4) % 4
    // = 3, so 270; 179.6 gives 2, so 180.
    return int(((std::lround(degrees / 90) % 4) + 4) % 4) * 90;
}

Demuxer::Demuxer() { quiet_libraries(); }

Demuxer::~Demuxer() {
    // With AVFMT_FLAG_CUSTOM_IO set, closing the input leaves pb alone, so the custom context and
    // its current buffer are freed here.
    avformat_close_input(&ic_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

bool Demuxer::open(const OpenedInput& in, std::string& error) {
    name_ = in.name;
    ic_ = avformat_alloc_context();
    if (!ic_) return out_of_memory(error);
    // A nonzero return makes libavformat abandon a blocking call.
    ic_->interrupt_callback.callback = [](void* self) { return static_cast<const Demuxer*>(self)->stopped() ? 1 : 0; };
    ic_->interrupt_callback.opaque = this;
    std::string url;
    if (in.name != "-" && in.regular) {
        // A named file opens by name, so that formats that look beside
        // it or seek freely work as in ffmpeg; "file:" keeps a colon in
        // the name from reading as a protocol.
        url = "file:" + in.name;
    } else {
        reader_ = std::make_unique<DescriptorReader>();
        reader_->fd = in.fd;
        reader_->head = in.head;
        if (in.regular) {
            // If the descriptor already sits at least head-size bytes in, the head is taken to be
            // the bytes just before it; rewinding to base rereads them from the file, so the head
            // copy is dropped. For example, offset 4096 with a 4096-byte head gives base 0.
            const off_t now = ::lseek(in.fd, 0, SEEK_CUR);
            if (now >= off_t(in.head.size())) {
                reader_->seekable = true;
                reader_->base = now - off_t(in.head.size());
                reader_->head.clear();
                ::lseek(in.fd, reader_->base, SEEK_SET);
            }
        }
        constexpr int kBuffer = 1 << 16;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
        if (buffer)
            io_ = avio_alloc_context(buffer, kBuffer, 0, reader_.get(), DescriptorReader::read, nullptr,
                                     reader_->seekable ? DescriptorReader::seek : nullptr);
        if (!io_) {
            av_free(buffer);
            return out_of_memory(error);
        }
        // Without this flag libavformat would not seek, even when a seek callback is set.
        io_->seekable = reader_->seekable ? AVIO_SEEKABLE_NORMAL : 0;
        ic_->pb = io_;
        ic_->flags |= AVFMT_FLAG_CUSTOM_IO;
        url = in.name == "-" ? "pipe:" : in.name;
    }
    forget_log();
    int r = avformat_open_input(&ic_, url.c_str(), nullptr, nullptr);
    // An end of file while opening means the header itself is incomplete.
    if (r == AVERROR_EOF) {
        error = "cannot read " + shown() + ": it ends before its header does: the file is cut short";
        return false;
    }
    if (r < 0) {
        const std::string why = explain(r);
        // Only a named regular file can be reopened by URL to probe its first bytes.
        const AVInputFormat* known = in.regular && in.name != "-" ? recognised(url) : nullptr;
        error = "cannot read " + shown() +
                (known ? ": it begins as " + std::string(known->long_name ? known->long_name : known->name) +
                             " does, but its header is damaged or cut short (" + why + ")"
                       : ": neither a YUV4MPEG2 stream nor a video file FFmpeg can open (" + why + ")");
        return false;
    }
    forget_log();
    r = avformat_find_stream_info(ic_, nullptr);
    if (r < 0) {
        error = "cannot read " + shown() + ": " + explain(r);
        return false;
    }
    // The video: FFmpeg's pick unless that is a cover picture.
    video_ = av_find_best_stream(ic_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_ >= 0 && (ic_->streams[video_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) video_ = -1;
    // The loop runs only when no pick survived, and stops at the first plain video stream.
    for (unsigned i = 0; video_ < 0 && i < ic_->nb_streams; ++i) {
        const AVStream* s = ic_->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video_ = int(i);
    }
    if (video_ < 0) {
        error = shown() + " has no video stream";
        return false;
    }
    return true;
}

Demuxer::Read Demuxer::read(AVPacket* packet, uint64_t frames, std::string& error) {
    forget_log();
    const int r = av_read_frame(ic_, packet);
    // A stop signal shows up as a failed read, so it is reported as End rather than an error.
    if (r == AVERROR_EOF || (r < 0 && stopped())) return Read::End;
    if (r < 0) {
        error = "reading " + shown() + " failed after frame " + std::to_string(frames) + ": " + explain(r);
        // A failure on the very first packet from an unseekable input points to a format that
        // needs seeking.
        if (frames == 0 && !seekable())
            error += "; this file needs seeking, which a pipe cannot do: give its name instead";
        return Read::Failed;
    }
    // A packet flagged corrupt is released here, so the caller gets no packet with Failed.
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
        av_packet_unref(packet);
        error = shown() + " is damaged or cut short after frame " + std::to_string(frames);
        return Read::Failed;
    }
    return Read::Packet;
}

// Naming the video stream makes libavformat read `time` in that stream's time base.
bool Demuxer::seek(int64_t time) { return av_seek_frame(ic_, video_, time, AVSEEK_FLAG_BACKWARD) >= 0; }

bool Demuxer::stopped() const { return follows_ ? stop_level() >= 2 : stop_signal() != 0; }

bool Demuxer::seekable() const { return ic_->pb && (ic_->pb->seekable & AVIO_SEEKABLE_NORMAL); }

int64_t Demuxer::video_duration() const {
    if (const int64_t own = declared_duration(); own > 0) return own;
    // The container's duration is in AV_TIME_BASE units: 10 s is 10000000, which in a 1/1000 time
    // base becomes 10000.
    if (ic_->duration > 0) return av_rescale_q(ic_->duration, AV_TIME_BASE_Q, ic_->streams[video_]->time_base);
    return 0;
}

uint64_t Demuxer::expected_frames() const {
    const AVStream* st = ic_->streams[video_];
    // Without a stated count, duration times rate: 10000 in 1/1000 at 25/1 rescales to the 1/25
    // base as 250 frames.
    if (st->nb_frames > 0) return uint64_t(st->nb_frames);
    const AVRational rate = av_guess_frame_rate(ic_, const_cast<AVStream*>(st), nullptr);
    const int64_t duration = video_duration();
    if (duration <= 0 || rate.num <= 0 || rate.den <= 0) return 0;
    return uint64_t(av_rescale_q(duration, st->time_base, av_inv_q(rate)));
}

int64_t Demuxer::declared_duration() const {
    const AVStream* st = ic_->streams[video_];
    // A duration estimated from the bit rate is not taken as declared.
    if (st->duration > 0 && ic_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) return st->duration;
    // Matroska files from FFmpeg carry it as a tag, HH:MM:SS.fraction.
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
        unsigned h = 0, m = 0;
        double s = 0;
        if (std::sscanf(e->value, "%u:%u:%lf", &h, &m, &s) == 3) {
            const double seconds = h * 3600.0 + m * 60.0 + s;
            // "00:01:30.5" gives 90.5 s, which in a 1/1000 time base is 90500.
            return int64_t(seconds * st->time_base.den / st->time_base.num);
        }
    }
    return 0;
}

}  // namespace destripe::ffmpeg
