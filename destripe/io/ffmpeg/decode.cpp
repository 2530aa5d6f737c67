/*
 * Decodes the input's video stream. Decoder pulls packets from its Demuxer, feeds the video ones
 * to libavcodec, and either keeps other streams' packets in a caller's list or drops them.
 * Decoder::open must run before decode, and seek empties the decoder so decoding restarts from the
 * new position. When input runs out, check_end compares where the last picture ended with the
 * duration the file declares. open_video chains the demuxer's open, the decoder's open, the first
 * decode and plane mapping.
 */
#include "destripe/io/ffmpeg/decode.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace destripe::ffmpeg {

namespace {

// Sets the message and returns false, so callers can write it in a single return.
bool out_of_memory(std::string& error) {
    error = "out of memory";
    return false;
}

}  // namespace

bool Decoder::open(std::string& error) {
    AVStream* st = in_.video_stream();
    if (st->codecpar->codec_id == AV_CODEC_ID_NONE) {
        error = "cannot read " + in_.shown() + ": its video stream does not say what it is coded in: the file is "
                "damaged or cut short";
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        error = "cannot decode " + in_.shown() + ": this FFmpeg has no decoder for its " +
                avcodec_get_name(st->codecpar->codec_id) + " video";
        return false;
    }
    // Every core's threads, or one when there is no memory for more (an
    // address-space limit makes their creation fail with EAGAIN).
    int r = 0;
    // The first pass uses threads_, where 0 lets libavcodec choose; a second pass on one thread
    // happens only when opening fails with EAGAIN. Each pass starts from a fresh context.
    for (const int threads : {threads_, 1}) {
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_) return out_of_memory(error);
        avcodec_parameters_to_context(decoder_.get(), st->codecpar);
        decoder_->pkt_timebase = st->time_base;
        decoder_->thread_count = threads;
        // Damage stops the run rather than being concealed into the picture.
        decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
        forget_log();
        r = avcodec_open2(decoder_.get(), codec, nullptr);
        if (r != AVERROR(EAGAIN)) break;
    }
    if (r < 0) {
        error = "cannot decode " + in_.shown() + ": opening the " + codec->name + " decoder failed: " + explain(r);
        return false;
    }
    packet_.reset(av_packet_alloc());
    if (!packet_) return out_of_memory(error);
    if (!follows_) take_decoder_damage();  // probing's decoders are not ours
    return true;
}

Decoder::Got Decoder::decode(AVFrame* picture, Packets* others, std::string& error) {
    for (;;) {
        forget_log();
        // Pictures already in the decoder are taken first; only on EAGAIN is another packet read
        // and sent.
        int r = avcodec_receive_frame(decoder_.get(), picture);
        if (r == 0) {
            // With frame threads the damage may be in a frame still in
            // flight: the output stops here, never after a damaged one.
            std::string damage = follows_ ? std::string() : take_decoder_damage();
            if (damage.empty() && (picture->flags & AV_FRAME_FLAG_CORRUPT)) damage = "the picture is damaged";
            if (!damage.empty()) {
                av_frame_unref(picture);
                error = "decoding frame " + std::to_string(decoded_ + 1) + " of " + in_.shown() + " failed: " +
                        printable(damage);
                return Got::Failed;
            }
            ++decoded_;
            const int64_t time = picture_time(picture);
            // A negative packet duration counts as 0, so last_end_ is never set before the
            // picture's own time.
            if (time != AV_NOPTS_VALUE) last_end_ = time + std::max<int64_t>(0, picture->pkt_duration);
            return Got::Frame;
        }
        if (r == AVERROR_EOF) return check_end(error);
        if (r != AVERROR(EAGAIN)) return decode_failure(r, error);
        // A draining decoder that answers EAGAIN will give nothing more, so this is treated as the
        // end.
        if (draining_) return check_end(error);  // a decoder that ends without saying so
        if (in_.stopped()) return Got::End;
        switch (in_.read(packet_.get(), decoded_, error)) {
            case Demuxer::Read::Packet: break;
            case Demuxer::Read::End:
                // A null packet flushes the decoder, and the loop goes back to receive the
                // pictures it still holds.
                draining_ = true;
                r = avcodec_send_packet(decoder_.get(), nullptr);
                if (r < 0 && r != AVERROR_EOF) return decode_failure(r, error);
                continue;
            case Demuxer::Read::Failed: return Got::Failed;
        }
        if (packet_->stream_index == in_.video_index()) {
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
            // The data moves into the copy, leaving packet_ empty for the next read.
            av_packet_move_ref(copy.get(), packet_.get());
            others->push_back(std::move(copy));
        } else {
            av_packet_unref(packet_.get());
        }
    }
}

bool Decoder::seek(int64_t time) {
    if (!in_.seek(time)) return false;
    // Pictures from before the seek are discarded, and draining_ is cleared so a decoder that
    // drained before can take packets again.
    avcodec_flush_buffers(decoder_.get());
    draining_ = false;
    return true;
}

// At the end of the input: whether the pictures reached the end the file
// states for them. A file cut short often reads as a clean end (Matroska
// does): this tells the two apart, give or take two frames or a quarter of
// a second.
Decoder::Got Decoder::check_end(std::string& error) const {
    AVStream* st = in_.video_stream();
    const int64_t duration = in_.declared_duration();
    if (duration <= 0 || last_end_ == AV_NOPTS_VALUE || in_.stopped()) return Got::End;
    const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const AVRational rate = av_guess_frame_rate(in_.context(), st, nullptr);
    // At 25 fps with a 1/1000 time base, two frames are 80 and a quarter second is 250, so slack
    // is 250. With a declared 10000, a last end of 9800 counts as a clean end and 9000 counts as
    // cut short.
    const int64_t frames = rate.num > 0 && rate.den > 0 ? av_rescale_q(2, av_inv_q(rate), st->time_base) : 0;
    const int64_t slack = std::max(frames, av_rescale_q(1, AVRational{1, 4}, st->time_base));
    if (last_end_ - start + slack >= duration) return Got::End;
    char text[160];
    std::snprintf(text, sizeof text, "%s ends after frame %llu, at %.2f s of the %.2f s it states: it is cut short",
                  in_.shown().c_str(), (unsigned long long)decoded_, double(last_end_ - start) * av_q2d(st->time_base),
                  double(duration) * av_q2d(st->time_base));
    error = text;
    return Got::Failed;
}

Decoder::Got Decoder::decode_failure(int r, std::string& error) {
    error = "decoding frame " + std::to_string(decoded_ + 1) + " of " + in_.shown() + " failed: " + explain(r);
    return Got::Failed;
}

bool open_video(const OpenedInput& input, InputFile& in, FramePtr& first, Packets* before, PlaneMap& planes,
                std::string& error) {
    if (!in.demuxer.open(input, error) || !in.decoder.open(error)) return false;
    first.reset(av_frame_alloc());
    if (!first) return out_of_memory(error);
    switch (in.decoder.decode(first.get(), before, error)) {
        case Decoder::Got::Frame: break;
        case Decoder::Got::End:
            // The "damaged or cut short" note is added only when the demuxer expected frames.
            error = in.demuxer.shown() + " has no video frame that can be decoded" +
                    (in.demuxer.expected_frames() > 0 ? ": it is damaged or cut short" : "");
            return false;
        case Decoder::Got::Failed: return false;
    }
    // Fails when the first picture's pixel format has no plane mapping.
    return map_planes(AVPixelFormat(first->format), planes, error);
}

}  // namespace destripe::ffmpeg
