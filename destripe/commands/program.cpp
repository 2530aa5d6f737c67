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

namespace destripe {

int fail(const std::string& message) {
    std::fprintf(stderr, "destripe: error: %s\n", message.c_str());
    return 1;
}

int stopped(int signal, uint64_t frames, const char* outcome) {
    std::fprintf(stderr, "destripe: stopped by %s after %llu frame(s); %s\n", signal_name(signal),
                 (unsigned long long)frames, outcome);
    return 128 + signal;
}

int cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool choose_kernels(const std::string& requested, bcf::Kernels& kernels, std::string& error) {
    const uint32_t flags = bcf::detect_cpu_flags();
    std::string name = requested;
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
    if (level > bcf::best_level(flags)) {
        error = "this CPU (or this build) cannot run the " + name + " kernel; the best here is " +
                bcf::level_name(bcf::best_level(flags));
        return false;
    }
    bcf::init_kernels(kernels, flags & bcf::level_flags(level));
    return true;
}

PipelineOptions pipeline_options(const ProgramSettings& program, uint64_t expected_frames) {
    PipelineOptions pipeline;
    pipeline.threads = program.threads > 0 ? program.threads : cores();
    pipeline.progress = !program.quiet && ::isatty(2);
    pipeline.expected_frames = expected_frames;
    return pipeline;
}

}  // namespace destripe
