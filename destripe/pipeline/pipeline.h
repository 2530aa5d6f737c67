// Runs frames from a source through a function on several threads and hands
// them to a sink in input order. Sources and sinks are sequential (one
// reader, one writer); the function runs on worker threads, for different
// frames at once.
//
// Errors in pipeline/: a source or sink that fails returns Failed or false
// with a one-line `error`; run_pipeline() neither prints nor throws: it
// returns a PipelineResult (frames written, the error, whether it was the
// input's), having written every complete frame before the failure, and
// memory or threads running out inside it become that error too. It prints
// only the progress line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "destripe/pipeline/buffer.h"
#include "destripe/pipeline/plane.h"

namespace destripe {

// Storage that a source keeps with a frame besides `data` (a decoder's
// picture, say), released with the frame.
struct FrameExtra {
    virtual ~FrameExtra() = default;
};

// One frame on its way through the pipeline. Sources reuse whatever a frame
// already holds, so that buffers are allocated once.
struct Frame {
    uint64_t index = 0;  // position in the input, from 0
    uint64_t number = 0; // a sampling source's (analyze's): the frame's place in the file or stream, from 0
    uint64_t place = 0;  // where a reloadable source finds the frame's bytes
    std::string line;    // YUV4MPEG2: the FRAME line (without newline), written back as it came
    Bytes data;          // the frame's bytes, as the source stores them
    std::unique_ptr<FrameExtra> extra;  // the source's own storage
    std::unique_ptr<FrameExtra> work;   // what the stages keep with the frame on its way
    // The planes, pointing into `data` or `extra`: luma, then chroma, then
    // alpha.
    int plane_count = 0;
    PlaneView planes[4];
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    enum class Status { Ok, End, Failed };
    // Fills `frame` with the next frame; on Failed, `error` says why.
    virtual Status read(Frame& frame, std::string& error) = 0;
    // About how many bytes a frame holds, to bound the frames in flight.
    virtual uint64_t frame_bytes() const = 0;
    // Makes a frame's storage ready for read() at its final size, its memory
    // touched, so that the sequential reader never waits for the system to
    // hand out fresh pages. Called on worker threads, for frames not in use,
    // once the first frame has arrived whole (so that a header alone costs
    // nothing). Optional.
    virtual void prepare(Frame& frame) const { (void)frame; }
    // Whether the source can read a frame's bytes again, by its place, on
    // any thread (a regular file). read() then only finds the frame (its
    // line and place) and load() reads its bytes where they are needed:
    // the workers read in parallel, and the frames an ordered stage holds
    // back keep no pixels. A source that wraps another forwards this and
    // load(), or the frames arrive without their bytes.
    virtual bool reloadable() const { return false; }
    // Reads the bytes of a frame read() found into frame.data and sets its
    // planes. Thread-safe; reuses the buffer frame.data holds. On Failed,
    // `error` says why.
    virtual Status load(Frame& frame, std::string& error) const {
        (void)frame;
        (void)error;
        return Status::Ok;
    }
    // Whether the source can decode its frames a second time, behind
    // read() and in input order (a named file opened twice). Asked once,
    // before the first read(), by a pipeline with an ordered stage whose
    // held pictures would come to PipelineOptions::read_twice_from. On
    // true, the pixels read() gives serve the first function only and
    // forget() drops them after it; again() brings them back for the
    // second: the frames the stage holds back keep no pixels, for the price
    // of a second decode.
    virtual bool read_twice() { return false; }
    // Drops the pixels of a frame read() or again() filled. Thread-safe.
    virtual void forget(Frame& frame) { (void)frame; }
    // The pixels of a frame read() gave, once more and writable. Called once
    // for each frame, from index 0 on without a gap, on any thread; a call
    // waits for the frames before it. On Failed, `error` says why.
    virtual Status again(Frame& frame, std::string& error) {
        (void)frame;
        (void)error;
        return Status::Ok;
    }
};

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Takes the frames in input order; false with `error` on failure.
    virtual bool write(Frame& frame, std::string& error) = 0;
};

// The most bytes of frames in flight at once: being read, worked on, held
// back by an ordered stage or waiting to be written. An ordered stage's
// look-ahead is sized within it too.
inline constexpr uint64_t kFramesInFlightBytes = uint64_t{2} << 30;

// A source that can read its frames twice (FrameSource::read_twice) is
// read twice once the pictures an ordered stage would hold come to this
// many bytes. The second decode costs about a sixth more processor time
// (H.264 to FFV1, 1080p and 4K alike): 4K's 34 held pictures (420 MB) are
// worth it, 1080p's (105 MB) are not.
inline constexpr uint64_t kReadTwiceFrom = uint64_t{256} << 20;

struct PipelineOptions {
    int threads = 1;
    bool progress = false;        // one updating line on stderr
    uint64_t expected_frames = 0; // for percentage and time left; 0 when unknown
    uint64_t read_twice_from = kReadTwiceFrom;
};

struct PipelineResult {
    uint64_t frames_written = 0;
    std::string error;          // empty on success
    bool input_failed = false;  // the error is the input's (bad or cut-short data)
};

// Per-thread scratch space handed to the frame function.
struct Scratch {
    std::vector<int16_t> plane;
    Bytes bytes;
};

// Rewrites one frame in place. Called on worker threads, for different
// frames at once.
using FrameFunction = std::function<void(Frame& frame, Scratch& scratch)>;

// A stage between two parallel ones that sees the frames one at a time, in
// input order, on one thread, and may hold them back (a look-ahead): after
// each take() the oldest held frames go on for as long as release() agrees.
class OrderedStage {
  public:
    virtual ~OrderedStage() = default;
    // The most frames it holds back at once; the pipeline keeps room for them.
    virtual int holds() const = 0;
    // The next frame in input order, after the first function.
    virtual void take(Frame& frame) = 0;
    // After the last frame (or before a frame that failed): every held frame
    // must then be released.
    virtual void finish() = 0;
    // Whether the oldest held frame may go on to the second function; fills
    // in whatever that needs.
    virtual bool release(Frame& frame) = 0;
};

// Every frame the source yields, through `fn`, into the sink in input
// order. Stops at the first input fault after writing every complete frame
// before it, or at the first failed write.
PipelineResult run_pipeline(FrameSource& source, FrameSink& sink, const FrameFunction& fn,
                            const PipelineOptions& options);
// The same with an ordered stage between two functions: `first` and
// `second` run on the workers, `ordered` in order on a thread of its own.
PipelineResult run_pipeline(FrameSource& source, FrameSink& sink, const FrameFunction& first, OrderedStage& ordered,
                            const FrameFunction& second, const PipelineOptions& options);

}  // namespace destripe
