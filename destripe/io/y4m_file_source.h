// A YUV4MPEG2 stream in a regular file as a reloadable pipeline source: the
// reader finds each frame (its FRAME line and where its bytes are) and the
// workers read the bytes with pread(2) where they are needed, in parallel.
// Frames an ordered stage holds back (the stripe model's look-ahead) then
// keep no pixels, and the file is read by as many threads as filter it.
#pragma once

#include <cstdint>
#include <string>

#include "destripe/io/y4m.h"
#include "destripe/pipeline/pipeline.h"

namespace destripe {

class Y4mFileSource : public FrameSource {
  public:
    // `fd`: the file, `first`: the offset of its first FRAME line (after
    // the stream header), `file_size`: its size when opened.
    Y4mFileSource(int fd, uint64_t first, uint64_t file_size, const y4m::StreamHeader& header)
        : fd_(fd), at_(first), file_size_(file_size), header_(header) {}
    Status read(Frame& frame, std::string& error) override;
    uint64_t frame_bytes() const override { return header_.layout.frame_bytes(); }
    bool reloadable() const override { return true; }
    Status load(Frame& frame, std::string& error) const override;

  private:
    int fd_;
    uint64_t at_;  // the next FRAME line
    uint64_t file_size_;
    uint64_t frames_ = 0;
    const y4m::StreamHeader& header_;
};

}  // namespace destripe
