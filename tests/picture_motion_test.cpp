// The picture's motion along a profile (measure/motion.h) and the cue that
// refuses a pattern carried by it (cues/picture_motion.h), on synthetic
// profiles and amplitude series built here from their own formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "stripe_model/cues/picture_motion.h"
#include "stripe_model/measure/geometry.h"
#include "stripe_model/measure/motion.h"

namespace {

using cd = std::complex<double>;
using stripe_model::MotionFigures;
using stripe_model::Parameters;

// Band profiles of a picture: per band a sum of random sinusoids, sampled
// with the content moved by `shift` pixels (content at x goes to x + shift).
std::vector<double> picture_profiles(const stripe_model::AxisGeometry& g, double shift, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(0, 1);
    const size_t n = size_t(g.length);
    std::vector<double> out(size_t(g.bands) * n, 0.0);
    for (int b = 0; b < g.bands; ++b)
        for (int s = 0; s < 24; ++s) {
            const double f = 0.01 + 0.3 * uni(rng), a = 2 + 6 * uni(rng), ph = 2 * M_PI * uni(rng);
            for (size_t x = 0; x < n; ++x) out[size_t(b) * n + x] += a * std::cos(2 * M_PI * f * (double(x) - shift) + ph);
        }
    return out;
}

TEST(PictureMotion, ShiftBetweenTwoFramesFoundToATenthOfAPixel) {
    stripe_model::Layout layout(640, 360, 8);
    const stripe_model::AxisGeometry& g = layout.impl().axis[0];
    stripe_model::ShiftFinder finder(g);
    const Parameters p;
    for (double shift : {0.0, 0.3, -2.6, 7.25, -19.5}) {
        std::vector<float> before, after;
        stripe_model::motion_spectra(g, picture_profiles(g, 0, 7), before);
        stripe_model::motion_spectra(g, picture_profiles(g, shift, 7), after);
        const stripe_model::Shift s = finder.find(stripe_model::motion_cross(g, before, after, 1), finder.weights({}, p), p);
        EXPECT_TRUE(s.known) << shift;
        EXPECT_NEAR(s.pixels, shift, 0.1) << shift;
    }
    // Unrelated frames: no shift is known.
    std::vector<float> a, b;
    stripe_model::motion_spectra(g, picture_profiles(g, 0, 7), a);
    stripe_model::motion_spectra(g, picture_profiles(g, 0, 8), b);
    const stripe_model::Shift s = finder.find(stripe_model::motion_cross(g, a, b, 1), finder.weights({}, p), p);
    EXPECT_FALSE(s.known) << s.peak << " at " << s.pixels;
}

// A pattern of period 17.6 px (two terms) over 33 frames, the picture at
// `position` on each; the pattern is the texture's (carried: its phase
// follows the picture) or the sensor's (drifting at `drift` rad/frame), or
// both, plus a little noise.
MotionFigures figures(const std::vector<double>& position, double texture, double stripe, double drift) {
    const double f = 1 / 17.6;
    const std::vector<int> orders = {1, 2};
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 0.05);
    std::vector<std::vector<cd>> z;
    std::vector<int64_t> offset;
    for (size_t i = 0; i < position.size(); ++i) {
        offset.push_back(int64_t(i) - 16);
        std::vector<cd> terms;
        for (int k : orders) {
            const double t = double(offset.back());
            terms.push_back(texture / k * std::polar(1.0, 0.4 - 2 * M_PI * k * f * position[i]) +
                            stripe / k * std::polar(1.0, 1.1 + k * drift * t) + cd(noise(rng), noise(rng)));
        }
        z.push_back(terms);
    }
    return stripe_model::motion_figures(f, orders, z, position, offset, Parameters());
}

std::vector<double> path(double pan, double wander) {
    std::vector<double> p;
    for (int i = 0; i < 33; ++i) p.push_back(pan * i + wander * (std::sin(i / 3.0) + 0.5 * std::sin(i / 1.7 + 1)));
    return p;
}

TEST(PictureMotion, PatternCarriedByThePictureIsPicture) {
    const Parameters p;
    struct Row {
        const char* what;
        std::vector<double> position;
        double texture, stripe, drift;
        bool measured, picture;
    } rows[] = {
        {"a texture, hand-held", path(0, 3), 4, 0, 0, true, true},
        {"a texture, panned", path(0.77, 0), 4, 0, 0, true, true},
        {"a texture, panned and hand-held", path(-1.2, 1.5), 4, 0, 0, true, true},
        {"a sensor stripe, hand-held", path(0, 3), 0, 2, 0, true, false},
        {"a sensor stripe, panned", path(0.77, 0), 0, 2, 0, true, false},
        {"a drifting stripe, panned the other way", path(0.77, 0), 0, 2, 0.3, true, false},
        {"a stripe on a weaker texture, hand-held", path(0, 3), 1, 2, 0, true, false},
        {"a still picture", path(0, 0), 4, 0, 0, false, false},
        {"a picture that hardly moves", path(0, 0.3), 4, 0, 0, false, false},
    };
    for (const Row& r : rows) {
        const MotionFigures m = figures(r.position, r.texture, r.stripe, r.drift);
        std::string why;
        EXPECT_EQ(m.measured, r.measured) << r.what;
        EXPECT_EQ(stripe_model::moves_with_picture(m, p, why), r.picture) << r.what << ": " << why;
        if (r.picture) {
            EXPECT_NE(why.find("moves with the picture"), std::string::npos) << r.what;
        }
    }
}

TEST(PictureMotion, TooFewFramesWithAKnownPositionSayNothing) {
    std::vector<double> position = path(0, 3);
    for (size_t i = 0; i < position.size(); ++i)
        if (i % 3 != 0) position[i] = NAN;
    const MotionFigures m = figures(position, 4, 0, 0);
    EXPECT_FALSE(m.measured);
    std::string why;
    EXPECT_FALSE(stripe_model::moves_with_picture(m, Parameters(), why));
}

}  // namespace
