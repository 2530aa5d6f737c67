/*
 * Converts one input stream, audio or text subtitles, into a codec the output container takes.
 * conversion_target chooses the codec, and open sets up a decoder for the input and an encoder for
 * the target. convert is then fed each input packet and finally a null packet. Audio is decoded,
 * resampled into a FIFO, cut into frames of the encoder's size, encoded and handed to the Emit
 * callback. Subtitles are decoded and re-encoded one packet at a time. next_pts_ carries the audio
 * timeline across calls, counted in samples at the encoder's rate.
 */
#include "destripe/io/ffmpeg/convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "destripe/io/ffmpeg/mux.h"

namespace destripe::ffmpeg {

namespace {

// Only codecs whose descriptor has the text-subtitle property count; an ID with no descriptor
// counts as not text.
bool text_subtitles(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

// A rate that keeps the sound as it was to the ear.
int64_t audio_bit_rate(const AVCodec* codec, int channels) {
    // Worked numbers: aac with 1 channel gives max(256000, 128000) = 256000, and with 6 channels
    // 768000; libopus with 2 channels gives 192000, but with 6 channels 576000 is capped to
    // 512000; ac3 stereo gives 448000.
    const std::string name = codec->name;
    if (name == "aac") return std::max<int64_t>(256000, 128000 * int64_t(channels));
    if (name == "libopus") return std::min<int64_t>(512000, 96000 * int64_t(channels));
    if (name == "libmp3lame") return 320000;
    if (name == "mp2") return 384000;
    if (name == "ac3" || name == "eac3") return channels <= 2 ? 448000 : 640000;
    return 128000 * int64_t(channels);
}

// The input's rate, else the nearest above it the encoder takes, else its highest.
int pick_sample_rate(const AVCodec* codec, int rate) {
    // With no list the encoder takes any rate, so the input's rate is kept.
    if (!codec->supported_samplerates) return rate;
    int above = 0, highest = 0;
    // The list ends at a zero entry. With rates {44100, 48000, 96000}, an input of 32000 gives
    // 44100 (the smallest above), and 192000 gives 96000 (none above, so the highest).
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == rate) return rate;
        if (*r > rate && (above == 0 || *r < above)) above = *r;
        highest = std::max(highest, *r);
    }
    return above ? above : highest;
}

// Writes the chosen layout into `out`. An input whose order is unspecified or whose channel count
// is not positive is replaced by the default layout for that many channels, with at least 1.
bool pick_layout(const AVCodec* codec, const AVChannelLayout& in, AVChannelLayout& out) {
    AVChannelLayout source{};
    if (in.order == AV_CHANNEL_ORDER_UNSPEC || in.nb_channels <= 0)
        av_channel_layout_default(&source, std::max(1, in.nb_channels));
    else if (av_channel_layout_copy(&source, &in) < 0)
        return false;
    const AVChannelLayout* chosen = &source;
    // Preference order: a layout equal to the source, else the first one with the same channel
    // count, else the encoder's first listed layout.
    if (codec->ch_layouts) {
        const AVChannelLayout* same_count = nullptr;
        chosen = nullptr;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
            if (av_channel_layout_compare(l, &source) == 0) chosen = l;
            if (!same_count && l->nb_channels == source.nb_channels) same_count = l;
        }
        if (!chosen) chosen = same_count ? same_count : codec->ch_layouts;
    }
    // `chosen` may point at `source`, so the copy into `out` is made before `source` is released.
    const bool ok = av_channel_layout_copy(&out, chosen) >= 0;
    av_channel_layout_uninit(&source);
    return ok;
}

}  // namespace

// Candidates are tried in order and the first one that has an encoder and that the container takes
// wins. Audio tries the container's default and then AAC. Only text subtitles get candidates, so
// bitmap subtitles and other types return NONE.
AVCodecID conversion_target(const AVOutputFormat* of, AVMediaType type, AVCodecID from) {
    std::vector<AVCodecID> candidates;
    if (type == AVMEDIA_TYPE_AUDIO) {
        candidates = {of->audio_codec, AV_CODEC_ID_AAC};
    } else if (type == AVMEDIA_TYPE_SUBTITLE && text_subtitles(from)) {
        candidates = {of->subtitle_codec, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT};
    }
    for (const AVCodecID id : candidates) {
        if (id == AV_CODEC_ID_NONE || !avcodec_find_encoder(id) || !container_takes(of, id, type)) continue;
        // The container's default subtitle codec may be a bitmap format; decoded text is
        // re-encoded only into text formats.
        if (type == AVMEDIA_TYPE_SUBTITLE && !text_subtitles(id)) continue;
        return id;
    }
    return AV_CODEC_ID_NONE;
}

