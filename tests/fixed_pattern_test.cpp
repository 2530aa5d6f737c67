// Fixed pattern: offsets of each column (or row) of their own, fixed to the
// sensor, not periodic or a thin line every few dozen pixels. Under a
// picture that moves they are found and taken out; under a still picture
// they cannot be told from it and are left; a moving picture without them,
// its own ruled lines included, is left byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stripe_model/model_file.h"
#include "model_run.h"
#include "stripe_model/stripe_model.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// A picture of random gratings and soft edges, continuous in x and y so
// that a pan by any fraction of a pixel samples it exactly.
struct Scene {
    struct Wave {
        double fx, fy, phase, amplitude;
    };
    std::vector<Wave> waves;
    explicit Scene(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 40; ++i) {
            const double f = 0.004 + 0.12 * u(rng) * u(rng), a = 2 * M_PI * u(rng);
            waves.push_back({f * std::cos(a), f * std::sin(a), 2 * M_PI * u(rng), 3 + 6 * u(rng)});
        }
    }
    double at(double x, double y) const {
        double v = 115 + 30 * std::tanh((x - 150) / 4.0) * std::tanh((y - 90) / 30.0);
        for (const Wave& w : waves) v += w.amplitude * std::cos(2 * M_PI * (w.fx * x + w.fy * y) + w.phase);
        return v;
    }
};

// Offsets of each position, uniform in [-a, a], independent of each other.
std::vector<double> offset_table(int64_t n, double a, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-a, a);
    std::vector<double> t(static_cast<size_t>(n));
    for (double& v : t) v = u(rng);
    return t;
}

// A thin line every `period` positions (at `phase`), `a` levels, nothing
// between: a sensor's line pattern.
std::vector<double> line_table(int64_t n, int period, int phase, double a) {
    std::vector<double> t(static_cast<size_t>(n), 0.0);
    for (int64_t x = phase; x < n; x += period) t[size_t(x)] = a;
    return t;
}

struct Clip {
    int64_t w = 256, h = 192;
    int frames = 64;
    double vx = 0, vy = 0;        // the picture's motion, pixels per frame
    std::vector<double> columns;  // offsets per column (empty: none)
    std::vector<double> rows;     // offsets per row (empty: none)
    // The picture's own ruled lines (ruled paper): every `ruled` pixels of
    // the picture across x, `ruled_depth` levels dark, moving with it.
    int ruled = 0;
    double ruled_depth = 0;
};

// The clip's frames, rounded once; with noise of its own on each sample.
Frames make(const Clip& c, bool with_pattern, uint32_t seed) {
    const Scene scene(seed);
    std::mt19937 rng(seed + 1);
    std::normal_distribution<double> noise(0, 0.8);
    Frames out;
    for (int n = 0; n < c.frames; ++n) {
        std::vector<uint8_t> f(size_t(c.w * c.h));
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x) {
                const double sx = double(x) - c.vx * n;
                double v = scene.at(sx, double(y) - c.vy * n) + noise(rng);
                if (c.ruled > 0) {
                    // A line two pixels wide at its foot, so that a pan by a
                    // fraction of a pixel samples it smoothly.
                    const double to_line = std::fabs(sx - c.ruled * std::round(sx / c.ruled));
                    v -= c.ruled_depth * std::max(0.0, 1 - to_line);
                }
                if (with_pattern) {
                    if (!c.columns.empty()) v += c.columns[size_t(x)];
                    if (!c.rows.empty()) v += c.rows[size_t(y)];
                }
                f[size_t(y * c.w + x)] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        out.push_back(std::move(f));
    }
    return out;
}

using model_run::Result;
using model_run::run;
using model_run::squared_error;

const stripe_model::StripeReport* fixed_report(const Result& r, stripe_model::Orientation o) {
    for (const stripe_model::StripeReport& s : r.report)
        if (s.fixed && s.orientation == o) return &s;
    return nullptr;
}

// The RMS of a table about its mean: the strength the report should give.
double rms(const std::vector<double>& t) {
    double m = 0, s = 0;
    for (double v : t) m += v;
    m /= double(t.size());
    for (double v : t) s += (v - m) * (v - m);
    return std::sqrt(s / double(t.size()));
}

