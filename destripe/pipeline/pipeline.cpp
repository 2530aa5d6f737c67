#include "destripe/pipeline/pipeline.h"

#include "destripe/pipeline/interrupt.h"
#include "destripe/pipeline/limits.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <set>
#include <thread>
#include <unordered_set>

namespace destripe {

namespace {

class Progress {
  public:
    Progress(bool enabled, uint64_t expected) : enabled_(enabled), expected_(expected), start_(clock::now()) {}

    void update(uint64_t frames, bool final) {
        if (!enabled_) return;
        const auto now = clock::now();
        if (!final && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0 ? double(frames) / seconds : 0.0;
        char text[160];
        int n = std::snprintf(text, sizeof text, "\r%llu frames  %.1f fps", (unsigned long long)frames, fps);
        if (expected_ > 0 && n > 0) {
            const double share = std::min(1.0, double(frames) / double(expected_));
            const double left = fps > 0 && expected_ > frames ? double(expected_ - frames) / fps : 0.0;
            const long s = long(left + 0.5);
            n += std::snprintf(text + n, sizeof text - size_t(n), "  %3.0f%%  %ld:%02ld:%02ld left", share * 100,
                               s / 3600, s / 60 % 60, s % 60);
        }
        std::fprintf(stderr, "%s\033[K%s", text, final ? "\n" : "");
        std::fflush(stderr);
    }

  private:
    using clock = std::chrono::steady_clock;
    bool enabled_;
    uint64_t expected_;
    clock::time_point start_, last_{};
};

// The stages, and what they share: slots hold frames; the reader fills free
// slots and queues them as work; workers run the first function on them and
// file them as done by index. Without an ordered stage that is the end of
// their work; with one, the orderer takes them in index order, holds them as
// long as it asks, and queues them for the second function. The writer hands
// finished frames to the sink in order and frees their slots.
class Pipeline {
  public:
    Pipeline(FrameSource& source, FrameSink& sink, const FrameFunction& first, OrderedStage* ordered,
             const FrameFunction* second, const PipelineOptions& options)
        : source_(source),
          sink_(sink),
          first_(first),
          ordered_(ordered),
          second_(second),
          progress_(options.progress, options.expected_frames) {
        // Frames in flight: one per worker, one being read, two finished ones
        // waiting for an earlier frame to be written, and whatever the
        // ordered stage holds back; and within kFramesInFlightBytes.
        const uint64_t frame_bytes = std::max<uint64_t>(1, source.frame_bytes());
        const size_t memory_slots = size_t(std::max<uint64_t>(3, kFramesInFlightBytes / frame_bytes));
        const size_t requested = size_t(std::max(1, options.threads));
        const size_t held = ordered ? size_t(std::max(0, ordered->holds())) + 1 : 0;
        reloadable_ = source.reloadable();
        twice_ = ordered && !reloadable_ && held * frame_bytes >= options.read_twice_from && source.read_twice();
        // A reloadable source's frames hold pixels only inside a function
        // and on their way to the sink, and a source read twice's also
        // between read() and the end of the first function: the frames held
        // back cost nothing, and the pixels in memory are bounded by the
        // threads.
        const size_t slots = reloadable_ || twice_ ? requested + 3 + held
                                                   : std::min(requested + 3 + held, std::max(memory_slots, held + 3));
        threads_ = int(std::max<size_t>(1, std::min(requested, slots - 2 - held)));
        // A reloadable source's pixels: one frame per worker, and three on
        // their way to the sink or waiting for an earlier one (4K from a
        // file on 8 threads: as fast as with 18, 85 MB less).
        most_loaded_ = std::max<size_t>(2, std::min(memory_slots, size_t(threads_) + 3));
        if (twice_) {
            // Both ends of a source read twice go at its decoders' pace, and
            // the encoder's, not the workers': a frame for each fourth
            // worker on either side keeps up with them, and every frame
            // more is a picture in memory.
            most_unmeasured_ = size_t(threads_) / 4 + 1;
            most_loaded_ = size_t(threads_) / 4 + 2;
        }
        for (size_t i = 0; i < slots; ++i) {
            slots_.push_back(std::make_unique<Frame>());
            free_.push_back(slots_.back().get());
            fresh_.insert(slots_.back().get());
        }
    }

