// Gain stripes: a pattern that multiplies the picture above black. apply
// divides it out with one rounding and leaves clipped samples; the model
// tells a multiplied stripe from an added one by how its strength follows
// the picture's level, and never looks for one in chroma.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace {

// One gain component over columns 0-3 of rows 0-1: cos(pi x) g0, that is
// 1 + g0 on even columns and 1 - g0 on odd ones.
stripe_model::FrameModel gain_model(double g0, double black, int bits) {
    stripe_model::FrameModel m;
    m.frame = 0;
    m.bits = bits;
    stripe_model::Component c;
    c.orientation = stripe_model::Orientation::Vertical;
    c.frequency = 0.5;
    c.harmonics = {{1, g0, 0}};
    c.effect = stripe_model::Effect::Gain;
    c.black = black;
    c.region = {{0, 0, 4, 2}};
    m.components.push_back(c);
    return m;
}

TEST(GainStripe, ApplyDividesTheGainOutAboveBlackOnceRounded) {
    // Expected by hand: black + (in - black) / (1 +- g), rounded halves up,
    // clamped; the ends of the range stay.
    struct Row {
        int bits;
        double g, black;
        int in, even, odd;
    } rows[] = {
        {8, 0.1, 16, 126, 116, 138},     // 16 + 110/1.1 = 116; 16 + 110/0.9 = 138.2
        {8, 0.1, 16, 16, 16, 16},        // black stays black
        {8, 0.1, 16, 10, 11, 9},         // below black: 10.55 -> 11, 9.33 -> 9
        {8, 0.1, 16, 250, 229, 255},     // 228.7 -> 229; 276 clamps to 255
        {8, 0.1, 16, 255, 255, 255},     // a clipped highlight stays
        {8, 0.1, 16, 0, 0, 0},           // a crushed black stays
        {8, 0.05, 0, 41, 39, 43},        // full range: 39.05 -> 39, 43.16 -> 43
        {8, 0.25, 16, 21, 20, 23},       // 20 exactly; 22.67 -> 23
        {10, 0.02, 64, 574, 564, 584},   // 564; 584.4 -> 584
        {10, 0.02, 64, 1023, 1023, 1023},
    };
    for (const Row& r : rows) {
        std::vector<uint16_t> p16(6 * 3, uint16_t(r.in)), o16(p16.size());
        std::vector<uint8_t> p8(p16.begin(), p16.end()), o8(p8.size());
        const stripe_model::FrameModel m = gain_model(r.g, r.black, r.bits);
        std::vector<int> out;
        if (r.bits == 8) {
            stripe_model::apply(m, stripe_model::ConstPlane{p8.data(), 6, 3, 6, 8}, stripe_model::Plane{o8.data(), 6, 3, 6, 8});
            out.assign(o8.begin(), o8.end());
        } else {
            stripe_model::apply(m, stripe_model::ConstPlane{p16.data(), 6, 3, 6, r.bits},
                                stripe_model::Plane{o16.data(), 6, 3, 6, r.bits});
            out.assign(o16.begin(), o16.end());
        }
        EXPECT_EQ(out[0], r.even) << r.bits << " bits, in " << r.in;
        EXPECT_EQ(out[1], r.odd) << r.bits << " bits, in " << r.in;
        EXPECT_EQ(out[6 + 2], r.even) << "row 1";
        EXPECT_EQ(out[4], r.in) << "column 4 is outside the region";
        EXPECT_EQ(out[2 * 6], r.in) << "row 2 is outside the region";
    }
}

// A picture whose level runs from dark to bright across rows (from `low`
// by `span` 8-bit levels, texture of `texture` levels) and moves a little
// from frame to frame, multiplied above black (16 levels) by
// 1 + gain cos(2 pi x / period), rounded after, clipped as a camera clips.
std::vector<std::vector<uint16_t>> gain_clip(int64_t w, int64_t h, int bits, double gain, double period, uint32_t seed,
                                             bool striped, double low = 30, double span = 190, double texture = 20) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    const double scale = std::ldexp(1.0, bits - 8), top = std::ldexp(1.0, bits) - 1;
    std::vector<std::vector<uint16_t>> frames;
    for (int n = 0; n < 40; ++n) {
        std::vector<uint16_t> f(size_t(w * h));
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const double clean = low + span * double(y) / double(h) +
                                     texture * std::sin((x + 2 * n) * 0.037) * std::cos(y * 0.051) + noise(rng);
                const double g = striped ? gain * std::cos(2 * M_PI * double(x) / period + 0.4) : 0.0;
                const double v = 16 + (clean - 16) * (1 + g);
                f[size_t(y * w + x)] = uint16_t(std::lround(std::clamp(v * scale, 0.0, top)));
            }
        frames.push_back(std::move(f));
    }
    return frames;
}

