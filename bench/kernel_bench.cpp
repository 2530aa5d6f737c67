// One 1080p luma plane through each kernel level, on one thread: the filter
// in compatible and precise arithmetic, the forward transform alone (for
// analysis), and the sample conversion at 8, 10 and 16 bits.
//
//   build/bench/kernel_bench [--benchmark_filter=...]
//
// Reports frames per second and, for every level, the speed-up over the
// scalar reference measured in the same run (x_reference). The precise
// filter also reports of_limit: the fraction of its arithmetic limit at the
// level's width that it reaches (bench/arithmetic_limit.h says how the limit
// is counted and measured; the peak rate is measured in the same run, just
// before and after the filter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/arithmetic_limit.h"
#include "bench/picture_1080p.h"
#include "filter/block_cosine_filter.h"
#include "plugin/process_frame.h"

namespace {

using bench::kHeight;
using bench::kWidth;
const auto picture = bench::picture_1080p;

// Seconds per frame of the scalar reference, per benchmark and parameter,
// from the same run (the reference level is registered first).
std::map<std::string, double>& reference_seconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

// Whether `level` runs here; if not, the benchmark is skipped.
bool usable(benchmark::State& state, int level) {
    if (level > bcf::best_level(bcf::detect_cpu_flags())) {
        state.SkipWithError("level not supported by this CPU");
        return false;
    }
    return true;
}

// Frames per second, and the speed-up over the reference level of the same
// benchmark and `key`.
void report(benchmark::State& state, int level, double seconds, const std::string& key) {
    const double per_frame = seconds / double(state.iterations());
    state.counters["fps"] = 1.0 / per_frame;
    double& reference = reference_seconds()[key];
    if (level == bcf::kReferenceLevel) reference = per_frame;
    if (reference > 0) state.counters["x_reference"] = reference / per_frame;
    state.SetLabel(bcf::level_name(level));
}

bcf::Kernels kernels_at(int level) {
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::level_flags(level));
    return kernels;
}

// The whole filter on a plane, in either arithmetic; returns the fastest
// frame's seconds.
double filter_frame(benchmark::State& state, bcf::Mode mode, const char* key) {
    const int level = int(state.range(0));
    if (!usable(state, level)) return 0;
    const bcf::Kernels kernels = kernels_at(level);
    bcf::Setup setup;
    bcf::build_setup(setup, bcf::Sliders{24, 2, 5}, mode);
    const std::vector<int16_t> source = picture();
    std::vector<int16_t> frame = source;
    bcf::Plane plane{frame.data(), kHeight, kWidth, 1, kWidth};

    double seconds = 0, fastest = 1e30;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.data(), source.data(), frame.size() * sizeof(int16_t));
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        bcf::filter_plane(plane, setup, kernels);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += t;
        fastest = std::min(fastest, t);
        benchmark::DoNotOptimize(frame.data());
    }
    report(state, level, seconds, key);
    return fastest;
}

void BM_Frame1080p(benchmark::State& state) { filter_frame(state, bcf::Mode::Compatible, "compatible"); }
BENCHMARK(BM_Frame1080p)->DenseRange(0, bcf::level_count() - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// of_limit: the arithmetic limit over the fastest frame, the peak rate being
// the fastest round of the peak loop, so that interruptions by other
// processes count for neither.
void BM_Precise1080p(benchmark::State& state) {
    const int level = int(state.range(0));
    const double peak_before = bench::peak_operations_per_second(bcf::level_name(level));
    const double fastest = filter_frame(state, bcf::Mode::Precise, "precise");
    const double peak = std::max(peak_before, bench::peak_operations_per_second(bcf::level_name(level)));
    if (peak <= 0 || fastest <= 0) return;
    bcf::Setup setup;
    bcf::build_setup(setup, bcf::Sliders{24, 2, 5}, bcf::Mode::Precise);
    const double limit = bench::precise_operations(picture(), kWidth, kHeight, setup) / peak;
    state.counters["of_limit"] = limit / fastest;
}
BENCHMARK(BM_Precise1080p)->DenseRange(0, bcf::level_count() - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The forward coefficients of every block of a plane, row by row (analysis).
void BM_Forward1080p(benchmark::State& state) {
    const int level = int(state.range(0));
    if (!usable(state, level)) return;
    const bcf::Kernels kernels = kernels_at(level);
    bcf::Setup setup;
    bcf::build_setup(setup, bcf::Sliders{});
    const std::vector<int16_t> frame = picture();
    constexpr int kBlocks = kWidth / bcf::kBlock;
    std::vector<double> coefficients(size_t(kBlocks) * bcf::kBlock);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int y = 0; y < kHeight; ++y)
            kernels.forward_blocks(&frame[size_t(y) * kWidth], kBlocks, setup, coefficients.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(coefficients.data());
    }
    report(state, level, seconds, "forward");
}
BENCHMARK(BM_Forward1080p)->DenseRange(0, bcf::level_count() - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plane of stored samples to the filter's scale and back, at 8, 10 and 16
// bits (the conversion alone, without the filter in between).
void BM_Conversion1080p(benchmark::State& state) {
    const int level = int(state.range(0)), bits = int(state.range(1));
    if (!usable(state, level)) return;
    const bcf::Kernels kernels = kernels_at(level);
    const std::vector<int16_t> luma = picture();
    const int bytes = bcf::bytes_per_sample(bits);
    std::vector<uint8_t> stored(luma.size() * size_t(bytes));
    for (size_t i = 0; i < luma.size(); ++i) bcf::write_sample(stored.data(), int64_t(i), bits, bcf::from_filter_scale(luma[i], bits));
    std::vector<int16_t> row(kWidth);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* line = &stored[size_t(y) * kWidth * size_t(bytes)];
            kernels.samples_in(line, row.data(), kWidth, bits);
            kernels.samples_out(row.data(), line, kWidth, bits, false);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(stored.data());
    }
    report(state, level, seconds, "conversion" + std::to_string(bits));
}
BENCHMARK(BM_Conversion1080p)
    ->ArgsProduct({benchmark::CreateDenseRange(0, bcf::level_count() - 1, 1), {8, 10, 16}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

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
