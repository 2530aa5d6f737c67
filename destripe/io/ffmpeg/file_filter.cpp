// The video file's way through the pipeline: the decoded pictures are the
// source, the encoder and muxer the sink, the other streams' packets
// carried along with the pictures they came before.
#include <algorithm>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "destripe/io/ffmpeg/decode.h"
#include "destripe/io/ffmpeg/encode.h"
#include "destripe/io/ffmpeg/mux.h"

namespace destripe::ffmpeg {

namespace {

// The output file: the encoder for the video and the muxer.
class OutputFile {
  public:
    // Everything up to the container's header. `first` is the first decoded
    // picture: its format and colour tags describe the video.
    bool open(const FileFilterJob& job, const Demuxer& in, const AVFrame* first, std::string& error) {
        if (!muxer_.choose(job, in, error)) return false;
        if (!encoder_.open(job, in, first, muxer_.format(), muxer_.path(), muxer_.shown(), error)) return false;
        if (!muxer_.open(in, encoder_.context(), encoder_.codec(), error)) return false;
        packet_.reset(av_packet_alloc());
        if (!packet_) {
            error = "out of memory";
            return false;
        }
        open_ = true;
        return true;
    }

    // A packet of another stream, timed in its input stream's time base.
    bool copy(AVPacket* p, const AVFormatContext* ic, std::string& error) { return muxer_.copy(p, ic, error); }

    const Encoder& encoder() const { return encoder_; }

    // Encodes a picture (null: flushes the encoder) and muxes what comes out.
    bool encode(AVFrame* picture, std::string& error) {
        if (!encoder_.send(picture, error)) return false;
        for (;;) {
            // Flushing a look-ahead encoder takes a while: a second stop
            // signal drops what it still holds.
            if (!picture && stop_level() >= 2) return true;
            switch (encoder_.receive(packet_.get(), error)) {
                case Encoder::Received::None: return true;
                case Encoder::Received::Failed: return false;
                case Encoder::Received::Packet: break;
            }
            if (!muxer_.write_video(packet_.get(), encoder_.context()->time_base, error)) return false;
            ++video_packets_;
        }
    }

    // Flushes the encoder, writes the packets still waiting and the trailer,
    // and closes the file. Tries all of it even after a failure, so that the
    // frames written make a complete file. Stopped at once (a second stop
    // signal), the encoder's frames in flight are dropped: the trailer alone.
    bool finish(Packets& rest, const AVFormatContext* ic, std::string& error) {
        if (!open_) return true;
        open_ = false;
        const bool at_once = stop_level() >= 2;
        bool ok = at_once || encode(nullptr, error);
        for (PacketPtr& p : rest)
            if (ok && !at_once) ok = copy(p.get(), ic, error);
        rest.clear();
        return muxer_.finish(ok, error);
    }

    bool finished() const { return muxer_.finished(); }
    bool own_files() const { return muxer_.own_files(); }
    // Video packets in the file.
    uint64_t video_packets() const { return video_packets_; }

  private:
    Muxer muxer_;
    Encoder encoder_;
    PacketPtr packet_;
    bool open_ = false;
    uint64_t video_packets_ = 0;
};

// A decoded picture, writable, and the packets of other streams that were
// read before it (they are muxed before it, in the same order).
struct FileFrame : FrameExtra {
    FramePtr picture{av_frame_alloc()};
    Packets before;
};

class FileSource : public FrameSource {
  public:
    FileSource(InputFile& in, FramePtr first, Packets before_first, const PlaneMap& planes)
        : in_(in), next_(std::move(first)), pending_(std::move(before_first)), planes_(planes) {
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
            switch (in_.decoder.decode(next_.get(), &pending_, error)) {
                case Decoder::Got::Frame: break;
                case Decoder::Got::End: return Status::End;
                case Decoder::Got::Failed: return Status::Failed;
            }
        }
        have_next_ = false;
        AVFrame* d = next_.get();
        if (d->width != width_ || d->height != height_ || d->format != format_) {
            error = "frame " + std::to_string(in_.decoder.decoded()) + " of " + in_.demuxer.shown() + " changes from " +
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
        take_planes(frame, p, planes_);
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
    PlaneMap planes_;
    bool have_next_ = false;
    int width_, height_, format_;
    uint64_t frame_bytes_ = 0;
};

// Frames that go nowhere, their packets dropped with them.
class NoSink : public FrameSink {
  public:
    bool write(Frame&, std::string&) override { return true; }
};

class FileSink : public FrameSink {
  public:
    FileSink(OutputFile& out, const AVFormatContext* ic, const PlaneMap& planes)
        : out_(out), ic_(ic), planes_(planes), packed_(av_frame_alloc()) {}
    bool write(Frame& frame, std::string& error) override {
        auto* f = static_cast<FileFrame*>(frame.extra.get());
        for (PacketPtr& p : f->before)
            if (!out_.copy(p.get(), ic_, error)) return false;
        f->before.clear();
        AVFrame* picture = packed(frame, f->picture.get(), error);
        return picture && out_.encode(picture, error);
    }

