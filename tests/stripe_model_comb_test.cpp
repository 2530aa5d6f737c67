// Patterns of a whole-pixel period whose lines are all faint or whose
// strongest line is a high harmonic: a thin line every 32 columns, an offset
// per column of a 16-column readout. Each must be found at its own period,
// not at one of its harmonics, and removed. Random pictures use a fixed
// seed that STRIPE_MODEL_SEED overrides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace {

uint32_t seed() {
    const char* s = std::getenv("STRIPE_MODEL_SEED");
    return s ? uint32_t(std::strtoul(s, nullptr, 10)) : 12345u;
}

const int64_t kWidth = 384, kHeight = 216;
const int kFrames = 32;

using Frames = std::vector<std::vector<uint8_t>>;

// Soft shapes and grain panning under a fixed pattern of the columns
// (8-bit levels by column), rounded once.
Frames make_clip(const std::vector<double>& pattern, uint32_t s) {
    std::mt19937 rng(s);
    std::normal_distribution<double> noise(0, 1.5);
    Frames frames;
    for (int n = 0; n < kFrames; ++n) {
        std::vector<uint8_t> f(size_t(kWidth * kHeight));
        for (int64_t y = 0; y < kHeight; ++y)
            for (int64_t x = 0; x < kWidth; ++x) {
                const double u = double(x) + 1.7 * n, v = double(y) + 0.6 * n;
                double p = 120 + 45 * std::sin(u * 0.029) * std::cos(v * 0.037) + 20 * std::sin((u + v) * 0.011);
                p += noise(rng) + pattern[size_t(x)];
                f[size_t(y * kWidth + x)] = uint8_t(std::lround(std::clamp(p, 0.0, 255.0)));
            }
        frames.push_back(std::move(f));
    }
    return frames;
}

// Measure, model and apply over the whole clip, as a front end would; the
// components of the first frame that has any.
Frames run(const Frames& in, std::vector<stripe_model::Component>& first) {
    stripe_model::Settings settings;
    settings.parameters.comb_search = true;
    stripe_model::Layout layout(kWidth, kHeight, 8, settings);
    stripe_model::Model model(layout);
    std::vector<stripe_model::FrameModel> models;
    stripe_model::FrameModel m;
    int64_t index = 0;
    for (auto f : in) {
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, stripe_model::Plane{f.data(), kWidth, kHeight, kWidth, 8}, stats, index++);
        model.push(std::move(stats));
        while (model.next(m)) models.push_back(m);
    }
    model.finish();
    while (model.next(m)) models.push_back(m);
    Frames out = in;
    for (size_t i = 0; i < out.size(); ++i) {
        stripe_model::Plane p{out[i].data(), kWidth, kHeight, kWidth, 8};
        stripe_model::apply(models.at(i), p, p);
    }
    for (const stripe_model::FrameModel& fm : models)
        if (!fm.empty()) {
            first = fm.components;
            break;
        }
    return out;
}

double distance2(const Frames& a, const Frames& b) {
    double d = 0;
    for (size_t f = 0; f < a.size(); ++f)
        for (size_t i = 0; i < a[f].size(); ++i) {
            const double e = double(a[f][i]) - double(b[f][i]);
            d += e * e;
        }
    return d;
}

struct Case {
    const char* name;
    std::function<double(int64_t)> pattern;  // levels at column x
    double period;                           // 0: a picture's own, to be left
    double floor;                            // share of the pattern's energy removed
};

TEST(StripeModelCombs, WholePixelPatternsFoundAtTheirPeriodAndRemoved) {
    // An offset table of 16 phases whose fundamental is weak: its strongest
    // line lies at 3 / 16, where a single-line search would have stopped.
    const double table[16] = {0.4, -1.6, 2.1, 0.3, -2.2, 1.0, 1.9, -1.5, 0.2, -1.9, 1.7, 0.6, -2.0, 0.8, 1.8, -2.6};
    double mean = 0;
    for (double v : table) mean += v / 16;
    const Case cases[] = {
        {"a 1.5-level line every 32 columns", [](int64_t x) { return x % 32 == 5 ? 1.5 : 0.0; }, 32, 0.35},
        {"a 16-column offset table", [&](int64_t x) { return table[x % 16] - mean; }, 16, 0.85},
    };
    for (const Case& c : cases) {
        std::vector<double> pattern(static_cast<size_t>(kWidth));
        for (int64_t x = 0; x < kWidth; ++x) pattern[size_t(x)] = c.pattern(x);
        const Frames clean = make_clip(std::vector<double>(size_t(kWidth), 0.0), seed());
        const Frames striped = make_clip(pattern, seed());
        std::vector<stripe_model::Component> found;
        const Frames out = run(striped, found);
        const double removed = 1 - distance2(out, clean) / distance2(striped, clean);
        EXPECT_GE(removed, c.floor) << c.name << ", seed " << seed();
        if (found.empty()) {
            ADD_FAILURE() << c.name << ": nothing found, seed " << seed();
            continue;
        }
        EXPECT_NEAR(1 / found[0].frequency, c.period, 0.01) << c.name << ", seed " << seed();
        EXPECT_EQ(found[0].orientation, stripe_model::Orientation::Vertical) << c.name;
    }
}

}  // namespace
