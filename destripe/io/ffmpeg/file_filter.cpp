// The video file's way through the pipeline: the decoded pictures are the
// source, the encoder and muxer the sink, the other streams' packets
// carried along with the pictures they came before.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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

// A decoded picture, writable (read twice: only once it came again), and
// the packets of other streams that were read before it (they are muxed
// before it, in the same order).
struct FileFrame : FrameExtra {
    FramePtr picture{av_frame_alloc()};
    Packets before;
    uint64_t decoded = 0;  // the picture's place in the decoder's output, from 0
    int64_t pts = AV_NOPTS_VALUE;
    bool copied = false;   // the picture's buffers are a copy's, allocated here
};

// The filter writes into the picture: a decoder may still hold it as a
// reference, so a shared picture is copied into `to` first, into the
// buffers of `spare` when it has some (a picture of the same size and
// format). `from` ends empty; false when memory runs out.
bool take_writable(AVFrame* to, AVFrame* from, bool& copied, AVFrame* spare = nullptr) {
    copied = false;
    if (av_frame_is_writable(from)) {
        av_frame_move_ref(to, from);
        return true;
    }
    to->format = from->format;
    to->width = from->width;
    to->height = from->height;
    bool ok = true;
    if (spare && spare->buf[0]) {
        for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
            to->buf[i] = std::exchange(spare->buf[i], nullptr);
            to->data[i] = spare->data[i];
            to->linesize[i] = spare->linesize[i];
        }
        to->extended_data = to->data;
        av_frame_unref(spare);
    } else {
        ok = av_frame_get_buffer(to, 0) >= 0;
    }
    ok = ok && av_frame_copy(to, from) >= 0 && av_frame_copy_props(to, from) >= 0;
    av_frame_unref(from);
    copied = ok;
    return ok;
}

