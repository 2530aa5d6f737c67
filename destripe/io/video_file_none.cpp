// Built without FFmpeg: YUV4MPEG2 only.
#include "destripe/io/video_file.h"

namespace destripe {

namespace {
// One message, shared by both entry points.
const char* const kNoFfmpeg = "this destripe was built without FFmpeg and reads YUV4MPEG2 streams only";
}

bool video_files_supported() { return false; }

// Only `error` is set: no frames were written and `finished` stays false, so callers see a
// failure.
FileFilterResult filter_video_file(const FileFilterJob&) {
    FileFilterResult result;
    result.error = kNoFfmpeg;
    return result;
}

std::unique_ptr<FrameSource> video_frames_for_analysis(const OpenedInput&, uint64_t, y4m::Layout&, uint64_t&, int&,
                                                       std::string& error) {
    error = kNoFfmpeg;
    return nullptr;
}

}  // namespace destripe
