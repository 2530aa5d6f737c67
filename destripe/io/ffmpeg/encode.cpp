#include "destripe/io/ffmpeg/encode.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "destripe/io/ffmpeg/decode.h"
#include "destripe/io/ffmpeg/mux.h"

namespace destripe::ffmpeg {

namespace {

using EncoderOptions = std::vector<std::pair<std::string, std::string>>;

// The encoders destripe picks by itself, best first: lossless FFV1 where
// the container takes it, otherwise the usual encoders at settings that
// look lossless: ProRes (HQ or 4444, chosen by the pixel format) for
// QuickTime's 10-bit 4:2:2 and 4:4:4, x264's and x265's constant quality
// well below their defaults of 23 and 28, VP9's at a low value.
struct KnownEncoder {
    const char* name;
    EncoderOptions options;
    EncoderOptions quality;  // dropped when the user sets the rate control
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

// Opens the encoder with destripe's settings for it and the user's
// --encoder-option values, refusing any option it does not have.
bool open_with_options(AVCodecContext* e, const AVCodec* codec, const FileFilterJob& job, std::string& error) {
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

}  // namespace

bool Encoder::open(const FileFilterJob& job, const Demuxer& in, const AVFrame* first, const AVOutputFormat* of,
                   const std::string& shown, std::string& error) {
    of_ = of;
    shown_ = shown;
    const AVCodec* codec = choose_encoder(job.codec, of, AVPixelFormat(first->format), shown_, error);
    if (!codec) return false;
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

    return open_with_options(e, codec, job, error);
}

bool Encoder::send(AVFrame* picture, std::string& error) {
    if (picture) {
        // The decoder's frame types are not orders for the encoder.
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        picture->format = encoder_->pix_fmt;
        if (numbered_ && !number(picture, error)) return false;
        if (picture->pkt_duration > 0) durations_[picture->pts] = picture->pkt_duration;
    }
    forget_log();
    const int r = avcodec_send_frame(encoder_.get(), picture);
    if (r < 0 && !(r == AVERROR_EOF && !picture)) {
        error = "encoding frame " + std::to_string(sent_ + 1) + " failed: " + explain(r);
        return false;
    }
    if (picture) ++sent_;
    return true;
}

Encoder::Received Encoder::receive(AVPacket* packet, std::string& error) {
    const int r = avcodec_receive_packet(encoder_.get(), packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return Received::None;
    if (r < 0) {
        error = "encoding failed: " + explain(r);
        return Received::Failed;
    }
    const auto d = durations_.find(packet->pts);
    if (d != durations_.end()) {
        if (packet->duration == 0) packet->duration = d->second;
        durations_.erase(d);
    }
    if (durations_.size() > 1024) durations_.erase(durations_.begin());  // frames the encoder dropped
    return Received::Packet;
}

// Frame n of a constant rate is at n in the encoder's time base, the
// frame duration; a picture more than half a frame away from its place
// means the rate varies, which the container cannot hold.
bool Encoder::number(AVFrame* picture, std::string& error) {
    const AVRational frame = encoder_->time_base;
    const int64_t expected = first_time_ + av_rescale_q(int64_t(sent_), frame, stream_time_base_);
    const int64_t half = av_rescale_q(1, frame, stream_time_base_) / 2;
    if (picture->pts == AV_NOPTS_VALUE || std::abs(picture->pts - expected) > half) {
        error = "frame " + std::to_string(sent_ + 1) + " is not where a constant frame rate of " +
                std::to_string(frame.den) + "/" + std::to_string(frame.num) + " puts it, and the " +
                of_->name + " container (" + shown_ + ") holds only constant rates; write .mkv";
        return false;
    }
    picture->pts = int64_t(sent_);
    picture->pkt_duration = 1;
    return true;
}

}  // namespace destripe::ffmpeg
