// analyze's frames from a video file: a few spread over the video's
// duration, reached by seeking where the file allows, their luma packed.
#include <cmath>
#include <cstring>

#include "destripe/io/ffmpeg/decode.h"

namespace destripe::ffmpeg {

namespace {

// The frames analyze measures (see video_frames_for_analysis), one per
// read, their luma packed into Frame::data.
class AnalysisFrames : public FrameSource {
  public:
    AnalysisFrames(std::unique_ptr<InputFile> in, FramePtr first, const PlaneMap& planes, const y4m::Layout& layout,
                   uint64_t wanted)
        : in_(std::move(in)), current_(std::move(first)), next_(av_frame_alloc()), planes_(planes), layout_(layout) {
        const AVStream* st = in_->demuxer.video_stream();
        total_ = in_->demuxer.expected_frames();
        wanted_ = wanted > 0 ? wanted : kDefaultFileFrames;
        start_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : picture_time(current_.get());
        duration_ = in_->demuxer.video_duration();
        last_ = picture_time(current_.get());
        const bool timed = last_ != AV_NOPTS_VALUE && start_ != AV_NOPTS_VALUE && duration_ > 0;
        every_ = total_ == 0 || wanted_ >= total_;
        seeking_ = !every_ && timed && in_->demuxer.seekable();
        far_ = av_rescale_q(5, AVRational{1, 1}, st->time_base);
        rate_ = av_guess_frame_rate(in_->demuxer.context(), const_cast<AVStream*>(st), nullptr);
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
        // The first plane (luma, or green), unpacked when the format packs it.
        take_planes(unpacked_, picked, planes_);
        const PlaneView& luma = unpacked_.planes[0];
        const size_t row_bytes = size_t(layout_.width) * size_t(layout_.bytes_per_sample());
        frame.data.resize(row_bytes * size_t(layout_.height));
        for (int64_t y = 0; y < layout_.height; ++y)
            std::memcpy(frame.data.data() + size_t(y) * row_bytes, luma.data + y * luma.row_stride, row_bytes);
        frame.plane_count = 1;
        frame.planes[0] = {frame.data.data(), layout_.width, layout_.height, ptrdiff_t(row_bytes), layout_.bits};
        frame.number = seeking_ ? number_of(picked) : index_;
        return Status::Ok;
    }

    uint64_t frame_bytes() const override {
        return uint64_t(layout_.width) * uint64_t(layout_.height) * uint64_t(layout_.bytes_per_sample());
    }

  private:
    // A seeked frame's place in the file, from its time and the frame rate.
    uint64_t number_of(const AVFrame* picked) const {
        const int64_t t = picture_time(picked);
        if (t == AV_NOPTS_VALUE || rate_.num <= 0 || rate_.den <= 0) return j_ - 1;
        const AVRational tb = in_->demuxer.video_stream()->time_base;
        const double n = double(t - start_) * av_q2d(tb) * av_q2d(rate_);
        return n > 0 ? uint64_t(std::llround(n)) : 0;
    }

    // Straight through: every frame, or frame (2j + 1) total / (2 wanted)
    // for each j, as the YUV4MPEG2 path picks them.
    Status decode_next(const AVFrame*& picked, std::string& error) {
        for (;;) {
            if (!every_ && j_ >= wanted_) return Status::End;
            if (!have_current_) {
                av_frame_unref(current_.get());
                switch (in_->decoder.decode(current_.get(), nullptr, error)) {
                    case Decoder::Got::Frame: break;
                    case Decoder::Got::End: return Status::End;
                    case Decoder::Got::Failed: return Status::Failed;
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
            if (jump_to(target) && in_->decoder.seek(target)) {
                have_current_ = false;
                last_ = INT64_MIN;
            }
            for (;;) {
                av_frame_unref(next_.get());
                const Decoder::Got got = in_->decoder.decode(next_.get(), nullptr, error);
                if (got == Decoder::Got::End) break;
                if (got == Decoder::Got::Failed) return Status::Failed;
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
        AVStream* st = in_->demuxer.video_stream();
        const int before = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
        if (before >= 0 && avformat_index_get_entry(st, before)->timestamp > last_) return true;
        if (before >= 0 && av_index_search_timestamp(st, target, 0) >= 0) return false;
        return j_ == 0 || target - last_ > far_;
    }

    std::unique_ptr<InputFile> in_;
    FramePtr current_;  // the latest frame at or before the target (seeking), or the next one (straight)
    FramePtr next_;     // seeking: a frame decoded past the last target
    PlaneMap planes_;
    Frame unpacked_;
    y4m::Layout layout_;
    uint64_t total_ = 0, wanted_ = 0, j_ = 0;
    uint64_t index_ = 0;  // straight: the index of `current_`
    bool every_ = false, seeking_ = false;
    bool have_current_ = true, have_next_ = false;
    int64_t start_ = 0, duration_ = 0, last_ = 0, far_ = 0;
    AVRational rate_{0, 1};
};

}  // namespace

std::unique_ptr<FrameSource> analysis_frames(const OpenedInput& input, uint64_t frames, y4m::Layout& layout,
                                             uint64_t& expected, int& rotation, std::string& error) {
    auto in = std::make_unique<InputFile>();
    FramePtr first;
    PlaneMap planes;
    if (!open_video(input, *in, first, nullptr, planes, error)) return nullptr;
    layout = y4m::Layout{};
    layout.width = first->width;
    layout.height = first->height;
    layout.subsampling = y4m::Subsampling::Mono;
    layout.bits = planes.bits;
    rotation = rotation_of(in->demuxer.video_stream());
    auto source = std::make_unique<AnalysisFrames>(std::move(in), std::move(first), planes, layout, frames);
    expected = source->expected();
    return source;
}

}  // namespace destripe::ffmpeg