TEST(FixedPattern, FoundAndTakenOutUnderAMovingPicture) {
    // Column offsets under a pan either way, faster and slower; row offsets
    // under a pan down; both at once under a diagonal pan.
    struct Case {
        const char* name;
        double vx, vy;
        double column_amplitude, row_amplitude;
    };
    const Case cases[] = {{"columns, pan right", 1.3, 0.0, 4.0, 0},
                          {"columns, slow pan left", -0.45, 0.0, 4.0, 0},
                          {"rows, pan down", 0.0, 0.9, 0, 4.0},
                          {"both, pan across and down", 1.3, 0.5, 4.0, 4.0}};
    for (const Case& k : cases) {
        Clip c;
        c.vx = k.vx, c.vy = k.vy;
        if (k.column_amplitude > 0) c.columns = offset_table(c.w, k.column_amplitude, 11);
        if (k.row_amplitude > 0) c.rows = offset_table(c.h, k.row_amplitude, 12);
        const Frames clean = make(c, false, 7), striped = make(c, true, 7);
        const Result r = run(striped, c.w, c.h);
        // Rounded once when made and once when corrected: a quarter of a
        // level squared stays at best, against 5.3 of the table's.
        const double removed = 1 - squared_error(r.out, clean) / squared_error(striped, clean);
        EXPECT_GT(removed, 0.8) << k.name;
        for (int o = 0; o < 2; ++o) {
            const std::vector<double>& table = o == 0 ? c.columns : c.rows;
            const stripe_model::StripeReport* s = fixed_report(r, stripe_model::Orientation(o));
            if (table.empty()) {
                EXPECT_EQ(s, nullptr) << k.name << ": a pattern found where there is none";
                continue;
            }
            ASSERT_NE(s, nullptr) << k.name;
            // Uniform in [-a, a]: a / sqrt(3) RMS; the estimate is shrunk by
            // its error and loses the table's slowest part.
            EXPECT_NEAR(s->strength, rms(table), 0.25 * rms(table)) << k.name;
            EXPECT_EQ(s->period, 0) << k.name;
            ASSERT_FALSE(s->frames.empty()) << k.name;
            EXPECT_EQ(s->frames.front().first, 0) << k.name;
            EXPECT_EQ(s->frames.back().second, c.frames - 1) << k.name;
        }
        EXPECT_NE(stripe_model::describe(r.report, c.w, c.h).find("fixed pattern"), std::string::npos) << k.name;
    }
}

TEST(FixedPattern, LeftWhereItCannotBeToldFromThePicture) {
    // The same offsets under a still picture are part of it as far as any
    // frame can tell; a moving picture without them has none to take.
    struct Case {
        const char* name;
        double vx, vy;
        bool pattern;
    };
    const Case cases[] = {{"offsets under a still picture", 0, 0, true},
                          {"a clean picture panning sideways", 1.3, 0, false},
                          {"a clean picture panning down and across", 0.7, 0.9, false}};
    for (const Case& k : cases) {
        Clip c;
        c.vx = k.vx, c.vy = k.vy;
        c.columns = offset_table(c.w, 3.0, 11);
        const Frames in = make(c, k.pattern, 7);
        const Result r = run(in, c.w, c.h);
        EXPECT_EQ(fixed_report(r, stripe_model::Orientation::Vertical), nullptr) << k.name;
        EXPECT_EQ(fixed_report(r, stripe_model::Orientation::Horizontal), nullptr) << k.name;
        EXPECT_EQ(squared_error(r.out, in), 0) << k.name << ": the picture was changed";
    }
}

