// The proof machinery itself: the scorer against hand-computed figures, the
// stripes against their formulas, the camera, the catalogue's promises
// (stable names, sets that share no footage), and whole cases through a
// filter that does nothing and one that knows the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "camera.h"
#include "catalogue.h"
#include "ffmpeg_io.h"
#include "model_filter.h"
#include "run_case.h"
#include "score.h"
#include "stripes.h"

namespace proof {
namespace {

Clip flat_clip(int w, int h, int frames, int bits, uint16_t value) {
    Clip c;
    c.width = w, c.height = h, c.bits = bits;
    for (int f = 0; f < frames; ++f) {
        Clip::Frame fr;
        for (int p = 0; p < 3; ++p) fr[size_t(p)].assign(size_t(c.plane_width(p)) * size_t(c.plane_height(p)), value);
        c.frames.push_back(fr);
    }
    return c;
}

TEST(ProofScore, MatchesHandComputedFigures) {
    // 4 x 2 luma, one frame: the stripe is +2 on column 0 and -2 on column 2.
    const Clip clean = flat_clip(4, 2, 1, 8, 100);
    Clip striped = clean, half = clean, shifted = clean;
    for (int y = 0; y < 2; ++y) {
        striped.frames[0][0][size_t(y * 4 + 0)] = 102;
        striped.frames[0][0][size_t(y * 4 + 2)] = 98;
        half.frames[0][0][size_t(y * 4 + 0)] = 101;  // half of the stripe left on column 0 only
    }
    for (uint16_t& v : shifted.frames[0][0]) v = 101;  // no stripe, but every sample 1 up
    const Score gone = score(clean, striped, clean, 1);
    EXPECT_DOUBLE_EQ(gone.removed, 1.0);
    EXPECT_DOUBLE_EQ(gone.removed_means, 1.0);
    EXPECT_DOUBLE_EQ(gone.stripe_rms, std::sqrt(16.0 / 8));  // four samples of 2
    EXPECT_DOUBLE_EQ(gone.change_rms, std::sqrt(16.0 / 8));
    EXPECT_FALSE(gone.identical);
    const Score none = score(clean, striped, striped, 1);
    EXPECT_DOUBLE_EQ(none.removed, 0.0);
    EXPECT_TRUE(none.identical);
    // Left: 1 on two samples (2) of a stripe of 16.
    EXPECT_DOUBLE_EQ(score(clean, striped, half, 1).removed, 1 - 2.0 / 16);
    // Column means: stripe 2 x (4 + 4) = 16 over columns; rows carry nothing.
    // Left: column 0 at 1 (weight 2) plus rows at 0.25 (weight 4 each): 2 + 0.5.
    EXPECT_DOUBLE_EQ(score(clean, striped, half, 1).removed_means, 1 - 2.5 / 16);
    // Every sample 1 off: 8 against a stripe of 16.
    EXPECT_DOUBLE_EQ(score(clean, striped, shifted, 1).removed, 1 - 8.0 / 16);
    // 10 bits: levels are 8-bit levels.
    Clip c10 = flat_clip(4, 2, 1, 10, 400), s10 = c10;
    s10.frames[0][0][0] = 408;
    EXPECT_DOUBLE_EQ(score(c10, s10, c10, 1).stripe_rms, std::sqrt(4.0 / 8));
}

TEST(ProofStripes, FollowTheirFormulas) {
    Stripe cosine;  // vertical, period 8, 2 levels
    cosine.amplitude = 2;
    EXPECT_DOUBLE_EQ(stripe_profile(cosine, 0, 5, 0), 1.0);
    EXPECT_NEAR(stripe_profile(cosine, 4, 5, 0), -1.0, 1e-12);
    EXPECT_NEAR(stripe_profile(cosine, 2, 9, 0), 0.0, 1e-12);
    Stripe rows = cosine;
    rows.normal = 90;
    EXPECT_NEAR(stripe_profile(rows, 3, 4, 0), -1.0, 1e-12);
    Stripe slanted = cosine;  // along (1, 1) / sqrt(2): x + y = 8 sqrt(2) is one period
    slanted.normal = 45;
    EXPECT_NEAR(stripe_profile(slanted, 4 * std::sqrt(2.0), 4 * std::sqrt(2.0), 0), 1.0, 1e-9);
    Stripe drifting = cosine;
    drifting.drift = M_PI / 2;  // a quarter turn a frame
    EXPECT_NEAR(stripe_profile(drifting, 0, 0, 2), -1.0, 1e-12);
    Stripe line;
    line.profile = Profile::Line;
    line.period = 32;
    for (int x = 0; x < 64; ++x) EXPECT_EQ(stripe_profile(line, x, 0, 0), x % 32 == 0 ? 1.0 : 0.0) << x;
    Stripe table;
    table.profile = Profile::Table;
    table.period = 4;
    table.table = {0.5, -1, 0.25, 0.25};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(stripe_profile(table, x, 0, 0), table.table[size_t(x % 4)]) << x;

    const std::vector<double> t = random_table(7, 3);
    double sum = 0, peak = 0;
    for (double v : t) sum += v, peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(sum, 0, 1e-12);
    EXPECT_DOUBLE_EQ(peak, 1.0);

    // Gain multiplies above black; additive adds; regions and fades gate.
    FloatFrame f = make_float_frame(8, 2);
    for (float& v : f.planes[0].v) v = 116;  // 100 above black
    Stripe gain;
    gain.effect = Effect::Gain;
    gain.amplitude = 0.05;
    gain.x1 = 0.5;  // left half only
    Stripe add = cosine;
    add.fade_in[0] = 0, add.fade_in[1] = 1;  // half strength at 0.5 s
    add_stripes(f, {gain, add}, 25, 50, 50);
    EXPECT_NEAR(f.planes[0].at(0, 0), 116 + 5 + 1, 1e-4);
    EXPECT_NEAR(f.planes[0].at(4, 1), 116 - 1, 1e-4);
}

TEST(ProofCamera, StillAndWholePixelPansCopyThePicture) {
    FloatFrame scene = make_float_frame(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) scene.planes[0].at(x, y) = float((x * 7 + y * 13) % 97);
    Pose still;
    const FloatFrame a = shoot(scene, still, 40, 30);
    EXPECT_EQ(a.planes[0].v, scene.planes[0].v);
    Pose moved;
    moved.cx = 3, moved.cy = -2;  // the frame's centre 3 right and 2 up in the scene
    const FloatFrame b = shoot(scene, moved, 20, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_NEAR(b.planes[0].at(x, y), scene.planes[0].at(x + 13, y + 8), 1e-4);
    // Half a pixel: between the neighbours for a ramp.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) scene.planes[0].at(x, y) = float(x);
    Pose half;
    half.cx = 0.5;
    EXPECT_NEAR(shoot(scene, half, 20, 10).planes[0].at(10, 5), 20.5, 1e-3);
}

TEST(ProofCatalogue, NamesAreStableAndSetsShareNoFootage) {
    CatalogueOptions o;
    o.count = 2;
    const std::vector<ProofCase> a = catalogue("tuning", o), b = catalogue("tuning", o), h = catalogue("heldout", o);
    ASSERT_EQ(a.size(), b.size());
    std::set<std::string> names;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].description, b[i].description);
        EXPECT_TRUE(names.insert(a[i].name).second) << a[i].name;
    }
    for (const Kind& k : kinds())
        EXPECT_TRUE(std::any_of(h.begin(), h.end(), [&](const ProofCase& c) { return c.kind == k.name; })) << k.name;
    const std::vector<std::string> tp = set_pictures("tuning"), hp = set_pictures("heldout");
    for (const std::string& p : hp) EXPECT_EQ(std::count(tp.begin(), tp.end(), p), 0) << p;
    o.seed = 2;
    const std::vector<ProofCase> c = catalogue("tuning", o);
    EXPECT_NE(a[0].description, c[0].description);
}

