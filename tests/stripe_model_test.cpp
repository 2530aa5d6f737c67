// The stripe model library's contract: clean planes come back byte for byte,
// every depth and size works, the subtraction rounds once, the model step
// emits in order after its look-ahead, and strong patterns are left alone.
// Random pictures use a fixed seed that STRIPE_MODEL_SEED overrides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace {

uint32_t seed() {
    const char* s = std::getenv("STRIPE_MODEL_SEED");
    return s ? uint32_t(std::strtoul(s, nullptr, 10)) : 12345u;
}

struct Clip {
    int64_t width, height;
    int bits;
    std::vector<std::vector<uint16_t>> frames;  // one sample per element
};

// Soft shapes, texture and noise, moving a little from frame to frame, with
// an optional vertical stripe (amplitude in 8-bit levels).
Clip make_clip(int64_t w, int64_t h, int bits, int count, double stripe, double period, uint32_t s) {
    std::mt19937 rng(s);
    std::normal_distribution<double> noise(0, 2);
    Clip c{w, h, bits, {}};
    const double scale = std::ldexp(1.0, bits - 8), top = std::ldexp(1.0, bits) - 1;
    for (int n = 0; n < count; ++n) {
        std::vector<uint16_t> f(size_t(w * h));
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                double v = 110 + 40 * std::sin((x + 2 * n) * 0.031) * std::cos(y * 0.043) + noise(rng);
                v += stripe * std::cos(2 * M_PI * double(x) / period + 0.7);
                f[size_t(y * w + x)] = uint16_t(std::lround(std::clamp(v * scale, 0.0, top)));
            }
        c.frames.push_back(std::move(f));
    }
    return c;
}

// Planes in the library's storage: bytes for 8 bits, uint16_t above.
struct Stored {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    stripe_model::Plane plane(int64_t w, int64_t h, int bits) {
        return bits == 8 ? stripe_model::Plane{bytes.data(), w, h, w, bits} : stripe_model::Plane{words.data(), w, h, w, bits};
    }
};

Stored store(const std::vector<uint16_t>& f, int bits) {
    Stored s;
    if (bits == 8)
        s.bytes.assign(f.begin(), f.end());
    else
        s.words = f;
    return s;
}

std::vector<uint16_t> load(const Stored& s, int bits) {
    return bits == 8 ? std::vector<uint16_t>(s.bytes.begin(), s.bytes.end()) : s.words;
}

// Measure, model and apply over a whole clip, as a front end would.
std::vector<std::vector<uint16_t>> run(const Clip& c, std::vector<stripe_model::FrameModel>* models = nullptr,
                                       const stripe_model::Settings& settings = {}) {
    stripe_model::Layout layout(c.width, c.height, c.bits, settings);
    stripe_model::Model model(layout);
    std::vector<stripe_model::FrameModel> out_models;
    stripe_model::FrameModel m;
    int64_t index = 0;
    for (const auto& f : c.frames) {
        Stored s = store(f, c.bits);
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, s.plane(c.width, c.height, c.bits), stats, index++);
        model.push(std::move(stats));
        while (model.next(m)) out_models.push_back(m);
    }
    model.finish();
    while (model.next(m)) out_models.push_back(m);
    std::vector<std::vector<uint16_t>> out;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        Stored s = store(c.frames[i], c.bits);
        stripe_model::Plane p = s.plane(c.width, c.height, c.bits);
        stripe_model::apply(out_models.at(i), p, p);
        out.push_back(load(s, c.bits));
    }
    if (models) *models = out_models;
    return out;
}

TEST(StripeModel, CleanPlanesComeBackByteForByteAtEverySizeAndDepth) {
    struct Size {
        int64_t w, h;
    };
    const Size sizes[] = {{1, 1}, {2, 300}, {300, 2}, {37, 23}, {161, 121}, {320, 180}};
    for (int bits : {8, 10, 12, 16})
        for (const Size& s : sizes) {
            const Clip c = make_clip(s.w, s.h, bits, 12, 0, 10, seed());
            std::vector<stripe_model::FrameModel> models;
            const auto out = run(c, &models);
            ASSERT_EQ(models.size(), c.frames.size());
            for (size_t i = 0; i < out.size(); ++i) {
                EXPECT_TRUE(models[i].empty()) << s.w << "x" << s.h << " at " << bits << " bits, frame " << i;
                EXPECT_EQ(out[i], c.frames[i]) << s.w << "x" << s.h << " at " << bits << " bits, seed " << seed();
            }
        }
}