    PipelineResult run() {
        std::vector<std::thread> threads;
        try {
            // The reader (this thread) is the one a stop signal must wake.
            StopSignalsToThisThread signals_here;
            for (int t = 0; t < threads_; ++t) start(threads, [this] { work(); });
            start(threads, [this] { write(); });
            writer_ = threads.back().native_handle();  // valid until joined
            have_writer_ = true;
            if (ordered_) start(threads, [this] { order(); });
        } catch (const std::system_error& e) {
            abort(thread_failure(threads_ + 2 + (ordered_ ? 1 : 0), e.code().value()));
        }
        if (!stopped()) read();
        {
            std::lock_guard<std::mutex> lock(m_);
            input_finished_ = true;
        }
        notify_all();
        wait_or_stop_at_once();
        for (std::thread& t : threads) t.join();
        progress_.update(result_.frames_written, true);
        if (!error_.empty()) {
            result_.error = error_;
            result_.input_failed = error_is_input_;
        } else if (input_failed_) {
            result_.error = read_error_;
            result_.input_failed = true;
        }
        return result_;
    }

  private:
    template <typename Body>
    void start(std::vector<std::thread>& threads, Body body) {
        {
            std::lock_guard<std::mutex> lock(m_);
            ++running_;
        }
        try {
            threads.emplace_back([this, body] {
                body();
                std::lock_guard<std::mutex> lock(m_);
                --running_;
                exit_cv_.notify_all();
            });
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_);
            --running_;
            throw;
        }
    }

    // Until every stage has finished; a second stop signal stops them all
    // where they are, the frames in flight dropped (nothing more is written),
    // and wakes the writer from a write to a stalled pipe (again and again:
    // the wake may come just before it blocks).
    void wait_or_stop_at_once() {
        std::unique_lock<std::mutex> lock(m_);
        while (running_ > 0) {
            if (stop_level() >= 2) {
                stop_ = true;
                lock.unlock();
                notify_all();
                if (have_writer_) interrupt_blocked_call(writer_);
                lock.lock();
            }
            exit_cv_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    void notify_all() {
        free_cv_.notify_all();
        work_cv_.notify_all();
        order_cv_.notify_all();
        done_cv_.notify_all();
    }

    // Stops every stage; the first reason given is the one reported.
    void abort(const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (error_.empty()) error_ = why;
            stop_ = true;
        }
        notify_all();
    }

    bool stopped() {
        std::lock_guard<std::mutex> lock(m_);
        return stop_;
    }

    void read() {
        for (;;) {
            Frame* frame;
            {
                std::unique_lock<std::mutex> lock(m_);
                // Every slot busy (a slow writer): a stop signal ends the
                // reading here too, not only in the source's read.
                while ((free_.empty() || (twice_ && unmeasured_ >= most_unmeasured_)) && !stop_) {
                    if (stop_signal() != 0) return;
                    free_cv_.wait_for(lock, std::chrono::milliseconds(20));
                }
                if (stop_) return;
                frame = free_.front();
                free_.pop_front();
                fresh_.erase(frame);
            }
            FrameSource::Status r;
            try {
                r = source_.read(*frame, read_error_);
            } catch (const std::bad_alloc&) {
                read_error_ = "frame " + std::to_string(produced_ + 1) + ": out of memory reading it";
                r = FrameSource::Status::Failed;
            }
            std::lock_guard<std::mutex> lock(m_);
            if (r != FrameSource::Status::Ok) {
                input_failed_ = r == FrameSource::Status::Failed;
                free_.push_back(frame);
                return;
            }
            frame->index = produced_++;
            if (twice_) ++unmeasured_;
            work_.push_back(frame);
            work_cv_.notify_one();
            // Once the stream has proved its frames real, slots never used
            // are made ready on the workers, in parallel, a worker's worth
            // ahead of the reader: as many as the frames in flight come to
            // need, never all at once.
            if (!reloadable_ && !twice_ && prepare_ahead(produced_ == 1 ? size_t(threads_) : 1) > 0)
                work_cv_.notify_all();
        }
    }

    // Moves up to `count` free slots never used to the workers to be made
    // ready; how many it moved. Under m_.
    size_t prepare_ahead(size_t count) {
        size_t moved = 0;
        for (auto it = free_.begin(); moved < count && it != free_.end();) {
            if (!fresh_.count(*it)) {
                ++it;
                continue;
            }
            fresh_.erase(*it);
            prepare_.push_back(*it);
            it = free_.erase(it);
            ++moved;
        }
        return moved;
    }

    // Whether a worker may take a frame that needs loading. Under m_.
    bool may_load() const { return !(reloadable_ || twice_) || loaded_ < most_loaded_; }
    // Whether a worker may take a frame for the first or the second
    // function. A source read twice loads only for the second. Under m_.
    bool first_ready() const { return !work_.empty() && (twice_ || may_load()); }
    bool second_ready() const { return !work2_.empty() && may_load(); }

    // A reloadable source's frame loaded into a pooled buffer; its failure
    // in `failure`.
    void load(Frame& frame, std::string& failure) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!pool_.empty()) {
                frame.data = std::move(pool_.back());
                pool_.pop_back();
            }
        }
        read_pixels(frame, failure, [&](std::string& error) { return source_.load(frame, error); });
    }

