// Built as the module destripe-ffmpeg.so (see video_file_module.h): what it
// needs of the program comes through `host`.
#include "destripe/io/video_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "destripe/io/video_file_module.h"

namespace destripe {

namespace {

const VideoFileHost* host = nullptr;

int stop_signal() { return host->stop_signal(); }
bool wait_readable(int fd) { return host->wait_readable(fd); }
std::string printable(std::string_view text) { return host->printable(text); }

// ---- messages ------------------------------------------------------------------

// The libraries' own messages would break the one-line error rule: the last
// error they log is kept instead, to explain a failure's code. Some
// decoders only log damage and go on with a concealed picture (FFV1's
// slice checksums): an error from a decoder is kept apart as damage.
std::mutex log_mutex;
std::string last_log;
std::string decoder_damage;

void keep_last_error(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int print_prefix = 0;
    av_log_format_line2(object, level, format, args, line, sizeof line, &print_prefix);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    const AVClass* c = object ? *static_cast<const AVClass* const*>(object) : nullptr;
    const AVClassCategory category = !c ? AV_CLASS_CATEGORY_NA : c->get_category ? c->get_category(object) : c->category;
    std::lock_guard<std::mutex> lock(log_mutex);
    last_log = text;
    if (category == AV_CLASS_CATEGORY_DECODER && decoder_damage.empty()) decoder_damage = text;
}

// What a decoder logged as damage since the last call.
std::string take_decoder_damage() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return std::exchange(decoder_damage, {});
}

void quiet_libraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(keep_last_error); });
}

void forget_log() {
    std::lock_guard<std::mutex> lock(log_mutex);
    last_log.clear();
}

// An error code as words, with what the library logged about it.
std::string explain(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string s = text;
    std::lock_guard<std::mutex> lock(log_mutex);
    if (!last_log.empty() && last_log != s) s += " (" + printable(last_log) + ")";
    last_log.clear();
    return s;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// ---- owners ----------------------------------------------------------------------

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

// ---- input -------------------------------------------------------------------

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
            if (errno != EINTR) return AVERROR(errno);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* r = static_cast<DescriptorReader*>(opaque);
        if (!r->seekable) return AVERROR(ESPIPE);
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            if (::fstat(r->fd, &st) != 0) return AVERROR(errno);
            return int64_t(st.st_size) - r->base;
        }
        if ((whence & ~AVSEEK_FORCE) != SEEK_SET) return AVERROR(EINVAL);
        const off_t at = ::lseek(r->fd, off_t(r->base + offset), SEEK_SET);
        return at < 0 ? AVERROR(errno) : int64_t(at - r->base);
    }
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Streams that the demuxer delivers no packets for are not carried over:
// MP4's chapter text track, which arrives as the file's chapters.
bool carried(const AVStream* st) { return st->discard != AVDISCARD_ALL; }

// Planar YUV and grey at 8 to 16 bits in little-endian words: what the
// filter core takes as it is. Anything else is refused by name: a silent
// conversion would change the user's picture.
bool filterable(AVPixelFormat format, int& bits, std::string& error) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const char* name = d ? d->name : "unknown";
    error = std::string("the video is in pixel format ") + name +
            ", which destripe does not filter (it takes planar YUV and grey at 8 to 16 bits); convert it first, "
            "e.g. with ffmpeg -pix_fmt yuv444p";
    if (!d) return false;
    const uint64_t refused = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                             AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    if (d->flags & refused) return false;
    if (d->nb_components != 1 && d->nb_components != 3 && d->nb_components != 4) return false;
    bits = d->comp[0].depth;
    if (bits < 8 || bits > 16 || (bits > 8 && (d->flags & AV_PIX_FMT_FLAG_BE))) return false;
    for (int i = 0; i < d->nb_components; ++i) {
        const AVComponentDescriptor& c = d->comp[i];
        if (c.plane != i || c.step != bcf::bytes_per_sample(bits) || c.shift != 0 || c.offset != 0 || c.depth != bits)
            return false;
    }
    error.clear();
    return true;
}

// Points the frame's planes at a decoded picture.
void set_planes(Frame& frame, AVFrame* picture, int bits) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    frame.plane_count = d->nb_components;
    for (int i = 0; i < d->nb_components; ++i) {
        const bool chroma = i == 1 || i == 2;
        bcf::SamplePlane& p = frame.planes[i];
        p.data = picture->data[i];
        p.width = chroma ? AV_CEIL_RSHIFT(picture->width, d->log2_chroma_w) : picture->width;
        p.rows = chroma ? AV_CEIL_RSHIFT(picture->height, d->log2_chroma_h) : picture->height;
        p.row_stride = picture->linesize[i];
        p.bits = bits;
    }
}

// The picture's time: its own, else the decoder's best guess.
int64_t picture_time(const AVFrame* f) { return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp; }

// An opened input file: its demuxer, the video stream and its decoder.
class InputFile {
  public:
    InputFile() { quiet_libraries(); }
    ~InputFile() {
        decoder_.reset();
        avformat_close_input(&ic_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    // Opens the input, picks its video stream and opens its decoder.
    bool open(const OpenedInput& in, std::string& error) {
        name_ = in.name;
        ic_ = avformat_alloc_context();
        if (!ic_) return out_of_memory(error);
        ic_->interrupt_callback.callback = [](void*) { return stop_signal() != 0 ? 1 : 0; };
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
            io_->seekable = reader_->seekable ? AVIO_SEEKABLE_NORMAL : 0;
            ic_->pb = io_;
            ic_->flags |= AVFMT_FLAG_CUSTOM_IO;
            url = in.name == "-" ? "pipe:" : in.name;
        }
        forget_log();
        int r = avformat_open_input(&ic_, url.c_str(), nullptr, nullptr);
        if (r < 0) {
            error = "cannot read " + shown() + ": neither a YUV4MPEG2 stream nor a video file FFmpeg can open (" +
                    explain(r) + ")";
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
        for (unsigned i = 0; video_ < 0 && i < ic_->nb_streams; ++i) {
            const AVStream* s = ic_->streams[i];
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
                video_ = int(i);
        }
        if (video_ < 0) {
            error = shown() + " has no video stream";
            return false;
        }
        AVStream* st = ic_->streams[video_];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            error = "cannot decode " + shown() + ": this FFmpeg has no decoder for its " +
                    avcodec_get_name(st->codecpar->codec_id) + " video";
            return false;
        }
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_) return out_of_memory(error);
        avcodec_parameters_to_context(decoder_.get(), st->codecpar);
        decoder_->pkt_timebase = st->time_base;
        decoder_->thread_count = 0;
        // Damage stops the run rather than being concealed into the picture.
        decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
        forget_log();
        r = avcodec_open2(decoder_.get(), codec, nullptr);
        if (r < 0) {
            error = "cannot decode " + shown() + ": opening the " + codec->name + " decoder failed: " + explain(r);
            return false;
        }
        packet_.reset(av_packet_alloc());
        if (!packet_) return out_of_memory(error);
        take_decoder_damage();  // probing's decoders are not ours
        return true;
    }