TEST(StripeModel, RemovesAStripeAtEveryDepth) {
    for (int bits : {8, 10, 16}) {
        const Clip clean = make_clip(320, 180, bits, 24, 0, 9.3, seed());
        const Clip striped = make_clip(320, 180, bits, 24, 3, 9.3, seed());
        const auto out = run(striped);
        double before = 0, after = 0;
        for (size_t f = 0; f < out.size(); ++f)
            for (size_t i = 0; i < out[f].size(); ++i) {
                const double a = double(striped.frames[f][i]) - clean.frames[f][i];
                const double b = double(out[f][i]) - clean.frames[f][i];
                before += a * a;
                after += b * b;
            }
        EXPECT_LT(after, 0.1 * before) << bits << " bits, seed " << seed();
    }
}

TEST(StripeModel, RemovesAStripeOverAQuarterAndLeavesTheRestAlone) {
    // A stripe in the lower left quarter only: diluted fourfold in the whole
    // picture, it must still be found, and taken away there alone.
    const int64_t w = 512, h = 288;
    const Clip clean = make_clip(w, h, 8, 32, 0, 9, seed());
    Clip striped = clean;
    for (int n = 0; n < int(striped.frames.size()); ++n)
        for (int64_t y = h / 2; y < h; ++y)
            for (int64_t x = 0; x < w / 2; ++x) {
                uint16_t& v = striped.frames[size_t(n)][size_t(y * w + x)];
                v = uint16_t(std::lround(std::clamp(v + 1.2 * std::cos(2 * M_PI * double(x) / 9 + 0.4), 0.0, 255.0)));
            }
    const auto out = run(striped);
    double before = 0, after = 0;
    size_t changed_elsewhere = 0;
    for (size_t f = 0; f < out.size(); ++f)
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const size_t i = size_t(y * w + x);
                const double a = double(striped.frames[f][i]) - clean.frames[f][i];
                const double b = double(out[f][i]) - clean.frames[f][i];
                before += a * a;
                after += b * b;
                // A margin of a cell or so around the quarter may be taken in.
                if ((y < h / 2 - 24 || x >= w / 2 + 40) && out[f][i] != striped.frames[f][i]) ++changed_elsewhere;
            }
    EXPECT_LT(after, 0.25 * before) << "seed " << seed();
    EXPECT_EQ(changed_elsewhere, 0u) << "seed " << seed();
}

TEST(StripeModel, ModelsComeOutInOrderAfterTheLookAhead) {
    stripe_model::Settings settings;
    settings.lookahead = 5;
    const Clip c = make_clip(64, 48, 8, 9, 0, 10, seed());
    stripe_model::Layout layout(c.width, c.height, 8, settings);
    stripe_model::Model model(layout);
    stripe_model::FrameModel m;
    int64_t taken = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        Stored s = store(c.frames[i], 8);
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, s.plane(c.width, c.height, 8), stats, int64_t(i));
        model.push(std::move(stats));
        while (model.next(m)) EXPECT_EQ(m.frame, taken++);
        // Frame n's model is ready once frame n + lookahead is in.
        EXPECT_EQ(taken, std::max<int64_t>(0, int64_t(i) + 1 - settings.lookahead));
    }
    model.finish();
    while (model.next(m)) EXPECT_EQ(m.frame, taken++);
    EXPECT_EQ(taken, int64_t(c.frames.size()));
    EXPECT_EQ(model.pending(), 0);
}