  private:
    // The filtered planes in the encoder's layout: the picture itself when
    // it was filtered where it lies; packed back into it when it was
    // unpacked; into a picture of another layout when the encoder takes
    // the same samples only that way.
    AVFrame* packed(const Frame& frame, AVFrame* picture, std::string& error) {
        const AVPixelFormat target = out_.encoder().format();
        if (without_j(AVPixelFormat(picture->format)) == target) {
            if (!planes_.direct) pack_planes(frame, picture);
            return picture;
        }
        AVFrame* p = packed_.get();
        if (p) {
            av_frame_unref(p);
            p->format = target;
            p->width = picture->width;
            p->height = picture->height;
        }
        if (!p || av_frame_get_buffer(p, 0) < 0 || av_frame_copy_props(p, picture) < 0) {
            error = "out of memory";
            return nullptr;
        }
        pack_planes(frame, p);
        return p;
    }

    OutputFile& out_;
    const AVFormatContext* ic_;
    PlaneMap planes_;
    FramePtr packed_;
};

}  // namespace

FileFilterResult filter_file(const FileFilterJob& job) {
    FileFilterResult result;
    InputFile in;
    FramePtr first;
    Packets before;
    PlaneMap planes;
    if (!open_video(job.input, in, first, &before, planes, result.error)) return result;
    const AVFormatContext* ic = in.demuxer.context();
    result.rotation = rotation_of(in.demuxer.video_stream());
    for (unsigned i = 0; i < ic->nb_streams && !job.no_output && !job.video_only; ++i) {
        const AVStream* s = ic->streams[i];
        if (int(i) != in.demuxer.video_index() && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            std::fprintf(stderr, "destripe: note: video stream #%u is copied as it is; stream #%d is filtered\n", i,
                         in.demuxer.video_index());
    }
    OutputFile out;
    if (!job.no_output && !out.open(job, in.demuxer, first.get(), result.error)) {
        result.own_files = out.own_files();
        return result;
    }
    if (!job.no_output) result.encoder = out.encoder().codec()->name;

    // Every picture has the first one's size and format (the source checks).
    const std::vector<PlaneShape> shapes = plane_shapes(planes, first->width, first->height);
    FileSource source(in, std::move(first), std::move(before), planes);
    FileSink file_sink(out, ic, planes);
    NoSink no_sink;
    FrameSink& sink = job.no_output ? static_cast<FrameSink&>(no_sink) : file_sink;
    PipelineOptions options = job.pipeline;
    options.expected_frames = in.demuxer.expected_frames();
    const PipelineResult piped = job.run(source, sink, shapes, PlaneKinds{planes.chroma, planes.rgb}, options);
    result.frames_written = piped.frames_written;
    std::string finish_error;
    const bool finished = out.finish(source.rest(), ic, finish_error);
    result.error = !piped.error.empty() ? piped.error : finished ? "" : finish_error;
    result.finished = out.finished();
    result.own_files = out.own_files();
    // Stopped at once, the encoder's frames were dropped: what the file holds.
    if (stop_level() >= 2) result.frames_written = std::min(result.frames_written, out.video_packets());
    return result;
}

}  // namespace destripe::ffmpeg
