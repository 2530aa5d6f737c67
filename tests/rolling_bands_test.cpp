// Rolling bands: light flicker under a rolling shutter, a gain along the
// rows that rolls by the same step every frame. The model finds it however
// long its period, on a picture with strong structure of its own at the
// same period, and leaves alone what only a band's roll would tell apart:
// a still band, a flicker of the whole frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "model_run.h"
#include "stripe_model/stripe_model.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;
using model_run::squared_error;

struct Flicker {
    double period = 97.3;  // rows; 0: the whole frame at once
    double gain = 0.03;    // peak, relative
    double roll = 2.1;     // radians per frame
};

// A picture with bright and dark bands of its own (a 40% swing every
// `picture_period` rows, still), texture and noise, moving sideways a
// pixel per frame; multiplied above black (16) by 1 + g cos(2 pi y / P +
// roll n), rounded and clipped after.
Frames flicker_clip(int64_t w, int64_t h, double picture_period, const Flicker* band, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.7);
    Frames frames;
    for (int n = 0; n < 48; ++n) {
        std::vector<uint8_t> f(size_t(w * h));
        for (int64_t y = 0; y < h; ++y) {
            double g = 0;
            if (band)
                g = band->gain * std::cos((band->period > 0 ? 2 * M_PI * double(y) / band->period : 0) +
                                          band->roll * n + 0.7);
            for (int64_t x = 0; x < w; ++x) {
                const double clean = 110 * (1 + 0.4 * std::sin(2 * M_PI * double(y) / picture_period)) +
                                     25 * std::sin((double(x) + n) * 0.043) * std::cos(double(y) * 0.029) + noise(rng);
                const double v = 16 + (clean - 16) * (1 + g);
                f[size_t(y * w + x)] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// The model's output, and its components of periods beyond 80 rows.
struct Result : model_run::Result {
    int long_components = 0;
};

Result run(const Frames& in, int64_t w, int64_t h) {
    Result r{model_run::run(in, w, h)};
    for (const stripe_model::FrameModel& m : r.models)
        for (const stripe_model::Component& c : m.components) r.long_components += c.frequency < 1.0 / 80;
    return r;
}

TEST(RollingBands, FoundAndDividedOutOverAPictureWithBandsOfItsOwn) {
    const int64_t w = 320;
    // Periods off the whole numbers, shorter and longer than the picture's
    // own bands, one longer than the picture; rolls either way; a tall
    // picture, whose rows are taken in pairs.
    const struct {
        Flicker band;
        double picture_period;
        int64_t h;
    } cases[] = {{{97.3, 0.03, 2.1}, 97.3, 200},
                 {{63.5, 0.02, -1.26}, 140, 200},
                 {{151.7, 0.04, 2.51}, 60, 200},
                 {{260, 0.04, -2.09}, 90, 200},
                 {{41.3, 0.03, 1.05}, 70, 600}};
    for (const auto& c : cases) {
        const int64_t h = c.h;
        const Frames clean = flicker_clip(w, h, c.picture_period, nullptr, 5);
        const Frames striped = flicker_clip(w, h, c.picture_period, &c.band, 5);
        const Result r = run(striped, w, h);
        const double removed = 1 - squared_error(r.out, clean) / squared_error(striped, clean);
        EXPECT_GT(removed, 0.85) << "period " << c.band.period;
        const stripe_model::StripeReport* band = nullptr;
        for (const stripe_model::StripeReport& s : r.report)
            if (s.period > 40 && s.orientation == stripe_model::Orientation::Horizontal) band = &s;
        ASSERT_NE(band, nullptr) << "period " << c.band.period;
        EXPECT_EQ(band->effect, stripe_model::Effect::Gain);
        EXPECT_NEAR(band->period, c.band.period, 0.02 * c.band.period);
        // The phase at row y turns by the roll every frame.
        EXPECT_NEAR(band->drift, c.band.roll, 0.03) << "period " << c.band.period;
        EXPECT_NEAR(band->strength, 100 * c.band.gain, 0.5) << "period " << c.band.period;
    }
}

TEST(RollingBands, LeavesWhatARollCannotTellFromThePicture) {
    const int64_t w = 320, h = 200;
    // Still (no roll, or a whole turn a frame), and the whole frame
    // flickering at once (no period along the rows).
    const Flicker cases[] = {{97.3, 0.03, 0.0}, {120, 0.03, 2 * M_PI}, {0, 0.03, 2.1}};
    for (const Flicker& c : cases) {
        const Frames striped = flicker_clip(w, h, 97.3, &c, 6);
        const Result r = run(striped, w, h);
        EXPECT_EQ(r.long_components, 0) << "period " << c.period << " roll " << c.roll;
    }
}

}  // namespace