// A hand-made model: a vertical component whose value is known at each
// column, over part of the plane.
stripe_model::FrameModel half_model(double c0) {
    stripe_model::FrameModel m;
    m.frame = 0;
    m.bits = 8;
    stripe_model::Component c;
    c.orientation = stripe_model::Orientation::Vertical;
    c.frequency = 0.5;  // cos(pi x): +c0, -c0, +c0, ...
    c.harmonics = {{1, c0, 0}};
    c.region = {{0, 0, 4, 2}};  // columns 0-3 of rows 0-1
    m.components.push_back(c);
    return m;
}

TEST(StripeModel, ApplyRoundsOnceHalvesUpClampsAndKeepsToItsRegion) {
    // Expected by hand: out = clamp(floor(in - m + 1/2)), except that
    // samples at 0 and 255 stay (a stripe there may have been clipped).
    struct Row {
        double m;  // the component's value at column 0
        uint8_t in;
        uint8_t col0, col1;  // in - m and in + m, rounded halves up
    } rows[] = {
        {0.5, 10, 10, 11},    // 9.5 -> 10, 10.5 -> 11
        {0.49, 10, 10, 10},   // 9.51 -> 10, 10.49 -> 10
        {1.5, 1, 0, 3},       // -0.5 -> 0 (halves up), 2.5 -> 3
        {2.5, 2, 0, 5},       // -0.5 clamps to 0, 4.5 -> 5
        {2.0, 254, 252, 255}, // 256 clamps to 255
        {1.5, 0, 0, 0},       // at the end of the range: stays
        {2.0, 255, 255, 255}, // likewise
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> plane(6 * 3, r.in), out(plane.size());
        stripe_model::apply(half_model(r.m), stripe_model::ConstPlane{plane.data(), 6, 3, 6, 8},
                       stripe_model::Plane{out.data(), 6, 3, 6, 8});
        EXPECT_EQ(out[0], r.col0) << "m " << r.m;
        EXPECT_EQ(out[1], r.col1) << "m " << r.m;
        EXPECT_EQ(out[6 + 2], r.col0) << "row 1";
        EXPECT_EQ(out[4], r.in) << "column 4 is outside the region";
        EXPECT_EQ(out[2 * 6], r.in) << "row 2 is outside the region";
    }
}

TEST(StripeModel, RenderRemovedShowsTheDifferenceAroundMidGrey) {
    std::vector<uint16_t> plane(6 * 3, 500), out(plane.size());
    stripe_model::FrameModel m = half_model(1.0);
    m.bits = 10;
    m.components[0].harmonics[0].c = 4.0;  // sample units
    stripe_model::render_removed(m, stripe_model::ConstPlane{plane.data(), 6, 3, 6, 10}, stripe_model::Plane{out.data(), 6, 3, 6, 10},
                            8);
    EXPECT_EQ(out[0], 512 + 8 * 4);  // 4 taken away
    EXPECT_EQ(out[1], 512 - 8 * 4);  // 4 added
    EXPECT_EQ(out[4], 512);          // untouched
}

TEST(StripeModel, StrongPeriodicPatternsArePictureAndStay) {
    // Bars 30 levels deep, the same in every frame: picture, not stripe.
    for (double depth : {12.0, 30.0}) {
        const Clip c = make_clip(320, 180, 8, 16, depth, 12, seed());
        const auto out = run(c);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.frames[i]) << depth << " levels, frame " << i;
    }
}

TEST(StripeModel, RejectsPlanesThatDoNotMatchTheLayout) {
    stripe_model::Layout layout(16, 16, 8);
    std::vector<uint8_t> p(32 * 32);
    stripe_model::FrameStats stats;
    EXPECT_THROW(stripe_model::measure(layout, stripe_model::ConstPlane{p.data(), 32, 32, 32, 8}, stats), std::invalid_argument);
    EXPECT_THROW(stripe_model::Layout(0, 5, 8), std::invalid_argument);
    EXPECT_THROW(stripe_model::Layout(5, 5, 17), std::invalid_argument);
}

}  // namespace

