// destripe's stream pipeline on 8-bit 4:2:0 clips at 1080p, 4K and 8K:
// reading, filtering on 1 to N threads (the block filter in either
// arithmetic, or the stripe model), writing to /dev/null; and the same with the filter left out,
// which is what parsing and writing cost on their own.
//
//   build/bench/pipeline_bench [--benchmark_filter=...]
//
// Arguments: size (0: 1080p, 1: 4K, 2: 8K), threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "destripe/filters/model_filter.h"
#include "destripe/filters/block_filter.h"
#include "destripe/filters/filter_choice.h"
#include "destripe/io/stream.h"
#include "destripe/pipeline/pipeline.h"

namespace {

struct Size {
    const char* name;
    int width, height, frames;
};
// About 750 MB of frames each.
constexpr Size kSizes[] = {{"1080p", 1920, 1080, 240}, {"4K", 3840, 2160, 60}, {"8K", 7680, 4320, 16}};

// A clip of picture-like frames with faint stripes, in a temporary file,
// written the first time it is asked for.
std::map<int, std::string> g_clips;

const std::string& clip(int size) {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    auto it = g_clips.find(size);
    if (it != g_clips.end()) return it->second;
    const Size& z = kSizes[size];
    std::string p = std::string("/tmp/destripe-bench-") + z.name + ".y4m";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", z.width, z.height);
    std::vector<uint8_t> frame(size_t(z.width) * z.height * 3 / 2, 128);
    const double scale = 1920.0 / z.width;  // the same picture at every size
    for (int n = 0; n < z.frames; ++n) {
        for (int y = 0; y < z.height; ++y)
            for (int x = 0; x < z.width; ++x) {
                const double u = x * scale, v = y * scale;
                double l = 40 + 0.07 * u + 0.05 * v + 50 * std::sin((u + 3 * n) * 0.013) * std::cos(v * 0.021);
                l += 6 * std::sin(x * 0.9 + y * 0.37 + n) + 2 * std::cos(x * 0.94);
                frame[size_t(y) * z.width + x] = uint8_t(std::lround(std::fmin(std::fmax(l, 0.0), 255.0)));
            }
        std::fputs("FRAME\n", f);
        std::fwrite(frame.data(), 1, frame.size(), f);
    }
    std::fclose(f);
    return g_clips.emplace(size, p).first->second;
}

enum class What { BlockFilter, BlockFilterPrecise, Auto, AutoRowsColumns, Nothing };

void run(benchmark::State& state, What what) {
    const int size = int(state.range(0)), threads = int(state.range(1));
    const std::string& path = clip(size);
    bcf::Setup setup;
    bcf::build_setup(setup, bcf::Sliders{24, 2, 5},
                     what == What::BlockFilterPrecise ? bcf::Mode::Precise : bcf::Mode::Compatible);
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::detect_cpu_flags());
    uint64_t frames = 0;
    for (auto _ : state) {
        const int in = ::open(path.c_str(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        destripe::Input input = destripe::Input::from_fd(in);
        destripe::StreamReader reader(input);
        y4m::StreamHeader header;
        destripe::StreamError error;
        reader.read_header(header, error);
        const destripe::FrameFunction fn = [&](destripe::Frame& frame, destripe::Scratch& scratch) {
            if (what == What::BlockFilter || what == What::BlockFilterPrecise)
                bcf::filter_samples(destripe::sample_plane(frame.planes[0]), setup, kernels, &scratch.plane);
        };
        destripe::PipelineOptions options;
        options.threads = threads;
        destripe::Y4mSource source(reader, header);
        destripe::Y4mSink sink(out, header);
        std::string write_error;
        sink.start(write_error);
        if (what == What::Auto || what == What::AutoRowsColumns) {
            std::string error;
            destripe::Options o;
            if (what == What::AutoRowsColumns) o.model.axis = destripe::ModelOptions::Axis::Both;
            const auto model =
                destripe::make_model_filter(header.layout.plane_shapes(), true, destripe::choose_filter(o), threads, error);
            frames += destripe::run_pipeline(source, sink, model->measure(), *model, model->apply(), options)
                          .frames_written;
        } else {
            frames += destripe::run_pipeline(source, sink, fn, options).frames_written;
        }
        ::close(in);
        ::close(out);
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(kSizes[size].name) + " " + bcf::level_name(kernels.level));
}

// The block filter (the plug-in's arithmetic, and destripe's default
// precise one), the stripe model (--auto, slanted stripes included; with
// --axis both: rows and columns only) and none of them, on the
// same clip with the same threads: their ratios are what the table reports.
void BM_BlockFilter(benchmark::State& state) { run(state, What::BlockFilter); }
void BM_BlockFilterPrecise(benchmark::State& state) { run(state, What::BlockFilterPrecise); }
void BM_Auto(benchmark::State& state) { run(state, What::Auto); }
void BM_AutoRowsColumns(benchmark::State& state) { run(state, What::AutoRowsColumns); }
void BM_ReadWriteOnly(benchmark::State& state) { run(state, What::Nothing); }

void sizes_and_threads(benchmark::internal::Benchmark* b) {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int size = 0; size < 3; ++size) {
        b->Args({size, 1});
        for (int t = 2; t < cores; t *= 2) b->Args({size, t});
        if (cores > 1) b->Args({size, cores});
    }
}

BENCHMARK(BM_BlockFilter)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BlockFilterPrecise)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Auto)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AutoRowsColumns)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadWriteOnly)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Clips are written in the set-up of the first benchmark that reads
    // them, outside the timed loop, and removed at the end.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [size, path] : g_clips) std::remove(path.c_str());
    return 0;
}