    // A frame of a source read twice given its pixels again; its failure
    // in `failure`.
    void again(Frame& frame, std::string& failure) {
        read_pixels(frame, failure, [&](std::string& error) { return source_.again(frame, error); });
    }

    // One read of a frame's pixels: running out of memory is its failure,
    // and a failed frame is counted as the input's.
    template <typename Read>
    void read_pixels(Frame& frame, std::string& failure, Read read) {
        std::string error;
        FrameSource::Status r;
        try {
            r = read(error);
        } catch (const std::bad_alloc&) {
            error = "frame " + std::to_string(frame.index + 1) + ": out of memory reading it";
            r = FrameSource::Status::Failed;
        }
        if (r == FrameSource::Status::Ok) return;
        failure = error;
        std::lock_guard<std::mutex> lock(m_);
        input_failures_.insert(frame.index);
    }

    // Its pixels back to the pool. Under m_.
    void unload(Frame& frame) {
        pool_.push_back(std::move(frame.data));
        frame.data = Bytes();
        --loaded_;
    }

    // Whether every frame has been through the functions (or never will be).
    bool functions_done() const {
        return prepare_.empty() && input_finished_ && work_.empty() && work2_.empty() && (!ordered_ || order_finished_) && busy_ == 0;
    }

    void work() {
        Scratch scratch;
        for (;;) {
            Frame* frame;
            bool second;
            {
                std::unique_lock<std::mutex> lock(m_);
                work_cv_.wait(lock, [&] {
                    return first_ready() || second_ready() || !prepare_.empty() || stop_ || functions_done();
                });
                if (stop_) return;
                if (!prepare_.empty() && work2_.empty()) {
                    Frame* idle = prepare_.front();
                    prepare_.pop_front();
                    lock.unlock();
                    try {
                        source_.prepare(*idle);
                    } catch (const std::bad_alloc&) {
                        // Left as it is: the reader grows it when it comes.
                    }
                    lock.lock();
                    free_.push_back(idle);
                    free_cv_.notify_one();
                    continue;
                }
                if (work_.empty() && work2_.empty()) return;
                if (!first_ready() && !second_ready()) continue;  // woken by functions_done() for another
                // Frames nearer the output first: they free slots sooner.
                second = second_ready();
                std::deque<Frame*>& queue = second ? work2_ : work_;
                frame = queue.front();
                queue.pop_front();
                ++busy_;
                if (reloadable_ || (twice_ && second)) ++loaded_;
            }
            std::string failure;
            if (reloadable_) load(*frame, failure);
            if (twice_ && second) again(*frame, failure);
            try {
                if (failure.empty()) (second ? *second_ : first_)(*frame, scratch);
            } catch (const std::bad_alloc&) {
                failure = "frame " + std::to_string(frame->index + 1) + ": out of memory filtering it";
            }
            if (twice_ && !second) source_.forget(*frame);
            {
                std::lock_guard<std::mutex> lock(m_);
                --busy_;
                // Measured, it waits for the ordered stage without its pixels.
                if (reloadable_ && ordered_ && !second) unload(*frame);
                if (twice_ && !second) {
                    --unmeasured_;
                    free_cv_.notify_one();
                }
                if (!failure.empty()) failures_[frame->index] = failure;
                if (ordered_ && !second)
                    ordered_in_[frame->index] = frame;
                else
                    done_[frame->index] = frame;
            }
            if (ordered_ && !second)
                order_cv_.notify_one();
            else
                done_cv_.notify_one();
            work_cv_.notify_all();  // functions_done() may have become true
        }
    }

