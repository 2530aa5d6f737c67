// The stripe model against the block filter, per 1080p 8-bit luma plane
// on one thread: measure, the model step (steady state, look-ahead full),
// apply, and the three together; next to destripe's block-filter pass over
// the same plane (sample scaling included).
//
//   build/bench/stripe_model_bench [--benchmark_filter=...]
//
// "x_block_filter" is each step's time over the block filter's, measured in
// the same run: --auto's target is at most 2 for the three steps together.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "filter/block_cosine_filter.h"
#include "stripe_model/stripe_model.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 16;

// Moving picture-like frames with a faint drifting stripe every 7.3 pixels.
const std::vector<std::vector<uint8_t>>& frames() {
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> out;
        for (int n = 0; n < kFrames; ++n) {
            std::vector<uint8_t> f(size_t(kWidth) * kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    double v = 40 + 0.07 * x + 0.05 * y + 50 * std::sin((x + 3 * n) * 0.013) * std::cos(y * 0.021);
                    v += 6 * std::sin(x * 0.9 + y * 0.37 + n) + 2.5 * std::cos(2 * M_PI * x / 7.3 + 0.2 * n);
                    f[size_t(y) * kWidth + x] = uint8_t(std::lround(std::fmin(std::fmax(v, 0.0), 255.0)));
                }
            out.push_back(std::move(f));
        }
        return out;
    }();
    return all;
}

stripe_model::ConstPlane plane_of(const std::vector<uint8_t>& f) { return {f.data(), kWidth, kHeight, kWidth, 8}; }

double block_seconds = 0;  // per plane, from the block filter's run

void report(benchmark::State& state, double seconds) {
    const double per = seconds / double(state.iterations());
    state.counters["fps"] = 1.0 / per;
    if (block_seconds > 0) state.counters["x_block_filter"] = per / block_seconds;
}

void BM_BlockFilter(benchmark::State& state) {
    bcf::Setup setup;
    bcf::build_setup(setup, bcf::Sliders{24, 2, 5}, bcf::Mode::Precise);
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::detect_cpu_flags());
    std::vector<int16_t> scratch;
    std::vector<uint8_t> luma = frames()[0];
    const bcf::SamplePlane plane{luma.data(), kWidth, kHeight, kWidth, 8};
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        luma = frames()[0];
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        bcf::filter_samples(plane, setup, kernels, &scratch);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(luma.data());
    }
    block_seconds = seconds / double(state.iterations());
    report(state, seconds);
    state.SetLabel(bcf::level_name(kernels.level));
}
BENCHMARK(BM_BlockFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Measure(benchmark::State& state) {
    stripe_model::Layout layout(kWidth, kHeight, 8);
    stripe_model::FrameStats stats;
    double seconds = 0;
    size_t i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        stripe_model::measure(layout, plane_of(frames()[i % kFrames]), stats, int64_t(i));
        ++i;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, seconds);
    state.counters["stats_KiB"] = double(stats.bytes()) / 1024;
}
BENCHMARK(BM_Measure)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sequential step per frame once the look-ahead is full.
void model_step(benchmark::State& state, const stripe_model::Settings& settings) {
    stripe_model::Layout layout(kWidth, kHeight, 8, settings);
    std::vector<stripe_model::FrameStats> measured(kFrames);
    for (int i = 0; i < kFrames; ++i) stripe_model::measure(layout, plane_of(frames()[size_t(i)]), measured[size_t(i)], i);
    stripe_model::Model model(layout);
    stripe_model::FrameModel m;
    size_t i = 0;
    for (int k = 0; k <= layout.settings().lookahead + 1; ++k) {
        stripe_model::FrameStats s = measured[i++ % kFrames];
        model.push(std::move(s));
        while (model.next(m)) {
        }
    }
    double seconds = 0;
    size_t components = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stripe_model::FrameStats s = measured[i++ % kFrames];
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        model.push(std::move(s));
        while (model.next(m)) components = m.components.size();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, seconds);
    state.counters["stripes"] = double(components);
}

