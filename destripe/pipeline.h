// Filters a stream's frames on several threads and writes them in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "buffer.h"
#include "stream.h"

namespace destripe {

struct PipelineOptions {
    int threads = 1;
    bool progress = false;        // one updating line on stderr
    uint64_t expected_frames = 0; // for percentage and time left; 0 when unknown
};

struct PipelineResult {
    uint64_t frames_written = 0;
    std::string error;  // empty on success
};

// Per-thread scratch space handed to the frame function.
struct Scratch {
    std::vector<int16_t> plane;
    Bytes bytes;
};

// Rewrites one frame's bytes in place. Called on worker threads, for
// different frames at once.
using FrameFunction = std::function<void(Bytes& frame, Scratch& scratch)>;

// Writes the stream header, then every frame the reader yields, transformed
// by `fn`, in input order. Stops at the first input fault after writing
// every complete frame before it, or at the first failed write.
PipelineResult run_pipeline(StreamReader& reader, const y4m::StreamHeader& header, int out_fd,
                            const FrameFunction& fn, const PipelineOptions& options);

// write(2) until done; false with errno set on failure.
bool write_all(int fd, const void* data, size_t size);

}  // namespace destripe