    // The ordered stage: frames in index order, on this one thread.
    void order() {
        uint64_t next = 0;
        std::deque<Frame*> held;
        bool finished = false;
        const auto pass_on = [&](bool all) {
            while (!held.empty() && (all || ordered_->release(*held.front()))) {
                std::lock_guard<std::mutex> lock(m_);
                work2_.push_back(held.front());
                held.pop_front();
                work_cv_.notify_one();
            }
        };
        for (;;) {
            Frame* frame = nullptr;
            bool failed = false;
            {
                std::unique_lock<std::mutex> lock(m_);
                order_cv_.wait(lock, [&] {
                    // Every frame read has been taken once next reaches produced_.
                    return ordered_in_.count(next) || failures_.count(next) || stop_ ||
                           (input_finished_ && next == produced_);
                });
                if (stop_) return;
                const auto it = ordered_in_.find(next);
                if (it != ordered_in_.end()) {
                    frame = it->second;
                    ordered_in_.erase(it);
                    failed = failures_.count(next) != 0;
                }
            }
            if (!frame || failed) {
                // The end of the input, or a frame the first function could
                // not finish: the frames before it go on, nothing after it.
                if (!finished) ordered_->finish();
                finished = true;
                pass_on(false);
                pass_on(true);
                {
                    std::lock_guard<std::mutex> lock(m_);
                    order_finished_ = true;  // a failed frame stays: the writer stops at it
                }
                notify_all();
                return;
            }
            ordered_->take(*frame);
            held.push_back(frame);
            ++next;
            pass_on(false);
        }
    }

    void write() {
        uint64_t next = 0;
        for (;;) {
            Frame* frame;
            {
                std::unique_lock<std::mutex> lock(m_);
                done_cv_.wait(lock, [&] {
                    return done_.count(next) || failures_.count(next) || stop_ || (functions_done() && next == produced_);
                });
                if (stop_) return;
                // Stopped at once: nothing more is written, and a frame that
                // failed since (a source read twice stops reading it again
                // too) is no fault of the input's.
                if (stop_level() >= 2) return;
                const auto failed = failures_.find(next);
                if (failed != failures_.end()) {
                    // Every frame before it is written; this one and the rest are not.
                    const std::string why = failed->second;
                    if (error_.empty()) error_is_input_ = input_failures_.count(next) != 0;
                    lock.unlock();
                    abort(why);
                    return;
                }
                if (!done_.count(next)) return;
                frame = done_[next];
                done_.erase(next);
            }
            std::string error;
            bool ok = false;
            try {
                ok = sink_.write(*frame, error);
            } catch (const std::bad_alloc&) {
                error = "frame " + std::to_string(next + 1) + ": out of memory writing it";
            }
            if (!ok) {
                abort(error);
                return;
            }
            if (twice_) source_.forget(*frame);
            {
                std::lock_guard<std::mutex> lock(m_);
                result_.frames_written = ++next;
                if (reloadable_) unload(*frame);
                if (twice_) --loaded_;
                free_.push_back(frame);
            }
            free_cv_.notify_one();
            if (reloadable_ || twice_) work_cv_.notify_all();
            progress_.update(next, false);
        }
    }

    FrameSource& source_;
    FrameSink& sink_;
    const FrameFunction& first_;
    OrderedStage* ordered_;
    const FrameFunction* second_;
    Progress progress_;
    int threads_ = 1;
    std::vector<std::unique_ptr<Frame>> slots_;
    std::mutex m_;
    std::condition_variable free_cv_, work_cv_, order_cv_, done_cv_, exit_cv_;
    int running_ = 0;  // stage threads not yet finished
    pthread_t writer_{};
    bool have_writer_ = false;
    std::deque<Frame*> free_, work_, work2_, prepare_;
    std::unordered_set<Frame*> fresh_;  // slots never used nor made ready
    bool reloadable_ = false;
    bool twice_ = false;  // the source is read twice
    // A source read twice's frames read, not yet through the first
    // function, and their bound.
    size_t unmeasured_ = 0, most_unmeasured_ = 0;
    size_t loaded_ = 0, most_loaded_ = 0;  // a reloadable source's frames holding pixels, and their bound
    std::vector<Bytes> pool_;              // their buffers not in use
    std::set<uint64_t> input_failures_;    // failures_ that are the input's (a frame that could not be loaded)
    bool error_is_input_ = false;
    std::map<uint64_t, Frame*> ordered_in_, done_;
    std::map<uint64_t, std::string> failures_;  // frames a function could not finish
    bool input_finished_ = false, input_failed_ = false, stop_ = false, order_finished_ = false;
    int busy_ = 0;  // frames inside a function
    uint64_t produced_ = 0;
    std::string read_error_, error_;
    PipelineResult result_;
};

}  // namespace

PipelineResult run_pipeline(FrameSource& source, FrameSink& sink, const FrameFunction& fn,
                            const PipelineOptions& options) {
    return Pipeline(source, sink, fn, nullptr, nullptr, options).run();
}

PipelineResult run_pipeline(FrameSource& source, FrameSink& sink, const FrameFunction& first, OrderedStage& ordered,
                            const FrameFunction& second, const PipelineOptions& options) {
    return Pipeline(source, sink, first, &ordered, &second, options).run();
}

}  // namespace destripe