    enum class Got { Frame, End, Failed };

    // The next decoded picture. Packets of other streams met on the way go
    // to `others` (dropped when it is null).
    Got decode(AVFrame* picture, Packets* others, std::string& error) {
        for (;;) {
            forget_log();
            int r = avcodec_receive_frame(decoder_.get(), picture);
            if (r == 0) {
                // With frame threads the damage may be in a frame still in
                // flight: the output stops here, never after a damaged one.
                std::string damage = take_decoder_damage();
                if (damage.empty() && (picture->flags & AV_FRAME_FLAG_CORRUPT)) damage = "the picture is damaged";
                if (!damage.empty()) {
                    av_frame_unref(picture);
                    error = "decoding frame " + std::to_string(decoded_ + 1) + " of " + shown() + " failed: " +
                            printable(damage);
                    return Got::Failed;
                }
                ++decoded_;
                const int64_t time = picture_time(picture);
                if (time != AV_NOPTS_VALUE) last_end_ = time + std::max<int64_t>(0, picture->pkt_duration);
                return Got::Frame;
            }
            if (r == AVERROR_EOF) return check_end(error);
            if (r != AVERROR(EAGAIN)) return decode_failure(r, error);
            if (draining_) return check_end(error);  // a decoder that ends without saying so
            if (stopped()) return Got::End;
            forget_log();
            r = av_read_frame(ic_, packet_.get());
            if (r == AVERROR_EOF || (r < 0 && stopped())) {
                draining_ = true;
                r = avcodec_send_packet(decoder_.get(), nullptr);
                if (r < 0 && r != AVERROR_EOF) return decode_failure(r, error);
                continue;
            }
            if (r < 0) {
                error = "reading " + shown() + " failed after frame " + std::to_string(decoded_) + ": " + explain(r);
                if (decoded_ == 0 && !seekable())
                    error += "; this file needs seeking, which a pipe cannot do: give its name instead";
                return Got::Failed;
            }
            if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
                av_packet_unref(packet_.get());
                error = shown() + " is damaged or cut short after frame " + std::to_string(decoded_);
                return Got::Failed;
            }
            if (packet_->stream_index == video_) {
                r = avcodec_send_packet(decoder_.get(), packet_.get());
                av_packet_unref(packet_.get());
                if (r < 0 && r != AVERROR(EAGAIN)) return decode_failure(r, error);
            } else if (others) {
                PacketPtr copy(av_packet_alloc());
                if (!copy) {
                    av_packet_unref(packet_.get());
                    out_of_memory(error);
                    return Got::Failed;
                }
                av_packet_move_ref(copy.get(), packet_.get());
                others->push_back(std::move(copy));
            } else {
                av_packet_unref(packet_.get());
            }
        }
    }

    // Back to the last keyframe at or before `time` (video time base).
    bool seek(int64_t time) {
        if (av_seek_frame(ic_, video_, time, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(decoder_.get());
        draining_ = false;
        return true;
    }

    bool seekable() const { return ic_->pb && (ic_->pb->seekable & AVIO_SEEKABLE_NORMAL); }

    // The video's duration in its time base; 0 when unknown.
    int64_t video_duration() const {
        if (const int64_t own = declared_duration(); own > 0) return own;
        if (ic_->duration > 0) return av_rescale_q(ic_->duration, AV_TIME_BASE_Q, ic_->streams[video_]->time_base);
        return 0;
    }

    // About how many frames the video has; 0 when unknown.
    uint64_t expected_frames() const {
        const AVStream* st = ic_->streams[video_];
        if (st->nb_frames > 0) return uint64_t(st->nb_frames);
        const AVRational rate = av_guess_frame_rate(ic_, const_cast<AVStream*>(st), nullptr);
        const int64_t duration = video_duration();
        if (duration <= 0 || rate.num <= 0 || rate.den <= 0) return 0;
        return uint64_t(av_rescale_q(duration, st->time_base, av_inv_q(rate)));
    }

    AVFormatContext* context() const { return ic_; }
    AVStream* video_stream() const { return ic_->streams[video_]; }
    int video_index() const { return video_; }
    uint64_t decoded() const { return decoded_; }
    std::string shown() const { return name_ == "-" ? "standard input" : printable(name_); }

  private:
    static bool stopped() { return stop_signal() != 0; }

    // The video stream's own duration as the file states it (not guessed
    // from the bit rate or from the other streams); 0 when it states none.
    int64_t declared_duration() const {
        const AVStream* st = ic_->streams[video_];
        if (st->duration > 0 && ic_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) return st->duration;
        // Matroska files from FFmpeg carry it as a tag, HH:MM:SS.fraction.
        if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
            unsigned h = 0, m = 0;
            double s = 0;
            if (std::sscanf(e->value, "%u:%u:%lf", &h, &m, &s) == 3) {
                const double seconds = h * 3600.0 + m * 60.0 + s;
                return int64_t(seconds * st->time_base.den / st->time_base.num);
            }
        }
        return 0;
    }

    // At the end of the input: whether the pictures reached the end the
    // file states for them. A file cut short often reads as a clean end
    // (Matroska does): this tells the two apart, give or take two frames
    // or a quarter of a second.
    Got check_end(std::string& error) const {
        AVStream* st = ic_->streams[video_];
        const int64_t duration = declared_duration();
        if (duration <= 0 || last_end_ == AV_NOPTS_VALUE || stopped()) return Got::End;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const AVRational rate = av_guess_frame_rate(ic_, st, nullptr);
        const int64_t frames = rate.num > 0 && rate.den > 0 ? av_rescale_q(2, av_inv_q(rate), st->time_base) : 0;
        const int64_t slack = std::max(frames, av_rescale_q(1, AVRational{1, 4}, st->time_base));
        if (last_end_ - start + slack >= duration) return Got::End;
        char text[160];
        std::snprintf(text, sizeof text, "%s ends after frame %llu, at %.2f s of the %.2f s it states: it is cut short",
                      shown().c_str(), (unsigned long long)decoded_, double(last_end_ - start) * av_q2d(st->time_base),
                      double(duration) * av_q2d(st->time_base));
        error = text;
        return Got::Failed;
    }

    Got decode_failure(int r, std::string& error) {
        error = "decoding frame " + std::to_string(decoded_ + 1) + " of " + shown() + " failed: " + explain(r);
        return Got::Failed;
    }

    static bool out_of_memory(std::string& error) {
        error = "out of memory";
        return false;
    }

    std::string name_;
    AVFormatContext* ic_ = nullptr;
    AVIOContext* io_ = nullptr;
    std::unique_ptr<DescriptorReader> reader_;
    CodecPtr decoder_;
    PacketPtr packet_;
    int video_ = -1;
    uint64_t decoded_ = 0;
    int64_t last_end_ = AV_NOPTS_VALUE;  // where the latest picture ends
    bool draining_ = false;
};

