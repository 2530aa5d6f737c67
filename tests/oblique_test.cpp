// Slanted stripes (Axes::Any): the subtraction of a plane wave with one
// rounding per sample at every depth, a slanted stripe found and removed
// under a moving picture, slanted textures that move with the picture left
// alone, and a slanted model saved and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stripe_model/model_file.h"
#include "stripe_model/oblique/waves.h"
#include "stripe_model/stripe_model.h"

namespace {

using stripe_model::Component;
using stripe_model::FrameModel;
using stripe_model::Orientation;

// The wave's value at (x, y), summed straight from its definition.
double wave_at(const Component& c, int64_t x, int64_t y) {
    double v = 0;
    for (const stripe_model::Harmonic& h : c.harmonics) {
        const double a = 2 * M_PI * h.order * (c.frequency * double(x) + c.frequency_y * double(y));
        v += h.c * std::cos(a) + h.s * std::sin(a);
    }
    return v;
}

TEST(Oblique, ApplySubtractsTheWaveRoundedOncePerSample) {
    struct Case {
        int bits;
        int64_t width, height, stride;
        double u, v;
    } cases[] = {
        {8, 67, 23, 70, 0.131, -0.087},
        {10, 64, 31, 64, 0.02, 0.3},
        {12, 33, 40, 41, 0.4, 0.11},
        {16, 50, 17, 50, 0.25, 0.25},
    };
    std::mt19937 rng(11);
    for (const Case& k : cases) {
        const int32_t top = (1 << k.bits) - 1;
        const double unit = double(1 << (k.bits - 8));
        Component c;
        c.orientation = Orientation::Oblique;
        c.frequency = k.u;
        c.frequency_y = k.v;
        c.harmonics = {{1, 2.3 * unit, -1.1 * unit}, {2, 0.4 * unit, 0.7 * unit}};
        c.region = {{5, 3, k.width - 4, k.height}};
        FrameModel model;
        model.bits = k.bits;
        model.components = {c};
        std::uniform_int_distribution<int32_t> sample(0, top);
        std::vector<uint16_t> wide(size_t(k.stride * k.height));
        for (uint16_t& s : wide) s = uint16_t(sample(rng));
        wide[size_t(7 + 5 * k.stride)] = 0;  // the ends of the range stay
        wide[size_t(8 + 5 * k.stride)] = uint16_t(top);
        std::vector<uint8_t> narrow(wide.begin(), wide.end());
        std::vector<uint16_t> out16(wide.size(), 0);
        std::vector<uint8_t> out8(wide.size(), 0);
        if (k.bits == 8)
            stripe_model::apply(model, {narrow.data(), k.width, k.height, k.stride, 8},
                                stripe_model::Plane{out8.data(), k.width, k.height, k.stride, 8});
        else
            stripe_model::apply(model, {wide.data(), k.width, k.height, k.stride, k.bits},
                                stripe_model::Plane{out16.data(), k.width, k.height, k.stride, k.bits});
        int checked = 0;
        for (int64_t y = 0; y < k.height; ++y)
            for (int64_t x = 0; x < k.width; ++x) {
                const size_t i = size_t(y * k.stride + x);
                const int32_t in = k.bits == 8 ? narrow[i] : wide[i];
                const int32_t got = k.bits == 8 ? out8[i] : out16[i];
                const bool inside = x >= 5 && x < k.width - 4 && y >= 3;
                const double m = inside ? wave_at(c, x, y) : 0.0;
                const double frac = -m - std::floor(-m);
                if (std::fabs(frac - 0.5) < 1e-9) continue;  // a tie: either rounding is the wave's
                int32_t want = in + int32_t(std::floor(-m + 0.5));
                want = in == 0 || in == top ? in : std::clamp(want, 0, top);
                ASSERT_EQ(got, want) << k.bits << " bits at " << x << "," << y;
                ++checked;
            }
        EXPECT_GT(checked, int(k.width * k.height) * 9 / 10);
    }
}

// A picture that can pan: smooth shapes and, optionally, a strong slanted
// grating of its own, plus sensor noise; and a slanted stripe over it.
struct Scene {
    double pan_x = 0, pan_y = 0;   // pixels per frame
    double grating = 0;            // levels of the picture's own slanted lines
    double stripe = 0;             // levels of the stripe (fixed to the frame)
    double stripe_drift = 0;       // radians per frame
    double detail = 1;             // share of the picture's fine detail
};

constexpr int64_t kW = 320, kH = 240;
constexpr int kFrames = 48;

// Detail of every size fixed to the picture: random values on a grid of
// 2-pixel cells, read between them bilinearly.
double detail(double X, double Y) {
    constexpr int kCells = 512;
    static const std::vector<double> grid = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> value(-12, 12);
        std::vector<double> g(size_t(kCells * kCells));
        for (double& v : g) v = value(rng);
        return g;
    }();
    const double gx = X / 2 + 64, gy = Y / 2 + 64;
    const int ix = int(std::floor(gx)), iy = int(std::floor(gy));
    const double fx = gx - ix, fy = gy - iy;
    auto at = [&](int i, int j) { return grid[size_t(((j % kCells) + kCells) % kCells * kCells + ((i % kCells) + kCells) % kCells)]; };
    return (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) + fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
}