ProofCase small_case() {
    ProofCase c;
    c.name = "smoke";
    c.kind = "additive";
    c.width = 64, c.height = 48, c.frames = 6;
    c.source.type = Source::Type::Texture;
    c.source.texture = Texture::Bricks;
    c.source.camera.motion = Motion::Shake;
    c.source.camera.shake = 2;
    Stripe s;
    s.period = 6;
    c.stripes = {s};
    return c;
}

TEST(ProofCases, IdentityScoresNothingAndTheOracleEverything) {
    ProofCase c = small_case();
    for (int bits : {8, 10}) {
        c.bits = bits;
        const CaseResult none = run_case(c, Filter::Identity), all = run_case(c, Filter::Oracle);
        ASSERT_TRUE(none.error.empty()) << none.error;
        EXPECT_DOUBLE_EQ(none.score.removed, 0.0);
        EXPECT_TRUE(none.score.identical);
        EXPECT_DOUBLE_EQ(all.score.removed, 1.0);
        EXPECT_NEAR(all.score.stripe_rms, std::sqrt(2.0), 0.15);  // a cosine of peak 2
    }
    // Under noise the rounding of a stripe is random, and even the stripe
    // taken away exactly leaves some of it: for this cosine of peak 2 at
    // phase 0.7 over 64 columns, 1 - 0.856 of its energy (the samples' own
    // fractions uniform; computed on its own, sample by sample).
    ProofCase noisy = c;
    noisy.bits = 8;
    noisy.stripes[0].phase = 0.7;
    noisy.noise.read = 3;
    const CaseResult best = run_case(noisy, Filter::Ideal);
    ASSERT_TRUE(best.error.empty()) << best.error;
    EXPECT_NEAR(best.score.removed, 0.856, 0.01);
    ProofCase clean = c;
    clean.stripes.clear();
    clean.noise.read = 3;
    EXPECT_TRUE(run_case(clean, Filter::Ideal).score.identical);
    clean.noise.read = 0;
    const CaseResult r = run_case(clean, Filter::Identity);
    EXPECT_TRUE(r.score.identical);
    EXPECT_EQ(r.score.change_rms, 0.0);
    EXPECT_TRUE(std::isnan(r.score.removed));  // nothing to remove: no figure
}

