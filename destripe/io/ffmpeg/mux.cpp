/*
 * Writes the output container. choose() settles the format from the output name or --format and
 * gives each input stream a Route: Video, Copy, Convert or Leave. open() makes an output stream
 * for each routed input stream, copies metadata and chapters, opens the file and writes the
 * header. copy() and write_video() then rescale each packet into its output stream's time base and
 * pass it to mux(), which takes off the input's start, mends timestamps that do not increase and
 * interleaves. finish() drains the converters, writes the trailer and closes; routes_ is indexed
 * by input stream, from_ and last_dts_ by output stream.
 */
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
    // The display matrix is nine 32-bit numbers, the first two columns in 16.16 fixed point and
    // the last in 2.30, so 1 << 16 and 1 << 30 are the identity's ones; a stream without that side
    // data gets null and counts as not rotated.
    const auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    const int32_t identity[9] = {1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 30};
    return m && std::memcmp(m, identity, sizeof identity) != 0;
}

// The input's tag where the container has no other for the codec
// (FFmpeg's own rule for copied streams); otherwise the container's.
unsigned copied_tag(const AVOutputFormat* of, const AVCodecParameters* par) {
    unsigned tag = 0;
    // The input's tag is kept when the container has no tag table, when the table reads the tag
    // back as the same codec, or when the table has no tag of its own for the codec; 0 lets the
    // muxer put in its own tag.
    if (!of->codec_tag || av_codec_get_id(of->codec_tag, par->codec_tag) == par->codec_id ||
        !av_codec_get_tag2(of->codec_tag, par->codec_id, &tag))
        return par->codec_tag;
    return 0;
}

}  // namespace

bool container_takes(const AVOutputFormat* of, AVCodecID id, AVMediaType type) {
    // FFmpeg writes Vorbis into MP4, but hardly a player reads it there.
    if (id == AV_CODEC_ID_VORBIS && keeps_rotation(of)) return false;
    // Attachments (fonts for styled subtitles, cover files) are Matroska's:
    // FFmpeg's codec query does not cover them.
    if (type == AVMEDIA_TYPE_ATTACHMENT) return std::strcmp(of->name, "matroska") == 0;
    // avformat_query_codec answers 1 (takes it), 0 (does not) or a negative value when the muxer
    // cannot say; only in that last case do the fallbacks below decide.
    const int answer = avformat_query_codec(of, id, FF_COMPLIANCE_NORMAL);
    if (answer >= 0) return answer == 1;
    // Without an answer: video only in the container's default video codec, or H.264 and HEVC in
    // MPEG-TS; audio in any codec when the container has a default audio codec at all; subtitles
    // only in the default subtitle codec.
    if (type == AVMEDIA_TYPE_VIDEO) {
        if (id == of->video_codec) return true;
        return std::strcmp(of->name, "mpegts") == 0 && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC);
    }
    if (type == AVMEDIA_TYPE_AUDIO) return of->audio_codec != AV_CODEC_ID_NONE;
    if (type == AVMEDIA_TYPE_SUBTITLE) return id == of->subtitle_codec;
    return true;  // data and attachments: the muxer decides
}

