// destripe: the block cosine stripe filter on YUV4MPEG2 streams.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "demo.h"
#include "luma.h"
#include "options.h"
#include "pipeline.h"
#include "stream.h"

namespace {

constexpr const char* kVersion = "destripe 1.0";

int fail(const std::string& message) {
    std::fprintf(stderr, "destripe: error: %s\n", message.c_str());
    return 1;
}

int cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Pipes default to 64 KiB, a fiftieth of a 1080p frame: ask for 1 MiB so
// that fewer context switches move each frame (best effort).
void widen_pipe(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

// The kernel level: the best the CPU has, or the one asked for.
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
    bcf::Level level;
    if (!bcf::parse_level(name.c_str(), &level)) {
        error = "unknown kernel level \"" + name + "\" (expected c, sse2, avx2 or avx512)";
        return false;
    }
    if (level > bcf::best_level(flags)) {
        error = "this CPU (or this build) cannot run the " + name + " kernel; the best here is " +
                bcf::level_name(bcf::best_level(flags));
        return false;
    }
    uint32_t masked = 0;
    if (level >= bcf::Level::SSE2) masked |= bcf::kCpuSSE2;
    if (level >= bcf::Level::AVX2) masked |= bcf::kCpuAVX2;
    if (level >= bcf::Level::AVX512) masked |= bcf::kCpuAVX512;
    bcf::init_kernels(kernels, flags & masked);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed output pipe must surface as a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    destripe::Options options;
    std::string error;
    if (!destripe::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "destripe: %s\nTry 'destripe --help'.\n", error.c_str());
        return 2;
    }
    using Command = destripe::Options::Command;
    if (options.command == Command::Help) {
        std::fputs(destripe::help_text(), stdout);
        return 0;
    }
    bcf::Kernels kernels;
    if (!choose_kernels(options.cpu, kernels, error)) return fail(error);
    if (options.command == Command::Version) {
        std::printf("%s (%s kernel)\n", kVersion, bcf::level_name(kernels.level));
        return 0;
    }
    if (options.command == Command::Demo) return destripe::run_demo(options.demo_dir, kernels);

    int in_fd = 0;
    if (options.input != "-") {
        in_fd = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0) return fail("cannot open " + options.input + ": " + std::strerror(errno));
    }
    widen_pipe(in_fd);
    struct stat in_stat {};
    const bool in_regular = ::fstat(in_fd, &in_stat) == 0 && S_ISREG(in_stat.st_mode);

    destripe::Input input = destripe::Input::from_fd(in_fd);
    destripe::StreamReader reader(input);
    y4m::StreamHeader header;
    destripe::StreamError stream_error;
    if (!reader.read_header(header, stream_error)) return fail(stream_error.to_string());

    // The output is created only once the input has proved to be a stream.
    int out_fd = 1;
    if (options.output != "-") {
        struct stat out_stat {};
        if (in_regular && ::stat(options.output.c_str(), &out_stat) == 0 && out_stat.st_dev == in_stat.st_dev &&
            out_stat.st_ino == in_stat.st_ino)
            return fail("the output file " + options.output + " is the input file");
        out_fd = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out_fd < 0) return fail("cannot create " + options.output + ": " + std::strerror(errno));
    }

    widen_pipe(out_fd);

    bcf::Setup setup;
    bcf::build_setup(setup, options.sliders);
    const y4m::Layout layout = header.layout;
    const destripe::FrameFunction filter = [&](destripe::Bytes& frame, destripe::Scratch& scratch) {
        destripe::filter_luma(frame.data(), layout.width, layout.height, layout.bits, setup, kernels, scratch.plane);
    };

    destripe::PipelineOptions pipeline;
    pipeline.threads = options.threads > 0 ? options.threads : cores();
    pipeline.progress = !options.quiet && ::isatty(2);
    if (in_regular) {
        // "FRAME\n" and the frame's bytes per frame, after the header.
        const uint64_t per_frame = 6 + layout.frame_bytes();
        const uint64_t body = uint64_t(in_stat.st_size) - std::min<uint64_t>(uint64_t(in_stat.st_size), input.offset());
        pipeline.expected_frames = body / per_frame;
    }
    const destripe::PipelineResult result = destripe::run_pipeline(reader, header, out_fd, filter, pipeline);
    if (out_fd != 1 && ::close(out_fd) != 0 && result.error.empty())
        return fail("writing " + options.output + " failed: " + std::strerror(errno));
    if (!result.error.empty()) return fail(result.error);
    return 0;
}
