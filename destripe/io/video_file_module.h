// Between destripe and its FFmpeg module. FFmpeg's libraries and theirs
// take about 150 MB of address space and a fifth of a second to load, so the
// program loads them only for a video file: io/ffmpeg/ is built as a
// module (destripe-ffmpeg.so) that the program opens on first use and hands
// the few functions of its own the module needs. The module's one export
// fills in its entry points.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "destripe/pipeline/pipeline.h"
#include "destripe/io/video_file.h"
#include "destripe/io/y4m.h"

namespace destripe {

// Raised whenever these structures change: a module from another build is
// refused rather than called wrongly.
inline constexpr int kVideoFileInterface = 6;

struct VideoFileHost {
    int interface = kVideoFileInterface;
    int (*stop_signal)();
    int (*stop_level)();
    bool (*wait_readable)(int fd);
    std::string (*printable)(std::string_view text);
};

struct VideoFileModule {
    FileFilterResult (*filter)(const FileFilterJob& job);
    std::unique_ptr<FrameSource> (*analysis_frames)(const OpenedInput& input, uint64_t frames, y4m::Layout& layout,
                                                    uint64_t& expected, int& rotation, std::string& error);
};

}  // namespace destripe

// Keeps `host` (which lives as long as the program) and fills `module`;
// false when the interfaces differ.
extern "C" bool destripe_video_file_module(const destripe::VideoFileHost* host, destripe::VideoFileModule* module);