// ---- encoder choice ------------------------------------------------------------

using Options = std::vector<std::pair<std::string, std::string>>;

// The encoders destripe picks by itself, best first: lossless FFV1 where
// the container takes it, otherwise the usual encoders at settings that
// look lossless: ProRes (HQ or 4444, chosen by the pixel format) for
// QuickTime's 10-bit 4:2:2 and 4:4:4, x264's and x265's constant quality
// well below their defaults of 23 and 28, VP9's at a low value.
struct KnownEncoder {
    const char* name;
    Options options;
    Options quality;  // dropped when the user sets the rate control
};
const KnownEncoder kKnownEncoders[] = {
    {"ffv1", {{"level", "3"}, {"slicecrc", "1"}, {"g", "1"}}, {}},
    {"prores_ks", {}, {}},
    {"libx264", {}, {{"crf", "16"}}},
    {"libx265", {{"x265-params", "log-level=error"}}, {{"crf", "18"}}},
    {"libvpx-vp9", {{"row-mt", "1"}}, {{"crf", "15"}, {"b", "0"}}},
};

// Options that choose the rate control: any of them replaces the quality
// setting above (x264 would otherwise keep its CRF over a given QP).
bool sets_rate_control(const std::string& key) {
    for (const char* k : {"crf", "qp", "b", "q", "lossless", "global_quality", "cq"})
        if (key == k) return true;
    return false;
}

// The layout-identical full-range aliases are not in encoders' lists.
AVPixelFormat without_j(AVPixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: return f;
    }
}

bool takes_format(const AVCodec* codec, AVPixelFormat format) {
    if (!codec->pix_fmts) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format) return true;
    return false;
}

// Whether the container takes the codec: FFmpeg's answer where it has one;
// where it does not, the container's own default codec for that kind of
// stream, and H.264 and HEVC in MPEG-TS.
bool container_takes(const AVOutputFormat* of, AVCodecID id, AVMediaType type) {
    const int answer = avformat_query_codec(of, id, FF_COMPLIANCE_NORMAL);
    if (answer >= 0) return answer == 1;
    if (type == AVMEDIA_TYPE_VIDEO) {
        if (id == of->video_codec) return true;
        return std::strcmp(of->name, "mpegts") == 0 && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC);
    }
    if (type == AVMEDIA_TYPE_AUDIO) return of->audio_codec != AV_CODEC_ID_NONE;
    if (type == AVMEDIA_TYPE_SUBTITLE) return of->subtitle_codec != AV_CODEC_ID_NONE;
    return true;  // data and attachments: the muxer decides
}

const KnownEncoder* known_encoder(const AVCodec* codec) {
    for (const KnownEncoder& k : kKnownEncoders)
        if (std::strcmp(k.name, codec->name) == 0) return &k;
    return nullptr;
}

const AVCodec* choose_encoder(const std::string& requested, const AVOutputFormat* of, AVPixelFormat format,
                              const std::string& output, std::string& error) {
    const AVPixelFormat plain = without_j(format);
    const char* format_name = av_get_pix_fmt_name(format);
    if (!requested.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(requested.c_str());
        if (!codec)
            if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(requested.c_str()))
                codec = avcodec_find_encoder(d->id);
        if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
            error = "--codec " + printable(requested) + ": this FFmpeg has no such video encoder";
            return nullptr;
        }
        if (!takes_format(codec, plain)) {
            error = std::string("the ") + codec->name + " encoder does not take " + format_name +
                    " video, and destripe does not convert it; choose another --codec (ffv1 takes every format)";
            return nullptr;
        }
        if (!container_takes(of, codec->id, AVMEDIA_TYPE_VIDEO)) {
            error = std::string("the ") + of->name + " container (" + output + ") cannot hold " +
                    avcodec_get_name(codec->id) + " video; choose another --codec or output name";
            return nullptr;
        }
        return codec;
    }
    std::vector<const AVCodec*> candidates;
    for (const KnownEncoder& k : kKnownEncoders)
        if (const AVCodec* c = avcodec_find_encoder_by_name(k.name)) candidates.push_back(c);
    // Uncompressed containers (YUV4MPEG2, raw video) have their own.
    if (of->video_codec == AV_CODEC_ID_WRAPPED_AVFRAME || of->video_codec == AV_CODEC_ID_RAWVIDEO)
        if (const AVCodec* c = avcodec_find_encoder(of->video_codec)) candidates.insert(candidates.begin(), c);
    for (const AVCodec* c : candidates)
        if (takes_format(c, plain) && container_takes(of, c->id, AVMEDIA_TYPE_VIDEO)) return c;
    error = std::string("no lossless or visually lossless encoder for ") + format_name + " video in the " +
            of->name + " container (" + output + "); write .mkv (lossless FFV1) or choose one with --codec";
    return nullptr;
}

