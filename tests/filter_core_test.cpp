// The per-frame callback against values derived by hand from the filter's
// definition and against the independent model in reference_filter.h.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <vector>

#include "filter/block_cosine_filter.h"
#include "frame_fixture.h"
#include "plugin/process_frame.h"
#include "quad_precision.h"
#include "reference_filter.h"

namespace {

using fixture::Frame;

// Drift of a constant block through the default settings, per position.
constexpr std::array<int, 40> kDrift = {19, 19, 19, 20, 21, 20, 19, 20, 20, 20, 18, 20, 18, 13,
                                        20, 19, 20, 19, 19, 19, 19, 21, 19, 20, 19, 18, 19, 20,
                                        16, 20, 18, 20, 18, 21, 18, 21, 16, 23, 13, 39};

// Shrinks the magnitude of k by the drift listed for position r and keeps its sign, giving 0 once
// the drift reaches or passes it. For example, drifted(1000, 0) is 1000 - 19 = 981, while
// drifted(-10, 0) gives -9 before the clamp and so returns 0.
int16_t drifted(int k, int r) {
    const int m = std::abs(k) - kDrift[r];
    if (m <= 0) return 0;
    return int16_t(k < 0 ? -m : m);
}

// Builds one row of 40 pixels whose luma is all k. Chroma gets values that differ along the row
// and from the luma.
Frame constant_block(int k) {
    Frame f(1, 40);
    for (int r = 0; r < 40; ++r) f.at(0, r) = PixelYC{int16_t(k), int16_t(100 + r), int16_t(-r)};
    return f;
}

// Reads the luma of every pixel in one row. Pixels are stored row after row, `pitch` to a row, so
// pixel (row, x) sits at row * pitch + x.
std::vector<int16_t> luma(const Frame& f, int row = 0) {
    std::vector<int16_t> v;
    for (int x = 0; x < f.pitch; ++x) v.push_back(f.pixels[size_t(row) * f.pitch + x].y);
    return v;
}

// ---- the table cosine --------------------------------------------------------

TEST(TableCosine, CorrectlyRoundedOnEveryTableArgument) {
    // Runs the check with a short decimal pi and with pi to full double precision, so arguments
    // built from either must be handled.
    for (double pi : {3.14159, 3.14159265358979323846}) {
        for (int q = 0; q < 40; ++q)
            for (int r = 0; r < 40; ++r) {
                // The argument (2r + 1) q pi / 80 takes every pair of indices q and r from 0 to
                // 39.
                const double arg = double(2 * r + 1) * q * pi / 80.0;
                // Exact equality with the quad-precision cosine narrowed to double means the table
                // cosine must be correctly rounded, not merely close.
                ASSERT_EQ(bcf::table_cosine(arg), (double)quad::cos((quad::Float)arg))
                    << "q=" << q << " r=" << r << " pi=" << pi;
            }
    }
}

TEST(TableCosine, CorrectlyRoundedOnRandomArguments) {
    // The fixed seed makes any failure repeat on every run.
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> d(0.0, 200.0);
    for (int i = 0; i < 200000; ++i) {
        const double x = d(rng);
        // Hexfloat prints the failing argument exactly, so it can be replayed.
        ASSERT_EQ(bcf::table_cosine(x), (double)quad::cos((quad::Float)x)) << std::hexfloat << x;
    }
    EXPECT_EQ(bcf::table_cosine(0.0), 1.0);
}

// ---- constant blocks ---------------------------------------------------------

TEST(ConstantBlocks, DefaultSettingsDriftTowardZeroByTheTable) {
    // Every 16-bit value in one frame: row k + 32768 holds a block of k.
    Frame f(65536, 40);
    // Row k + 32768 holds a block of k, so k = -32768 lands in row 0 and 32767 in row 65535. cb
    // carries k and cr carries r, so chroma can be checked as unchanged.
    for (int k = -32768; k <= 32767; ++k)
        for (int r = 0; r < 40; ++r) f.at(k + 32768, r) = PixelYC{int16_t(k), int16_t(k), int16_t(r)};
    // Sliders 0, 0, 0 give an empty band, so only the drift from the kDrift table remains.
    ASSERT_EQ(fixture::call(ProcessFrame, f, 0, 0, 0), 1);
    for (int k = -32768; k <= 32767; ++k)
        for (int r = 0; r < 40; ++r) {
            const PixelYC& p = f.at(k + 32768, r);
            // Each luma value must match drifted(k, r) exactly, which covers both signs and the
            // values near zero that clamp.
            ASSERT_EQ(p.y, drifted(k, r)) << "K=" << k << " r=" << r;
            ASSERT_EQ(p.cb, int16_t(k));
            ASSERT_EQ(p.cr, int16_t(r));
        }
}

// A block of 1000 traced through drifted: position 0 gives 1000 - 19 = 981, position 38 gives 1000
// - 13 = 987 and position 39 gives 1000 - 39 = 961.
TEST(ConstantBlocks, HandWorkedValues) {
    Frame f = constant_block(1000);
    fixture::call(ProcessFrame, f, 0, 0, 0);
    const std::vector<int16_t> y = luma(f);
    EXPECT_EQ(y[0], 981);
    EXPECT_EQ(y[3], 980);
    EXPECT_EQ(y[4], 979);
    EXPECT_EQ(y[37], 977);
    EXPECT_EQ(y[38], 987);
    EXPECT_EQ(y[39], 961);
}

// ---- thresholds and bands ----------------------------------------------------

struct ThresholdCase {
    const char* name;
    // Slider values as the callback receives them. The cases suggest slider 50 covers a mean of
    // exactly 1000, because 1000 is removed at 50 but stays at 49.
    int k, centre, width, threshold;
    bool removed;  // true: the block's mean term goes, leaving all zeros
};

TEST(Threshold, Bounds) {
    const ThresholdCase cases[] = {
        {"mean equal to T is removed", 1000, 0, 1, 50, true},
        {"mean below T is removed", 999, 0, 1, 50, true},
        {"mean above T stays", 1000, 0, 1, 49, false},
        {"lower bound is strict", -1000, 0, 1, 50, false},
        {"slider 0 removes nothing", 500, 0, 1, 0, false},
        {"slider 0 with a wide band removes nothing", 1000, 0, 10, 0, false},
        {"band 56..65 never reaches 39", 1000, 60, 10, 50, false},
    };
    // A removed block must be all zeros. A kept block must show exactly the plain drift, so the
    // threshold must not disturb the other terms.
    for (const ThresholdCase& c : cases) {
        Frame f = constant_block(c.k);
        fixture::call(ProcessFrame, f, c.centre, c.width, c.threshold);
        for (int r = 0; r < 40; ++r)
            ASSERT_EQ(f.at(0, r).y, c.removed ? 0 : drifted(c.k, r)) << c.name << " r=" << r;
    }
}

// A block made of one cosine at index j (amplitude 400) on a mean of 2000,
// and the amplitude of index j left in the output.
double amplitude_after(int j, int centre, int width, int threshold) {
    Frame f(1, 40);
    for (int r = 0; r < 40; ++r)
        f.at(0, r).y = int16_t(std::lround(2000 + 400 * std::cos((2 * r + 1) * j * M_PI / 80)));
    fixture::call(ProcessFrame, f, centre, width, threshold);
    double a = 0;
    for (int r = 0; r < 40; ++r) a += f.at(0, r).y * std::cos((2 * r + 1) * j * M_PI / 80);
    return a * (j == 0 ? 1.0 : 2.0) / 40;
}

TEST(Band, HoldsWidthConsecutiveIndices) {
    // From the filter's description: width 1 is {c}, 2 is {c, c+1},
    // 3 is {c-1, c, c+1}, 4 is {c-1 .. c+2}, ... and width 0 is empty.
    for (int centre : {1, 2, 5, 20, 37, 39, 43}) {
        for (int width = 0; width <= 10; ++width) {
            // Band start. For centre 5 and width 4 it is 5 - 1 = 4, so indices 4 to 7. With width
            // 0 no index counts, because of the width > 0 test.
            const int first = centre - (width - 1) / 2;
            for (int j = 1; j < 40; ++j) {
                const bool expect_removed = width > 0 && j >= first && j < first + width;
                const double a = amplitude_after(j, centre, width, 50);
                if (expect_removed) {
                    // The limits of 100 and 300 leave room for rounding the input to integers and
                    // for the drift.
                    EXPECT_LT(std::abs(a), 100) << "centre " << centre << " width " << width << " j " << j;
                } else {
                    EXPECT_GT(a, 300) << "centre " << centre << " width " << width << " j " << j;
                }
            }
        }
    }
}

// With centre 43, width 8 starts at 43 - 3 = 40 and misses index 39. Widths 9 and 10 both start at
// 43 - 4 = 39, so 39 falls inside the band.
TEST(Band, CentreFortyThreeReachesIndexThirtyNineFromWidthNine) {
    EXPECT_GT(amplitude_after(39, 43, 8, 50), 300);
    EXPECT_LT(std::abs(amplitude_after(39, 43, 9, 50)), 100);
    EXPECT_LT(std::abs(amplitude_after(39, 43, 10, 50)), 100);
}

// ---- saturation ----------------------------------------------------------------

TEST(Saturation, AlternatingFullScaleBlockKeepsItsSigns) {
    Frame f(1, 40);
    // Full-scale alternation drives the inverse to the edges of the 16-bit range. Every expected
    // value keeps the sign of its input.
    for (int r = 0; r < 40; ++r) f.at(0, r).y = int16_t(r % 2 == 0 ? 32767 : -32767);
    fixture::call(ProcessFrame, f, 0, 0, 0);
    const std::vector<int16_t> expected = {
        32760, -32768, 32765, -32768, 32767, -32767, 32767, -32766, 32766, -32767,
        32764, -32768, 32765, -32768, 32765, -32765, 32764, -32768, 32764, -32766,
        32766, -32763, 32767, -32764, 32767, -32765, 32767, -32767, 32767, -32763,
        32764, -32762, 32762, -32762, 32763, -32759, 32762, -32757, 32762, -32732};
    EXPECT_EQ(luma(f), expected);
}

// ---- geometry ------------------------------------------------------------------

TEST(Geometry, OnlyWholeBlocksOfLumaChange) {
    struct Case {
        int rows, pitch, filtered_width;
    };
    // filtered_width is the pitch rounded down to a multiple of 40. So 100 gives 80, 123 gives
    // 120, and 39 gives 0, which means no block at all.
    const Case cases[] = {{3, 100, 80}, {2, 40, 40}, {2, 39, 0}, {1, 1, 0}, {4, 123, 120}};
    std::mt19937_64 rng(7);
    for (const Case& c : cases) {
        const Frame before = fixture::random_frame(rng, c.rows, c.pitch, 0, 4096);
        Frame after = before;
        ASSERT_EQ(fixture::call(ProcessFrame, after, 10, 4, 10), 1);
        Frame expected = before;
        ref::process(expected.pixels.data(), c.rows, c.pitch, 10, 4, 10);
        // The whole frame must equal the model's output as well as pass the per-pixel checks
        // below.
        EXPECT_TRUE(after == expected) << "pitch " << c.pitch;
        int changed_outside = 0, changed_inside = 0;
        for (int row = 0; row < c.rows; ++row)
            for (int x = 0; x < c.pitch; ++x) {
                const PixelYC &a = after.pixels[size_t(row) * c.pitch + x], &b = before.pixels[size_t(row) * c.pitch + x];
                EXPECT_EQ(a.cb, b.cb);
                EXPECT_EQ(a.cr, b.cr);
                (x < c.filtered_width ? changed_inside : changed_outside) += a.y != b.y;
            }
        // Luma past the last whole block, and chroma everywhere, must stay as it was.
        EXPECT_EQ(changed_outside, 0) << "pitch " << c.pitch;
        if (c.filtered_width > 0) {
            EXPECT_GT(changed_inside, 0) << "pitch " << c.pitch;
        }
    }
}

TEST(Geometry, NoRowsLeavesTheBufferAlone) {
    // A zero or negative row count must still return 1 and touch no pixel.
    for (int rows : {0, -1, -100000}) {
        Frame f(1, 80);
        for (PixelYC& p : f.pixels) p = PixelYC{1234, 5, 6};
        const Frame before = f;
        f.rows = rows;
        EXPECT_EQ(fixture::call(ProcessFrame, f, 0, 0, 0), 1);
        // Rows is set back to 1 so the comparison is against the original one-row frame.
        f.rows = 1;
        EXPECT_TRUE(f == before) << rows;
    }
}

TEST(Geometry, EditorWordsAreNotConsulted) {
    std::mt19937_64 rng(11);
    const Frame before = fixture::random_frame(rng, 5, 85, 0, 4096);
    Frame a = before, b = before;
    fixture::call(ProcessFrame, a, 7, 3, 20, 0);
    // Two different values in the last argument must give identical frames, so the filter's output
    // cannot depend on it.
    fixture::call(ProcessFrame, b, 7, 3, 20, int32_t(0x9E3779B9u));
    EXPECT_TRUE(a == b);
}

// ---- precise mode -------------------------------------------------------------

// Every kernel level this CPU runs.
std::vector<bcf::Kernels> kernels_here() {
    std::vector<bcf::Kernels> out;
    // Each level is tried with the CPU flags masked to what that level needs. A level is kept only
    // if init_kernels actually reached it, so levels this CPU lacks drop out.
    const uint32_t flags = bcf::detect_cpu_flags();
    for (int i = 0; i < bcf::level_count(); ++i) {
        bcf::Kernels k;
        bcf::init_kernels(k, flags & bcf::level_flags(i));
        if (k.level == i) out.push_back(k);
    }
    return out;
}

// A constant block of K has coefficient 0 equal to K (40 K times 1/40) and
// the others within rounding of zero. Precise mode subtracts what it
// removes: index 0 alone takes the block to exactly 0 when K is within the
// threshold, and leaves it exactly as it was otherwise; a band of other
// indices removes parts far below half a step, so nothing changes.
TEST(PreciseMode, ConstantBlocksGoToZeroOrStayExactly) {
    struct Case {
        int k, centre, width, threshold;
        bool to_zero;
    };
    // Cases -999 and -1000 show the lower bound is strict. At slider 1, 20 goes to zero and 21
    // stays, the same factor of 20 as 1000 at slider 50.
    const Case cases[] = {
        {1000, 0, 1, 50, true},     {999, 0, 1, 50, true},     {-999, 0, 1, 50, true},
        {-1000, 0, 1, 50, false},   {1000, 0, 1, 49, false},   {20, 0, 1, 1, true},
        {21, 0, 1, 1, false},       {500, 0, 1, 0, false},     {1000, 0, 10, 0, false},
        {4000, 12, 3, 50, false},   {-32768, 20, 10, 50, false}, {32767, 0, 10, 50, false},
    };
    // Every available kernel level must give the same exact result, so a mismatch names the level
    // in its message.
    for (const bcf::Kernels& kernels : kernels_here()) {
        for (const Case& c : cases) {
            int16_t block[40];
            for (int16_t& v : block) v = int16_t(c.k);
            bcf::Setup setup;
            bcf::build_setup(setup, bcf::Sliders{c.centre, c.width, c.threshold}, bcf::Mode::Precise);
            bcf::filter_plane(bcf::Plane{block, 1, 40, 1, 40}, setup, kernels);
            for (int r = 0; r < 40; ++r)
                ASSERT_EQ(block[r], c.to_zero ? 0 : c.k)
                    << bcf::level_name(kernels.level) << " K=" << c.k << " band " << c.centre << ":" << c.width << ":"
                    << c.threshold << " r=" << r;
        }
    }
}

// Before it subtracted the removed part, precise mode rounded the full
// inverse of the kept coefficients. In exact arithmetic both are the input
// minus the removed part; they may differ by one where that part lies
// within rounding of a half.
TEST(PreciseMode, WithinOneOfTheFullInverse) {
    std::mt19937_64 rng(2024);
    std::uniform_int_distribution<int> centre(0, 39), width(1, 10), thr(1, 50), noise(-40, 40);
    // About 40 frames of 800 samples each, 32000 in all. The second limit therefore allows fewer
    // than 320 samples that differ.
    int differing = 0, samples = 0;
    for (int i = 0; i < 40; ++i) {
        Frame before(4, 200);
        for (int row = 0; row < 4; ++row)
            for (int x = 0; x < 200; ++x)
                before.at(row, x).y = int16_t(2000 + 900 * std::sin(x * 0.05 + row) + 30 * std::cos(x * 2.2) + noise(rng));
        const std::vector<ref::Band> bands = {{centre(rng), width(rng), thr(rng)}};
        Frame now = before, then = before;
        ref::process(now.pixels.data(), 4, 200, bands, ref::Arithmetic::Precise);
        ref::process(then.pixels.data(), 4, 200, bands, ref::Arithmetic::PreciseFullInverse);
        for (size_t k = 0; k < now.pixels.size(); ++k) {
            // Each sample may differ by at most 1 between the two arithmetic modes.
            ASSERT_LE(std::abs(now.pixels[k].y - then.pixels[k].y), 1) << "frame " << i << " sample " << k;
            differing += now.pixels[k].y != then.pixels[k].y;
            ++samples;
        }
    }
    EXPECT_LT(differing, samples / 100);
}

// ---- against the independent model ----------------------------------------

TEST(AgainstModel, RandomFrames) {
    // The seed differs on each run. SCOPED_TRACE prints it so a failing run can be repeated.
    const uint64_t seed = std::random_device{}();
    std::mt19937_64 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Centre runs up to 60, past the last index 39. Width 0 gives an empty band, so both
    // out-of-range and empty bands are compared with the model.
    std::uniform_int_distribution<int> centre(0, 60), width(0, 10), thr(0, 50), pitch(40, 300);
    for (int i = 0; i < 40; ++i) {
        // Odd frames use the full 16-bit range, where saturation can occur. Even frames stay
        // within 0 to 4096.
        const bool full_range = i % 2 == 1;
        const int p = pitch(rng);
        const Frame before = fixture::random_frame(rng, 4, p, full_range ? -32768 : 0,
                                                   full_range ? 32767 : 4096);
        const int c = centre(rng), w = width(rng), t = thr(rng);
        Frame got = before, want = before;
        fixture::call(ProcessFrame, got, c, w, t);
        ref::process(want.pixels.data(), 4, p, c, w, t);
        ASSERT_TRUE(got == want) << "frame " << i << " sliders " << c << "," << w << "," << t;
    }
}

// Several bands, against the model's own reading: removed when in any band
// and within that band's threshold.
TEST(AgainstModel, SeveralBandsAndPreciseMode) {
    std::mt19937_64 rng(77);
    // Between 1 and kMaxBands bands per case, chosen at random.
    std::uniform_int_distribution<int> centre(0, 45), width(0, 10), thr(0, 50), count(1, bcf::kMaxBands);
    for (int i = 0; i < 30; ++i) {
        const bool precise = i % 2 == 1;
        std::vector<ref::Band> bands;
        bcf::Band core_bands[bcf::kMaxBands];
        const int n = count(rng);
        for (int b = 0; b < n; ++b) {
            bands.push_back({centre(rng), width(rng), thr(rng)});
            // The core bands copy the model's bands field for field, so both sides filter with the
            // same settings.
            core_bands[b] = {bands.back().centre, bands.back().width, bands.back().threshold};
        }
        const Frame before = fixture::random_frame(rng, 3, 160, precise ? -32768 : 0, precise ? 32767 : 4096);
        Frame got = before, want = before;
        bcf::Setup setup;
        // Odd cases use precise mode with full-range input. Even cases use compatible mode with
        // input in 0 to 4096.
        bcf::build_setup(setup, core_bands, n, precise ? bcf::Mode::Precise : bcf::Mode::Compatible);
        bcf::Plane plane{&got.pixels[0].y, 3, 160 * 3, 3, 160};
        bcf::Kernels kernels;
        // Uses the best kernel level this CPU offers. The other levels are covered by the
        // precise-mode test.
        bcf::init_kernels(kernels, bcf::detect_cpu_flags());
        bcf::filter_plane(plane, setup, kernels);
        ref::process(want.pixels.data(), 3, 160, bands, precise ? ref::Arithmetic::Precise : ref::Arithmetic::Compatible);
        ASSERT_TRUE(got == want) << "case " << i;
    }
}

}  // namespace
