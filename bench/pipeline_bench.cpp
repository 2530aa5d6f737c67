// destripe's stream pipeline on a 1080p 8-bit 4:2:0 clip: reading, filtering
// on 1 to N threads, writing to /dev/null; and the same with the filter left
// out, which is what parsing and writing cost on their own.
//
//   build/bench/pipeline_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "destripe/auto_filter.h"
#include "destripe/options.h"
#include "destripe/pipeline.h"
#include "destripe/stream.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 240;

// A clip of picture-like frames with faint stripes, in a temporary file.
const std::string& clip() {
    static const std::string path = [] {
        std::string p = "/tmp/destripe-bench-1080p.y4m";
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", kWidth, kHeight);
        std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 3 / 2, 128);
        for (int n = 0; n < kFrames; ++n) {
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    double v = 40 + 0.07 * x + 0.05 * y + 50 * std::sin((x + 3 * n) * 0.013) * std::cos(y * 0.021);
                    v += 6 * std::sin(x * 0.9 + y * 0.37 + n) + 2 * std::cos(x * 0.94);
                    frame[size_t(y) * kWidth + x] = uint8_t(std::lround(std::fmin(std::fmax(v, 0.0), 255.0)));
                }
            std::fputs("FRAME\n", f);
            std::fwrite(frame.data(), 1, frame.size(), f);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

enum class What { BlockFilter, Auto, Nothing };

void run(benchmark::State& state, What what) {
    const int threads = int(state.range(0));
    bcf::Setup setup;
    bcf::build_setup(setup, bcf::Sliders{24, 2, 5});
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::detect_cpu_flags());
    uint64_t frames = 0;
    for (auto _ : state) {
        const int in = ::open(clip().c_str(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        destripe::Input input = destripe::Input::from_fd(in);
        destripe::StreamReader reader(input);
        y4m::StreamHeader header;
        destripe::StreamError error;
        reader.read_header(header, error);
        const destripe::FrameFunction fn = [&](destripe::Frame& frame, destripe::Scratch& scratch) {
            if (what == What::BlockFilter) bcf::filter_samples(frame.planes[0], setup, kernels, &scratch.plane);
        };
        destripe::PipelineOptions options;
        options.threads = threads;
        destripe::Y4mSource source(reader, header);
        destripe::Y4mSink sink(out, header);
        std::string write_error;
        sink.start(write_error);
        if (what == What::Auto) {
            std::vector<destripe::PlaneShape> shapes;
            for (int i = 0; i < header.layout.plane_count(); ++i) {
                const bcf::SamplePlane p = header.layout.plane(nullptr, i);
                shapes.push_back({p.width, p.rows, p.bits});
            }
            destripe::Options defaults;
            std::string error;
            const auto autofit = destripe::make_auto_filter(shapes, true, defaults, threads, error);
            frames += destripe::run_pipeline(source, sink, autofit->measure(), *autofit, autofit->apply(), options)
                          .frames_written;
        } else {
            frames += destripe::run_pipeline(source, sink, fn, options).frames_written;
        }
        ::close(in);
        ::close(out);
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.SetLabel(bcf::level_name(kernels.level));
}

// The block filter, the fitted-stripe removal (--auto) and neither, on the
// same clip with the same threads: their ratios are what the table reports.
void BM_Destripe1080p(benchmark::State& state) { run(state, What::BlockFilter); }
void BM_Auto1080p(benchmark::State& state) { run(state, What::Auto); }
void BM_ReadWriteOnly1080p(benchmark::State& state) { run(state, What::Nothing); }

void thread_counts(benchmark::internal::Benchmark* b) {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    b->Arg(1);
    for (int t = 2; t < cores; t *= 2) b->Arg(t);
    if (cores > 1) b->Arg(cores);
}

BENCHMARK(BM_Destripe1080p)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Auto1080p)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadWriteOnly1080p)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    clip();  // written once, before anything is timed
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(clip().c_str());
    return 0;
}
