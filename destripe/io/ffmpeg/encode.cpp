#include "destripe/io/ffmpeg/encode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "destripe/io/ffmpeg/decode.h"
#include "destripe/io/ffmpeg/encoder_choice.h"
#include "destripe/io/ffmpeg/mux.h"

namespace destripe::ffmpeg {

namespace {

// Where the colour tags survive: in the container (Matroska all of them,
// QuickTime's the colour description, YUV4MPEG2 the range and siting) or
// in the video itself (x264's and x265's VUI, VP9's header, ProRes's frame
// header; ProRes is limited range by definition).
struct ColourTags {
    bool range = false, description = false, location = false;
};

ColourTags recorded_tags(const AVOutputFormat* of, const AVCodec* codec, const AVCodecContext* e) {
    ColourTags t;
    const auto is = [](const char* a, const char* b) { return std::strcmp(a, b) == 0; };
    const AVColorRange range = e->color_range;
    if (is(of->name, "matroska") || is(of->name, "webm")) t = {true, true, true};
    if (keeps_rotation(of)) t.description = true;
    if (is(of->name, "yuv4mpegpipe")) t.range = t.location = true;
    if (is(codec->name, "libx264") || is(codec->name, "libx265")) t = {true, true, true};
    if (is(codec->name, "libvpx-vp9")) t.range = true;
    if (is(codec->name, "prores_ks") || is(codec->name, "mpeg2video")) {
        // Their headers carry the colour description; both are limited range.
        t.description = true;
        t.range = t.range || range == AVCOL_RANGE_MPEG;
    }
    if (is(codec->name, "mjpeg")) {
        // JPEG is full range, BT.601, chroma sited at the centre.
        t.range = t.range || range == AVCOL_RANGE_JPEG;
        t.location = t.location || e->chroma_sample_location == AVCHROMA_LOC_CENTER;
        const bool bt601 = e->colorspace == AVCOL_SPC_BT470BG || e->colorspace == AVCOL_SPC_SMPTE170M;
        t.description = t.description || (bt601 && e->color_primaries == AVCOL_PRI_UNSPECIFIED &&
                                           e->color_trc == AVCOL_TRC_UNSPECIFIED);
    }
    // RGB has no matrix and is full range by its nature.
    if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(e->pix_fmt); d && (d->flags & AV_PIX_FMT_FLAG_RGB)) {
        t.range = t.range || range == AVCOL_RANGE_JPEG;
        t.description = t.description || (e->color_primaries == AVCOL_PRI_UNSPECIFIED &&
                                          e->color_trc == AVCOL_TRC_UNSPECIFIED);
    }
    return t;
}

// Opens the encoder with the candidate's options, refusing any option it
// does not have.
bool open_with_options(AVCodecContext* e, const EncoderCandidate& candidate, std::string& error) {
    AVDictionary* options = nullptr;
    std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> keep(&options, av_dict_free);
    for (const auto& [key, value] : candidate.options) av_dict_set(&options, key.c_str(), value.c_str(), 0);
    forget_log();
    const int r = avcodec_open2(e, candidate.codec, &options);
    if (r < 0) {
        error = std::string("opening the ") + candidate.codec->name + " encoder failed: " + explain(r);
        return false;
    }
    if (const AVDictionaryEntry* unused = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        error = "--encoder-option " + printable(unused->key) + ": the " + candidate.codec->name +
                " encoder has no such option";
        return false;
    }
    return true;
}

}  // namespace

bool Encoder::open(const FileFilterJob& job, const Demuxer& in, const AVFrame* first, const AVOutputFormat* of,
                   const std::string& path, const std::string& shown, std::string& error) {
    of_ = of;
    shown_ = shown;
    const std::vector<EncoderCandidate> candidates =
        encoder_candidates(job, in.video_stream(), AVPixelFormat(first->format), of, path, shown, error);
    // The first that opens: a default choice may still refuse the picture
    // (x264 takes no odd sizes in 4:2:0), and the next one is tried.
    for (size_t i = 0; i < candidates.size(); ++i) {
        std::string why;
        if (open_one(job, in, first, candidates[i], why)) {
            if (i > 0)
                std::fprintf(stderr, "destripe: note: the video is encoded with %s: %s\n", candidates[i].codec->name,
                             error.c_str());
            error.clear();
            return true;
        }
        if (i == 0) error = why;
        // A refusal the user asked for (--strict), or options meant for
        // this encoder, end the search.
        if (!tags_error_.empty() || !job.encoder_options.empty()) return false;
    }
    return false;
}