TEST(FixedPattern, LinePatternFoundAtItsPeriodUnderAMovingPicture) {
    // A thin line every P pixels fixed to the sensor, faint (1 to 2 levels:
    // 0.18 to 0.27 levels RMS, under what a pattern that does not repeat
    // needs), found folded at its period where the picture moves.
    struct Case {
        const char* name;
        double vx, vy;
        stripe_model::Orientation o;
        int period, phase;
        double amplitude;
    };
    const Case cases[] = {{"a 1-level line every 32 columns, pan right", 1.3, 0.0, stripe_model::Orientation::Vertical, 32, 5, 1.0},
                          {"a dark line every 24 rows, pan down", 0.2, 0.9, stripe_model::Orientation::Horizontal, 24, 0, -1.5},
                          {"a 2-level line every 56 columns, slow pan left", -0.45, 0.0, stripe_model::Orientation::Vertical, 56, 40, 2.0}};
    for (const Case& k : cases) {
        Clip c;
        c.vx = k.vx, c.vy = k.vy;
        const bool columns = k.o == stripe_model::Orientation::Vertical;
        const std::vector<double> table = line_table(columns ? c.w : c.h, k.period, k.phase, k.amplitude);
        (columns ? c.columns : c.rows) = table;
        const Frames clean = make(c, false, 7), striped = make(c, true, 7);
        const Result r = run(striped, c.w, c.h);
        const stripe_model::StripeReport* s = fixed_report(r, k.o);
        ASSERT_NE(s, nullptr) << k.name << ": " << stripe_model::describe(r.report, c.w, c.h);
        EXPECT_EQ(s->period, k.period) << k.name;
        EXPECT_NEAR(s->strength, rms(table), 0.3 * rms(table)) << k.name;
        // Faint, it takes a few of the searches (every fixed_every = 8
        // frames) to stand out: found by the fourth, then taken out to the
        // end. The line is one level off on its samples and a corrected
        // sample is rounded once: an estimate within half a level of the
        // line puts every line sample back, and folded over 4 to 10
        // repeats the other positions' estimates stay well under half a
        // level, so most of it goes (0.8 of the error squared at least).
        ASSERT_FALSE(s->frames.empty()) << k.name;
        const size_t from = size_t(s->frames.front().first);
        EXPECT_LE(from, 24u) << k.name;
        EXPECT_EQ(s->frames.back().second, c.frames - 1) << k.name;
        const Frames out_after(r.out.begin() + std::ptrdiff_t(from), r.out.end()),
            clean_after(clean.begin() + std::ptrdiff_t(from), clean.end()),
            striped_after(striped.begin() + std::ptrdiff_t(from), striped.end());
        const double removed = 1 - squared_error(out_after, clean_after) / squared_error(striped_after, clean_after);
        EXPECT_GT(removed, 0.8) << k.name;
        EXPECT_EQ(fixed_report(r, columns ? stripe_model::Orientation::Horizontal : stripe_model::Orientation::Vertical),
                  nullptr)
            << k.name;
    }
}

TEST(FixedPattern, PicturesOwnRuledLinesLeftByteForByte) {
    // Ruled paper under a moving camera: its lines repeat at a whole period
    // as a sensor's would, but move with the picture; and the same paper
    // still, where nothing tells them from a sensor's.
    struct Case {
        const char* name;
        double vx, vy;
        int ruled;
        double depth;
    };
    const Case cases[] = {{"lines every 32 px, panned sideways", 1.3, 0.0, 32, 12},
                          {"lines every 40 px, pan across and down", 0.9, 0.4, 40, 8},
                          {"lines every 32 px, still", 0.0, 0.0, 32, 12}};
    for (const Case& k : cases) {
        Clip c;
        c.vx = k.vx, c.vy = k.vy;
        c.ruled = k.ruled, c.ruled_depth = k.depth;
        const Frames in = make(c, false, 7);
        const Result r = run(in, c.w, c.h);
        EXPECT_EQ(fixed_report(r, stripe_model::Orientation::Vertical), nullptr) << k.name;
        EXPECT_EQ(squared_error(r.out, in), 0) << k.name << ": the picture was changed: "
                                               << stripe_model::describe(r.report, c.w, c.h);
    }
}