// Any of these allocations may fail; open reports that, so open must succeed before convert is
// called.
StreamConverter::StreamConverter() : decoded_(av_frame_alloc()), chunk_(av_frame_alloc()), packet_(av_packet_alloc()) {}

StreamConverter::~StreamConverter() {
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
}

bool StreamConverter::open(const AVStream* in, AVCodecID target, const AVOutputFormat* of, std::string& error) {
    if (!decoded_ || !chunk_ || !packet_) {
        error = "out of memory";
        return false;
    }
    const AVCodecParameters* par = in->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    // By the codec's own name first: ASS's encoder is "ass", not the older "ssa".
    const AVCodec* encoder = avcodec_find_encoder_by_name(avcodec_get_name(target));
    // Falls back to the default encoder for the ID when no encoder has the codec's name, or when
    // the encoder with that name belongs to another codec.
    if (!encoder || encoder->id != target) encoder = avcodec_find_encoder(target);
    if (!decoder || !encoder) {
        error = std::string("this FFmpeg cannot convert ") + avcodec_get_name(par->codec_id) + " to " +
                avcodec_get_name(target);
        return false;
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    encoder_.reset(avcodec_alloc_context3(encoder));
    if (!decoder_ || !encoder_) {
        error = "out of memory";
        return false;
    }
    avcodec_parameters_to_context(decoder_.get(), par);
    // in_time_base_ is kept so decoded audio times and subtitle packet times can be rescaled
    // later.
    decoder_->pkt_timebase = in_time_base_ = in->time_base;
    forget_log();
    const int r = avcodec_open2(decoder_.get(), decoder, nullptr);
    if (r < 0) {
        error = std::string("opening the ") + decoder->name + " decoder failed: " + explain(r);
        return false;
    }
    // This must be set before the encoder is opened in open_audio or open_subtitles, because the
    // flag is read when the encoder opens.
    if (of->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Any type other than audio is treated as subtitles; conversion_target yields only audio or
    // text-subtitle targets.
    return par->codec_type == AVMEDIA_TYPE_AUDIO ? open_audio(of, error) : open_subtitles(error);
}

bool StreamConverter::open_audio(const AVOutputFormat*, std::string& error) {
    AVCodecContext* d = decoder_.get();
    AVCodecContext* e = encoder_.get();
    const AVCodec* codec = e->codec;
    // The decoder's sample format is kept if the encoder lists it; otherwise the encoder's first
    // listed format is used, and the decoder's format is used when the encoder gives no list.
    e->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : d->sample_fmt;
    if (codec->sample_fmts)
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == d->sample_fmt) e->sample_fmt = *f;
    e->sample_rate = pick_sample_rate(codec, d->sample_rate);
    if (!pick_layout(codec, d->ch_layout, e->ch_layout)) {
        error = "out of memory";
        return false;
    }
    e->bit_rate = audio_bit_rate(codec, e->ch_layout.nb_channels);
    // A time base of 1/sample_rate makes each pts a sample count, which the next_pts_ arithmetic
    // in encode_audio depends on.
    e->time_base = AVRational{1, e->sample_rate};
    forget_log();
    const int r = avcodec_open2(e, codec, nullptr);
    if (r < 0) {
        error = std::string("opening the ") + codec->name + " encoder failed: " + explain(r);
        return false;
    }
    // 4096 is only the starting capacity; FIFO writes grow the buffer as needed.
    fifo_ = av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096);
    if (!fifo_) {
        error = "out of memory";
        return false;
    }
    return true;
}

bool StreamConverter::open_subtitles(std::string& error) {
    AVCodecContext* d = decoder_.get();
    AVCodecContext* e = encoder_.get();
    // Microseconds, the same unit as AVSubtitle::pts, so subtitles() can use times without
    // rescaling them again.
    e->time_base = AV_TIME_BASE_Q;
    // The styles the text was decoded with (ASS's header) go with it.
    if (d->subtitle_header && d->subtitle_header_size > 0) {
        // The extra zeroed byte keeps the copied header zero-terminated.
        e->subtitle_header = static_cast<uint8_t*>(av_mallocz(size_t(d->subtitle_header_size) + 1));
        if (!e->subtitle_header) {
            error = "out of memory";
            return false;
        }
        std::memcpy(e->subtitle_header, d->subtitle_header, size_t(d->subtitle_header_size));
        e->subtitle_header_size = d->subtitle_header_size;
    }
    forget_log();
    const int r = avcodec_open2(e, e->codec, nullptr);
    if (r < 0) {
        error = std::string("opening the ") + e->codec->name + " encoder failed: " + explain(r);
        return false;
    }
    return true;
}

