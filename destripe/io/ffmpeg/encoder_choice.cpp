#include "destripe/io/ffmpeg/encoder_choice.h"

#include <cstring>

#include "destripe/io/ffmpeg/mux.h"
#include "destripe/io/ffmpeg/pixel_formats.h"

namespace destripe::ffmpeg {

namespace {

// Each encoder destripe picks by itself, with its settings: `options`
// always, `quality` unless the user sets the rate control. The qualities
// look like the original on a monitor at a preset that is not slow.
struct KnownEncoder {
    const char* name;
    EncoderOptions options;
    EncoderOptions quality;
};
// Quantiser 2 of the MPEG family: -q:v 2 in ffmpeg's words.
const EncoderOptions kQuantiser2 = {{"flags", "+qscale"}, {"global_quality", std::to_string(2 * FF_QP2LAMBDA)}};
const KnownEncoder kKnownEncoders[] = {
    {"ffv1", {{"level", "3"}, {"slicecrc", "1"}, {"g", "1"}}, {}},
    {"libx264", {{"preset", "medium"}}, {{"crf", "17"}}},
    {"libx265", {{"preset", "fast"}, {"x265-params", "log-level=error"}}, {{"crf", "18"}}},
    {"libvpx-vp9", {{"row-mt", "1"}, {"deadline", "good"}, {"cpu-used", "3"}}, {{"crf", "22"}, {"b", "0"}}},
    {"libsvtav1", {{"preset", "8"}}, {{"crf", "24"}}},
    {"libaom-av1", {{"cpu-used", "6"}, {"row-mt", "1"}}, {{"crf", "24"}, {"b", "0"}}},
    {"prores_ks", {}, {}},
    {"mpeg2video", {}, kQuantiser2},
    {"mpeg4", {}, kQuantiser2},
    {"mjpeg", {}, kQuantiser2},
};

// The input's family: its own encoders, best first.
struct Family {
    AVCodecID input;
    std::vector<const char*> encoders;
};
const Family kFamilies[] = {
    {AV_CODEC_ID_H264, {"libx264"}},         {AV_CODEC_ID_HEVC, {"libx265"}},
    {AV_CODEC_ID_VP9, {"libvpx-vp9"}},       {AV_CODEC_ID_AV1, {"libsvtav1", "libaom-av1"}},
    {AV_CODEC_ID_PRORES, {"prores_ks"}},     {AV_CODEC_ID_MPEG2VIDEO, {"mpeg2video"}},
    {AV_CODEC_ID_MPEG4, {"mpeg4"}},          {AV_CODEC_ID_MJPEG, {"mjpeg"}},
};

// When nothing else fits (12 bits in MP4, say): the usual encoders.
const char* const kLastResort[] = {"ffv1", "libx264", "libx265", "libvpx-vp9", "prores_ks"};

// Options that choose the rate control: any of them replaces the quality
// setting (x264 would otherwise keep its CRF over a given QP).
bool sets_rate_control(const std::string& key) {
    for (const char* k : {"crf", "qp", "b", "q", "lossless", "global_quality", "cq"})
        if (key == k) return true;
    return false;
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool lossless_codec(AVCodecID id) {
    if (id == AV_CODEC_ID_WRAPPED_AVFRAME || id == AV_CODEC_ID_RAWVIDEO) return true;
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
}

bool intra_only(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
}

// Image containers hold the codec their file name says, nothing else.
bool holds(const AVOutputFormat* of, AVCodecID id, const std::string& path) {
    if (is(of->name, "image2") || is(of->name, "image2pipe")) return id == usual_video_codec(of, path);
    return container_takes(of, id, AVMEDIA_TYPE_VIDEO);
}

class Candidates {
  public:
    Candidates(const FileFilterJob& job, const AVStream* input, AVPixelFormat picture, const AVOutputFormat* of,
               const std::string& path)
        : job_(job), input_(input), picture_(picture), of_(of), path_(path) {}

    // x264 and x265 take only whole chroma samples, and x265 says so on
    // standard error itself: such a picture is not offered to them.
    bool whole_chroma(const AVCodec* codec) const {
        if (!is(codec->name, "libx264") && !is(codec->name, "libx265")) return true;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(picture_);
        const int w = input_->codecpar->width, h = input_->codecpar->height;
        return d && w % (1 << d->log2_chroma_w) == 0 && h % (1 << d->log2_chroma_h) == 0;
    }

    // Adds the encoder when the container holds its codec and it takes
    // the picture's components; false when it does not fit.
    bool add(const AVCodec* codec) {
        if (!codec || codec->type != AVMEDIA_TYPE_VIDEO || !holds(of_, codec->id, path_)) return false;
        if (!whole_chroma(codec) && job_.codec.empty()) return false;
        for (const EncoderCandidate& c : list_)
            if (c.codec == codec) return true;
        // ProRes 4444 decodes at 12 bits and encodes at 10, as ffmpeg does it.
        const bool prores = is(codec->name, "prores_ks") && input_->codecpar->codec_id == AV_CODEC_ID_PRORES;
        const AVPixelFormat format = same_components_format(codec, picture_, prores ? 2 : 0);
        if (format == AV_PIX_FMT_NONE) return false;
        list_.push_back({codec, format, options_for(codec)});
        return true;
    }
    bool add(const char* name) { return add(avcodec_find_encoder_by_name(name)); }

    std::vector<EncoderCandidate>& list() { return list_; }

  private:
    EncoderOptions options_for(const AVCodec* codec) const {
        EncoderOptions options;
        bool own_rate = false;
        for (const auto& given : job_.encoder_options) own_rate = own_rate || sets_rate_control(given.first);
        for (const KnownEncoder& k : kKnownEncoders) {
            if (!is(k.name, codec->name)) continue;
            options = k.options;
            if (!own_rate) options.insert(options.end(), k.quality.begin(), k.quality.end());
        }
        // ProRes: the input's own profile.
        const int profile = input_->codecpar->profile;
        if (is(codec->name, "prores_ks") && input_->codecpar->codec_id == AV_CODEC_ID_PRORES && profile >= 0 &&
            profile <= 5)
            options.emplace_back("profile", std::to_string(profile));
        options.insert(options.end(), job_.encoder_options.begin(), job_.encoder_options.end());
        return options;
    }

    const FileFilterJob& job_;
    const AVStream* input_;
    AVPixelFormat picture_;
    const AVOutputFormat* of_;
    std::string path_;
    std::vector<EncoderCandidate> list_;
};

const AVCodec* named_encoder(const std::string& name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec)
        if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name.c_str())) codec = avcodec_find_encoder(d->id);
    return codec && codec->type == AVMEDIA_TYPE_VIDEO ? codec : nullptr;
}

}  // namespace

