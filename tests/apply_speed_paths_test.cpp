// The fast paths of subtracting a model: every vector level of the row
// rounding against hand-computed values and against the scalar form, and
// apply() on rows whose correction changes from row to row against a
// per-sample reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "stripe_model/row_offsets.h"
#include "stripe_model/stripe_model.h"
#include "test_seed.h"

namespace {

using stripe_model::Orientation;

using Level = std::function<bool(const double*, int64_t, int32_t*)>;

const std::vector<std::pair<const char*, Level>>& levels() {
    static const std::vector<std::pair<const char*, Level>> all = {
        {"scalar", [](const double* m, int64_t n, int32_t* o) { stripe_model::row_offsets_scalar(m, n, o); return true; }},
        {"sse2", stripe_model::row_offsets_sse2},
        {"avx2", stripe_model::row_offsets_avx2},
        {"chosen", [](const double* m, int64_t n, int32_t* o) { stripe_model::row_offsets(m, n, o); return true; }},
    };
    return all;
}

// Runs a level on m, with guard values after the row that it must leave.
std::vector<int32_t> run_level(const Level& level, const std::vector<double>& m, bool& ran) {
    constexpr int32_t kGuard = 0x5a5a5a5a;
    std::vector<int32_t> out(m.size() + 8, kGuard);
    ran = level(m.data(), int64_t(m.size()), out.data());
    for (size_t i = m.size(); i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "wrote past the row";
    out.resize(m.size());
    return out;
}

// -m rounded to the nearest integer, halves up (towards +infinity),
// worked out by hand.
TEST(RowOffsets, HandComputedRoundingAtEveryLevel) {
    const std::vector<std::pair<double, int32_t>> cases = {
        {0.0, 0}, {-0.0, 0}, {0.5, 0}, {-0.5, 1}, {1.5, -1}, {-1.5, 2}, {2.5, -2}, {-2.5, 3},
        {0.49999999999999994, 0}, {-0.49999999999999994, 0}, {0.5000000000000001, -1}, {2.4999999999999996, -2},
        {-2.5000000000000004, 3}, {1.0, -1}, {-1.0, 1}, {254.6, -255}, {-254.6, 255}, {3.0e-300, 0},
        {1073741823.5, -1073741823}, {-1073741823.5, 1073741824}, {1073741824.5, -1073741824},
        {1.5e9, -1500000000}, {-1.5e9, 1500000000}, {-2.0e9 - 0.5, 2000000001},
    };
    std::vector<double> m;
    std::vector<int32_t> want;
    // Each case at every position in a vector step, between neighbours that
    // take the vector path and neighbours that do not.
    for (const auto& [value, expected] : cases)
        for (int shift = 0; shift < 5; ++shift) {
            for (int k = 0; k < shift; ++k) {
                m.push_back(0.3 * k);  // no halves among these
                want.push_back(-int32_t(std::lround(0.3 * k)));
            }
            m.push_back(value);
            want.push_back(expected);
        }
    for (const auto& [name, level] : levels()) {
        bool ran = false;
        const std::vector<int32_t> got = run_level(level, m, ran);
        if (!ran) continue;
        for (size_t i = 0; i < m.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << name << ": m = " << m[i] << " at " << i;
    }
}

// Random rows of every length up to a few vector steps: halves, values a
// step either side of halves, large values, NaN and infinities; every level
// gives the scalar form's offset_of.
TEST(RowOffsets, EveryLevelMatchesTheScalarForm) {
    const uint64_t seed = testing_seed::seed(20261215);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(-1, 1);
    auto draw = [&]() -> double {
        switch (rng() % 8) {
            case 0: return double(int64_t(rng() % 2001) - 1000) / 2;  // a half exactly
            case 1: return std::nextafter(double(int64_t(rng() % 201) - 100) + 0.5, (rng() & 1) ? 1e9 : -1e9);
            case 2: return unit(rng) * 1e10;  // beyond the small range, some beyond int32
            case 3: return unit(rng) * 0x1p30 * 1.000001;  // either side of the small range's edge
            case 4: return (rng() & 1) ? std::nan("") : ((rng() & 1) ? HUGE_VAL : -HUGE_VAL);
            default: return unit(rng) * 300;
        }
    };
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<double> m(size_t(trial % 37));
        for (double& v : m) v = draw();
        // Values beyond the int32 range (their offset is not defined) are
        // not compared; in odd trials they stay, between compared ones.
        for (double& v : m)
            if (!(std::fabs(v) < 2.0e9) && trial % 2 == 0) v = 0.0;
        std::vector<int32_t> want(m.size());
        for (size_t i = 0; i < m.size(); ++i) want[i] = std::fabs(m[i]) < 2.0e9 ? stripe_model::offset_of(m[i]) : 0;
        for (const auto& [name, level] : levels()) {
            bool ran = false;
            const std::vector<int32_t> got = run_level(level, m, ran);
            if (!ran) continue;
            for (size_t i = 0; i < m.size(); ++i)
                if (std::fabs(m[i]) < 2.0e9) {
                    ASSERT_EQ(got[i], want[i]) << name << ": m = " << m[i];
                }
        }
    }
}

// The model's value at one sample, summed in the components' order, as the
// pattern of each covering component (the angle reduced to a whole turn).
double model_at(const stripe_model::FrameModel& model, int64_t x, int64_t y) {
    double m = 0;
    for (const stripe_model::Component& c : model.components) {
        bool in = false;
        for (const stripe_model::Rect& r : c.region) in = in || (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1);
        if (!in) continue;
        const int64_t t = c.orientation == Orientation::Vertical ? x : y;
        double p = 0;
        for (const stripe_model::Harmonic& h : c.harmonics) {
            const double turns = double(h.order) * c.frequency * double(t);
            const double a = 2 * M_PI * (turns - std::floor(turns));
            p += h.c * std::cos(a) + h.s * std::sin(a);
        }
        m += p;
    }
    return m;
}

// Random samples (an eighth at either end of the range) through apply at
// `bits`; each output must be the input plus the model's value `m(x, y)`
// rounded once (halves up), clipped, with samples at either end of the
// range kept. u - floor(u) is exact at these sizes: halves are told exactly.
template <typename Value>
void expect_rounded_model(const stripe_model::FrameModel& model, int64_t W, int64_t H, int bits, std::mt19937_64& rng,
                          Value m) {
    const int32_t top = int32_t((1u << bits) - 1);
    std::vector<uint16_t> in16(size_t(W * H));
    for (uint16_t& v : in16) v = uint16_t(rng() % 8 == 0 ? (rng() & 1 ? top : 0) : rng() % uint64_t(top + 1));
    std::vector<uint8_t> in8(in16.begin(), in16.end());
    std::vector<uint8_t> out8(in8.size());
    std::vector<uint16_t> out16(in16.size());
    if (bits == 8)
        stripe_model::apply(model, {in8.data(), W, H, W, 8}, {out8.data(), W, H, W, 8});
    else
        stripe_model::apply(model, {in16.data(), W, H, W, bits}, {out16.data(), W, H, W, bits});
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            const int32_t v = in16[size_t(y * W + x)];
            const double u = -m(x, y), f = std::floor(u);
            const int64_t r = v + int64_t(f) + (u - f >= 0.5 ? 1 : 0);
            const int32_t want = v == 0 || v == top ? v : int32_t(std::clamp<int64_t>(r, 0, top));
            const int32_t got = bits == 8 ? out8[size_t(y * W + x)] : out16[size_t(y * W + x)];
            ASSERT_EQ(got, want) << bits << " bits, " << W << " wide, at " << x << ", " << y;
        }
}

// Three stripes, one changing from row to row, some in part of the frame
// only, at 8 and 10 bits: every sample is the input plus the model rounded
// (halves up), clipped, samples at either end of the range kept.
TEST(ApplyFastPaths, RowByRowCorrectionMatchesPerSampleReference) {
    const uint64_t seed = testing_seed::seed(1215);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> amp(-3, 3);
    for (int bits : {8, 10}) {
        const int64_t W = 203, H = 61;
        stripe_model::FrameModel model;
        model.bits = bits;
        const Orientation along[3] = {Orientation::Vertical, Orientation::Horizontal, Orientation::Vertical};
        const double periods[3] = {7.3, 11.7, 23.1};
        for (int i = 0; i < 3; ++i) {
            stripe_model::Component c;
            c.orientation = along[i];
            c.frequency = 1 / periods[i];
            c.harmonics = {{1, amp(rng), amp(rng)}, {3, amp(rng) / 4, amp(rng) / 4}};
            c.region = i == 2 ? std::vector<stripe_model::Rect>{{10, 5, 150, 40}, {0, 45, W, H}}
                              : std::vector<stripe_model::Rect>{{0, 0, W, H}};
            model.components.push_back(c);
        }
        expect_rounded_model(model, W, H, bits, rng, [&](int64_t x, int64_t y) { return model_at(model, x, y); });
        if (HasFatalFailure()) return;
    }
}

// A slanted component's value at one sample as the row-by-row arithmetic
// forms it: per harmonic, (c - i s) turned by k v y, times e^{i 2 pi k u x},
// its real part added to the sum (each angle reduced to a whole turn).
double slanted_at(const stripe_model::Component& c, int64_t x, int64_t y, double m) {
    auto turn = [](double turns) { return std::polar(1.0, 2 * M_PI * (turns - std::floor(turns))); };
    for (const stripe_model::Harmonic& h : c.harmonics) {
        const std::complex<double> a =
            std::complex<double>(h.c, -h.s) * turn(double(h.order) * c.frequency_y * double(y));
        const std::complex<double> e = turn(double(h.order) * c.frequency * double(x));
        m += a.real() * e.real() - a.imag() * e.imag();
    }
    return m;
}

// A slanted stripe with row and column stripes, in the whole frame and in
// part of it, on rows of several lengths (vector steps and what is left of
// them): every sample is the input plus the model, summed in the
// components' order, rounded once (halves up), clipped, the ends of the
// range kept.
TEST(ApplyFastPaths, SlantedRowsMatchPerSampleReference) {
    const uint64_t seed = testing_seed::seed(1216);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> amp(-3, 3), freq(-0.5, 0.5);
    struct Case {
        int bits;
        int64_t width, height;
    } cases[] = {{8, 203, 41}, {8, 5, 9}, {10, 67, 30}, {16, 34, 12}, {8, 1920, 64}};
    for (const Case& k : cases) {
        const int64_t W = k.width, H = k.height;
        const double unit = double(1 << (k.bits - 8));
        stripe_model::FrameModel model;
        model.bits = k.bits;
        const Orientation along[4] = {Orientation::Vertical, Orientation::Oblique, Orientation::Horizontal,
                                      Orientation::Oblique};
        for (int i = 0; i < 4; ++i) {
            stripe_model::Component c;
            c.orientation = along[i];
            c.frequency = along[i] == Orientation::Oblique ? freq(rng) : 1 / (3 + 20 * std::fabs(freq(rng)));
            c.frequency_y = along[i] == Orientation::Oblique ? freq(rng) : 0.0;
            c.harmonics = {{1, amp(rng) * unit, amp(rng) * unit}, {2, amp(rng) * unit / 4, amp(rng) * unit / 4},
                           {3, amp(rng) * unit / 8, amp(rng) * unit / 8}};
            c.region = i == 3 ? std::vector<stripe_model::Rect>{{1, 2, W - 1, H / 2}, {W / 3, H / 2 + 1, W, H}}
                              : std::vector<stripe_model::Rect>{{0, 0, W, H}};
            model.components.push_back(c);
        }
        // Two slanted terms of 2^40 that nearly cancel: what is left is a
        // few levels carrying their rounding (2^-12), so a sum formed in
        // another order shows as samples rounded the other way.
        stripe_model::Component big = model.components[1];
        big.harmonics = {{1, std::ldexp(amp(rng), 40), std::ldexp(amp(rng), 40)}};
        stripe_model::Component back = big;
        back.harmonics[0].c = -big.harmonics[0].c + amp(rng) * unit;
        back.harmonics[0].s = -big.harmonics[0].s + amp(rng) * unit;
        model.components.push_back(big);
        model.components.push_back(back);
        expect_rounded_model(model, W, H, k.bits, rng, [&](int64_t x, int64_t y) {
            double m = 0;
            for (const stripe_model::Component& c : model.components) {
                bool in = false;
                for (const stripe_model::Rect& r : c.region) in = in || (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1);
                if (!in) continue;
                if (c.orientation == Orientation::Oblique) {
                    m = slanted_at(c, x, y, m);
                } else {
                    stripe_model::FrameModel one;
                    one.components = {c};
                    m += model_at(one, x, y);
                }
            }
            return m;
        });
        if (HasFatalFailure()) return;
    }
}

}  // namespace