namespace {

// The share of the stripe's energy (striped - clean) over frames [from, to)
// that the output takes away.
double removed_share(const Clip& clean, const Clip& striped, const std::vector<std::vector<uint16_t>>& out, size_t from,
                     size_t to) {
    double before = 0, after = 0;
    for (size_t f = from; f < to; ++f)
        for (size_t i = 0; i < out[f].size(); ++i) {
            const double a = double(striped.frames[f][i]) - clean.frames[f][i];
            const double b = double(out[f][i]) - clean.frames[f][i];
            before += a * a;
            after += b * b;
        }
    return before > 0 ? 1 - after / before : 1.0;
}

TEST(StripeModel, RemovesAStripeThatStartsAtAnyFrame) {
    // A 3-level stripe of period 7 from frame `onset` to the end: wherever
    // the onset falls against the look-ahead window (a frame that sees it
    // only in its last look-ahead frame included), it is removed once it is
    // there.
    const int frames = 44;
    const Clip clean = make_clip(192, 128, 8, frames, 0, 7, seed());
    const Clip full = make_clip(192, 128, 8, frames, 3, 7, seed());
    stripe_model::Settings settings;
    settings.lookahead = 16;
    for (int onset = 1; onset + 10 <= frames; ++onset) {
        Clip striped = clean;
        for (int f = onset; f < frames; ++f) striped.frames[size_t(f)] = full.frames[size_t(f)];
        const auto out = run(striped, nullptr, settings);
        EXPECT_GE(removed_share(clean, striped, out, size_t(onset), size_t(frames)), 0.7)
            << "onset " << onset << ", seed " << seed();
    }
}

}  // namespace

namespace {

TEST(StripeModel, NeverSubtractsWhereThePatternIsNot) {
    // A stripe over three quarters of the picture (all but the top left):
    // no rectangle holds it, the whole picture explains it best, and the
    // fitted pattern must still not be subtracted where it would add to the
    // picture rather than take away: the clean quarter stays as it is.
    const int64_t w = 512, h = 288;
    const Clip clean = make_clip(w, h, 8, 32, 0, 9, seed());
    Clip striped = clean;
    for (int n = 0; n < int(striped.frames.size()); ++n)
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                if (y < h / 2 && x < w / 2) continue;
                uint16_t& v = striped.frames[size_t(n)][size_t(y * w + x)];
                v = uint16_t(std::lround(std::clamp(v + 2.0 * std::cos(2 * M_PI * double(x) / 9 + 0.4), 0.0, 255.0)));
            }
    const auto out = run(striped);
    size_t changed_in_clean_quarter = 0;
    for (size_t f = 0; f < out.size(); ++f)
        for (int64_t y = 0; y < h / 2 - 24; ++y)
            for (int64_t x = 0; x < w / 2 - 40; ++x)
                changed_in_clean_quarter += out[f][size_t(y * w + x)] != striped.frames[f][size_t(y * w + x)];
    EXPECT_EQ(changed_in_clean_quarter, 0u) << "seed " << seed();
    EXPECT_GE(removed_share(clean, striped, out, 0, out.size()), 0.6) << "seed " << seed();
}