struct Fitted {
    std::vector<std::vector<uint16_t>> out;
    int gain_components = 0, components = 0;
};

Fitted fit(const std::vector<std::vector<uint16_t>>& frames, int64_t w, int64_t h, int bits,
           const stripe_model::Settings& settings) {
    stripe_model::Layout layout(w, h, bits, settings);
    stripe_model::Model model(layout);
    std::vector<stripe_model::FrameModel> models;
    stripe_model::FrameModel m;
    std::vector<std::vector<uint8_t>> bytes;
    auto plane = [&](std::vector<uint16_t>& f, std::vector<uint8_t>& b) {
        if (bits == 8) {
            b.assign(f.begin(), f.end());
            return stripe_model::Plane{b.data(), w, h, w, bits};
        }
        return stripe_model::Plane{f.data(), w, h, w, bits};
    };
    for (size_t n = 0; n < frames.size(); ++n) {
        std::vector<uint16_t> f = frames[n];
        std::vector<uint8_t> b;
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, plane(f, b), stats, int64_t(n));
        model.push(std::move(stats));
        while (model.next(m)) models.push_back(m);
    }
    model.finish();
    while (model.next(m)) models.push_back(m);
    Fitted r;
    for (size_t n = 0; n < frames.size(); ++n) {
        std::vector<uint16_t> f = frames[n];
        std::vector<uint8_t> b;
        const stripe_model::Plane p = plane(f, b);
        stripe_model::apply(models.at(n), p, p);
        if (bits == 8) f.assign(b.begin(), b.end());
        r.out.push_back(f);
        for (const stripe_model::Component& c : models[n].components) {
            ++r.components;
            r.gain_components += c.effect == stripe_model::Effect::Gain;
        }
    }
    return r;
}

double squared_error(const std::vector<std::vector<uint16_t>>& a, const std::vector<std::vector<uint16_t>>& b) {
    double e = 0;
    for (size_t n = 0; n < a.size(); ++n)
        for (size_t i = 0; i < a[n].size(); ++i) e += std::pow(double(a[n][i]) - double(b[n][i]), 2);
    return e;
}

TEST(GainStripe, FoundAsAGainAndDividedOutAtEveryDepth) {
    const int64_t w = 320, h = 180;
    for (int bits : {8, 10})
        for (double period : {7.3, 23.0}) {
            const auto clean = gain_clip(w, h, bits, 0.03, period, 11, false);
            const auto striped = gain_clip(w, h, bits, 0.03, period, 11, true);
            const Fitted f = fit(striped, w, h, bits, {});
            EXPECT_GT(f.gain_components, 30) << bits << " bits, period " << period;
            const double removed = 1 - squared_error(f.out, clean) / squared_error(striped, clean);
            // The same stripe taken as additive removes about half (its
            // strength spans 0.4 to 6 levels over the picture).
            EXPECT_GT(removed, 0.8) << bits << " bits, period " << period;
        }
}

// The strongest stripe the model takes is a limit in levels: a gain is
// judged by the levels it moves this picture's samples by. On a dark
// picture (18 to 44 levels above black) a 12% gain moves them by 2 to 5
// levels, a faint stripe; on a bright one (up to 230 above black) by up to
// 28 levels, which no faint stripe does, and it is left.
TEST(GainStripe, StrengthIsJudgedInTheLevelsOfThePicture) {
    const int64_t w = 320, h = 180;
    const struct {
        const char* picture;
        double low, span, texture;
        bool removed;
    } rows[] = {{"dark", 38, 22, 4, true}, {"bright", 60, 170, 20, false}};
    for (const auto& r : rows) {
        const auto clean = gain_clip(w, h, 8, 0.12, 9.7, 13, false, r.low, r.span, r.texture);
        const auto striped = gain_clip(w, h, 8, 0.12, 9.7, 13, true, r.low, r.span, r.texture);
        const Fitted f = fit(striped, w, h, 8, {});
        const double removed = 1 - squared_error(f.out, clean) / squared_error(striped, clean);
        if (r.removed)
            EXPECT_GT(removed, 0.8) << r.picture;
        else
            EXPECT_EQ(f.components, 0) << r.picture;
    }
}

TEST(GainStripe, ChromaSettingsLookForAdditiveStripesOnly) {
    const int64_t w = 320, h = 180;
    const auto striped = gain_clip(w, h, 8, 0.03, 7.3, 12, true);
    const Fitted f = fit(striped, w, h, 8, stripe_model::chroma_settings({}));
    EXPECT_EQ(f.gain_components, 0);
}

}  // namespace
