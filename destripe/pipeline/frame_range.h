// A stretch of a source's frames: those before `first` are read and dropped
// (decoding every frame is the one way to land exactly on frame N of any
// video), at most `count` go on (0: all), and how many the input held is
// counted for the checks that need it. An input that ends before `first`
// is an error.
#pragma once

#include <cstdint>

#include "destripe/pipeline/pipeline.h"

namespace destripe {

class FrameRange : public FrameSource {
  public:
    FrameRange(FrameSource& inner, uint64_t first, uint64_t count) : inner_(inner), first_(first), count_(count) {}

    Status read(Frame& frame, std::string& error) override;
    uint64_t frame_bytes() const override { return inner_.frame_bytes(); }
    void prepare(Frame& frame) const override { inner_.prepare(frame); }
    bool reloadable() const override { return inner_.reloadable(); }
    Status load(Frame& frame, std::string& error) const override { return inner_.load(frame, error); }
    bool read_twice() override { return inner_.read_twice(); }
    void forget(Frame& frame) override { inner_.forget(frame); }
    Status again(Frame& frame, std::string& error) override { return inner_.again(frame, error); }

    // Frames read from the inner source so far, the dropped ones included.
    uint64_t read_so_far() const { return read_; }
    // Whether the inner source has ended (rather than the stretch).
    bool input_ended() const { return ended_; }

  private:
    FrameSource& inner_;
    uint64_t first_, count_;
    uint64_t read_ = 0, passed_ = 0;
    bool ended_ = false;
};

}  // namespace destripe