AVCodecID usual_video_codec(const AVOutputFormat* of, const std::string& path) {
    return av_guess_codec(of, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
}

std::vector<EncoderCandidate> encoder_candidates(const FileFilterJob& job, const AVStream* input,
                                                 AVPixelFormat picture, const AVOutputFormat* of,
                                                 const std::string& path, const std::string& shown,
                                                 std::string& error) {
    Candidates c(job, input, picture, of, path);
    const char* format_name = av_get_pix_fmt_name(picture);
    const std::string where = std::string("the ") + of->name + " container (" + shown + ")";
    if (!job.codec.empty()) {
        const AVCodec* codec = named_encoder(job.codec);
        if (!codec) {
            error = "--codec " + printable(job.codec) + ": this FFmpeg has no such video encoder";
        } else if (!holds(of, codec->id, path)) {
            error = where + " cannot hold " + avcodec_get_name(codec->id) + " video; choose another --codec or output name";
        } else if (!c.add(codec)) {
            error = std::string("the ") + codec->name + " encoder does not take " + format_name +
                    " video (nor the same samples in another layout), and destripe does not convert colours; "
                    "choose another --codec (ffv1 takes nearly every format)";
        }
        return std::move(c.list());
    }
    const AVCodecID usual = usual_video_codec(of, path);
    if (job.lossless) {
        c.add("ffv1");
        if (lossless_codec(usual)) c.add(avcodec_find_encoder(usual));
        if (c.list().empty())
            error = "--lossless: " + where + " holds no lossless encoder destripe knows for " + format_name +
                    " video; write .mkv";
        return std::move(c.list());
    }
    const AVCodecID id = input->codecpar->codec_id;
    bool family = false;
    for (const Family& f : kFamilies)
        if (f.input == id) {
            family = true;
            for (const char* name : f.encoders) c.add(name);
        }
    if (!family && (lossless_codec(id) || intra_only(id))) c.add("ffv1");
    c.add(avcodec_find_encoder(usual));
    for (const char* name : kLastResort) c.add(name);
    if (c.list().empty())
        error = std::string("no encoder for ") + format_name + " video in " + where +
                "; write .mkv (FFV1) or choose one with --codec";
    return std::move(c.list());
}

}  // namespace destripe::ffmpeg