std::string container_for(const AVFormatContext* ic, int video, const AVOutputFormat* refused) {
    // Tries .mkv, .mov, .mp4, .nut and .ts in that order and returns the first whose muxer is not
    // `refused` and takes every stream carried() keeps, skipping `video`, which is encoded anew; a
    // refused MP4 output is thus offered .mkv first when Matroska holds the rest.
    for (const char* extension : {".mkv", ".mov", ".mp4", ".nut", ".ts"}) {
        const AVOutputFormat* of = av_guess_format(nullptr, extension, nullptr);
        if (!of || std::strcmp(of->name, refused->name) == 0) continue;
        bool all = true;
        // The `&& all` stops the scan at the first stream the candidate refuses.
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
    // Matched by the muxer's short name against this list alone.
    for (const char* name : {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "ismv", "f4v"})
        if (std::strcmp(of->name, name) == 0) return true;
    return false;
}

// A container counts as constant-rate unless FFmpeg flags it AVFMT_VARIABLE_FPS or it is one of
// keeps_rotation()'s QuickTime family.
bool constant_rate(const AVOutputFormat* of) { return !(of->flags & AVFMT_VARIABLE_FPS) && !keeps_rotation(of); }

Muxer::~Muxer() {
    // finish() closes the file through avio_closep, which nulls pb, so the file is closed here
    // only when finish() did not get that far; AVFMT_NOFILE formats have no pb of ours to close.
    if (oc_) {
        if (oc_->pb && !(oc_->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc_->pb);
        avformat_free_context(oc_);
    }
}

namespace {

// The container --format names (a muxer's name, or an extension).
const AVOutputFormat* named_format(const std::string& name) {
    // A muxer's short name first; failing that the name is tried as an extension on a made-up file
    // name, so an extension such as "mkv" also resolves, through "x.mkv".
    if (const AVOutputFormat* of = av_guess_format(name.c_str(), nullptr, nullptr)) return of;
    return av_guess_format(nullptr, ("x." + name).c_str(), nullptr);
}

// Whether a --map, --no-audio or --no-subtitles keeps the stream; -1 with
// `error` on a specifier FFmpeg cannot read.
int selected(const StreamSelection& selection, AVFormatContext* ic, AVStream* st, std::string& error) {
    // Audio and subtitles switched off are dropped before any map is read. Each map loses a
    // leading '-' (exclusion), an input prefix "0:" and a trailing '?'; what is left empty matches
    // every stream. The stream is kept when no map is positive or a positive one matches it, and
    // no negative one does. Example: maps {"a", "-a:1"} keep audio stream 0, drop audio stream 1
    // (matched by both) and drop subtitles (positive maps exist, none names them).
    const AVMediaType type = st->codecpar->codec_type;
    if ((type == AVMEDIA_TYPE_AUDIO && !selection.audio) || (type == AVMEDIA_TYPE_SUBTITLE && !selection.subtitles))
        return 0;
    bool positive = false, named = false, excluded = false;
    for (const std::string& given : selection.maps) {
        std::string streams = given;
        const bool negative = !streams.empty() && streams[0] == '-';
        if (negative) streams.erase(0, 1);
        if (streams.rfind("0:", 0) == 0) streams.erase(0, 2);
        if (!streams.empty() && streams.back() == '?') streams.pop_back();
        // avformat_match_stream_specifier gives a positive value on a match, 0 on none and a
        // negative one on a specifier it cannot parse.
        const int r = streams.empty() ? 1 : avformat_match_stream_specifier(ic, st, streams.c_str());
        if (r < 0) {
            error = "--map " + printable(given) + ": not a stream specifier (say a, s, 1, a:0 or -s)";
            return -1;
        }
        (negative ? excluded : named) |= r > 0;
        positive |= !negative;
    }
    return (!positive || named) && !excluded ? 1 : 0;
}

// Names the stream by its input index and codec, such as "stream #2 (audio, aac)".
std::string stream_name(unsigned i, const AVCodecParameters* par) {
    return "stream #" + std::to_string(i) + " (" + av_get_media_type_string(par->codec_type) + ", " +
           avcodec_get_name(par->codec_id) + ")";
}

}  // namespace

bool Muxer::choose(const FileFilterJob& job, const Demuxer& in, std::string& error) {
    path_ = job.output;
    // write_path_ is where the bytes go (job.write_to when given), path_ the name the output is
    // known by; open() makes them the same for a container that names its own files.
    write_path_ = job.write_to.empty() ? job.output : job.write_to;
    video_only_ = job.video_only;
    shown_ = path_ == "-" ? "standard output" : printable(path_);
    input_ = in.shown();
    AVFormatContext* ic = in.context();
    AVStream* ist = in.video_stream();
    // --format wins over the output name; a name without an extension FFmpeg knows yields no
    // format.
    const AVOutputFormat* of = !job.format.empty() ? named_format(job.format) : av_guess_format(nullptr, path_.c_str(), nullptr);
    if (!of && !job.format.empty()) {
        error = "--format " + printable(job.format) + ": FFmpeg knows no such container (mkv, mp4, mov, nut, ts, ...)";
        return false;
    }
    if (!of) {
        error = "cannot tell the container from the output name " + quoted(shown_) +
                ": end it in .mkv, .mp4, .mov or another extension FFmpeg knows, or give --format";
        return false;
    }
    // An AVFMT_NOFILE container opens its own files by name, so it has no stream of bytes to send
    // down the pipe.
    if (path_ == "-" && (of->flags & AVFMT_NOFILE)) {
        error = std::string("the ") + of->name + " container cannot be written to standard output";
        return false;
    }
    of_ = of;
    routes_.clear();
    // Cleared before resizing so a second choose() starts every stream afresh as Leave with no
    // converter left over; the first stream that cannot be routed ends the choice with its error.
    routes_.resize(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (!route(job, in, i, error)) return false;

    // With job.strict a display matrix the container cannot record is an error; otherwise a
    // warning, and the video is written as stored.
    if (rotated(ist) && !keeps_rotation(of)) {
        const std::string what = "the video of " + in.shown() + " is shown rotated or mirrored, which the " +
                                 of->name + " container (" + shown_ + ") cannot record";
        if (job.strict) {
            error = what + "; write .mp4 or .mov";
            return false;
        }
        std::fprintf(stderr, "destripe: warning: %s; it is shown as stored\n", what.c_str());
    }
    // Times from the input's start, as ffmpeg has them: a positive start
    // (a transport stream's 1.4 s) would otherwise count into durations.
    shift_ = ic->start_time != AV_NOPTS_VALUE && ic->start_time > 0 ? ic->start_time : 0;
    return true;
}

// Copied as it is when the container holds it, converted when it does
// not and can be, left out (with a note) when it cannot.
bool Muxer::route(const FileFilterJob& job, const Demuxer& in, unsigned i, std::string& error) {
    AVFormatContext* ic = in.context();
    AVStream* st = ic->streams[i];
    const AVCodecParameters* par = st->codecpar;
    Route& r = routes_[i];
    // The decoded video stream is always Video, whatever the selection; streams carried() refuses,
    // and with video_only_ every other stream, stay Leave and get no output stream.
    if (int(i) == in.video_index()) {
        r.kind = Route::Kind::Video;
        return true;
    }
    if (!carried(st)) return true;
    if (video_only_) return true;  // a stretch of the clip: the video alone
    const int keep = selected(job.streams, ic, st, error);
    // selected() gives -1 on a bad --map (error already set, so false), 0 to leave the stream out
    // (true, the route stays Leave), 1 to go on.
    if (keep <= 0) return keep == 0;
    if (container_takes(of_, par->codec_id, par->codec_type)) {
        r.kind = Route::Kind::Copy;
        return true;
    }
    const std::string why = "the " + std::string(of_->name) + " container (" + shown_ + ") cannot hold " +
                            avcodec_get_name(par->codec_id);
    // conversion_target() gives the codec to convert into, or AV_CODEC_ID_NONE when nothing will
    // do; then job.strict turns it into an error naming a container that holds every stream, and
    // otherwise the stream is left out with a note.
    r.target = conversion_target(of_, par->codec_type, par->codec_id);
    if (r.target == AV_CODEC_ID_NONE) {
        if (job.strict) {
            const std::string other = container_for(ic, in.video_index(), of_);
            error = why + " (" + stream_name(i, par) + " of " + in.shown() + ")" +
                    (other.empty() ? "; no other usual container holds every stream of it"
                                   : "; choose an output name that can, such as " + other);
            return false;
        }
        std::fprintf(stderr, "destripe: note: %s is left out: %s, nor anything it converts to\n",
                     stream_name(i, par).c_str(), why.c_str());
        return true;
    }
    r.kind = Route::Kind::Convert;
    r.converter = std::make_unique<StreamConverter>();
    // A converter that fails to open stops the whole choice; its error gets the stream's name in
    // front.
    if (!r.converter->open(st, r.target, of_, error)) {
        error = stream_name(i, par) + ": " + error;
        return false;
    }
    std::fprintf(stderr, "destripe: note: %s is converted to %s: %s\n", stream_name(i, par).c_str(),
                 r.converter->describe().c_str(), why.c_str());
    return true;
}

bool Muxer::open(const Demuxer& in, const AVCodecContext* encoder, const AVCodec* codec, std::string& error) {
    const AVOutputFormat* of = of_;
    AVFormatContext* ic = in.context();
    // A container that writes files of its own naming writes them itself.
    if (own_files()) write_path_ = path_;
    // forget_log() comes before each call whose failure explain() describes, so the message holds
    // that call's own log lines only.
    forget_log();
    // oc_ is owned from here on: the destructor frees it even when a later step fails.
    int r = avformat_alloc_output_context2(&oc_, of, nullptr, write_path_.c_str());
    if (r < 0) {
        error = "cannot write " + shown_ + ": " + explain(r);
        return false;
    }
    // YUV4MPEG2 above 8 bits is FFmpeg's extension of the format.
    if (of->video_codec == AV_CODEC_ID_WRAPPED_AVFRAME) oc_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    // open_stream() refills from_ in input order, one entry per output stream, so from_[k] is the
    // input stream behind output stream k.
    from_.clear();
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (!open_stream(in, i, encoder, codec, error)) return false;
    // video_ was set by open_stream() for the Video route; the container's encoder tag is set
    // after the input's metadata is copied, so it replaces the input's.
    av_dict_set(&video_->metadata, "encoder", (std::string(LIBAVCODEC_IDENT " ") + codec->name).c_str(), 0);
    av_dict_copy(&oc_->metadata, ic->metadata, 0);
    av_dict_set(&oc_->metadata, "encoder", LIBAVFORMAT_IDENT, 0);
    if (!video_only_ && !copy_chapters(ic, error)) return false;

    if (!(of->flags & AVFMT_NOFILE)) {
        forget_log();
        // Standard output goes through FFmpeg's pipe protocol; a file path gets the file: prefix
        // so a colon in the name is not taken for another protocol.
        r = avio_open(&oc_->pb, path_ == "-" ? "pipe:1" : ("file:" + write_path_).c_str(), AVIO_FLAG_WRITE);
        if (r < 0) {
            error = "cannot create " + shown_ + ": " + explain(r);
            return false;
        }
    }
    // A pipe cannot be seeked back into: QuickTime's files go in fragments.
    AVDictionary* options = nullptr;
    if (path_ == "-" && keeps_rotation(of)) av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
    forget_log();
    r = avformat_write_header(oc_, &options);
    av_dict_free(&options);
    // On a failed header the file is closed here; oc_ itself is left for the destructor.
    if (r < 0) {
        error = "cannot write " + shown_ + ": " + explain(r);
        avio_closep(&oc_->pb);
        return false;
    }
    // One slot per output stream, AV_NOPTS_VALUE meaning nothing muxed yet; keep_increasing()
    // reads and updates it.
    last_dts_.assign(oc_->nb_streams, AV_NOPTS_VALUE);
    return true;
}

bool Muxer::open_stream(const Demuxer& in, unsigned i, const AVCodecContext* encoder, const AVCodec* codec,
                        std::string& error) {
    const AVOutputFormat* of = of_;
    AVStream* is = in.context()->streams[i];
    Route& route = routes_[i];
    // A Leave stream gets no output stream, so its route.output stays -1 and copy() drops its
    // packets.
    if (route.kind == Route::Kind::Leave) return true;
    AVStream* os = avformat_new_stream(oc_, nullptr);
    if (!os) {
        error = "out of memory";
        return false;
    }
    // The output index goes into the route for copy() and the input index into from_ for
    // keep_increasing()'s note, keeping the two maps inverse.
    route.output = os->index;
    from_.push_back(int(i));
    if (route.kind == Route::Kind::Video) {
        video_ = os;
        avcodec_parameters_from_context(os->codecpar, encoder);
        // The time base set here is a request that avformat_write_header() may replace, which is
        // why packets are rescaled into os->time_base when written rather than here.
        os->time_base = encoder->time_base;
        os->avg_frame_rate = is->avg_frame_rate;
        os->r_frame_rate = is->r_frame_rate;
        os->sample_aspect_ratio = encoder->sample_aspect_ratio;
        if (codec->id == AV_CODEC_ID_HEVC && (std::strcmp(of->name, "mp4") == 0 || std::strcmp(of->name, "mov") == 0))
            os->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');  // the tag Apple's players want
    } else if (route.kind == Route::Kind::Convert) {
        avcodec_parameters_from_context(os->codecpar, route.converter->encoder());
        os->time_base = route.converter->encoder()->time_base;
    } else {
        // Parameters are copied as the input has them, but the tag goes through copied_tag(), so a
        // tag the container uses for another codec is not carried over.
        avcodec_parameters_copy(os->codecpar, is->codecpar);
        os->codecpar->codec_tag = copied_tag(of, is->codecpar);
        os->time_base = is->time_base;
        os->avg_frame_rate = is->avg_frame_rate;
        os->r_frame_rate = is->r_frame_rate;
        os->sample_aspect_ratio = is->sample_aspect_ratio;
    }
    os->disposition = is->disposition;
    av_dict_copy(&os->metadata, is->metadata, 0);
    if (route.kind == Route::Kind::Convert) return true;  // the side data describes the old codec
    // The display matrix that rotated() checks reaches the output this way, as side data, for
    // Video and Copy streams.
    for (int k = 0; k < is->nb_side_data; ++k) {
        const AVPacketSideData& sd = is->side_data[k];
        if (sd.type == AV_PKT_DATA_CPB_PROPERTIES) continue;  // the old encoder's, not ours
        if (uint8_t* data = av_stream_new_side_data(os, sd.type, sd.size)) std::memcpy(data, sd.data, sd.size);
    }
    return true;
}

bool Muxer::copy(AVPacket* p, const AVFormatContext* ic, std::string& error) {
    // Routes are indexed by the packet's input stream; Leave streams and those without an output
    // stream drop the packet and report success.
    Route& route = routes_[size_t(p->stream_index)];
    if (route.kind == Route::Kind::Leave || route.output < 0) return true;
    AVStream* os = oc_->streams[route.output];
    // A converter may give no packet or several for one input packet; each comes out in its
    // encoder's time base and the callback rescales and muxes it.
    if (route.kind == Route::Kind::Convert) {
        const AVRational time_base = route.converter->encoder()->time_base;
        return route.converter->convert(p, [&](AVPacket* q, std::string& e) {
            av_packet_rescale_ts(q, time_base, os->time_base);
            q->stream_index = os->index;
            return mux(q, e);
        }, error);
    }
    const int from = p->stream_index;
    av_packet_rescale_ts(p, ic->streams[from]->time_base, os->time_base);
    p->stream_index = os->index;
    // The byte position refers to the input file, so it is cleared.
    p->pos = -1;
    if (mux(p, error)) return true;
    // A packet the output refuses while the disk takes the rest is the
    // input's (timestamps the muxer cannot order).
    if (last_error_ == AVERROR(EINVAL)) {
        // Any failure other than EINVAL keeps mux()'s own message.
        const AVCodecParameters* par = ic->streams[from]->codecpar;
        error = "stream #" + std::to_string(from) + " (" + av_get_media_type_string(par->codec_type) + ") of " +
                input_ + " has a packet " + shown_ + " cannot take: " + explain(last_error_);
    }
    return false;
}

bool Muxer::write_video(AVPacket* p, AVRational time_base, std::string& error) {
    // time_base is the caller's, such as its encoder's; the packet moves into the output stream's
    // time base as the header settled it.
    av_packet_rescale_ts(p, time_base, video_->time_base);
    p->stream_index = video_->index;
    return mux(p, error);
}

// What the converters still hold, at the end.
bool Muxer::flush_conversions(std::string& error) {
    // Passing nullptr asks each converter for what it still holds; the first failure ends the
    // flush and is what finish() reports.
    for (Route& route : routes_) {
        if (route.kind != Route::Kind::Convert || route.output < 0) continue;
        AVStream* os = oc_->streams[route.output];
        const AVRational time_base = route.converter->encoder()->time_base;
        const bool ok = route.converter->convert(nullptr, [&](AVPacket* q, std::string& e) {
            av_packet_rescale_ts(q, time_base, os->time_base);
            q->stream_index = os->index;
            return mux(q, e);
        }, error);
        if (!ok) return false;
    }
    return true;
}

bool Muxer::finish(bool ok, std::string& error) {
    // The converters are drained only when nothing failed before; the trailer is written either
    // way so that the file is complete.
    if (ok) ok = flush_conversions(error);
    forget_log();
    int r = av_write_trailer(oc_);
    finished_ = r >= 0;
    // `error` is set only while ok is still true, so later failures never overwrite the first;
    // finished_ needs both the trailer and the close to succeed.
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
    // nb_chapters grows as each chapter is filled in, so when an allocation fails midway the
    // context holds only complete chapters for avformat_free_context() to free.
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
        // The start offset is rescaled into each chapter's own time base: 1.4 s, that is 1,400,000
        // in AV_TIME_BASE units, in a 1/1000 base takes 1400 off start and end.
        const int64_t shift = av_rescale_q(shift_, AV_TIME_BASE_Q, from->time_base);
        to->start = from->start - shift;
        to->end = from->end - shift;
        av_dict_copy(&to->metadata, from->metadata, 0);
        oc_->chapters[oc_->nb_chapters++] = to;
    }
    return true;
}

bool Muxer::mux(AVPacket* p, std::string& error) {
    // The input's start offset goes off in the output stream's time base, 1.4 s in 1/90000 being
    // 126000 ticks; unknown times stay unknown.
    if (shift_ != 0) {
        const int64_t shift = av_rescale_q(shift_, AV_TIME_BASE_Q, oc_->streams[p->stream_index]->time_base);
        if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
        if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
    }
    keep_increasing(p);
    forget_log();
    // last_error_ keeps the answer so copy() can tell a refused packet (EINVAL) from another
    // failure.
    last_error_ = av_interleaved_write_frame(oc_, p);
    if (last_error_ < 0) {
        error = "writing " + shown_ + " failed: " + explain(last_error_);
        return false;
    }
    return true;
}

// Timestamps that do not increase (duplicates in variable-rate files that
// ffmpeg itself writes, or a damaged input) are mended as ffmpeg's own
// muxing does: a decoding time after the presentation time becomes the
// middle of the two and the next free tick; a decoding time not after the
// last one moves to the next free tick. Said once.
void Muxer::keep_increasing(AVPacket* p) {
    // Containers without timestamps take any order.
    if (oc_->oformat->flags & AVFMT_NOTIMESTAMPS) return;
    const size_t s = size_t(p->stream_index);
    const AVMediaType type = oc_->streams[s]->codecpar->codec_type;
    int64_t& last = last_dts_[s];
    const int64_t before = p->dts;
    // Decoding time after presentation time: the stream's first packet gets the smaller of the two
    // for both; later ones get the median of pts, dts and last + 1, found as sum minus smallest
    // minus largest. Example: pts 10, dts 14, last 11 gives next 12 and median 12, so both become
    // 12.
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
        // Only video, audio and subtitles are moved forward; a muxer flagged AVFMT_TS_NONSTRICT
        // takes an equal decoding time, others need one more. Example: last 20, dts 20, pts 25 in
        // a strict muxer gives dts 21, pts 25; a pts below the old dts is left as it is.
        const int64_t least = last + ((oc_->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
        if (p->dts < least) {
            if (p->pts >= p->dts) p->pts = std::max(p->pts, least);
            p->dts = least;
        }
    }
    // Given once per Muxer, only when a decoding time moved, naming the input stream through
    // from_.
    if (p->dts != before && !told_) {
        told_ = true;
        const int from = from_[s];
        std::fprintf(stderr,
                     "destripe: note: stream #%d (%s) of %s has timestamps that do not increase; they are moved "
                     "forward to the next free tick, as ffmpeg does\n",
                     from, av_get_media_type_string(type), input_.c_str());
    }
    // A packet without a decoding time leaves last as it was.
    if (p->dts != AV_NOPTS_VALUE) last = p->dts;
}

}  // namespace destripe::ffmpeg