TEST(ProofCases, CompressedClipsScoreOnMeans) {
    ProofCase c = small_case();
    c.codec = "libx264";
    c.crf = 18;
    const CaseResult all = run_case(c, Filter::Oracle);
    ASSERT_TRUE(all.error.empty()) << all.error;
    EXPECT_DOUBLE_EQ(all.score.removed_means, 1.0);
    EXPECT_DOUBLE_EQ(judged(c, all.score), 1.0);
    // The codec kept most of a 2-level stripe.
    EXPECT_GT(all.score.stripe_rms, 0.8);
}

TEST(ProofCases, TheModelDriverKeepsACleanClipAtEveryDepth) {
    for (int bits : {8, 10}) {
        const Clip flat = flat_clip(96, 64, 8, bits, uint16_t(100 << (bits - 8)));
        const ModelRun r = run_model(flat, true);
        EXPECT_EQ(r.out.frames, flat.frames) << bits;
        EXPECT_TRUE(r.found.empty());
    }
}

// Sensor noise must not turn the picture's own structure into stripes, nor
// tip a faint stripe's fit towards the picture: tuning draws of the noise
// kind (seed 3) that once came out worse than their input, and their clean
// clips (the same noise, no stripe), which must come out byte for byte.
//   a still roof of tiles under 2.2 levels, a faint stripe across the
//   columns: a line of its rows, found every 72 px, refined to 85 px (past
//   the longest period) and was taken as a 4-level stripe (-8.3 removed);
//   a cellular automaton under 3.4 levels, a 1-level offset table every 16
//   columns: its faint term every 2 px was fitted as a gain (a percent of
//   the picture's level) and made the clip worse (-0.6).
TEST(ProofCases, SensorNoiseLeavesThePictureAlone) {
    struct Case {
        const char* name;
        const char* footage;
        const char* wrong;  // what the model must not report
    };
    const Case cases[] = {
        {"noise/t01", "roof-tiles", "horizontal"},
        {"noise/t10", "life", "gain"},
    };
    CatalogueOptions options;
    options.seed = 3;
    options.count = 16;
    const std::vector<ProofCase> all = catalogue("tuning", options);
    for (const Case& k : cases) {
        const auto it = std::find_if(all.begin(), all.end(), [&](const ProofCase& c) { return c.name == k.name; });
        ASSERT_NE(it, all.end()) << k.name;
        ASSERT_NE(it->description.find(k.footage), std::string::npos) << it->description;
        ASSERT_GE(it->noise.read, 1.5) << it->description;
        ProofCase clean = *it;
        clean.stripes.clear();
        const CaseResult c = run_case(clean, Filter::Model);
        ASSERT_TRUE(c.error.empty()) << c.error;
        EXPECT_TRUE(c.score.identical) << k.name << " clean: " << c.score.change_rms;
        const CaseResult s = run_case(*it, Filter::Model);
        ASSERT_TRUE(s.error.empty()) << s.error;
        EXPECT_GE(s.score.removed, 0.0) << it->description;
        for (const std::string& f : s.found) EXPECT_EQ(f.find(k.wrong), std::string::npos) << k.name << ": " << f;
    }
}

}  // namespace
}  // namespace proof