double picture(const Scene& s, int n, double x, double y) {
    const double X = x + s.pan_x * n, Y = y + s.pan_y * n;
    const double a = 35 * M_PI / 180;
    return 110 + 40 * std::sin(0.031 * X + 0.7) * std::cos(0.023 * Y) + s.detail * detail(X, Y) +
           s.grating * std::cos(2 * M_PI * (X * std::cos(a) + Y * std::sin(a)) / 6.1);
}

double stripe_at(const Scene& s, int n, double x, double y) {
    const double a = 30 * M_PI / 180;
    return s.stripe * std::cos(2 * M_PI * (x * std::cos(a) + y * std::sin(a)) / 5.3 + s.stripe_drift * n);
}

struct Clip {
    // ideal: the striped clip less the true stripe, rounded once (what a
    // perfect fit would give; the clean clip differs from it by rounding).
    std::vector<std::vector<uint8_t>> clean, striped, ideal, out;
    std::vector<stripe_model::StripeReport> found;
};

Clip run(const Scene& s, stripe_model::Axes axes) {
    Clip r;
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 1.0);
    for (int n = 0; n < kFrames; ++n) {
        std::vector<uint8_t> clean(size_t(kW * kH)), striped(clean.size()), ideal(clean.size());
        for (int64_t y = 0; y < kH; ++y)
            for (int64_t x = 0; x < kW; ++x) {
                const double p = picture(s, n, double(x), double(y)) + noise(rng);
                const auto q = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
                clean[size_t(y * kW + x)] = q(p);
                const double st = stripe_at(s, n, double(x), double(y));
                striped[size_t(y * kW + x)] = q(p + st);
                ideal[size_t(y * kW + x)] = q(double(striped[size_t(y * kW + x)]) - std::round(st));
            }
        r.clean.push_back(std::move(clean));
        r.striped.push_back(std::move(striped));
        r.ideal.push_back(std::move(ideal));
    }
    stripe_model::Settings settings;
    settings.axes = axes;
    stripe_model::Layout layout(kW, kH, 8, settings);
    stripe_model::Model model(layout);
    FrameModel m;
    auto emit = [&] {
        std::vector<uint8_t> f = r.striped[size_t(m.frame)];
        stripe_model::apply(m, {f.data(), kW, kH, kW, 8}, stripe_model::Plane{f.data(), kW, kH, kW, 8});
        r.out.push_back(std::move(f));
    };
    for (int n = 0; n < kFrames; ++n) {
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, {r.striped[size_t(n)].data(), kW, kH, kW, 8}, stats, n);
        model.push(std::move(stats));
        while (model.next(m)) emit();
    }
    model.finish();
    while (model.next(m)) emit();
    r.found = model.report();
    return r;
}

size_t samples_changed(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b) {
    size_t n = 0;
    for (size_t f = 0; f < a.size(); ++f)
        for (size_t i = 0; i < a[f].size(); ++i) n += a[f][i] != b[f][i];
    return n;
}

double rms_difference(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b) {
    double sum = 0, count = 0;
    for (size_t n = 0; n < a.size(); ++n)
        for (size_t i = 0; i < a[n].size(); ++i) {
            const double d = double(a[n][i]) - double(b[n][i]);
            sum += d * d;
            count += 1;
        }
    return std::sqrt(sum / count);
}