void BM_Model(benchmark::State& state) { model_step(state, {}); }
BENCHMARK(BM_Model)->Unit(benchmark::kMillisecond)->UseRealTime();

// Without the still bands' search (on by default): what it costs.
void BM_ModelNoStillBands(benchmark::State& state) {
    stripe_model::Settings settings;
    settings.parameters.still_bands = false;
    model_step(state, settings);
}
BENCHMARK(BM_ModelNoStillBands)->Unit(benchmark::kMillisecond)->UseRealTime();

// With the search for whole-pixel periods by their combs (off by default).
void BM_ModelCombSearch(benchmark::State& state) {
    stripe_model::Settings settings;
    settings.parameters.comb_search = true;
    model_step(state, settings);
}
BENCHMARK(BM_ModelCombSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// A model of the clip's stripe, fitted once.
stripe_model::FrameModel fitted_model() {
    stripe_model::Layout layout(kWidth, kHeight, 8);
    stripe_model::Model model(layout);
    stripe_model::FrameStats s;
    stripe_model::FrameModel m, first;
    for (int i = 0; i < kFrames; ++i) {
        stripe_model::measure(layout, plane_of(frames()[size_t(i)]), s, i);
        model.push(std::move(s));
    }
    model.finish();
    while (model.next(m))
        if (first.empty()) first = m;
    return first;
}

// apply() of `model` to the first frame, timed per round.
void time_apply(benchmark::State& state, const stripe_model::FrameModel& model) {
    std::vector<uint8_t> out(size_t(kWidth) * kHeight);
    stripe_model::Plane dst{out.data(), kWidth, kHeight, kWidth, 8};
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        stripe_model::apply(model, plane_of(frames()[0]), dst);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, seconds);
}

void BM_Apply(benchmark::State& state) {
    const stripe_model::FrameModel model = fitted_model();
    time_apply(state, model);
    state.counters["stripes"] = double(model.components.size());
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three stripes over the whole plane, in the order a row's correction is
// summed: vertical, horizontal (the correction changes from row to row),
// vertical; two harmonics each.
void BM_ApplyThree(benchmark::State& state) {
    stripe_model::FrameModel model;
    const double periods[3] = {7.3, 11.7, 23.1};
    const stripe_model::Orientation along[3] = {stripe_model::Orientation::Vertical,
                                                stripe_model::Orientation::Horizontal,
                                                stripe_model::Orientation::Vertical};
    for (int i = 0; i < 3; ++i) {
        stripe_model::Component c;
        c.orientation = along[i];
        c.frequency = 1 / periods[i];
        c.harmonics = {{1, 1.5, 0.7}, {2, 0.3, -0.2}};
        c.region = {{0, 0, kWidth, kHeight}};
        model.components.push_back(c);
    }
    time_apply(state, model);
}
BENCHMARK(BM_ApplyThree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three steps per frame, in steady state.
void BM_MeasureModelApply(benchmark::State& state) {
    stripe_model::Layout layout(kWidth, kHeight, 8);
    stripe_model::Model model(layout);
    stripe_model::FrameModel m;
    stripe_model::FrameStats s;
    std::vector<uint8_t> out(size_t(kWidth) * kHeight);
    stripe_model::Plane dst{out.data(), kWidth, kHeight, kWidth, 8};
    size_t i = 0;
    for (int k = 0; k <= layout.settings().lookahead + 1; ++k) {
        stripe_model::measure(layout, plane_of(frames()[i % kFrames]), s, int64_t(i));
        ++i;
        model.push(std::move(s));
        while (model.next(m)) {
        }
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<uint8_t>& frame = frames()[i % kFrames];
        stripe_model::measure(layout, plane_of(frame), s, int64_t(i));
        ++i;
        model.push(std::move(s));
        while (model.next(m)) stripe_model::apply(m, plane_of(frame), dst);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, seconds);
}
BENCHMARK(BM_MeasureModelApply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