// Whether the stream is to be shown rotated or mirrored: a display matrix
// other than the identity.
bool rotated(const AVStream* st) {
    const auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    const int32_t identity[9] = {1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 30};
    return m && std::memcmp(m, identity, sizeof identity) != 0;
}

// The containers whose muxer writes the display matrix: QuickTime's family.
bool keeps_rotation(const AVOutputFormat* of) {
    for (const char* name : {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "ismv", "f4v"})
        if (std::strcmp(of->name, name) == 0) return true;
    return false;
}

// Where the colour tags survive: in the container (Matroska all of them,
// QuickTime's the colour description, YUV4MPEG2 the range and siting) or
// in the video itself (x264's and x265's VUI, VP9's header, ProRes's frame
// header; ProRes is limited range by definition).
struct ColourTags {
    bool range = false, description = false, location = false;
};

ColourTags recorded_tags(const AVOutputFormat* of, const AVCodec* codec, AVColorRange range) {
    ColourTags t;
    const auto is = [](const char* a, const char* b) { return std::strcmp(a, b) == 0; };
    if (is(of->name, "matroska") || is(of->name, "webm")) t = {true, true, true};
    if (keeps_rotation(of)) t.description = true;
    if (is(of->name, "yuv4mpegpipe")) t.range = t.location = true;
    if (is(codec->name, "libx264") || is(codec->name, "libx265")) t = {true, true, true};
    if (is(codec->name, "libvpx-vp9")) t.range = true;
    if (is(codec->name, "prores_ks")) {
        t.description = true;
        t.range = t.range || range == AVCOL_RANGE_MPEG;
    }
    return t;
}

// Containers that keep one frame rate for the whole stream (AVI,
// YUV4MPEG2, raw video); QuickTime's take any timestamps though FFmpeg
// does not flag them so.
bool constant_rate(const AVOutputFormat* of) { return !(of->flags & AVFMT_VARIABLE_FPS) && !keeps_rotation(of); }

// ---- output ------------------------------------------------------------------------

// The output file: the encoder for the video, the muxer, and where every
// input stream goes.
class OutputFile {
  public:
    ~OutputFile() {
        encoder_.reset();
        if (oc_) {
            if (oc_->pb && !(oc_->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc_->pb);
            avformat_free_context(oc_);
        }
    }

    // Everything up to the container's header. `first` is the first decoded
    // picture: its format and colour tags describe the video.
    bool open(const FileFilterJob& job, InputFile& in, const AVFrame* first, std::string& error) {
        path_ = job.output;
        shown_ = printable(path_);
        AVFormatContext* ic = in.context();
        AVStream* ist = in.video_stream();
        struct stat out_st {};
        if (::stat(path_.c_str(), &out_st) == 0 && same_file(out_st, job.input.st)) {
            error = "the output file " + shown_ + " is the input file";
            return false;
        }
        const AVOutputFormat* of = av_guess_format(nullptr, path_.c_str(), nullptr);
        if (!of) {
            error = "cannot tell the container from the output name " + quoted(shown_) +
                    ": end it in .mkv, .mp4, .mov or another extension FFmpeg knows";
            return false;
        }
        // Every other stream must fit the container: nothing is dropped.
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVCodecParameters* par = ic->streams[i]->codecpar;
            if (int(i) == in.video_index() || !carried(ic->streams[i])) continue;
            if (!container_takes(of, par->codec_id, par->codec_type)) {
                error = std::string("the ") + of->name + " container (" + shown_ + ") cannot hold stream #" +
                        std::to_string(i) + " (" + av_get_media_type_string(par->codec_type) + ", " +
                        avcodec_get_name(par->codec_id) + ") of " + in.shown() +
                        "; choose an output name that can, such as .mkv";
                return false;
            }
        }

        if (rotated(ist) && !keeps_rotation(of)) {
            error = "the video of " + in.shown() + " is shown rotated or mirrored, which the " + of->name +
                    " container (" + shown_ + ") cannot record; write .mp4 or .mov";
            return false;
        }

        const AVPixelFormat format = AVPixelFormat(first->format);
        const AVCodec* codec = choose_encoder(job.codec, of, format, shown_, error);
        if (!codec) return false;
        if (!open_encoder(job, in, first, of, codec, error)) return false;

        forget_log();
        int r = avformat_alloc_output_context2(&oc_, of, nullptr, path_.c_str());
        if (r < 0) {
            error = "cannot write " + shown_ + ": " + explain(r);
            return false;
        }
        // YUV4MPEG2 above 8 bits is FFmpeg's extension of the format.
        if (of->video_codec == AV_CODEC_ID_WRAPPED_AVFRAME) oc_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        map_.assign(ic->nb_streams, -1);
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            AVStream* is = ic->streams[i];
            if (!carried(is)) continue;
            AVStream* os = avformat_new_stream(oc_, nullptr);
            if (!os) {
                error = "out of memory";
                return false;
            }
            map_[i] = os->index;
            if (int(i) == in.video_index()) {
                video_ = os;
                avcodec_parameters_from_context(os->codecpar, encoder_.get());
                os->time_base = encoder_->time_base;
                os->avg_frame_rate = ist->avg_frame_rate;
                os->r_frame_rate = ist->r_frame_rate;
                os->sample_aspect_ratio = encoder_->sample_aspect_ratio;
                if (codec->id == AV_CODEC_ID_HEVC && (std::strcmp(of->name, "mp4") == 0 || std::strcmp(of->name, "mov") == 0))
                    os->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');  // the tag Apple's players want
            } else {
                avcodec_parameters_copy(os->codecpar, is->codecpar);
                os->codecpar->codec_tag = copied_tag(of, is->codecpar);
                os->time_base = is->time_base;
                os->avg_frame_rate = is->avg_frame_rate;
                os->r_frame_rate = is->r_frame_rate;
                os->sample_aspect_ratio = is->sample_aspect_ratio;
            }
            os->disposition = is->disposition;
            av_dict_copy(&os->metadata, is->metadata, 0);
            for (int k = 0; k < is->nb_side_data; ++k) {
                const AVPacketSideData& sd = is->side_data[k];
                if (sd.type == AV_PKT_DATA_CPB_PROPERTIES) continue;  // the old encoder's, not ours
                if (uint8_t* data = av_stream_new_side_data(os, sd.type, sd.size)) std::memcpy(data, sd.data, sd.size);
            }
        }
        av_dict_set(&video_->metadata, "encoder", (std::string(LIBAVCODEC_IDENT " ") + codec->name).c_str(), 0);
        av_dict_copy(&oc_->metadata, ic->metadata, 0);
        av_dict_set(&oc_->metadata, "encoder", LIBAVFORMAT_IDENT, 0);
        if (!copy_chapters(ic, error)) return false;