TEST(FixedPattern, AppliedWithOneRoundingPerSample) {
    // A table component alone: each sample less its offset, rounded once
    // (halves up), ends of the range kept; worked out by hand.
    const int64_t w = 4, h = 2;
    stripe_model::FrameModel m;
    m.frame = 0;
    stripe_model::Component c;
    c.orientation = stripe_model::Orientation::Vertical;
    c.table = {1.5, -2.25, 0.49, -0.5};
    c.region = {stripe_model::Rect{0, 0, w, h}};
    m.components.push_back(c);
    stripe_model::Component r;
    r.orientation = stripe_model::Orientation::Horizontal;
    r.table = {0.0, 1.0};
    r.region = {stripe_model::Rect{0, 0, w, h}};
    m.components.push_back(r);
    std::vector<uint8_t> in = {100, 100, 100, 255, 10, 0, 200, 100};
    std::vector<uint8_t> out(in.size());
    stripe_model::apply(m, stripe_model::ConstPlane{in.data(), w, h, w, 8}, stripe_model::Plane{out.data(), w, h, w, 8});
    // Row 0: 100 - 1.5 = 98.5 -> 99; 100 + 2.25 -> 102; 100 - 0.49 -> 100; 255 stays.
    // Row 1 (one more off): 10 - 2.5 = 7.5 -> 8; 0 stays; 200 - 0.49 - 1 = 198.51 -> 199; 100 + 0.5 - 1 -> 100 (99.5 up).
    const std::vector<uint8_t> expected = {99, 102, 100, 255, 8, 0, 199, 100};
    EXPECT_EQ(out, expected);
    EXPECT_DOUBLE_EQ(stripe_model::peak_deviation(c, 8), 2.25);
}

TEST(FixedPattern, SavedModelKeepsTheTableBitForBit) {
    stripe_model::SavedModel m;
    m.width = 6, m.height = 4;
    m.frames = 1;
    m.planes = {{0, 6, 4}};
    stripe_model::Component c;
    c.orientation = stripe_model::Orientation::Vertical;
    c.track = 7;
    c.table = {0.1, 1.0 / 3, -0.0, -2.5, std::nextafter(1.5, 2.0), 5e-324};
    c.region = {{0, 0, 6, 4}};
    stripe_model::Component r = c;
    r.orientation = stripe_model::Orientation::Horizontal;
    r.table = {-1.25, 0.5, 0, 3};
    r.envelope = {0.5, 0, 0, 0};
    m.models = {{stripe_model::FrameModel{0, 8, {c, r}}}};
    const std::string text = stripe_model::format_model(m);
    EXPECT_EQ(text.rfind("destripe-model 4\n", 0), 0u);
    stripe_model::SavedModel back;
    std::string error;
    ASSERT_TRUE(stripe_model::parse_model(text, "x", back, error)) << error;
    ASSERT_EQ(back.models.size(), 1u);
    ASSERT_EQ(back.models[0][0].components.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const stripe_model::Component& a = m.models[0][0].components[i];
        const stripe_model::Component& b = back.models[0][0].components[i];
        EXPECT_EQ(a.orientation, b.orientation);
        ASSERT_EQ(a.table.size(), b.table.size());
        for (size_t k = 0; k < a.table.size(); ++k)
            EXPECT_EQ(std::signbit(a.table[k]), std::signbit(b.table[k])) << k;
        EXPECT_EQ(a.table, b.table);
        EXPECT_EQ(a.envelope.x1, b.envelope.x1);
    }
    // A table of the wrong length, one in a version 3 file, one on a slanted
    // stripe: refused with the line.
    const std::string head =
        "destripe-model 4\nclip 6 4 8 gray 1\nsettings any 32 10 2 80\nspan 0 1\nplane 0 6 4\nframe 0\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {head + "stripe 0 vertical additive 0 0 1 0 1 0 0 6 4 table 4 1 2 3 4\nend\n",
         "x line 7: the fixed pattern's length must be between 6 and 6"},
        {"destripe-model 3" + head.substr(16) + "stripe 0 vertical additive 0 0 1 0 1 0 0 6 4 table 6 1 2 3 4 5 6\nend\n",
         "x line 7: a fixed pattern needs version 4"},
        {head + "stripe 0 slanted additive 0 0.1 0.1 1 0 1 0 0 6 4 table 6 1 2 3 4 5 6\nend\n",
         "x line 7: a fixed pattern is an additive row or column pattern without harmonics"},
        {head + "stripe 0 horizontal additive 0 0 1 0 1 0 0 6 4 table 4 1 2 3 999\nend\n",
         "x line 7: a fixed pattern's value is out of range"},
    };
    for (const auto& k : cases) {
        EXPECT_FALSE(stripe_model::parse_model(k.text, "x", back, error)) << k.message;
        EXPECT_EQ(error, k.message);
    }
}

}  // namespace
