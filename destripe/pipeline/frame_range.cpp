/*
 * Skips frames before first and passes at most count frames, counting everything read from the
 * inner source.
 */
#include "destripe/pipeline/frame_range.h"

#include <string>

namespace destripe {

FrameSource::Status FrameRange::read(Frame& frame, std::string& error) {
    // Example: first 2, count 3 drops frames 0 and 1, passes 2 to 4, then ends without reading
    // more.
    if (count_ > 0 && passed_ == count_) return Status::End;
    for (;;) {
        const Status s = inner_.read(frame, error);
        if (s == Status::End) ended_ = true;
        // An input of exactly first frames also fails: --start 10 on ten frames.
        if (s == Status::End && read_ <= first_ && first_ > 0) {
            error = "the input has " + std::to_string(read_) + " frame(s): --start " + std::to_string(first_) +
                    " is past its end";
            return Status::Failed;
        }
        if (s != Status::Ok) return s;
        if (read_++ >= first_) break;
    }
    ++passed_;
    return Status::Ok;
}

}  // namespace destripe