// Bit rate is shown in kb/s rounded down, and only for audio: 256000 becomes "aac at 256 kb/s".
std::string StreamConverter::describe() const {
    std::string s = encoder_->codec->name;
    if (encoder_->codec_type == AVMEDIA_TYPE_AUDIO && encoder_->bit_rate > 0)
        s += " at " + std::to_string(encoder_->bit_rate / 1000) + " kb/s";
    return s;
}

bool StreamConverter::convert(AVPacket* packet, const Emit& emit, std::string& error) {
    return decoder_->codec_type == AVMEDIA_TYPE_AUDIO ? audio(packet, emit, error) : subtitles(packet, emit, error);
}

bool StreamConverter::audio(AVPacket* packet, const Emit& emit, std::string& error) {
    forget_log();
    // A null packet puts the decoder into draining; AVERROR_EOF is accepted because it comes from
    // a decoder that has already drained.
    int r = avcodec_send_packet(decoder_.get(), packet);
    if (r < 0 && r != AVERROR_EOF) {
        error = std::string("converting the ") + decoder_->codec->name + " audio failed: " + explain(r);
        return false;
    }
    // Every frame available is pulled out; each is resampled into the FIFO and encoded at once, so
    // the FIFO never holds more than one encoder frame's worth between calls.
    for (;;) {
        r = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            error = std::string("decoding the ") + decoder_->codec->name + " audio failed: " + explain(r);
            return false;
        }
        const bool ok = resample(decoded_.get(), error);
        av_frame_unref(decoded_.get());
        if (!ok || !encode_audio(false, emit, error)) return false;
    }
    // At the end, the resampler's buffered samples are flushed. This happens only if the resampler
    // was created, which means at least one frame was decoded. Then the remainder is encoded and
    // the encoder is flushed.
    if (packet) return true;
    if (swr_ && !resample(nullptr, error)) return false;
    return encode_audio(true, emit, error);
}

// Into the encoder's sample format, rate and channels, into the FIFO.
bool StreamConverter::resample(const AVFrame* decoded, std::string& error) {
    AVCodecContext* e = encoder_.get();
    // The resampler is built from the first decoded frame, because the input's real format, rate
    // and layout are known only then; later frames reuse it.
    if (decoded && !swr_) {
        AVChannelLayout in{};
        if (decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, decoded->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&in, &decoded->ch_layout);
        const int r = swr_alloc_set_opts2(&swr_, &e->ch_layout, e->sample_fmt, e->sample_rate, &in,
                                          AVSampleFormat(decoded->format), decoded->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (r < 0 || swr_init(swr_) < 0) {
            error = "cannot convert the audio's samples: " + explain(r < 0 ? r : AVERROR(EINVAL));
            return false;
        }
        // The converted audio starts where the original did.
        if (decoded->pts != AV_NOPTS_VALUE) next_pts_ = av_rescale_q(decoded->pts, in_time_base_, e->time_base);
    }
    // When the first frame has no time, the audio starts at 0.
    if (next_pts_ == AV_NOPTS_VALUE) next_pts_ = 0;
    const int in_samples = decoded ? decoded->nb_samples : 0;
    // An upper bound on the output for `in_samples` more input plus what the resampler holds; when
    // flushing, `in_samples` is 0.
    const int room = swr_get_out_samples(swr_, in_samples);
    if (room <= 0) return true;
    std::vector<uint8_t*> planes(size_t(e->ch_layout.nb_channels));
    // av_samples_alloc makes one block that all planes point into, which is why freeing planes[0]
    // below releases all of it.
    if (av_samples_alloc(planes.data(), nullptr, e->ch_layout.nb_channels, room, e->sample_fmt, 0) < 0) {
        error = "out of memory";
        return false;
    }
    const int got = swr_convert(swr_, planes.data(), room, decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr,
                                in_samples);
    // A FIFO write that stores fewer than `got` samples counts as failure.
    const bool ok = got >= 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes.data()), got) >= got;
    av_freep(&planes[0]);
    if (!ok) error = "converting the audio's samples failed";
    return ok;
}

