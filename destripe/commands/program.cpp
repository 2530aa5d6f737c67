/*
 * Holds what the commands share: error and stop messages with their exit statuses, how a written
 * output is kept or removed, the kernel level and pipeline settings. Every message goes to
 * standard error prefixed by g_subject, which set_message_subject sets when several inputs are
 * run. finish_output ties a RunEnd to the OutputFile, committing or discarding it, and picks
 * fail() or stopped() for the status. choose_kernels resolves a level name from the argument or
 * DESTRIPE_CPU and checks it against the detected CPU flags.
 */
#include "destripe/commands/program.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "destripe/pipeline/interrupt.h"
#include "filter/filter_settings.h"

namespace destripe {

namespace {
// Shared by fail() and stopped(); it holds until set_message_subject is called again.
std::string g_subject;  // "NAME: " with several inputs
}

// The name goes through bcf::printable; an empty name clears the prefix.
void set_message_subject(const std::string& name) { g_subject = name.empty() ? "" : bcf::printable(name) + ": "; }

int fail(const std::string& message) {
    std::fprintf(stderr, "destripe: %serror: %s\n", g_subject.c_str(), message.c_str());
    return 1;
}

int stopped(int signal, uint64_t frames, const std::string& outcome) {
    // A stop level of 2 or more means a second signal arrived, so frames in flight were dropped.
    const bool at_once = stop_level() >= 2;
    std::fprintf(stderr, "destripe: %sstopped %sby %s after %llu frame(s)%s; %s\n", g_subject.c_str(),
                 at_once ? "at once " : "", signal_name(signal), (unsigned long long)frames,
                 at_once ? " (the frames in flight dropped)" : "", outcome.c_str());
    // For example, SIGINT (2) gives status 130.
    return 128 + signal;
}

int fail_or_stopped(const std::string& message, uint64_t frames) {
    if (const int signal = stop_signal()) return stopped(signal, frames, "nothing written");
    return fail(message);
}

int finish_output(OutputFile& out, const RunEnd& end) {
    const std::string name = bcf::printable(out.name());
    // Keeping a file after an error or a stop needs a playable file with at least one frame; a
    // file with zero frames is always discarded in those cases.
    const bool keep = end.playable && end.frames > 0;
    if (end.signal) {
        std::string error;
        if (keep && out.commit(error)) return stopped(end.signal, end.frames, name + " is complete up to there");
        out.discard();
        // If the commit failed, its error explains the outcome; otherwise nothing was kept.
        return stopped(end.signal, end.frames, error.empty() ? "no output file written" : error);
    }
    if (!end.error.empty()) {
        std::string error;
        // After an error, a partial file is committed only when the output is not in_place. The
        // status is still 1, with a message saying how many frames the file holds.
        if (keep && !out.in_place() && out.commit(error))
            return fail(name + " holds only the first " + std::to_string(end.frames) + " frame(s): " + end.error);
        out.discard();
        return fail(end.error);
    }
    std::string error;
    // On success a failed commit is itself the error.
    if (!out.commit(error)) return fail(error);
    return 0;
}

int cores() {
    cpu_set_t set;
    // The affinity mask counts only the cores this process may use; for example, 4 of 16 cores
    // gives 4. hardware_concurrency can return 0, so both paths are held at 1 or more.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool choose_kernels(const std::string& requested, bcf::Kernels& kernels, std::string& error) {
    const uint32_t flags = bcf::detect_cpu_flags();
    std::string name = requested;
    // An explicit request takes precedence over DESTRIPE_CPU, and an empty variable is ignored.
    if (name.empty()) {
        const char* env = std::getenv("DESTRIPE_CPU");
        if (env && *env) name = env;
    }
    if (name.empty()) {
        bcf::init_kernels(kernels, flags);
        return true;
    }
    const int level = bcf::find_level(name.c_str());
    if (level < 0) {
        error = "unknown kernel level \"" + name + "\" (expected " + bcf::level_names() + ")";
        return false;
    }
    // Levels are compared as numbers, so anything above best_level for these flags is refused.
    if (level > bcf::best_level(flags)) {
        error = "this CPU (or this build) cannot run the " + name + " kernel; the best here is " +
                bcf::level_name(bcf::best_level(flags));
        return false;
    }
    // Masking with the level's flags keeps init_kernels from picking anything above the requested
    // level.
    bcf::init_kernels(kernels, flags & bcf::level_flags(level));
    return true;
}

PipelineOptions pipeline_options(const ProgramSettings& program, uint64_t expected_frames) {
    PipelineOptions pipeline;
    // --threads of 0 or less means every available core.
    pipeline.threads = program.threads > 0 ? program.threads : cores();
    // Progress is drawn only when standard error is a terminal.
    pipeline.progress = !program.quiet && ::isatty(2);
    pipeline.expected_frames = expected_frames;
    return pipeline;
}

}  // namespace destripe