        if (!(of->flags & AVFMT_NOFILE)) {
            forget_log();
            r = avio_open(&oc_->pb, ("file:" + path_).c_str(), AVIO_FLAG_WRITE);
            if (r < 0) {
                error = "cannot create " + shown_ + ": " + explain(r);
                return false;
            }
        }
        forget_log();
        r = avformat_write_header(oc_, nullptr);
        if (r < 0) {
            error = "cannot write " + shown_ + ": " + explain(r);
            avio_closep(&oc_->pb);
            ::unlink(path_.c_str());  // nothing in it yet
            return false;
        }
        packet_.reset(av_packet_alloc());
        if (!packet_) {
            error = "out of memory";
            return false;
        }
        open_ = true;
        return true;
    }

    // A packet of another stream, timed in its input stream's time base.
    bool copy(AVPacket* p, const AVFormatContext* ic, std::string& error) {
        const int to = map_[size_t(p->stream_index)];
        if (to < 0) return true;
        av_packet_rescale_ts(p, ic->streams[p->stream_index]->time_base, oc_->streams[to]->time_base);
        p->stream_index = to;
        p->pos = -1;
        return mux(p, error);
    }

    // Encodes a picture (null: flushes the encoder) and muxes what comes out.
    bool encode(AVFrame* picture, std::string& error) {
        if (picture) {
            // The decoder's frame types are not orders for the encoder.
            picture->pict_type = AV_PICTURE_TYPE_NONE;
            picture->format = encoder_->pix_fmt;
            if (numbered_ && !number(picture, error)) return false;
            if (picture->pkt_duration > 0) durations_[picture->pts] = picture->pkt_duration;
        }
        forget_log();
        int r = avcodec_send_frame(encoder_.get(), picture);
        if (r < 0 && !(r == AVERROR_EOF && !picture)) {
            error = "encoding frame " + std::to_string(sent_ + 1) + " failed: " + explain(r);
            return false;
        }
        if (picture) ++sent_;
        for (;;) {
            r = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                error = "encoding failed: " + explain(r);
                return false;
            }
            const auto d = durations_.find(packet_->pts);
            if (d != durations_.end()) {
                if (packet_->duration == 0) packet_->duration = d->second;
                durations_.erase(d);
            }
            if (durations_.size() > 1024) durations_.erase(durations_.begin());  // frames the encoder dropped
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
            packet_->stream_index = video_->index;
            if (!mux(packet_.get(), error)) return false;
        }
    }

    // Flushes the encoder, writes the packets still waiting and the trailer,
    // and closes the file. Tries all of it even after a failure, so that the
    // frames written make a complete file.
    bool finish(Packets& rest, const AVFormatContext* ic, std::string& error) {
        if (!open_) return true;
        open_ = false;
        bool ok = encode(nullptr, error);
        for (PacketPtr& p : rest)
            if (ok) ok = copy(p.get(), ic, error);
        rest.clear();
        forget_log();
        int r = av_write_trailer(oc_);
        if (r < 0 && ok) {
            error = "writing " + shown_ + " failed: " + explain(r);
            ok = false;
        }
        if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
            r = avio_closep(&oc_->pb);
            if (r < 0 && ok) {
                error = "writing " + shown_ + " failed: " + explain(r);
                ok = false;
            }
        }
        return ok;
    }

    const char* encoder_name() const { return encoder_->codec->name; }

  private:
    bool open_encoder(const FileFilterJob& job, InputFile& in, const AVFrame* first, const AVOutputFormat* of,
                      const AVCodec* codec, std::string& error) {
        AVFormatContext* ic = in.context();
        AVStream* ist = in.video_stream();
        const AVCodecParameters* par = ist->codecpar;
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) {
            error = "out of memory";
            return false;
        }
        AVCodecContext* e = encoder_.get();
        const AVPixelFormat format = AVPixelFormat(first->format);
        e->pix_fmt = without_j(format);
        e->width = first->width;
        e->height = first->height;
        // The stream's own time base: every timestamp goes through unchanged,
        // variable frame rates included. Containers of constant frame rates
        // number the frames instead.
        e->time_base = ist->time_base;
        const AVRational rate = av_guess_frame_rate(ic, ist, nullptr);
        if (rate.num > 0 && rate.den > 0) e->framerate = rate;
        if (constant_rate(of)) {
            if (rate.num <= 0 || rate.den <= 0) {
                error = std::string("the ") + of->name + " container (" + shown_ +
                        ") needs a constant frame rate, and the video states none; write .mkv";
                return false;
            }
            numbered_ = true;
            stream_time_base_ = ist->time_base;
            first_time_ = picture_time(first);
            e->time_base = av_inv_q(rate);
        }
        e->sample_aspect_ratio = av_guess_sample_aspect_ratio(ic, ist, const_cast<AVFrame*>(first));
        const auto pick = [](auto from_frame, auto from_stream, auto unspecified) {
            return from_frame != unspecified ? from_frame : from_stream;
        };
        e->color_range = format != e->pix_fmt ? AVCOL_RANGE_JPEG
                                              : pick(first->color_range, par->color_range, AVCOL_RANGE_UNSPECIFIED);
        e->color_primaries = pick(first->color_primaries, par->color_primaries, AVCOL_PRI_UNSPECIFIED);
        e->color_trc = pick(first->color_trc, par->color_trc, AVCOL_TRC_UNSPECIFIED);
        e->colorspace = pick(first->colorspace, par->color_space, AVCOL_SPC_UNSPECIFIED);
        e->chroma_sample_location = pick(first->chroma_location, par->chroma_location, AVCHROMA_LOC_UNSPECIFIED);
        const ColourTags kept = recorded_tags(of, codec, e->color_range);
        const auto lost = [&](bool specified, bool recorded, const char* what, const char* value) {
            if (!specified || recorded) return false;
            error = std::string("the ") + of->name + " container (" + shown_ + ") with the " + codec->name +
                    " encoder cannot record the video's " + what + " (" + (value ? value : "?") + "); write .mkv";
            return true;
        };
        if (lost(e->color_range != AVCOL_RANGE_UNSPECIFIED, kept.range, "colour range", av_color_range_name(e->color_range)) ||
            lost(e->color_primaries != AVCOL_PRI_UNSPECIFIED, kept.description, "colour primaries",
                 av_color_primaries_name(e->color_primaries)) ||
            lost(e->color_trc != AVCOL_TRC_UNSPECIFIED, kept.description, "transfer", av_color_transfer_name(e->color_trc)) ||
            lost(e->colorspace != AVCOL_SPC_UNSPECIFIED, kept.description, "colour matrix", av_color_space_name(e->colorspace)) ||
            // Left is what MPEG-2 and H.264 imply when they say nothing, and
            // what their decoders report then.
            lost(e->chroma_sample_location != AVCHROMA_LOC_UNSPECIFIED && e->chroma_sample_location != AVCHROMA_LOC_LEFT,
                 kept.location, "chroma location", av_chroma_location_name(e->chroma_sample_location)))
            return false;
        e->field_order = par->field_order;
        if (par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE)
            e->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        if (of->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        e->thread_count = 0;

        AVDictionary* options = nullptr;
        std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> keep(&options, av_dict_free);
        if (const KnownEncoder* known = known_encoder(codec)) {
            bool own_rate = false;
            for (const auto& given : job.encoder_options) own_rate = own_rate || sets_rate_control(given.first);
            for (const auto& [key, value] : known->options) av_dict_set(&options, key.c_str(), value.c_str(), 0);
            if (!own_rate)
                for (const auto& [key, value] : known->quality) av_dict_set(&options, key.c_str(), value.c_str(), 0);
        }
        for (const auto& [key, value] : job.encoder_options) av_dict_set(&options, key.c_str(), value.c_str(), 0);
        forget_log();
        const int r = avcodec_open2(e, codec, &options);
        if (r < 0) {
            error = std::string("opening the ") + codec->name + " encoder failed: " + explain(r);
            return false;
        }
        if (const AVDictionaryEntry* unused = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
            error = "--encoder-option " + printable(unused->key) + ": the " + codec->name + " encoder has no such option";
            return false;
        }
        return true;
    }

    // Frame n of a constant rate is at n in the encoder's time base, the
    // frame duration; a picture more than half a frame away from its place
    // means the rate varies, which the container cannot hold.
    bool number(AVFrame* picture, std::string& error) {
        const AVRational frame = encoder_->time_base;
        const int64_t expected = first_time_ + av_rescale_q(int64_t(sent_), frame, stream_time_base_);
        const int64_t half = av_rescale_q(1, frame, stream_time_base_) / 2;
        if (picture->pts == AV_NOPTS_VALUE || std::abs(picture->pts - expected) > half) {
            error = "frame " + std::to_string(sent_ + 1) + " is not where a constant frame rate of " +
                    std::to_string(frame.den) + "/" + std::to_string(frame.num) + " puts it, and the " +
                    oc_->oformat->name + " container (" + shown_ + ") holds only constant rates; write .mkv";
            return false;
        }
        picture->pts = int64_t(sent_);
        picture->pkt_duration = 1;
        return true;
    }

    // The input's tag where the container has no other for the codec
    // (FFmpeg's own rule for copied streams); otherwise the container's.
    static unsigned copied_tag(const AVOutputFormat* of, const AVCodecParameters* par) {
        unsigned tag = 0;
        if (!of->codec_tag || av_codec_get_id(of->codec_tag, par->codec_tag) == par->codec_id ||
            !av_codec_get_tag2(of->codec_tag, par->codec_id, &tag))
            return par->codec_tag;
        return 0;
    }

    bool copy_chapters(const AVFormatContext* ic, std::string& error) {
        if (ic->nb_chapters == 0) return true;
        oc_->chapters = static_cast<AVChapter**>(av_calloc(ic->nb_chapters, sizeof(AVChapter*)));
        if (!oc_->chapters) {
            error = "out of memory";
            return false;
        }
        for (unsigned i = 0; i < ic->nb_chapters; ++i) {
            const AVChapter* from = ic->chapters[i];
            auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!to) {
                error = "out of memory";
                return false;
            }
            to->id = from->id;
            to->time_base = from->time_base;
            to->start = from->start;
            to->end = from->end;
            av_dict_copy(&to->metadata, from->metadata, 0);
            oc_->chapters[oc_->nb_chapters++] = to;
        }
        return true;
    }

    bool mux(AVPacket* p, std::string& error) {
        forget_log();
        const int r = av_interleaved_write_frame(oc_, p);
        if (r < 0) {
            error = "writing " + shown_ + " failed: " + explain(r);
            return false;
        }
        return true;
    }

    std::string path_, shown_;  // shown_: for messages
    AVFormatContext* oc_ = nullptr;
    CodecPtr encoder_;
    AVStream* video_ = nullptr;
    PacketPtr packet_;
    std::vector<int> map_;                 // input stream -> output stream
    std::map<int64_t, int64_t> durations_;  // frame durations by time, for the encoder's packets
    bool numbered_ = false;                 // a constant-rate container: frames are numbered
    AVRational stream_time_base_{0, 1};
    int64_t first_time_ = 0;
    uint64_t sent_ = 0;
    bool open_ = false;
};