TEST(Oblique, ASlantedStripeIsFoundAndRemovedUnderAPan) {
    struct Case {
        const char* name;
        Scene scene;
        double removed;  // the least share of the stripe's RMS that goes
    } cases[] = {
        {"still stripe, panned picture", {1.3, 0.4, 0, 2.5, 0}, 0.7},
        // The first frames go by before the drift is known.
        {"drifting stripe, still picture", {0, 0, 0, 2.0, 0.3}, 0.6},
        // Little detail: the stripe is most of what moves in the tiles, and
        // must not pass for the picture's motion.
        {"drifting stripe, flat panned picture", {1.2, 0.2, 0, 1.5, -0.4, 0.1}, 0.6},
        // The pan turns a pattern of the picture by 2 pi f.pan = -0.49
        // rad/frame, the stripe drifts by -0.4 of its own: close, but its own
        // drift explains it and the picture's path does not.
        {"drifting stripe, pan at nearly its drift", {-0.48, 0, 0, 2.0, -0.4}, 0.6},
    };
    for (const Case& c : cases) {
        const Clip r = run(c.scene, stripe_model::Axes::Any);
        ASSERT_EQ(r.out.size(), size_t(kFrames)) << c.name;
        const double before = rms_difference(r.striped, r.ideal), after = rms_difference(r.out, r.ideal);
        EXPECT_LT(after, (1 - c.removed) * before) << c.name << ": " << before << " -> " << after;
        ASSERT_FALSE(r.found.empty()) << c.name;
        const stripe_model::StripeReport& f = r.found.front();
        EXPECT_EQ(f.orientation, Orientation::Oblique) << c.name;
        EXPECT_NEAR(f.angle, 30, 1) << c.name;
        EXPECT_NEAR(f.period, 5.3, 0.05) << c.name;
        EXPECT_NEAR(f.strength, c.scene.stripe, 0.5) << c.name;
        EXPECT_NEAR(std::fabs(f.drift), std::fabs(c.scene.stripe_drift), 0.05) << c.name;
        // Rows and columns only: the slanted stripe is not theirs.
        const Clip both = run(c.scene, stripe_model::Axes::Both);
        EXPECT_EQ(samples_changed(both.out, both.striped), 0u) << c.name;
    }
}

TEST(Oblique, SlantedLinesOfAMovingPictureStay) {
    // The picture's own slanted lines, 3 levels (a stripe's strength), move
    // with it across themselves: they are picture. (A pan along the lines
    // leaves them where a stripe would be: no clip can tell those apart.)
    for (const Scene s : {Scene{1.3, 0.4, 3, 0, 0}, Scene{-0.7, -1.1, 3, 0, 0}, Scene{0.3, 0.2, 3, 0, 0}}) {
        const Clip r = run(s, stripe_model::Axes::Any);
        ASSERT_EQ(r.out.size(), size_t(kFrames));
        EXPECT_EQ(samples_changed(r.out, r.striped), 0u) << "pan " << s.pan_x << "," << s.pan_y;
    }
}

// A still texture's lattice against a stripe's lines, from the lines'
// frequencies alone (cycles per pixel; the bins are 1/64 apart).
TEST(Oblique, LatticePointsOfAStillTextureAreTold) {
    auto line = [](double u, double v, double amplitude) {
        stripe_model::WaveLine w;
        w.u = u, w.v = v, w.kx = int(std::lround(u * 64)), w.ky = int(std::lround(v * 64)), w.amplitude = amplitude;
        return w;
    };
    // A brick wall at 47 degrees: lines every 1/25 cycle along its courses'
    // normal (harmonics 3 and 4 of a 25-px brick), the 3rd at 8.3 px.
    const double c = std::cos(47 * M_PI / 180), s = std::sin(47 * M_PI / 180);
    const std::vector<stripe_model::WaveLine> bricks = {line(3 * c / 25, 3 * s / 25, 5.0)};
    const stripe_model::Parameters p;
    const struct {
        const char* name;
        std::vector<stripe_model::WaveLine> lines;
        double u, v, amplitude;
        bool lattice;
    } cases[] = {
        {"4th harmonic of the brick beside the 3rd", bricks, 4 * c / 25, 4 * s / 25, 3.8, true},
        {"5th harmonic of the brick (5/3 of the 3rd)", bricks, 5 * c / 25, 5 * s / 25, 1.0, true},
        // 1.37 times the brick's line, at 30 degrees: no ratio of small whole numbers.
        {"a stripe across the bricks", bricks, 1.37 * 3 * std::cos(M_PI / 6) / 25, 1.37 * 3 * 0.5 / 25, 2.0, false},
        // Lines two and three bins from a faint candidate, stronger than it.
        {"a faint point among a row of lattice points",
         {line(0.2718, 0.2965, 0.69), line(0.2985, 0.3255, 0.92), line(0.3262, 0.3537, 0.90)},
         0.3085, 0.2875, 0.58, true},
        // The two halves of a herringbone at +-20 degrees, as strong as each other.
        {"the other half of a herringbone",
         {line(0.2 * std::cos(M_PI / 9), -0.2 * std::sin(M_PI / 9), 2.0)},
         0.2 * std::cos(M_PI / 9), 0.2 * std::sin(M_PI / 9), 2.0, false},
        {"one neighbour only", {line(0.2718, 0.2965, 0.69)}, 0.3085, 0.2875, 0.58, false},
        {"neighbours far fainter", {line(0.2718, 0.2965, 0.2), line(0.2985, 0.3255, 0.2)}, 0.3085, 0.2875, 0.58,
         false},
    };
    for (const auto& k : cases) {
        std::string why;
        const bool found = stripe_model::lattice_of(k.lines, k.u, k.v, k.amplitude, why) ||
                           stripe_model::crowded(k.lines, k.u, k.v, k.amplitude, p, why);
        EXPECT_EQ(found, k.lattice) << k.name << ": " << why;
    }
}

