// A stripe whose strength changes smoothly across the picture: apply scales
// its pattern by the envelope with one rounding per sample, and the model
// fits the envelope of a ramped stripe instead of refusing it as texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model_run.h"
#include "stripe_model/stripe_model.h"

namespace {

using stripe_model::Component;
using stripe_model::Effect;
using stripe_model::Envelope;
using stripe_model::Orientation;
using model_run::squared_error;

// A 4 x 2 plane of 100s under one component: cos(pi t) a, that is +a on
// even positions and -a on odd ones, over the whole plane.
std::vector<int> applied(Orientation o, double a, Envelope e, Effect effect = Effect::Additive, bool removed = false) {
    stripe_model::FrameModel m;
    m.frame = 0;
    Component c;
    c.orientation = o;
    c.frequency = 0.5;
    c.harmonics = {{1, a, 0}};
    c.effect = effect;
    c.black = 16;
    c.envelope = e;
    c.region = {{0, 0, 4, 2}};
    m.components.push_back(c);
    std::vector<uint8_t> in(8, 100), out(8, 0);
    const stripe_model::ConstPlane src{in.data(), 4, 2, 4, 8};
    const stripe_model::Plane dst{out.data(), 4, 2, 4, 8};
    if (removed)
        stripe_model::render_removed(m, src, dst, 1);
    else
        stripe_model::apply(m, src, dst);
    return std::vector<int>(out.begin(), out.end());
}

TEST(Envelope, ApplyScalesThePatternByItOnceRounded) {
    // By hand. Columns' u = (2x + 1) / 4 - 1: -0.75 -0.25 0.25 0.75; rows'
    // v = (2y + 1) / 2 - 1: -0.5 0.5. The sample is 100 - pattern x e,
    // rounded once, halves up.
    struct Case {
        const char* what;
        Orientation o;
        double a;
        Envelope e;
        Effect effect;
        std::vector<int> out;
    } cases[] = {
        // e = 0.625 0.875 1.125 1.375: pattern 2.5 -3.5 4.5 -5.5.
        {"columns, x1 0.5", Orientation::Vertical, 4, {0.5, 0, 0, 0}, Effect::Additive,
         {98, 104, 96, 106, 98, 104, 96, 106}},
        // e = 1 - 0.5 v: 1.25 on row 0, 0.75 on row 1; pattern 5 -5 ..., 3 -3 ...
        {"columns, y1 -0.5", Orientation::Vertical, 4, {0, 0, -0.5, 0}, Effect::Additive,
         {95, 105, 95, 105, 97, 103, 97, 103}},
        // Quadratic: e = 1 + 0.6 (u^2 - 1/3) = 1.1375 0.8375 0.8375 1.1375;
        // pattern 2.275 -1.675 1.675 -2.275.
        {"columns, x2 0.6", Orientation::Vertical, 2, {0, 0.6, 0, 0}, Effect::Additive,
         {98, 102, 98, 102, 98, 102, 98, 102}},
        // Rows: +a on row 0, -a on row 1, scaled along the row by the columns'
        // e = 0.25 0.75 1.25 1.75 (x1 1): row 0 pattern 1 3 5 7, row 1 -1 -3 -5 -7.
        {"rows, x1 1", Orientation::Horizontal, 4, {1, 0, 0, 0}, Effect::Additive,
         {99, 97, 95, 93, 101, 103, 105, 107}},
        // Below nothing it is nothing: x1 2 gives e = -0.5 (taken as 0) 0.5 1.5 2.5.
        {"columns, x1 2", Orientation::Vertical, 2, {2, 0, 0, 0}, Effect::Additive,
         {100, 101, 97, 105, 100, 101, 97, 105}},
        // Gain: 16 + 84 / (1 + 0.1 e) with e = 0.625 0.875 1.125 1.375 and the
        // pattern's sign: 95.06 -> 95, 108.05 -> 108, 91.51 -> 92, 113.39 -> 113.
        {"gain columns, x1 0.5", Orientation::Vertical, 0.1, {0.5, 0, 0, 0}, Effect::Gain,
         {95, 108, 92, 113, 95, 108, 92, 113}},
    };
    for (const Case& c : cases) EXPECT_EQ(applied(c.o, c.a, c.e, c.effect), c.out) << c.what;
    // What --show removed shows is what apply takes away, around mid-grey.
    const std::vector<int> removed = applied(Orientation::Vertical, 4, {0.5, 0, 0, 0}, Effect::Additive, true);
    EXPECT_EQ(removed, (std::vector<int>{130, 124, 132, 122, 130, 124, 132, 122}));
}

// A textured picture panning slowly, with a vertical or horizontal stripe
// whose strength runs linearly across the picture from `from` times its
// mean on the left to (2 - from) times on the right.
struct Clip {
    std::vector<std::vector<uint8_t>> clean, striped;
};

Clip ramp_clip(int64_t w, int64_t h, Orientation o, double amplitude, double period, double from, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.7);
    Clip c;
    for (int n = 0; n < 48; ++n) {
        std::vector<uint8_t> clean(size_t(w * h)), striped(clean.size());
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const double xs = double(x) + 0.7 * n;
                const double pic = 110 + 35 * std::sin(xs * 0.021 + std::sin(y * 0.013) * 2) * std::cos(y * 0.029) +
                                   12 * std::sin(xs * 0.11) * std::sin(y * 0.083) + noise(rng);
                const double t = o == Orientation::Vertical ? double(x) : double(y);
                const double e = from + (2 - 2 * from) * (double(x) + 0.5) / double(w);
                const double s = amplitude * e * std::cos(2 * M_PI * t / period + 0.3);
                clean[size_t(y * w + x)] = uint8_t(std::lround(std::clamp(pic, 0.0, 255.0)));
                striped[size_t(y * w + x)] = uint8_t(std::lround(std::clamp(pic + s, 0.0, 255.0)));
            }
        c.clean.push_back(std::move(clean));
        c.striped.push_back(std::move(striped));
    }
    return c;
}

model_run::Result fit(const std::vector<std::vector<uint8_t>>& frames, int64_t w, int64_t h) {
    return model_run::run(frames, w, h, stripe_model::Settings());
}

TEST(Envelope, ARampedStripeIsFoundWithItsEnvelopeAndRemoved) {
    const int64_t w = 320, h = 192;
    struct Case {
        Orientation o;
        double amplitude, period, from;
    } cases[] = {
        {Orientation::Vertical, 3, 9.3, 0.1},    // from nearly nothing on the left
        {Orientation::Horizontal, 3, 7.7, 1.7},  // stronger on the left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.o == Orientation::Vertical ? "vertical" : "horizontal");
        const Clip clip = ramp_clip(w, h, c.o, c.amplitude, c.period, c.from, 5);
        const model_run::Result r = fit(clip.striped, w, h);
        const double removed = 1 - squared_error(r.out, clip.clean) / squared_error(clip.striped, clip.clean);
        EXPECT_GT(removed, 0.8);
        ASSERT_FALSE(r.report.empty());
        // The envelope's slope along x: (2 - 2 from) over the picture's
        // width, which is x1 = 1 - from in u units, to within a fifth.
        EXPECT_NEAR(r.report[0].envelope.x1, 1 - c.from, 0.2 * std::fabs(1 - c.from));
        EXPECT_NE(stripe_model::describe(r.report, w, h).find("strength across the picture"), std::string::npos);
        EXPECT_NE(stripe_model::describe_json(r.report).find("\"envelope\": {\"x1\": "), std::string::npos);
    }
}

}  // namespace
