// destripe: the block cosine stripe filter on YUV4MPEG2 streams.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <system_error>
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
#include "frame_filter.h"
#include "interrupt.h"
#include "options.h"
#include "pipeline.h"
#include "stream.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "destripe: error: %s\n", message.c_str());
    return 1;
}

// A run ended by SIGINT, SIGTERM or SIGHUP: say how far it got.
int stopped(int signal, uint64_t frames) {
    std::fprintf(stderr, "destripe: stopped by %s after %llu frame(s); the output ends on a whole frame\n",
                 destripe::signal_name(signal), (unsigned long long)frames);
    return 128 + signal;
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

// Creates the output file once the input has proved to be a stream; "-" is
// standard output. Refuses to overwrite the input.
bool open_output(const std::string& name, const InputStream& in, int& fd, std::string& error) {
    fd = 1;
    if (name == "-") return true;
    struct stat out_stat {};
    if (in.regular && ::stat(name.c_str(), &out_stat) == 0 && out_stat.st_dev == in.st.st_dev &&
        out_stat.st_ino == in.st.st_ino) {
        error = "the output file " + name + " is the input file";
        return false;
    }
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot create " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Video is never written to a terminal, and a terminal cannot type one in:
// both are mistakes, said before anything is read.
int check_terminals(const destripe::Options& options) {
    const bool filter = options.command == destripe::Command::Filter;
    if (filter && options.program.output == "-" && ::isatty(1)) {
        std::fprintf(stderr, "destripe: error: refusing to write video to a terminal; give -o FILE or pipe the "
                             "output into a program\n");
        return 1;
    }
    if (options.program.input == "-" && ::isatty(0)) {
        std::fprintf(stderr, "destripe: no input: give a YUV4MPEG2 file, or pipe one in (ffmpeg -i in.mp4 -f "
                             "yuv4mpegpipe - | destripe%s ...)\nTry 'destripe%s --help'.\n",
                     filter ? "" : " analyze", filter ? "" : " analyze");
        return 2;
    }
    return 0;
}

int run_filter(const destripe::Options& options, const bcf::Kernels& kernels) {
    const destripe::ProgramSettings& program = options.program;
    std::string error;
    InputStream in;
    if (!in.open(program.input, error)) return fail(error);
    const y4m::StreamHeader& header = in.header;
    int out_fd = 1;
    if (!open_output(program.output, in, out_fd, error)) return fail(error);
    widen_pipe(out_fd);

    bcf::Setup setup;
    bcf::build_setup(setup, options.filter.bands, options.filter.band_count, options.filter.mode);
    const bool removed = program.show == destripe::ProgramSettings::Show::Removed;
    const int amplify = program.amplify;
    const destripe::FrameFunction filter = [&](destripe::Frame& frame, destripe::Scratch& scratch) {
        if (removed)
            destripe::show_removed(frame, setup, kernels, amplify, scratch);
        else
            bcf::filter_samples(frame.planes[0], setup, kernels, &scratch.plane);
    };

    destripe::PipelineOptions pipeline;
    pipeline.threads = program.threads > 0 ? program.threads : cores();
    pipeline.progress = !program.quiet && ::isatty(2);
    pipeline.expected_frames = in.expected_frames();
    destripe::Y4mSource source(*in.reader, header);
    destripe::Y4mSink sink(out_fd, header);
    destripe::PipelineResult result;
    if (!sink.start(result.error)) return fail(result.error);
    result = destripe::run_pipeline(source, sink, filter, pipeline);
    const int stopped_by = destripe::stop_signal();
    if (!result.error.empty() || stopped_by) {
        // Never leave half a frame at the end of a file.
        struct stat out_stat {};
        if (::fstat(out_fd, &out_stat) == 0 && S_ISREG(out_stat.st_mode) &&
            uint64_t(out_stat.st_size) > sink.whole_bytes())
            (void)::ftruncate(out_fd, off_t(sink.whole_bytes()));
    }
    if (out_fd != 1 && ::close(out_fd) != 0 && result.error.empty() && !stopped_by)
        return fail("writing " + program.output + " failed: " + std::strerror(errno));
    if (stopped_by) return stopped(stopped_by, result.frames_written);
    if (!result.error.empty()) return fail(result.error);
    return 0;
}

// Feeds the analyzer the frames it is to see: every frame; with --frames N,
// N frames spread evenly over a file of known length; from a pipe, an even
// random draw of N frames (kept in memory, under 1 GiB). A read error
// mid-clip is a warning: the frames before it are analysed.
void sample_frames(InputStream& in, uint64_t frames, destripe::Analyzer& analyzer) {
    const y4m::StreamHeader& header = in.header;
    const y4m::Layout layout = header.layout;
    const uint64_t total = in.expected_frames();
    uint64_t wanted = frames;
    if (total > 0 && wanted >= total) wanted = 0;  // every frame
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
    destripe::StreamError stream_error;
    uint64_t index = 0, next_pick = 0, picked = 0;
    const auto pick = [&](uint64_t j) { return total > 0 ? (2 * j + 1) * total / (2 * wanted) : 0; };
    for (;;) {
        const destripe::StreamReader::Frame r = in.reader->read_frame(header, line, frame, stream_error);
        if (r == destripe::StreamReader::Frame::End) break;
        if (r == destripe::StreamReader::Frame::Failed) {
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
}

int run_analyze(const destripe::Options& options) {
    const destripe::AnalyzeSettings& settings = options.analyze;
    std::string error;
    InputStream in;
    if (!in.open(options.program.input, error)) return fail(error);
    destripe::Analyzer analyzer(in.header.layout);
    sample_frames(in, uint64_t(settings.frames), analyzer);
    const destripe::Analysis analysis = analyzer.finish();

    if (!settings.plot.empty() && !destripe::plot_spectrum(analysis, settings.plot, error)) return fail(error);
    std::string report = settings.json ? destripe::report_json(analysis) : destripe::report_text(analysis);
    if (!settings.plot.empty() && !settings.json) report += "spectrum plot: " + settings.plot + "\n";
    int out_fd = 1;
    if (!open_output(options.program.output, in, out_fd, error)) return fail(error);
    const bool written = destripe::write_all(out_fd, report.data(), report.size());
    const int saved = errno;
    if (out_fd != 1 && ::close(out_fd) != 0 && written)
        return fail("writing " + options.program.output + " failed: " + std::strerror(errno));
    if (!written) return fail(std::string("writing the report failed: ") + std::strerror(saved));
    return 0;
}

int run(const destripe::Options& options) {
    using destripe::Command;
    if (options.command == Command::Help) {
        std::fputs(destripe::help_text(options.help_for).c_str(), stdout);
        return 0;
    }
    std::string error;
    bcf::Kernels kernels;
    if (!choose_kernels(options.program.cpu, kernels, error)) return fail(error);
    if (options.command == Command::Filter || options.command == Command::Analyze)
        if (const int status = check_terminals(options)) return status;
    switch (options.command) {
        case Command::Version:
            std::printf("destripe %s (%s kernel)\n", DESTRIPE_VERSION, bcf::level_name(kernels.level));
            return 0;
        case Command::Demo: return destripe::run_demo(options.program.demo_dir, kernels);
        case Command::Analyze: return run_analyze(options);
        default: return run_filter(options, kernels);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A closed output pipe must surface as a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    destripe::install_stop_handlers();

    destripe::Options options;
    std::string error;
    if (!destripe::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "destripe: %s\nTry 'destripe%s --help'.\n", error.c_str(),
                     options.command == destripe::Command::Analyze ? " analyze" : "");
        return 2;
    }
    // Whatever runs out, the message is one line and the status 1; the
    // pipeline has already written every complete frame before the failure.
    try {
        return run(options);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::system_error& e) {
        return fail(std::string("the system refused a resource: ") + e.what());
    }
}