// ---- the pipeline's ends ---------------------------------------------------------

// A decoded picture, writable, and the packets of other streams that were
// read before it (they are muxed before it, in the same order).
struct FileFrame : FrameExtra {
    FramePtr picture{av_frame_alloc()};
    Packets before;
};

class FileSource : public FrameSource {
  public:
    FileSource(InputFile& in, FramePtr first, Packets before_first, int bits)
        : in_(in), next_(std::move(first)), pending_(std::move(before_first)), bits_(bits) {
        width_ = next_->width;
        height_ = next_->height;
        format_ = next_->format;
        frame_bytes_ = uint64_t(av_image_get_buffer_size(AVPixelFormat(format_), width_, height_, 1));
        have_next_ = true;
    }

    Status read(Frame& frame, std::string& error) override {
        auto* f = dynamic_cast<FileFrame*>(frame.extra.get());
        if (!f) {
            frame.extra = std::make_unique<FileFrame>();
            f = static_cast<FileFrame*>(frame.extra.get());
            if (!f->picture) return out_of_memory(error);
        }
        f->before.clear();
        av_frame_unref(f->picture.get());
        if (!have_next_) {
            switch (in_.decode(next_.get(), &pending_, error)) {
                case InputFile::Got::Frame: break;
                case InputFile::Got::End: return Status::End;
                case InputFile::Got::Failed: return Status::Failed;
            }
        }
        have_next_ = false;
        AVFrame* d = next_.get();
        if (d->width != width_ || d->height != height_ || d->format != format_) {
            error = "frame " + std::to_string(in_.decoded()) + " of " + in_.shown() + " changes from " +
                    describe(width_, height_, format_) + " to " + describe(d->width, d->height, d->format) +
                    "; destripe keeps one picture size and format per file";
            av_frame_unref(d);
            return Status::Failed;
        }
        // The filter writes into the picture: a decoder may still hold it
        // as a reference, so a shared picture is copied first.
        AVFrame* p = f->picture.get();
        if (av_frame_is_writable(d)) {
            av_frame_move_ref(p, d);
        } else {
            p->format = d->format;
            p->width = d->width;
            p->height = d->height;
            if (av_frame_get_buffer(p, 0) < 0 || av_frame_copy(p, d) < 0 || av_frame_copy_props(p, d) < 0) {
                av_frame_unref(d);
                return out_of_memory(error);
            }
            av_frame_unref(d);
        }
        if (p->pts == AV_NOPTS_VALUE) p->pts = p->best_effort_timestamp;
        f->before.swap(pending_);
        set_planes(frame, p, bits_);
        return Status::Ok;
    }

