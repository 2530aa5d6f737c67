// The 32-bit plug-in's kernels, timed on a 64-bit machine (which may not run
// 32-bit code): the same kernel sources built for x86-64 in the DLL's shape,
// with its flags, the group sizes it uses for 8 vector registers, and the
// compiler kept to 8 vector and 7 general registers, as in 32-bit code.
//
//   build/bench/dll_kernel_bench
//
// Each run is one call's worth of the plug-in's work on a 1080p frame of
// editor pixels (interleaved luma and chroma): the tables built, then the
// kernel of one level. Reports frames per second and the speed-up over the
// SSE2 kernel measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/picture_1080p.h"
#include "filter/block_cosine_filter.h"
#include "plugin/host_records.h"

namespace {

double sse2_seconds = 0.0;  // per frame, from the SSE2 run

void BM_PluginCall1080p(benchmark::State& state) {
    const int level = int(state.range(0));
    if (!bcf::level_built(level) || level > bcf::best_level(bcf::detect_cpu_flags())) {
        state.SkipWithError("level not in the DLL, or not supported by this CPU");
        return;
    }
    const std::vector<int16_t> luma = bench::picture_1080p();
    std::vector<PixelYC> source(luma.size());
    for (size_t i = 0; i < luma.size(); ++i) source[i] = PixelYC{luma[i], 0, 0};
    std::vector<PixelYC> frame = source;
    bcf::Plane plane{&frame[0].y, bench::kHeight, ptrdiff_t{bench::kWidth} * 3, 3, bench::kWidth};

    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        frame = source;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        bcf::Setup setup;
        bcf::build_setup(setup, bcf::Sliders{24, 2, 5});
        bcf::Kernels kernels;
        bcf::init_kernels(kernels, bcf::level_flags(level));
        bcf::filter_plane(plane, setup, kernels);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(frame.data());
    }
    const double per_frame = seconds / double(state.iterations());
    state.counters["fps"] = 1.0 / per_frame;
    if (level == bcf::find_level("sse2")) sse2_seconds = per_frame;
    if (sse2_seconds > 0) state.counters["x_sse2"] = sse2_seconds / per_frame;
    state.SetLabel(bcf::level_name(level));
}
BENCHMARK(BM_PluginCall1080p)
    ->Arg(bcf::find_level("sse2"))
    ->Arg(bcf::find_level("avx2"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
