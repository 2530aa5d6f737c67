// One 1080p luma plane through each kernel level, on one thread.
//
//   build/bench/kernel_bench [--benchmark_filter=...]
//
// Reports frames per second and, for the vectorised levels, the speed-up
// over the scalar reference measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/picture_1080p.h"
#include "filter/block_cosine_filter.h"
#include "plugin/process_frame.h"

namespace {

using bench::kHeight;
using bench::kWidth;
const auto picture = bench::picture_1080p;

double reference_seconds = 0.0;  // per frame, from the reference run

void BM_Frame1080p(benchmark::State& state) {
    const int level = int(state.range(0));
    if (level > bcf::best_level(bcf::detect_cpu_flags())) {
        state.SkipWithError("level not supported by this CPU");
        return;
    }
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::level_flags(level));
    bcf::Setup setup;
    bcf::build_setup(setup, bcf::Sliders{24, 2, 5});
    const std::vector<int16_t> source = picture();
    std::vector<int16_t> frame = source;
    bcf::Plane plane{frame.data(), kHeight, kWidth, 1, kWidth};

    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.data(), source.data(), frame.size() * sizeof(int16_t));
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        bcf::filter_plane(plane, setup, kernels);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(frame.data());
    }
    const double per_frame = seconds / double(state.iterations());
    state.counters["fps"] = 1.0 / per_frame;
    if (level == bcf::kReferenceLevel) reference_seconds = per_frame;
    if (reference_seconds > 0) state.counters["x_reference"] = reference_seconds / per_frame;
    state.SetLabel(bcf::level_name(level));
}
BENCHMARK(BM_Frame1080p)->DenseRange(0, bcf::level_count() - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plug-in's callback on a 1080p frame of editor pixels: table building
// and kernel choice on every call included.
void BM_ProcessFrame1080p(benchmark::State& state) {
    const std::vector<int16_t> luma = picture();
    std::vector<PixelYC> pixels(luma.size());
    for (size_t i = 0; i < luma.size(); ++i) pixels[i] = PixelYC{luma[i], 0, 0};
    std::vector<PixelYC> frame = pixels;
    int32_t sliders[3] = {24, 2, 5};
    FilterTable table{};
    table.track_values = sliders;
    FrameInfo info{};
    info.edit_buffer = frame.data();
    info.rows = kHeight;
    info.row_pitch = kWidth;
    for (auto _ : state) {
        state.PauseTiming();
        frame = pixels;
        state.ResumeTiming();
        ProcessFrame(&table, &info);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildSetup(benchmark::State& state) {
    bcf::Setup setup;
    for (auto _ : state) {
        bcf::build_setup(setup, bcf::Sliders{24, 2, 5});
        benchmark::DoNotOptimize(&setup);
    }
}
BENCHMARK(BM_BuildSetup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
