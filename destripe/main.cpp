// destripe: the block cosine stripe filter on YUV4MPEG2 streams.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "analysis.h"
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
    bcf::init_kernels(kernels, flags & bcf::flags_for_level(level));
    return true;
}

// The input stream: its file, the reader over it and its header.
struct InputStream {
    int fd = 0;
    struct stat st {};
    bool regular = false;
    std::optional<destripe::Input> input;
    std::optional<destripe::StreamReader> reader;
    y4m::StreamHeader header;

    // Opens `name` ("-": standard input) and reads the stream header.
    bool open(const std::string& name, std::string& error) {
        if (name != "-") {
            fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                error = "cannot open " + name + ": " + std::strerror(errno);
                return false;
            }
        }
        widen_pipe(fd);
        regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        input.emplace(destripe::Input::from_fd(fd));
        reader.emplace(*input);
        destripe::StreamError stream_error;
        if (!reader->read_header(header, stream_error)) {
            error = stream_error.to_string();
            return false;
        }
        return true;
    }

    // Frames in a regular file, from its size: "FRAME\n" and the frame's
    // bytes per frame after the header; 0 when unknown.
    uint64_t expected_frames() const {
        if (!regular) return 0;
        const uint64_t size = uint64_t(st.st_size);
        return (size - std::min<uint64_t>(size, input->offset())) / (6 + header.layout.frame_bytes());
    }
};

int run_filter(const destripe::Options& options, const bcf::Kernels& kernels) {
    std::string error;
    InputStream in;
    if (!in.open(options.input, error)) return fail(error);
    const y4m::StreamHeader& header = in.header;

    // The output is created only once the input has proved to be a stream.
    int out_fd = 1;
    if (options.output != "-") {
        struct stat out_stat {};
        if (in.regular && ::stat(options.output.c_str(), &out_stat) == 0 && out_stat.st_dev == in.st.st_dev &&
            out_stat.st_ino == in.st.st_ino)
            return fail("the output file " + options.output + " is the input file");
        out_fd = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out_fd < 0) return fail("cannot create " + options.output + ": " + std::strerror(errno));
    }
    widen_pipe(out_fd);

    bcf::Setup setup;
    bcf::build_setup(setup, options.bands.data(), int(options.bands.size()), options.mode);
    const y4m::Layout layout = header.layout;
    const bool removed = options.show == destripe::Options::Show::Removed;
    const int amplify = options.amplify;
    const destripe::FrameFunction filter = [&](destripe::Bytes& frame, destripe::Scratch& scratch) {
        if (removed)
            destripe::show_removed(frame.data(), layout, setup, kernels, amplify, scratch.plane, scratch.bytes);
        else
            destripe::filter_luma(frame.data(), layout.width, layout.height, layout.bits, setup, kernels,
                                  scratch.plane);
    };

    destripe::PipelineOptions pipeline;
    pipeline.threads = options.threads > 0 ? options.threads : cores();
    pipeline.progress = !options.quiet && ::isatty(2);
    pipeline.expected_frames = in.expected_frames();
    const destripe::PipelineResult result = destripe::run_pipeline(*in.reader, header, out_fd, filter, pipeline);
    if (out_fd != 1 && ::close(out_fd) != 0 && result.error.empty())
        return fail("writing " + options.output + " failed: " + std::strerror(errno));
    if (!result.error.empty()) return fail(result.error);
    return 0;
}

int run_analyze(const destripe::Options& options) {
    std::string error;
    InputStream in;
    if (!in.open(options.input, error)) return fail(error);
    const y4m::StreamHeader& header = in.header;
    const y4m::Layout layout = header.layout;
    destripe::Analyzer analyzer(layout);

    // With --frames N: N frames spread evenly over a file of known length;
    // from a pipe, an even random draw of N frames (kept in memory).
    const uint64_t total = in.expected_frames();
    destripe::StreamError stream_error;
    uint64_t wanted = uint64_t(options.frames);
    if (total > 0 && wanted >= total) wanted = 0;  // every frame
    // From a pipe the drawn frames wait in memory: keep them under 1 GiB.
    const uint64_t memory_cap = std::max<uint64_t>(1, (uint64_t{1} << 30) / layout.luma_bytes());
    if (total == 0 && wanted > memory_cap) {
        std::fprintf(stderr, "destripe: note: analysing %llu frames drawn from the stream, not %llu (memory)\n",
                     (unsigned long long)memory_cap, (unsigned long long)wanted);
        wanted = memory_cap;
    }
    std::vector<destripe::Bytes> reservoir;
    std::mt19937_64 rng(1);
    std::string line;
    destripe::Bytes frame;
    uint64_t index = 0, next_pick = 0, picked = 0;
    const auto pick = [&](uint64_t j) { return total > 0 ? (2 * j + 1) * total / (2 * wanted) : 0; };
    for (;;) {
        const destripe::StreamReader::Frame r = in.reader->read_frame(header, line, frame, stream_error);
        if (r == destripe::StreamReader::Frame::End) break;
        if (r == destripe::StreamReader::Frame::Failed) {
            // Analyse what was read completely, but say what went wrong.
            std::fprintf(stderr, "destripe: warning: %s; analysing the %llu frame(s) before it\n",
                         stream_error.to_string().c_str(), (unsigned long long)index);
            break;
        }
        const uint64_t i = index++;
        if (wanted == 0) {
            analyzer.add_frame(frame.data());
        } else if (total > 0) {
            if (picked < wanted && i == pick(next_pick)) {
                analyzer.add_frame(frame.data());
                ++picked;
                ++next_pick;
            }
        } else if (reservoir.size() < wanted) {
            reservoir.emplace_back(frame.begin(), frame.begin() + long(layout.luma_bytes()));
        } else {
            const uint64_t j = rng() % (i + 1);
            if (j < wanted) reservoir[j].assign(frame.begin(), frame.begin() + long(layout.luma_bytes()));
        }
    }
    for (const destripe::Bytes& f : reservoir) analyzer.add_frame(f.data());
    const destripe::Analysis analysis = analyzer.finish();
    if (!options.plot.empty() && !destripe::plot_spectrum(analysis, options.plot, error)) return fail(error);
    const std::string report = options.json ? destripe::report_json(analysis) : destripe::report_text(analysis);
    std::fputs(report.c_str(), stdout);
    if (!options.plot.empty() && !options.json) std::printf("spectrum plot: %s\n", options.plot.c_str());
    if (std::fflush(stdout) != 0) return fail(std::string("writing the report failed: ") + std::strerror(errno));
    return 0;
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
    switch (options.command) {
        case Command::Version: std::printf("%s (%s kernel)\n", kVersion, bcf::level_name(kernels.level)); return 0;
        case Command::Demo: return destripe::run_demo(options.demo_dir, kernels);
        case Command::Analyze: return run_analyze(options);
        default: return run_filter(options, kernels);
    }
}
