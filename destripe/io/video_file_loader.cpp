// Video files through the FFmpeg module (see video_file_module.h), opened
// on first use: beside the program (the build tree), in its library folder
// (an installed program), or where the build put it.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "filter/filter_settings.h"
#include "destripe/pipeline/interrupt.h"
#include "destripe/pipeline/limits.h"
#include "destripe/io/video_file_module.h"

#ifndef DESTRIPE_FFMPEG_MODULE_NAME
#error "DESTRIPE_FFMPEG_MODULE_NAME must name the module's file"
#endif

namespace destripe {

namespace {

// Returns the running executable's folder, read from the /proc/self/exe link; the buffer keeps one
// byte spare and the length from readlink sizes the string. If the link cannot be read it returns
// ".", so the first candidate becomes relative to the working directory.
std::string program_folder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/'));
}

// call_once makes the search run once per process. Later calls reuse its outcome, success or
// failure, so a failed load is not retried and every caller gets the same message in `error`.
const VideoFileModule* load(std::string& error) {
    static std::once_flag once;
    static VideoFileModule module;
    static bool loaded = false;
    static std::string failure;
    std::call_once(once, [] {
        // Static because the module keeps the host pointer beyond this call.
        static const VideoFileHost host{kVideoFileInterface, stop_signal, stop_level, wait_readable, bcf::printable};
        const std::string folder = program_folder();
        // Candidates are tried in order: beside the program, the installed library folder one
        // level up, then the build's own path; the first one that loads and accepts the host wins.
        const std::vector<std::string> places = {
            folder + "/" DESTRIPE_FFMPEG_MODULE_NAME,
            folder + "/../" DESTRIPE_FFMPEG_MODULE_INSTALLED,
            DESTRIPE_FFMPEG_MODULE_BUILT,
        };
        // Holds only the latest candidate's reason; each failing candidate overwrites it.
        std::string reasons;
        for (const std::string& place : places) {
            // Missing or unreadable candidates are skipped without a reason, so when none exists
            // the message says "not found".
            if (::access(place.c_str(), R_OK) != 0) continue;
            // RTLD_NOW resolves every symbol now, so an unresolved FFmpeg symbol fails here rather
            // than partway through a run; RTLD_LOCAL keeps the module's symbols out of the global
            // scope.
            void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = ::dlerror();
                reasons = why ? why : place;
                continue;
            }
            using Entry = bool (*)(const VideoFileHost*, VideoFileModule*);
            auto entry = reinterpret_cast<Entry>(::dlsym(handle, "destripe_video_file_module"));
            // A library without the export, or whose entry refuses the host (different interface
            // numbers), is reported as belonging to another build.
            if (entry && entry(&host, &module)) {
                loaded = true;
                return;
            }
            reasons = place + " is from another build of destripe";
        }
        // A library that cannot be mapped under an address-space limit
        // is out of memory, not broken.
        const std::string limit = address_space_limit_note();
        // The out-of-memory wording is used only when an address-space limit is in force. The text
        // is matched from "annot" so that both "Cannot" and "cannot" match.
        if (!limit.empty() && (reasons.find("failed to map") != std::string::npos ||
                               reasons.find("annot allocate memory") != std::string::npos))
            failure = "not enough memory to load FFmpeg's libraries (about 150 MB of address space)" + limit;
        else
            failure = "cannot load destripe's FFmpeg module (" DESTRIPE_FFMPEG_MODULE_NAME "): " +
                      (reasons.empty() ? std::string("not found beside the program or in its library folder")
                                       : bcf::printable(reasons));
    });
    if (!loaded) error = failure;
    return loaded ? &module : nullptr;
}

}  // namespace

bool video_files_supported() { return true; }

// On a load failure, the result carries only `error`, with zero frames and `finished` false.
FileFilterResult filter_video_file(const FileFilterJob& job) {
    FileFilterResult result;
    if (const VideoFileModule* m = load(result.error)) return m->filter(job);
    return result;
}

std::unique_ptr<FrameSource> video_frames_for_analysis(const OpenedInput& input, uint64_t frames, y4m::Layout& layout,
                                                       uint64_t& expected, int& rotation, std::string& error) {
    if (const VideoFileModule* m = load(error)) return m->analysis_frames(input, frames, layout, expected, rotation, error);
    return nullptr;
}

}  // namespace destripe