    uint64_t frame_bytes() const override { return frame_bytes_; }

    // Packets read after the last picture that went out.
    Packets& rest() { return pending_; }

  private:
    static Status out_of_memory(std::string& error) {
        error = "out of memory";
        return Status::Failed;
    }

    static std::string describe(int w, int h, int format) {
        const char* name = av_get_pix_fmt_name(AVPixelFormat(format));
        return std::to_string(w) + "x" + std::to_string(h) + " " + (name ? name : "?");
    }

    InputFile& in_;
    FramePtr next_;
    Packets pending_;
    int bits_;
    bool have_next_ = false;
    int width_, height_, format_;
    uint64_t frame_bytes_ = 0;
};

class FileSink : public FrameSink {
  public:
    FileSink(OutputFile& out, const AVFormatContext* ic) : out_(out), ic_(ic) {}
    bool write(Frame& frame, std::string& error) override {
        auto* f = static_cast<FileFrame*>(frame.extra.get());
        for (PacketPtr& p : f->before)
            if (!out_.copy(p.get(), ic_, error)) return false;
        f->before.clear();
        return out_.encode(f->picture.get(), error);
    }

  private:
    OutputFile& out_;
    const AVFormatContext* ic_;
};

// Opens the input and decodes its first picture, which must be filterable.
bool open_video(const OpenedInput& input, InputFile& in, FramePtr& first,
                Packets* before, int& bits, std::string& error) {
    if (!in.open(input, error)) return false;
    first.reset(av_frame_alloc());
    if (!first) {
        error = "out of memory";
        return false;
    }
    switch (in.decode(first.get(), before, error)) {
        case InputFile::Got::Frame: break;
        case InputFile::Got::End: error = in.shown() + " has no video frame that can be decoded"; return false;
        case InputFile::Got::Failed: return false;
    }
    return filterable(AVPixelFormat(first->format), bits, error);
}

FileFilterResult filter(const FileFilterJob& job) {
    FileFilterResult result;
    InputFile in;
    FramePtr first;
    Packets before;
    int bits = 8;
    if (!open_video(job.input, in, first, &before, bits, result.error)) return result;
    const AVFormatContext* ic = in.context();
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* s = ic->streams[i];
        if (int(i) != in.video_index() && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            std::fprintf(stderr, "destripe: note: video stream #%u is copied as it is; stream #%d is filtered\n", i,
                         in.video_index());
    }
    OutputFile out;
    if (!out.open(job, in, first.get(), result.error)) return result;

    // Every picture has the first one's size and format (the source checks).
    std::vector<PlaneShape> shapes;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(first->format));
    const bool chroma = d->nb_components >= 3;
    for (int i = 0; i < d->nb_components; ++i) {
        const bool is_chroma = chroma && (i == 1 || i == 2);
        shapes.push_back({is_chroma ? AV_CEIL_RSHIFT(first->width, d->log2_chroma_w) : first->width,
                          is_chroma ? AV_CEIL_RSHIFT(first->height, d->log2_chroma_h) : first->height, bits});
    }
    FileSource source(in, std::move(first), std::move(before), bits);
    FileSink sink(out, ic);
    PipelineOptions options;
    options.threads = job.threads;
    options.progress = job.progress;
    options.expected_frames = in.expected_frames();
    const PipelineResult piped = job.run(source, sink, shapes, chroma, options);
    result.frames_written = piped.frames_written;
    std::string finish_error;
    const bool finished = out.finish(source.rest(), ic, finish_error);
    result.error = !piped.error.empty() ? piped.error : finished ? "" : finish_error;
    return result;
}


// The frames analyze measures (see video_frames_for_analysis), one per
// read, their luma packed into Frame::data.
class AnalysisFrames : public FrameSource {
  public:
    AnalysisFrames(std::unique_ptr<InputFile> in, FramePtr first, const y4m::Layout& layout, uint64_t wanted)
        : in_(std::move(in)), current_(std::move(first)), next_(av_frame_alloc()), layout_(layout) {
        const AVStream* st = in_->video_stream();
        total_ = in_->expected_frames();
        wanted_ = wanted > 0 ? wanted : kDefaultFileFrames;
        start_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : picture_time(current_.get());
        duration_ = in_->video_duration();
        last_ = picture_time(current_.get());
        const bool timed = last_ != AV_NOPTS_VALUE && start_ != AV_NOPTS_VALUE && duration_ > 0;
        every_ = total_ == 0 || wanted_ >= total_;
        seeking_ = !every_ && timed && in_->seekable();
        far_ = av_rescale_q(5, AVRational{1, 1}, st->time_base);
    }