// The second decoder of a named file, running behind the first on a thread
// of its own: the pictures come again, in order, for the stripes to be
// subtracted from. The model's look-ahead then holds a frame's
// measurements, not its pixels: at 4K that is 33 pictures of 12 MB fewer,
// for a second decode (H.264 at 4K: about a tenth of the work of measuring,
// filtering and encoding FFV1; a cheap codec costs less). A pipe cannot be
// read twice and keeps its frames.
class Replay {
  public:
    ~Replay() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        decoded_cv_.notify_all();
        taken_cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Opens the file again and starts decoding; false when that fails (the
    // caller keeps its frames instead).
    bool start(const OpenedInput& input, const Demuxer& first) {
        // Put in the name's place since it was opened, the file read again
        // would be another: the frames are kept instead.
        struct stat now {};
        if (input.fd >= 0 && (::stat(input.name.c_str(), &now) != 0 || now.st_dev != input.st.st_dev ||
                              now.st_ino != input.st.st_ino))
            return false;
        in_ = std::make_unique<InputFile>();
        in_->demuxer.follow();
        in_->decoder.follow(kThreads);
        FramePtr picture;
        PlaneMap planes;
        std::string error;
        if (!open_video(input, *in_, picture, nullptr, planes, error)) return false;
        if (in_->demuxer.video_index() != first.video_index() ||
            in_->demuxer.video_stream()->codecpar->codec_id != first.video_stream()->codecpar->codec_id)
            return false;
        ready_.push_back(std::move(picture));
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // The picture the first decoder gave as frame `index` of the pipeline
    // and its `decoded`th picture: the pictures before it that no frame
    // took (before --start) are dropped. Waits for frame index - 1 to have
    // been taken.
    bool take(uint64_t index, uint64_t decoded, FramePtr& picture, std::string& error) {
        std::unique_lock<std::mutex> lock(m_);
        taken_cv_.wait(lock, [&] { return turn_ == index || broken_ || quit_; });
        if (broken_ || quit_) {
            error = error_;
            return false;
        }
        for (;;) {
            while (!ready_.empty() && next_ < decoded) {
                ready_.pop_front();
                ++next_;
                decoded_cv_.notify_one();
            }
            if (!ready_.empty() || ended_ || quit_) break;
            decoded_cv_.wait(lock);
        }
        if (ready_.empty()) {
            // Fewer pictures than the first time: the file changed, or a
            // stop at once.
            if (error_.empty()) error_ = "frame " + std::to_string(index + 1) + ": reading it again failed";
            broken_ = true;
            error = error_;
            taken_cv_.notify_all();
            return false;
        }
        picture = std::move(ready_.front());
        ready_.pop_front();
        ++next_;
        ++turn_;
        decoded_cv_.notify_one();
        taken_cv_.notify_all();
        return true;
    }

    // Stops the others waiting, after a picture that did not match.
    void fail(const std::string& why) {
        std::lock_guard<std::mutex> lock(m_);
        if (error_.empty()) error_ = why;
        broken_ = true;
        taken_cv_.notify_all();
    }

  private:
    // Decoded ahead of the frames that wait for them: each a picture in
    // memory.
    static constexpr size_t kAhead = 1;
    // The decoder's threads, each holding pictures of its own: two decode
    // 4K H.264 at about twice the pace of measuring, filtering and encoding
    // it on 8 threads, at the cost of a third of every core's.
    static constexpr int kThreads = 2;

    void run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                decoded_cv_.wait(lock, [&] { return ready_.size() < kAhead || quit_; });
                if (quit_) return;
            }
            FramePtr picture(av_frame_alloc());
            std::string error;
            const Decoder::Got got =
                picture ? in_->decoder.decode(picture.get(), nullptr, error) : Decoder::Got::Failed;
            std::lock_guard<std::mutex> lock(m_);
            if (got != Decoder::Got::Frame) {
                if (got == Decoder::Got::Failed) error_ = picture ? error : "out of memory";
                ended_ = true;
                decoded_cv_.notify_all();
                return;
            }
            ready_.push_back(std::move(picture));
            decoded_cv_.notify_all();
        }
    }

    std::unique_ptr<InputFile> in_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable decoded_cv_, taken_cv_;
    std::deque<FramePtr> ready_;  // decoded, not yet taken: pictures next_ on
    uint64_t next_ = 0;           // the decoder's place of ready_'s first picture
    uint64_t turn_ = 0;           // the pipeline's frame to be taken next
    bool ended_ = false, broken_ = false, quit_ = false;
    std::string error_;
};

// Copies' buffers kept for later copies: as many as the frames an encoder
// might still hold when the next copy is made.
constexpr size_t kSpares = 8;

// Blocks from this size on are mapped on their own (the threshold glibc
// starts with, before it raises it, is 128 kB).
constexpr int kMappedFrom = 4 << 20;

class FileSource : public FrameSource {
  public:
    FileSource(const OpenedInput& input, InputFile& in, FramePtr first, Packets before_first, const PlaneMap& planes)
        : input_(input), in_(in), next_(std::move(first)), pending_(std::move(before_first)), planes_(planes) {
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
        // Read twice, the first function only measures: the decoder's own
        // picture will do.
        AVFrame* p = f->picture.get();
        f->copied = false;
        if (replay_)
            av_frame_move_ref(p, d);
        else if (!take_writable(p, d, f->copied))
            return out_of_memory(error);
        if (p->pts == AV_NOPTS_VALUE) p->pts = p->best_effort_timestamp;
        f->decoded = in_.decoder.decoded() - 1;
        f->pts = p->pts;
        f->before.swap(pending_);
        take_planes(frame, p, planes_);
        return Status::Ok;
    }

