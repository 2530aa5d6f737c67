#include "destripe/io/ffmpeg/mux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace destripe::ffmpeg {

namespace {

// Whether the stream is to be shown rotated or mirrored: a display matrix
// other than the identity.
bool rotated(const AVStream* st) {
    const auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    const int32_t identity[9] = {1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 30};
    return m && std::memcmp(m, identity, sizeof identity) != 0;
}

// The input's tag where the container has no other for the codec
// (FFmpeg's own rule for copied streams); otherwise the container's.
unsigned copied_tag(const AVOutputFormat* of, const AVCodecParameters* par) {
    unsigned tag = 0;
    if (!of->codec_tag || av_codec_get_id(of->codec_tag, par->codec_tag) == par->codec_id ||
        !av_codec_get_tag2(of->codec_tag, par->codec_id, &tag))
        return par->codec_tag;
    return 0;
}

}  // namespace

bool container_takes(const AVOutputFormat* of, AVCodecID id, AVMediaType type) {
    // Attachments (fonts for styled subtitles, cover files) are Matroska's:
    // FFmpeg's codec query does not cover them.
    if (type == AVMEDIA_TYPE_ATTACHMENT) return std::strcmp(of->name, "matroska") == 0;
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

std::string container_for(const AVFormatContext* ic, int video, const AVOutputFormat* refused) {
    for (const char* extension : {".mkv", ".mov", ".mp4", ".nut", ".ts"}) {
        const AVOutputFormat* of = av_guess_format(nullptr, extension, nullptr);
        if (!of || std::strcmp(of->name, refused->name) == 0) continue;
        bool all = true;
        for (unsigned i = 0; i < ic->nb_streams && all; ++i) {
            const AVCodecParameters* par = ic->streams[i]->codecpar;
            if (int(i) != video && carried(ic->streams[i]))
                all = container_takes(of, par->codec_id, par->codec_type);
        }
        if (all) return extension;
    }
    return "";
}

bool keeps_rotation(const AVOutputFormat* of) {
    for (const char* name : {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "ismv", "f4v"})
        if (std::strcmp(of->name, name) == 0) return true;
    return false;
}

bool constant_rate(const AVOutputFormat* of) { return !(of->flags & AVFMT_VARIABLE_FPS) && !keeps_rotation(of); }

Muxer::~Muxer() {
    if (oc_) {
        if (oc_->pb && !(oc_->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc_->pb);
        avformat_free_context(oc_);
    }
}

bool Muxer::choose(const FileFilterJob& job, const Demuxer& in, std::string& error) {
    path_ = job.output;
    write_path_ = job.write_to.empty() ? job.output : job.write_to;
    video_only_ = job.video_only;
    shown_ = printable(path_);
    input_ = in.shown();
    AVFormatContext* ic = in.context();
    AVStream* ist = in.video_stream();
    const AVOutputFormat* of = nullptr;
    if (!job.format.empty()) {
        of = av_guess_format(job.format.c_str(), nullptr, nullptr);
        if (!of) of = av_guess_format(nullptr, ("x." + job.format).c_str(), nullptr);
        if (!of) {
            error = "--format " + printable(job.format) + ": FFmpeg knows no such container (mkv, mp4, mov, ...)";
            return false;
        }
    } else {
        of = av_guess_format(nullptr, path_.c_str(), nullptr);
    }
    if (!of) {
        error = "cannot tell the container from the output name " + quoted(shown_) +
                ": end it in .mkv, .mp4, .mov or another extension FFmpeg knows";
        return false;
    }
    // Every other stream must fit the container: nothing is dropped.
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (int(i) == in.video_index() || !carried(ic->streams[i]) || video_only_) continue;
        if (!container_takes(of, par->codec_id, par->codec_type)) {
            const std::string other = container_for(ic, in.video_index(), of);
            error = std::string("the ") + of->name + " container (" + shown_ + ") cannot hold stream #" +
                    std::to_string(i) + " (" + av_get_media_type_string(par->codec_type) + ", " +
                    avcodec_get_name(par->codec_id) + ") of " + in.shown() +
                    (other.empty() ? "; no other usual container holds every stream of it"
                                   : "; choose an output name that can, such as " + other);
            return false;
        }
    }

    if (rotated(ist) && !keeps_rotation(of)) {
        error = "the video of " + in.shown() + " is shown rotated or mirrored, which the " + of->name +
                " container (" + shown_ + ") cannot record; write .mp4 or .mov";
        return false;
    }

    of_ = of;
    return true;
}

bool Muxer::open(const Demuxer& in, const AVCodecContext* encoder, const AVCodec* codec, std::string& error) {
    const AVOutputFormat* of = of_;
    AVFormatContext* ic = in.context();
    AVStream* ist = in.video_stream();
    // A container that writes files of its own naming writes them itself.
    if (own_files()) write_path_ = path_;
    forget_log();
    int r = avformat_alloc_output_context2(&oc_, of, nullptr, write_path_.c_str());
    if (r < 0) {
        error = "cannot write " + shown_ + ": " + explain(r);
        return false;
    }
    // YUV4MPEG2 above 8 bits is FFmpeg's extension of the format.
    if (of->video_codec == AV_CODEC_ID_WRAPPED_AVFRAME) oc_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    map_.assign(ic->nb_streams, -1);
    from_.clear();
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* is = ic->streams[i];
        if (!carried(is) || (video_only_ && int(i) != in.video_index())) continue;
        AVStream* os = avformat_new_stream(oc_, nullptr);
        if (!os) {
            error = "out of memory";
            return false;
        }
        map_[i] = os->index;
        from_.push_back(int(i));
        if (int(i) == in.video_index()) {
            video_ = os;
            avcodec_parameters_from_context(os->codecpar, encoder);
            os->time_base = encoder->time_base;
            os->avg_frame_rate = ist->avg_frame_rate;
            os->r_frame_rate = ist->r_frame_rate;
            os->sample_aspect_ratio = encoder->sample_aspect_ratio;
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
    if (!video_only_ && !copy_chapters(ic, error)) return false;

    if (!(of->flags & AVFMT_NOFILE)) {
        forget_log();
        r = avio_open(&oc_->pb, ("file:" + write_path_).c_str(), AVIO_FLAG_WRITE);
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
        return false;
    }
    last_dts_.assign(oc_->nb_streams, AV_NOPTS_VALUE);
    return true;
}

bool Muxer::copy(AVPacket* p, const AVFormatContext* ic, std::string& error) {
    const int to = map_[size_t(p->stream_index)];
    if (to < 0) return true;
    const int from = p->stream_index;
    av_packet_rescale_ts(p, ic->streams[from]->time_base, oc_->streams[to]->time_base);
    p->stream_index = to;
    p->pos = -1;
    const int r = mux(p);
    if (r >= 0) return true;
    // A packet the output refuses while the disk takes the rest is the
    // input's (timestamps the muxer cannot order).
    const AVCodecParameters* par = ic->streams[from]->codecpar;
    error = r == AVERROR(EINVAL) ? "stream #" + std::to_string(from) + " (" + av_get_media_type_string(par->codec_type) +
                                       ") of " + input_ + " has a packet " + shown_ + " cannot take: " + explain(r)
                                 : "writing " + shown_ + " failed: " + explain(r);
    return false;
}

bool Muxer::write_video(AVPacket* p, AVRational time_base, std::string& error) {
    av_packet_rescale_ts(p, time_base, video_->time_base);
    p->stream_index = video_->index;
    const int r = mux(p);
    if (r < 0) error = "writing " + shown_ + " failed: " + explain(r);
    return r >= 0;
}

bool Muxer::finish(bool ok, std::string& error) {
    forget_log();
    int r = av_write_trailer(oc_);
    finished_ = r >= 0;
    if (r < 0 && ok) {
        error = "writing " + shown_ + " failed: " + explain(r);
        ok = false;
    }
    if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
        r = avio_closep(&oc_->pb);
        finished_ = finished_ && r >= 0;
        if (r < 0 && ok) {
            error = "writing " + shown_ + " failed: " + explain(r);
            ok = false;
        }
    }
    return ok;
}

bool Muxer::copy_chapters(const AVFormatContext* ic, std::string& error) {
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

int Muxer::mux(AVPacket* p) {
    keep_increasing(p);
    forget_log();
    return av_interleaved_write_frame(oc_, p);
}

// Timestamps that do not increase (duplicates in variable-rate files that
// ffmpeg itself writes, or a damaged input) are mended as ffmpeg's own
// muxing does: a decoding time after the presentation time becomes the
// middle of the two and the next free tick; a decoding time not after the
// last one moves to the next free tick. Said once.
void Muxer::keep_increasing(AVPacket* p) {
    if (oc_->oformat->flags & AVFMT_NOTIMESTAMPS) return;
    const size_t s = size_t(p->stream_index);
    const AVMediaType type = oc_->streams[s]->codecpar->codec_type;
    int64_t& last = last_dts_[s];
    const int64_t before = p->dts;
    if (p->dts != AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE && p->dts > p->pts) {
        if (last == AV_NOPTS_VALUE) {
            p->pts = p->dts = std::min(p->pts, p->dts);
        } else {
            const int64_t next = last + 1;
            p->pts = p->dts = p->pts + p->dts + next - std::min({p->pts, p->dts, next}) - std::max({p->pts, p->dts, next});
        }
    }
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) &&
        p->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE) {
        const int64_t least = last + ((oc_->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
        if (p->dts < least) {
            if (p->pts >= p->dts) p->pts = std::max(p->pts, least);
            p->dts = least;
        }
    }
    if (p->dts != before && !told_) {
        told_ = true;
        const int from = from_[s];
        std::fprintf(stderr,
                     "destripe: note: stream #%d (%s) of %s has timestamps that do not increase; they are moved "
                     "forward to the next free tick, as ffmpeg does\n",
                     from, av_get_media_type_string(type), input_.c_str());
    }
    if (p->dts != AV_NOPTS_VALUE) last = p->dts;
}

}  // namespace destripe::ffmpeg