    // How many frames will come; 0 when unknown.
    uint64_t expected() const { return every_ ? total_ : wanted_; }

    Status read(Frame& frame, std::string& error) override {
        if (!next_) {
            error = "out of memory";
            return Status::Failed;
        }
        if (stop_signal() != 0) return Status::End;
        const AVFrame* picked = nullptr;
        const Status s = seeking_ ? seek_next(picked, error) : decode_next(picked, error);
        if (s != Status::Ok) return s;
        const size_t row_bytes = size_t(layout_.width) * size_t(layout_.bytes_per_sample());
        frame.data.resize(row_bytes * size_t(layout_.height));
        for (int64_t y = 0; y < layout_.height; ++y)
            std::memcpy(frame.data.data() + size_t(y) * row_bytes, picked->data[0] + y * picked->linesize[0], row_bytes);
        frame.plane_count = 1;
        frame.planes[0] = {frame.data.data(), layout_.width, layout_.height, ptrdiff_t(row_bytes), layout_.bits};
        return Status::Ok;
    }

    uint64_t frame_bytes() const override {
        return uint64_t(layout_.width) * uint64_t(layout_.height) * uint64_t(layout_.bytes_per_sample());
    }

  private:
    // Straight through: every frame, or frame (2j + 1) total / (2 wanted)
    // for each j, as the YUV4MPEG2 path picks them.
    Status decode_next(const AVFrame*& picked, std::string& error) {
        for (;;) {
            if (!every_ && j_ >= wanted_) return Status::End;
            if (!have_current_) {
                av_frame_unref(current_.get());
                switch (in_->decode(current_.get(), nullptr, error)) {
                    case InputFile::Got::Frame: break;
                    case InputFile::Got::End: return Status::End;
                    case InputFile::Got::Failed: return Status::Failed;
                }
                ++index_;
            }
            have_current_ = false;
            if (every_ || index_ == (2 * j_ + 1) * total_ / (2 * wanted_)) {
                ++j_;
                picked = current_.get();
                return Status::Ok;
            }
        }
    }

    // Frame j is the last one at or before start + (2j + 1) / (2 wanted) of
    // the duration: on a constant frame rate, the frames the YUV4MPEG2 path
    // picks. Decoding goes on from the last pick when no keyframe lies
    // between it and the next; otherwise the input seeks.
    Status seek_next(const AVFrame*& picked, std::string& error) {
        if (j_ >= wanted_) return Status::End;
        const int64_t target =
            start_ + av_rescale_rnd(duration_, int64_t(2 * j_ + 1), int64_t(2 * wanted_), AV_ROUND_DOWN);
        if (have_next_ && picture_time(next_.get()) <= target) {
            av_frame_unref(current_.get());
            av_frame_move_ref(current_.get(), next_.get());
            have_current_ = true;
            have_next_ = false;
            last_ = picture_time(current_.get());
        }
        if (!have_next_) {
            if (jump_to(target) && in_->seek(target)) {
                have_current_ = false;
                last_ = INT64_MIN;
            }
            for (;;) {
                av_frame_unref(next_.get());
                const InputFile::Got got = in_->decode(next_.get(), nullptr, error);
                if (got == InputFile::Got::End) break;
                if (got == InputFile::Got::Failed) return Status::Failed;
                last_ = picture_time(next_.get());
                if (last_ > target) {
                    have_next_ = true;
                    break;
                }
                av_frame_unref(current_.get());
                av_frame_move_ref(current_.get(), next_.get());
                have_current_ = true;
            }
        }
        ++j_;
        if (have_current_) {
            have_current_ = false;
            picked = current_.get();
            return Status::Ok;
        }
        if (have_next_) {  // the seek landed past the target
            have_next_ = false;
            picked = next_.get();
            return Status::Ok;
        }
        return Status::End;
    }

    // Whether to seek rather than decode on to `target`. A keyframe in the
    // index between the last frame and the target means a seek; an index
    // reaching past the target without one means decoding on. Without
    // either, the first target seeks (some demuxers read their whole index
    // then: Matroska's cues) and later ones when they are a long way ahead.
    bool jump_to(int64_t target) const {
        if (target <= last_) return false;
        AVStream* st = in_->video_stream();
        const int before = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
        if (before >= 0 && avformat_index_get_entry(st, before)->timestamp > last_) return true;
        if (before >= 0 && av_index_search_timestamp(st, target, 0) >= 0) return false;
        return j_ == 0 || target - last_ > far_;
    }

    std::unique_ptr<InputFile> in_;
    FramePtr current_;  // the latest frame at or before the target (seeking), or the next one (straight)
    FramePtr next_;     // seeking: a frame decoded past the last target
    y4m::Layout layout_;
    uint64_t total_ = 0, wanted_ = 0, j_ = 0;
    uint64_t index_ = 0;  // straight: the index of `current_`
    bool every_ = false, seeking_ = false;
    bool have_current_ = true, have_next_ = false;
    int64_t start_ = 0, duration_ = 0, last_ = 0, far_ = 0;
};

std::unique_ptr<FrameSource> analysis_frames(const OpenedInput& input, uint64_t frames, y4m::Layout& layout,
                                             uint64_t& expected, std::string& error) {
    auto in = std::make_unique<InputFile>();
    FramePtr first;
    int bits = 8;
    if (!open_video(input, *in, first, nullptr, bits, error)) return nullptr;
    layout = y4m::Layout{};
    layout.width = first->width;
    layout.height = first->height;
    layout.subsampling = y4m::Subsampling::Mono;
    layout.bits = bits;
    auto source = std::make_unique<AnalysisFrames>(std::move(in), std::move(first), layout, frames);
    expected = source->expected();
    return source;
}

}  // namespace

}  // namespace destripe

extern "C" __attribute__((visibility("default"))) bool destripe_video_file_module(const destripe::VideoFileHost* host, destripe::VideoFileModule* module) {
    if (!host || host->interface != destripe::kVideoFileInterface) return false;
    destripe::host = host;
    module->filter = destripe::filter;
    module->analysis_frames = destripe::analysis_frames;
    return true;
}