    bool read_twice() override {
        if (!input_.regular || input_.name == "-") return false;
        replay_ = std::make_unique<Replay>();
        if (!replay_->start(input_, in_.demuxer)) {
            replay_.reset();
            return false;
        }
        // Blocks of megabytes come and go on several threads. Once one is
        // freed, glibc serves blocks of its size from its heaps, which keep
        // what is freed: 4K H.264 to FFV1 on 8 threads peaked 0.6 GB above
        // the memory it had in use. Mapped on their own, they go back.
        mallopt(M_MMAP_THRESHOLD, kMappedFrom);
        return true;
    }

    // A copy's buffers are kept for a later copy, shared by the threads:
    // freed and allocated again on several threads, they would stay in
    // each thread's own malloc arena, each arena keeping as many as it
    // ever held at once; mapped on their own, each copy would fault in its
    // pages again. The encoder may still hold the latest pictures: a
    // spare serves once it lets go.
    void forget(Frame& frame) override {
        auto* f = static_cast<FileFrame*>(frame.extra.get());
        AVFrame* p = f->picture.get();
        if (!planes_.direct) Bytes().swap(frame.data);
        if (f->copied && p->nb_extended_buf == 0) {
            FramePtr spare(av_frame_alloc());
            if (spare) {
                av_frame_move_ref(spare.get(), p);
                std::lock_guard<std::mutex> lock(spares_m_);
                spares_.push_back(std::move(spare));
                if (spares_.size() > kSpares) spares_.pop_front();
            }
        }
        f->copied = false;
        av_frame_unref(p);
    }

    Status again(Frame& frame, std::string& error) override {
        auto* f = static_cast<FileFrame*>(frame.extra.get());
        FramePtr d;
        if (!replay_->take(frame.index, f->decoded, d, error)) {
            // Cut short or rewritten since: say so rather than how the
            // second reading failed.
            if (written_since())
                error = changed() + ": its frame " + std::to_string(f->decoded + 1) + " could not be read again";
            return Status::Failed;
        }
        if (d->pts == AV_NOPTS_VALUE) d->pts = d->best_effort_timestamp;
        if (d->width != width_ || d->height != height_ || d->format != format_ || d->pts != f->pts) {
            error = changed() + ": its frame " + std::to_string(f->decoded + 1) +
                    " came out different the second time";
            replay_->fail(error);
            return Status::Failed;
        }
        FramePtr spare;
        {
            std::lock_guard<std::mutex> lock(spares_m_);
            // Written only once no one else holds it: the refcount, once
            // one, cannot grow again.
            const auto free = std::find_if(spares_.begin(), spares_.end(),
                                           [](const FramePtr& s) { return av_frame_is_writable(s.get()) != 0; });
            if (free != spares_.end()) {
                spare = std::move(*free);
                spares_.erase(free);
            }
        }
        AVFrame* p = f->picture.get();
        if (!take_writable(p, d.get(), f->copied, spare.get())) return out_of_memory(error);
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

    // Whether the input's size or time of change is no longer what it was
    // when it was opened. Asked only once reading it again failed: a file
    // still growing gives the same pictures twice.
    bool written_since() const {
        struct stat now {};
        return input_.fd >= 0 && ::fstat(input_.fd, &now) == 0 &&
               (now.st_size != input_.st.st_size || now.st_mtim.tv_sec != input_.st.st_mtim.tv_sec ||
                now.st_mtim.tv_nsec != input_.st.st_mtim.tv_nsec);
    }

    std::string changed() const { return in_.demuxer.shown() + " changed while destripe read it"; }

    static std::string describe(int w, int h, int format) {
        const char* name = av_get_pix_fmt_name(AVPixelFormat(format));
        return std::to_string(w) + "x" + std::to_string(h) + " " + (name ? name : "?");
    }

    OpenedInput input_;
    InputFile& in_;
    std::unique_ptr<Replay> replay_;  // the second decoder, when the file is read twice
    std::mutex spares_m_;
    std::deque<FramePtr> spares_;     // buffers of copies no longer in use here, oldest first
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
    FileSource source(job.input, in, std::move(first), std::move(before), planes);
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