// Whole frames of the encoder's size from the FIFO (the rest too at the
// end), then the encoder's packets.
bool StreamConverter::encode_audio(bool flush, const Emit& emit, std::string& error) {
    AVCodecContext* e = encoder_.get();
    const int size = e->frame_size > 0 ? e->frame_size : 1024;
    // With frame_size 1024 and 2500 samples queued, two 1024-sample frames are sent and 452 wait;
    // on flush those 452 go as a short last frame. An encoder reporting no fixed size gets
    // 1024-sample chunks.
    while (av_audio_fifo_size(fifo_) >= size || (flush && av_audio_fifo_size(fifo_) > 0)) {
        const int n = std::min(size, av_audio_fifo_size(fifo_));
        AVFrame* f = chunk_.get();
        av_frame_unref(f);
        f->nb_samples = n;
        f->format = e->sample_fmt;
        f->sample_rate = e->sample_rate;
        if (av_channel_layout_copy(&f->ch_layout, &e->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0 ||
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(f->data), n) < n) {
            error = "out of memory";
            return false;
        }
        // pts continues from the previous frame's end, so the timeline has no gaps; for example
        // 1024, then 2048.
        f->pts = next_pts_;
        next_pts_ += n;
        forget_log();
        const int r = avcodec_send_frame(e, f);
        if (r < 0) {
            error = std::string("encoding the ") + e->codec->name + " audio failed: " + explain(r);
            return false;
        }
        if (!drain_encoder(emit, error)) return false;
    }
    if (!flush) return true;
    // A null frame starts the encoder's drain; the packets left come out through drain_encoder.
    avcodec_send_frame(e, nullptr);
    return drain_encoder(emit, error);
}

bool StreamConverter::drain_encoder(const Emit& emit, std::string& error) {
    for (;;) {
        const int r = avcodec_receive_packet(encoder_.get(), packet_.get());
        // EAGAIN means the encoder needs more input, and EOF means it is fully drained; neither is
        // an error.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            error = std::string("encoding the ") + encoder_->codec->name + " audio failed: " + explain(r);
            return false;
        }
        if (!emit(packet_.get(), error)) return false;
        av_packet_unref(packet_.get());
    }
}

bool StreamConverter::subtitles(AVPacket* packet, const Emit& emit, std::string& error) {
    // Nothing is buffered, so the end of input needs no flushing.
    if (!packet) return true;  // text decoders hold nothing back
    AVSubtitle sub{};
    int got = 0;
    forget_log();
    int r = avcodec_decode_subtitle2(decoder_.get(), &sub, &got, packet);
    if (r < 0) {
        error = std::string("decoding the ") + decoder_->codec->name + " subtitles failed: " + explain(r);
        return false;
    }
    if (!got) return true;
    // From here every return frees the decoded subtitle.
    std::unique_ptr<AVSubtitle, void (*)(AVSubtitle*)> keep(&sub, avsubtitle_free);
    if (sub.num_rects == 0) return true;
    // sub.pts is in microseconds; when the decoder gives none, the packet's time is rescaled to
    // that unit.
    if (sub.pts == AV_NOPTS_VALUE) sub.pts = av_rescale_q(packet->pts, in_time_base_, AV_TIME_BASE_Q);
    // As ffmpeg times them: the packet at the text's start, lasting as long as it shows.
    const int64_t start = sub.pts + av_rescale_q(sub.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    // With sub.pts 10,000,000 µs, start_display_time 500 ms and end 3500 ms, the packet starts at
    // 10,500,000 µs and lasts 3000 ms, which is 3,000,000 µs.
    sub.end_display_time -= sub.start_display_time;
    sub.start_display_time = 0;
    // A fixed 1 MiB output buffer; the encoder returns how many bytes it wrote.
    std::vector<uint8_t> buffer(1 << 20);
    r = avcodec_encode_subtitle(encoder_.get(), buffer.data(), int(buffer.size()), &sub);
    if (r < 0) {
        error = std::string("encoding the ") + encoder_->codec->name + " subtitles failed: " + explain(r);
        return false;
    }
    AVPacket* out = packet_.get();
    av_packet_unref(out);
    if (av_new_packet(out, r) < 0) {
        error = "out of memory";
        return false;
    }
    std::memcpy(out->data, buffer.data(), size_t(r));
    // Both times are in AV_TIME_BASE_Q, the encoder's time base set in open_subtitles.
    out->pts = out->dts = start;
    out->duration = av_rescale_q(sub.end_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    const bool ok = emit(out, error);
    av_packet_unref(out);
    return ok;
}

}  // namespace destripe::ffmpeg