bool Encoder::open_one(const FileFilterJob& job, const Demuxer& in, const AVFrame* first,
                       const EncoderCandidate& candidate, std::string& error) {
    const AVOutputFormat* of = of_;
    const AVCodec* codec = candidate.codec;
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
    e->pix_fmt = candidate.format;
    e->width = first->width;
    e->height = first->height;
    // The stream's own time base: every timestamp goes through unchanged,
    // variable frame rates included. Containers of constant frame rates
    // number the frames instead.
    e->time_base = ist->time_base;
    const AVRational rate = av_guess_frame_rate(ic, ist, nullptr);
    if (rate.num > 0 && rate.den > 0) e->framerate = rate;
    // MPEG-1, MPEG-2 and MPEG-4 part 2 count time in frames of a standard rate.
    const bool frame_clock = codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO ||
                             codec->id == AV_CODEC_ID_MPEG4;
    if (constant_rate(of) || frame_clock) {
        if (rate.num <= 0 || rate.den <= 0) {
            error = std::string("the ") + (frame_clock ? codec->name : of->name) + (frame_clock ? " encoder" : " container") +
                    " (" + shown_ + ") needs a constant frame rate, and the video states none; write .mkv";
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
    e->color_range = without_j(format) != format ? AVCOL_RANGE_JPEG
                                                 : pick(first->color_range, par->color_range, AVCOL_RANGE_UNSPECIFIED);
    // JPEG is full range: limited-range video is stretched to it, as
    // ffmpeg does (the only change of levels destripe makes).
    stretch_range_ = codec->id == AV_CODEC_ID_MJPEG && e->color_range != AVCOL_RANGE_JPEG &&
                     av_pix_fmt_desc_get(e->pix_fmt)->comp[0].depth == 8 &&
                     !(av_pix_fmt_desc_get(e->pix_fmt)->flags & AV_PIX_FMT_FLAG_RGB);
    if (stretch_range_) e->color_range = AVCOL_RANGE_JPEG;
    e->color_primaries = pick(first->color_primaries, par->color_primaries, AVCOL_PRI_UNSPECIFIED);
    e->color_trc = pick(first->color_trc, par->color_trc, AVCOL_TRC_UNSPECIFIED);
    e->colorspace = pick(first->colorspace, par->color_space, AVCOL_SPC_UNSPECIFIED);
    e->chroma_sample_location = pick(first->chroma_location, par->chroma_location, AVCHROMA_LOC_UNSPECIFIED);
    if (!check_tags(job, codec)) {
        error = tags_error_;
        return false;
    }
    e->field_order = par->field_order;
    if (par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE)
        e->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (of->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    e->thread_count = 0;
    if (!open_with_options(e, candidate, error)) return false;
    if (stretch_range_)
        std::fprintf(stderr, "destripe: note: the %s encoder takes full-range video: the levels are stretched from "
                             "limited range (16-235) to full (0-255), as ffmpeg does\n", codec->name);
    return true;
}

// Limited range (luma 16-235, chroma 16-240) to full (0-255), rounded,
// in place.
static bool stretch_to_full_range(AVFrame* picture, std::string& error) {
    if (av_frame_make_writable(picture) < 0) {
        error = "out of memory";
        return false;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    for (int c = 0; c < d->nb_components && c < 3; ++c) {
        const bool chroma = c > 0;
        const int plane = d->comp[c].plane;
        const int w = chroma ? AV_CEIL_RSHIFT(picture->width, d->log2_chroma_w) : picture->width;
        const int h = chroma ? AV_CEIL_RSHIFT(picture->height, d->log2_chroma_h) : picture->height;
        uint8_t table[256];
        for (int v = 0; v < 256; ++v) {
            const double full = chroma ? 128.0 + (v - 128) * 255.0 / 224.0 : (v - 16) * 255.0 / 219.0;
            table[v] = uint8_t(std::lround(std::clamp(full, 0.0, 255.0)));
        }
        for (int y = 0; y < h; ++y) {
            uint8_t* row = picture->data[plane] + ptrdiff_t(y) * picture->linesize[plane];
            for (int x = 0; x < w; ++x) row[x] = table[row[x]];
        }
    }
    return true;
}

// A colour tag that neither the container nor the encoder can record is
// lost: a warning, or with --strict an error.
bool Encoder::check_tags(const FileFilterJob& job, const AVCodec* codec) {
    const AVCodecContext* e = encoder_.get();
    const ColourTags kept = recorded_tags(of_, codec, e);
    std::string lost;
    const auto check = [&](bool specified, bool recorded, const char* what, const char* value) {
        if (specified && !recorded) lost += (lost.empty() ? "" : ", ") + std::string(what) + " (" + (value ? value : "?") + ")";
    };
    check(e->color_range != AVCOL_RANGE_UNSPECIFIED, kept.range, "colour range", av_color_range_name(e->color_range));
    check(e->color_primaries != AVCOL_PRI_UNSPECIFIED, kept.description, "colour primaries",
          av_color_primaries_name(e->color_primaries));
    check(e->color_trc != AVCOL_TRC_UNSPECIFIED, kept.description, "transfer", av_color_transfer_name(e->color_trc));
    check(e->colorspace != AVCOL_SPC_UNSPECIFIED, kept.description, "colour matrix", av_color_space_name(e->colorspace));
    // Left is what MPEG-2 and H.264 imply when they say nothing, and what
    // their decoders report then.
    check(e->chroma_sample_location != AVCHROMA_LOC_UNSPECIFIED && e->chroma_sample_location != AVCHROMA_LOC_LEFT,
          kept.location, "chroma location", av_chroma_location_name(e->chroma_sample_location));
    if (lost.empty()) return true;
    const std::string what = std::string("the ") + of_->name + " container (" + shown_ + ") with the " + codec->name +
                             " encoder cannot record the video's " + lost;
    if (job.strict) {
        tags_error_ = what + "; write .mkv";
        return false;
    }
    if (!warned_) std::fprintf(stderr, "destripe: warning: %s; they are left out (players will guess them)\n", what.c_str());
    warned_ = true;
    return true;
}

bool Encoder::send(AVFrame* picture, std::string& error) {
    if (picture) {
        // The decoder's frame types are not orders for the encoder.
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        picture->format = encoder_->pix_fmt;
        if (numbered_ && !number(picture, error)) return false;
        if (stretch_range_ && !stretch_to_full_range(picture, error)) return false;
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
    // Frame n at n frames after the first one's time, so that the other
    // streams stay in step with it.
    picture->pts = av_rescale_q(first_time_, stream_time_base_, frame) + int64_t(sent_);
    picture->pkt_duration = 1;
    return true;
}

}  // namespace destripe::ffmpeg