// Each bin's median power over the tiles, against a selection of the
// powers the same measure stored per tile: tile counts that fill the
// sorting network's slots and that leave some of them padded, at 8 and 16
// bits.
TEST(Oblique, TheTilesMedianIsTheMiddlePowerOfEveryBin) {
    struct Case {
        int64_t width, height;
        int bits;
    } cases[] = {{1920, 1080, 8}, {330, 260, 8}, {200, 140, 10}, {700, 300, 16}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.bits << " bits");
        const size_t n = size_t(c.width * c.height);
        std::vector<uint8_t> bytes(n);
        std::vector<uint16_t> words(n);
        std::uniform_int_distribution<int> level(0, (1 << c.bits) - 1);
        for (size_t i = 0; i < n; ++i) {
            // A coarse ramp, so that tiles differ, with noise over it.
            const int v = std::min((1 << c.bits) - 1, int(int64_t(i % size_t(c.width)) * (1 << c.bits) / (4 * c.width)) + level(rng) / 2);
            bytes[i] = uint8_t(v);
            words[i] = uint16_t(v);
        }
        stripe_model::Settings settings;
        settings.axes = stripe_model::Axes::Any;
        stripe_model::Layout layout(c.width, c.height, c.bits, settings);
        stripe_model::FrameStats stats;
        const void* data = c.bits == 8 ? static_cast<const void*>(bytes.data()) : words.data();
        stripe_model::measure(layout, {data, c.width, c.height, c.width, c.bits}, stats, 0);
        const size_t bins = stats.tile_median.size();
        ASSERT_GT(bins, 0u);
        ASSERT_EQ(stats.tile_spectra.size() % (2 * bins), 0u);
        const size_t tiles = stats.tile_spectra.size() / (2 * bins);
        ASSERT_GE(tiles, 4u);
        std::vector<float> column(tiles);
        size_t wrong = 0;
        for (size_t k = 0; k < bins; ++k) {
            for (size_t i = 0; i < tiles; ++i) {
                const float* s = stats.tile_spectra.data() + (i * bins + k) * 2;
                column[i] = s[0] * s[0] + s[1] * s[1];
            }
            std::sort(column.begin(), column.end());
            wrong += stats.tile_median[k] != column[tiles / 2];
        }
        EXPECT_EQ(wrong, 0u) << tiles << " tiles";
    }
}

TEST(Oblique, ASlantedModelIsSavedAndReadBackBitForBit) {
    Component c;
    c.orientation = Orientation::Oblique;
    c.frequency = 0.1634;
    c.frequency_y = -0.0943;
    c.track = 4;
    c.harmonics = {{1, 1.0 / 3, -0.7}, {3, 0.1, 0.2}};
    c.region = {{0, 0, 64, 48}};
    stripe_model::SavedModel m;
    m.width = 64;
    m.height = 48;
    m.frames = 1;
    m.settings.axes = stripe_model::Axes::Any;
    m.planes = {{0, 64, 48}};
    m.models = {{FrameModel{0, 8, {c}}}};
    const std::string text = stripe_model::format_model(m);
    EXPECT_EQ(text.rfind("destripe-model 2\n", 0), 0u) << text;
    stripe_model::SavedModel back;
    std::string error;
    ASSERT_TRUE(stripe_model::parse_model(text, "x", back, error)) << error;
    EXPECT_EQ(back.settings.axes, stripe_model::Axes::Any);
    ASSERT_EQ(back.models.size(), 1u);
    ASSERT_EQ(back.models[0][0].components.size(), 1u);
    const Component& b = back.models[0][0].components[0];
    EXPECT_EQ(b.orientation, Orientation::Oblique);
    EXPECT_EQ(b.frequency, c.frequency);
    EXPECT_EQ(b.frequency_y, c.frequency_y);
    EXPECT_EQ(b.harmonics[0].c, c.harmonics[0].c);
    EXPECT_EQ(b.harmonics[1].order, 3);
    // Without slanted stripes the file stays version 1, for older readers.
    m.settings.axes = stripe_model::Axes::Both;
    m.models = {{FrameModel{0, 8, {}}}};
    EXPECT_EQ(stripe_model::format_model(m).rfind("destripe-model 1\n", 0), 0u);
}

}  // namespace
