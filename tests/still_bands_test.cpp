// Still bands: a long-period gain along the rows (or columns) that stands
// still on the sensor (light flicker at a whole number of cycles per frame).
// Under a picture that moves across it it is found and divided out; under a
// still picture it cannot be told from the picture and is left; a moving
// picture with strong bands of its own and none on the sensor is left byte
// for byte.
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
using model_run::Result;
using model_run::run;
using model_run::squared_error;

// A picture of random gratings, continuous in x and y so that a pan by any
// fraction of a pixel samples it exactly; `rows_amplitude` adds bands of its
// own along the rows (a strong grating of a long period).
struct Scene {
    struct Wave {
        double fx, fy, phase, amplitude;
    };
    std::vector<Wave> waves;
    Scene(uint32_t seed, double rows_period, double rows_amplitude) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 40; ++i) {
            const double f = 0.004 + 0.12 * u(rng) * u(rng), a = 2 * M_PI * u(rng);
            waves.push_back({f * std::cos(a), f * std::sin(a), 2 * M_PI * u(rng), 3 + 6 * u(rng)});
        }
        if (rows_amplitude > 0) waves.push_back({0, 1 / rows_period, 1.0, rows_amplitude});
    }
    double at(double x, double y) const {
        double v = 110;
        for (const Wave& w : waves) v += w.amplitude * std::cos(2 * M_PI * (w.fx * x + w.fy * y) + w.phase);
        return v;
    }
};

struct Clip {
    int64_t w = 320, h = 240;
    int frames = 64;
    double vx = 0, vy = 0;  // the picture's motion, pixels per frame
    bool rows = true;       // the band along the rows (else along the columns)
    double gain = 0;        // the band's peak gain (0: none)
    double period = 0, phase = 0.7;
    double scene_rows_period = 0, scene_rows_amplitude = 0;
};

constexpr double kBlack = 16;

// The clip's frames, rounded once; the band multiplies the picture above
// black, with noise of its own on each sample.
Frames make(const Clip& c, bool with_band, uint32_t seed) {
    const Scene scene(seed, c.scene_rows_period, c.scene_rows_amplitude);
    std::mt19937 rng(seed + 1);
    std::normal_distribution<double> noise(0, 0.8);
    Frames out;
    for (int n = 0; n < c.frames; ++n) {
        std::vector<uint8_t> f(size_t(c.w * c.h));
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x) {
                double v = scene.at(double(x) - c.vx * n, double(y) - c.vy * n);
                if (with_band) {
                    const double t = double(c.rows ? y : x);
                    v = kBlack + (v - kBlack) * (1 + c.gain * std::cos(2 * M_PI * t / c.period + c.phase));
                }
                v += noise(rng);
                f[size_t(y * c.w + x)] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        out.push_back(std::move(f));
    }
    return out;
}

// The report of a periodic stripe of that orientation near `period`.
const stripe_model::StripeReport* band_report(const Result& r, stripe_model::Orientation o, double period) {
    for (const stripe_model::StripeReport& s : r.report)
        if (!s.fixed && !s.rolling && s.orientation == o && std::fabs(s.period - period) < 0.1 * period) return &s;
    return nullptr;
}

TEST(StillBands, FoundAndDividedOutUnderAMovingPicture) {
    // Bands along the rows under a pan down (and a diagonal one), bands
    // along the columns under a pan across; the picture travels about a
    // period over the clip.
    struct Case {
        const char* name;
        bool rows;
        double vx, vy, gain, period;
    };
    const Case cases[] = {{"rows, pan down", true, 0.0, 1.6, 0.03, 110},
                          {"rows, pan up and across", true, 0.8, -1.2, 0.04, 90},
                          {"columns, pan left", false, -2.0, 0.0, 0.03, 140}};
    for (const Case& k : cases) {
        Clip c;
        c.rows = k.rows, c.vx = k.vx, c.vy = k.vy, c.gain = k.gain, c.period = k.period;
        const Frames clean = make(c, false, 7), striped = make(c, true, 7);
        const Result r = run(striped, c.w, c.h);
        const double removed = 1 - squared_error(r.out, clean) / squared_error(striped, clean);
        // The picture's own long waves under a travel of about a period
        // leave the estimate a few percent off in period and amplitude: 0.90
        // to 0.94 of the band's power is taken on these clips, against none
        // without it; the floor holds a margin for that.
        EXPECT_GT(removed, 0.85) << k.name;
        const auto o = k.rows ? stripe_model::Orientation::Horizontal : stripe_model::Orientation::Vertical;
        const stripe_model::StripeReport* s = band_report(r, o, k.period);
        ASSERT_NE(s, nullptr) << k.name;
        EXPECT_EQ(s->effect, stripe_model::Effect::Gain) << k.name;
        EXPECT_NEAR(s->period, k.period, 0.04 * k.period) << k.name;
        // Percent of the picture, peak; shrunk by its error a little.
        EXPECT_NEAR(s->strength, 100 * k.gain, 0.2 * 100 * k.gain) << k.name;
        EXPECT_EQ(s->drift, 0) << k.name;
    }
}

TEST(StillBands, LeftWhereTheyCannotBeToldFromThePicture) {
    // The same bands under a still picture are part of it as far as any
    // frame can tell; a picture with strong bands of its own moving along
    // them has none fixed to the sensor.
    struct Case {
        const char* name;
        double vx, vy, gain, scene_rows_amplitude;
    };
    const Case cases[] = {{"bands under a still picture", 0, 0, 0.04, 0},
                          {"a clean picture with strong rows of its own, panning down", 0, 1.4, 0, 25},
                          {"the same panning across and down", 1.1, 0.6, 0, 25}};
    for (const Case& k : cases) {
        Clip c;
        c.vx = k.vx, c.vy = k.vy, c.gain = k.gain, c.period = 110;
        c.scene_rows_period = 110, c.scene_rows_amplitude = k.scene_rows_amplitude;
        const Frames in = make(c, k.gain > 0, 7);
        const Result r = run(in, c.w, c.h);
        EXPECT_EQ(band_report(r, stripe_model::Orientation::Horizontal, 110), nullptr) << k.name;
        EXPECT_EQ(squared_error(r.out, in), 0) << k.name << ": the picture was changed";
    }
}

}  // namespace
