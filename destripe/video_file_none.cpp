// Built without FFmpeg: YUV4MPEG2 only.
#include "video_file.h"

namespace destripe {

namespace {
// Returned by both entry points as their usual one-line error, so callers report a build without
// FFmpeg like any other failure.
const char* const kNoFfmpeg = "this destripe was built without FFmpeg and reads YUV4MPEG2 streams only";
}

bool video_files_supported() { return false; }

std::string filter_video_file(const FileFilterJob&) { return kNoFfmpeg; }

std::string analyze_video_file(const OpenedInput&, uint64_t, Analysis&) { return kNoFfmpeg; }

}  // namespace destripe
