/*
 * Runs a three-stage pipeline over frames: the calling thread reads each frame into a slot from a
 * fixed pool, worker threads rewrite it through fn, and one writer thread writes the slots
 * strictly by sequence number. A single mutex guards the free queue, work queue, done map, flags
 * and counters, and three condition variables wake each stage. A failed write stops the reader and
 * the workers at once; the end of input lets the workers drain the queue and the writer finish at
 * the last sequence produced.
 */
#include "pipeline.h"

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
#include <thread>

namespace destripe {

// Loops because write may take fewer bytes than asked; EINTR retries, and any other error returns
// false with errno left for the caller.
bool write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// The frame's header line gets its newline only for this call and loses it on every return, so the
// slot's line is unchanged when the slot is reused.
bool write_frame(int fd, std::string& line, const Bytes& data) {
    line += '\n';
    iovec parts[2] = {{line.data(), line.size()}, {const_cast<uint8_t*>(data.data()), data.size()}};
    size_t first = parts[0].iov_len, total = first + data.size(), done = 0;
    while (done < total) {
        ssize_t n;
        // While the line is partly unsent, no data byte has gone out yet, so only parts[0] moves
        // past what was written and parts[1] still holds all the data.
        if (done < first) {
            parts[0].iov_base = line.data() + done;
            parts[0].iov_len = first - done;
            n = ::writev(fd, parts, 2);
        } else {
            n = ::write(fd, data.data() + (done - first), total - done);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            line.pop_back();
            return false;
        }
        done += size_t(n);
    }
    line.pop_back();
    return true;
}

// One frame's header line and bytes, reused from frame to frame; sequence is the frame's input
// position, the key the writer orders by.
struct Slot {
    std::string line;
    Bytes data;
    uint64_t sequence = 0;
};

class Progress {
  public:
    Progress(bool enabled, uint64_t expected) : enabled_(enabled), expected_(expected), start_(clock::now()) {}

    void update(uint64_t frames, bool final) {
        if (!enabled_) return;
        const auto now = clock::now();
        // Redraws at most every 250 ms, but always for the final line.
        if (!final && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0 ? double(frames) / seconds : 0.0;
        char text[160];
        int n = std::snprintf(text, sizeof text, "\r%llu frames  %.1f fps", (unsigned long long)frames, fps);
        if (expected_ > 0 && n > 0) {
            const double share = std::min(1.0, double(frames) / double(expected_));
            // Example: 1500 of 3000 frames at 25 fps gives 50% and 60 s, shown as 0:01:00 left.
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

}  // namespace

PipelineResult run_pipeline(StreamReader& reader, const y4m::StreamHeader& header, int out_fd,
                            const FrameFunction& fn, const PipelineOptions& options) {
    PipelineResult result;
    std::string head = header.line + "\n";
    if (!write_all(out_fd, head.data(), head.size())) {
        result.error = std::string("writing the output failed: ") + std::strerror(errno);
        return result;
    }

    // Frames in flight: one per worker, one being read, and two finished
    // ones waiting for an earlier frame to be written; and no more than
    // about 2 GiB of them.
    const uint64_t frame_bytes = std::max<uint64_t>(1, header.layout.frame_bytes());
    const size_t memory_slots = size_t(std::max<uint64_t>(3, (uint64_t{2} << 30) / frame_bytes));
    const size_t wanted = size_t(std::max(1, options.threads)) + 3;
    const size_t slots_total = std::min(wanted, memory_slots);
    // Threads are capped so two slots stay free for reading and waiting. Example: 16 threads with
    // 1 GiB frames gives memory_slots 3, slots_total 3, and 1 thread.
    const int threads = int(std::max<size_t>(1, std::min<size_t>(size_t(std::max(1, options.threads)), slots_total - 2)));
    std::vector<std::unique_ptr<Slot>> slots;
    std::mutex m;
    std::condition_variable free_cv, work_cv, done_cv;
    std::deque<Slot*> free_slots, work;
    std::map<uint64_t, Slot*> done;
    bool input_finished = false, write_failed = false;
    uint64_t produced = 0;
    std::string write_error;
    for (size_t i = 0; i < slots_total; ++i) {
        slots.push_back(std::make_unique<Slot>());
        free_slots.push_back(slots.back().get());
    }

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            Scratch scratch;
            for (;;) {
                Slot* slot;
                {
                    std::unique_lock<std::mutex> lock(m);
                    // Workers leave once the work queue is empty and input has finished, or at
                    // once after a failed write, dropping queued frames.
                    work_cv.wait(lock, [&] { return !work.empty() || input_finished || write_failed; });
                    if (work.empty() || write_failed) return;
                    slot = work.front();
                    work.pop_front();
                }
                fn(slot->data, scratch);
                {
                    std::lock_guard<std::mutex> lock(m);
                    // Kept by sequence so the writer can find the next frame however workers
                    // finish out of order.
                    done[slot->sequence] = slot;
                }
                done_cv.notify_one();
            }
        });
    }

    Progress progress(options.progress, options.expected_frames);
    std::thread writer([&] {
        uint64_t next = 0;
        for (;;) {
            Slot* slot;
            {
                std::unique_lock<std::mutex> lock(m);
                // Stops only once input has finished and every produced frame has been written.
                done_cv.wait(lock, [&] { return done.count(next) || (input_finished && next == produced); });
                if (!done.count(next)) return;
                slot = done[next];
                done.erase(next);
            }
            const bool ok = write_frame(out_fd, slot->line, slot->data);
            {
                std::lock_guard<std::mutex> lock(m);
                if (!ok) {
                    write_failed = true;
                    write_error = std::string("writing the output failed: ") + std::strerror(errno);
                } else {
                    result.frames_written = ++next;
                }
                // The slot goes back even after a failure, and the reader also checks write_failed
                // while it waits.
                free_slots.push_back(slot);
            }
            free_cv.notify_one();
            if (!ok) {
                work_cv.notify_all();
                return;
            }
            progress.update(next, false);
        }
    });

    StreamError error;
    bool input_failed = false;
    for (;;) {
        Slot* slot;
        {
            std::unique_lock<std::mutex> lock(m);
            // Blocks while every slot is in flight, which bounds memory to slots_total frames.
            free_cv.wait(lock, [&] { return !free_slots.empty() || write_failed; });
            if (write_failed) break;
            slot = free_slots.front();
            free_slots.pop_front();
        }
        // Read outside the lock so workers and the writer keep going meanwhile.
        const StreamReader::Frame r = reader.read_frame(header, slot->line, slot->data, error);
        std::lock_guard<std::mutex> lock(m);
        if (r != StreamReader::Frame::Ok) {
            // End is a normal stop; Failed becomes the error only after every earlier frame is
            // written.
            input_failed = r == StreamReader::Frame::Failed;
            free_slots.push_back(slot);
            break;
        }
        slot->sequence = produced++;
        work.push_back(slot);
        work_cv.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        input_finished = true;
    }
    work_cv.notify_all();
    done_cv.notify_all();
    for (std::thread& w : workers) w.join();
    // Woken again after the workers are joined, so the writer rechecks with every finished frame
    // already in done.
    done_cv.notify_all();
    writer.join();
    progress.update(result.frames_written, true);

    // A write failure is reported ahead of an input fault.
    if (write_failed)
        result.error = write_error;
    else if (input_failed)
        result.error = error.to_string();
    return result;
}

}  // namespace destripe