// A page of text: lines of dark glyphs (random strokes, words and spaces)
// every `pitch` rows on paper with a little noise, still or zooming in by
// `zoom` a frame, with an optional horizontal stripe (amplitude in 8-bit
// levels).
Clip make_text_page(int64_t w, int64_t h, int count, int pitch, double stripe, double period, uint32_t s,
                    double zoom = 0) {
    std::mt19937 rng(s);
    std::uniform_int_distribution<int> glyph(3, 8), space(1, 3), word(2, 8);
    std::bernoulli_distribution ink(0.05);
    std::vector<double> page(size_t(w * h), 225.0);
    const int x_height = pitch / 2;
    for (int64_t top = pitch / 3; top + x_height < h; top += pitch) {
        int64_t x = 12;
        while (x < w - 12) {
            for (int g = word(rng); g > 0 && x < w - 12; --g) {
                const int gw = glyph(rng);
                for (int64_t y = top; y < top + x_height; ++y)
                    for (int64_t i = x; i < std::min(w - 12, x + gw); ++i)
                        if (ink(rng)) page[size_t(y * w + i)] = 40;
                x += gw + 1;
            }
            x += 3 * space(rng);
        }
    }
    std::normal_distribution<double> noise(0, 1);
    Clip c{w, h, 8, {}};
    for (int n = 0; n < count; ++n) {
        std::vector<uint16_t> f(size_t(w * h));
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                // Bilinear from the page, scaled about its centre.
                const double scale = 1 + zoom * n, px = (x - w / 2.0) / scale + w / 2.0, py = (y - h / 2.0) / scale + h / 2.0;
                const int64_t x0 = std::clamp<int64_t>(int64_t(std::floor(px)), 0, w - 2);
                const int64_t y0 = std::clamp<int64_t>(int64_t(std::floor(py)), 0, h - 2);
                const double fx = std::clamp(px - double(x0), 0.0, 1.0), fy = std::clamp(py - double(y0), 0.0, 1.0);
                auto at = [&](int64_t xx, int64_t yy) { return page[size_t(yy * w + xx)]; };
                const double paper = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                     fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                const double v = paper + noise(rng) + stripe * std::cos(2 * M_PI * double(y) / period);
                f[size_t(y * w + x)] = uint16_t(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        c.frames.push_back(std::move(f));
    }
    return c;
}

TEST(StripeModel, LinesOfTextArePictureAndAStripeOverThemIsNot) {
    // The rows with ink carry all the detail along them and the rows between
    // none: no stripe does that. Still or zooming (the lines' spacing and its
    // harmonics then smear, and either may be seen first), the page stays;
    // a stripe of its own period over it still goes.
    for (int pitch : {16, 20, 23}) {
        for (double zoom : {0.0, 0.003, 0.006}) {
            const Clip page = make_text_page(480, 270, 48, pitch, 0, 1, seed() + uint32_t(pitch), zoom);
            const auto out = run(page);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], page.frames[i]) << "pitch " << pitch << ", zoom " << zoom << ", frame " << i;
        }
        const Clip page = make_text_page(480, 270, 24, pitch, 0, 1, seed() + uint32_t(pitch));
        const Clip striped = make_text_page(480, 270, 24, pitch, 2.5, 9.1, seed() + uint32_t(pitch));
        EXPECT_GE(removed_share(page, striped, run(striped), 0, page.frames.size()), 0.7) << "pitch " << pitch;
    }
}

}  // namespace

namespace {

TEST(StripeModel, FitsTheAmplitudeAndPhaseOfEachHarmonic) {
    // A 16-bit picture of soft shapes with a stripe of two known harmonics:
    // the emitted terms are the stripe's, to a small fraction of a level.
    const int64_t w = 320, h = 180;
    const double period = 9.3, a1 = 2.5, p1 = 0.7, a2 = 1.0, p2 = -1.2;
    const double level = 256;
    Clip c{w, h, 16, {}};
    for (int n = 0; n < 20; ++n) {
        std::vector<uint16_t> f(size_t(w * h));
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const double a = 2 * M_PI * double(x) / period;
                const double v = 110 + 40 * std::sin((x + 2 * n) * 0.031) * std::cos(y * 0.043) + a1 * std::cos(a + p1) +
                                 a2 * std::cos(2 * a + p2);
                f[size_t(y * w + x)] = uint16_t(std::lround(v * level));
            }
        c.frames.push_back(std::move(f));
    }
    std::vector<stripe_model::FrameModel> models;
    run(c, &models);
    const stripe_model::FrameModel& m = models.at(10);
    ASSERT_EQ(m.components.size(), 1u);
    const stripe_model::Component& k = m.components[0];
    EXPECT_NEAR(1 / k.frequency, period, 0.01);
    ASSERT_GE(k.harmonics.size(), 2u);
    // a cos(t + p) = a cos p cos t - a sin p sin t.
    const double want[2][2] = {{a1 * std::cos(p1), -a1 * std::sin(p1)}, {a2 * std::cos(p2), -a2 * std::sin(p2)}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(k.harmonics[size_t(i)].order, i + 1);
        EXPECT_NEAR(k.harmonics[size_t(i)].c / level, want[i][0], 0.05) << "harmonic " << i + 1;
        EXPECT_NEAR(k.harmonics[size_t(i)].s / level, want[i][1], 0.05) << "harmonic " << i + 1;
    }
}

}  // namespace
