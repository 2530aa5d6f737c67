// The stripe model's stages on their own: the arbiter's rules as tables of
// evidence and verdicts, and the time stage (drift, on/off, smoothing) and
// the band combination on exact synthetic series. No pictures, no ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "stripe_model/arbiter/arbiter.h"
#include "stripe_model/fit/fit.h"
#include "stripe_model/time/time.h"
#include "stripe_model/tracks/refusals.h"

namespace {

using stripe_model::Action;
using stripe_model::Parameters;
using stripe_model::Verdict;
using cd = std::complex<double>;

// ---- the arbiter --------------------------------------------------------------

stripe_model::CandidateEvidence candidate(double strength, double frequency) {
    stripe_model::CandidateEvidence e;
    e.frequency = frequency;
    e.strength = strength;
    e.max_strength = 10;
    e.min_frequency = 1 / 81.6;
    e.max_frequency = 0.5;
    return e;
}

stripe_model::CandidateEvidence with_cue(stripe_model::CandidateEvidence e, int cue, double frequency, double stripe,
                                    double excess, double spread) {
    e.cues_measured = true;
    stripe_model::CueTest t;
    t.frequency = frequency;
    t.stripe = stripe;
    t.line.excess = excess;
    t.line.spread = spread;
    e.cues[cue].push_back(t);
    return e;
}

stripe_model::CandidateEvidence with_motion(stripe_model::CandidateEvidence e, double power, double carried,
                                            double own) {
    e.motion_measured = true;
    e.motion.measured = true;
    e.motion.frames = 33;
    e.motion.still = 0.1;
    e.motion.power = power;
    e.motion.carried = carried;
    e.motion.own = own;
    return e;
}

TEST(Arbiter, CandidateRulesDecideInTheirOrder) {
    stripe_model::CandidateEvidence textured = candidate(3, 0.1);
    textured.texture_measured = true;
    textured.texture.found = true;
    textured.texture.order = 2;
    textured.texture.frequency = 0.2;
    struct Row {
        const char* what;
        stripe_model::CandidateEvidence e;
        const char* rule;
        Action action;
    } rows[] = {
        {"a faint line", candidate(3, 0.1), "accepted", Action::None},
        {"at the strongest stripe", candidate(10, 0.1), "accepted", Action::None},
        {"above it", candidate(10.5, 0.1), "strength", Action::StrongLine},
        {"strong and out of range: strength first", candidate(12, 0.005), "strength", Action::StrongLine},
        {"longer than the longest period", candidate(3, 0.005), "period-range", Action::RefuseFrequency},
        {"a texture's line at its harmonic", textured, "texture-lines", Action::RefuseHarmonics},
        // Band halves: a line 12 deviations up (limit 10) with 6 times the
        // stripe's power (limit 2^2 = 4).
        {"halves differ clearly", with_cue(candidate(3, 0.1), 0, 0.1, 1, 6, 0.5), "band-halves", Action::PictureLine},
        // ... only 3 times its power: not clear enough, and not sharp (z 12 < 50).
        {"halves differ a little", with_cue(candidate(3, 0.1), 0, 0.1, 1, 3, 0.25), "accepted", Action::None},
        // Sharp (z 60 > 50) and 0.6 of the power (above 0.7^2 = 0.49).
        {"halves differ sharply", with_cue(candidate(3, 0.1), 0, 0.1, 1, 0.6, 0.01), "band-halves", Action::PictureLine},
        // Beyond chance (z 400 > 300), however weak beside the stripe.
        {"halves differ beyond chance", with_cue(candidate(3, 0.1), 0, 0.1, 1, 0.04, 0.0001), "band-halves",
         Action::PictureLine},
        // Activity: z 20 > 10 and 0.05 of the power (above 0.15^2 = 0.0225)...
        {"activity changes", with_cue(candidate(3, 0.1), 1, 0.1, 1, 0.05, 0.0025), "activity", Action::PictureLine},
        // ... but not at a long period (below 1/16 cycle per pixel)...
        {"activity at a long period", with_cue(candidate(3, 0.05), 1, 0.05, 1, 0.05, 0.0025), "accepted", Action::None},
        // ... unless far beyond chance (z 60 > 50) and stronger than the
        // stripe itself (2.25 times its power, above 1.2^2 = 1.44): lines of text.
        {"activity of lines of text", with_cue(candidate(3, 0.05), 1, 0.05, 1, 2.25, 0.0375), "activity",
         Action::PictureLine},
        // As strong as the stripe (a gain stripe's own share of the activity).
        {"activity as strong as the stripe, long period", with_cue(candidate(3, 0.05), 1, 0.05, 1, 1.0, 0.001),
         "accepted", Action::None},
        {"alternate groups differ", with_cue(candidate(3, 0.1), 2, 0.1, 1, 6, 0.5), "alternate-groups",
         Action::PictureLine},
        {"no stripe line to compare with", with_cue(candidate(3, 0.1), 0, 0.1, 0, 6, 0.5), "accepted", Action::None},
        // The picture's motion leaves 10% of the pattern (limit 50%), a drift
        // of its own 60% (limit: the picture's at most 0.5 times that)...
        {"carried by the picture", with_motion(candidate(3, 0.1), 1.0, 0.1, 0.6), "moves-with-picture",
         Action::RefuseHarmonics},
        // ... 40% against 60%: a drift of its own explains it nearly as well.
        {"carried, and nearly as well its own", with_motion(candidate(3, 0.1), 1.0, 0.4, 0.6), "accepted",
         Action::None},
    };
    const Parameters p;
    for (const Row& r : rows) {
        const Verdict v = stripe_model::judge_candidate(r.e, p);
        EXPECT_EQ(std::string(v.rule), r.rule) << r.what << ": " << v.figures;
        EXPECT_EQ(v.accepted, std::string(r.rule) == "accepted") << r.what;
        EXPECT_EQ(v.action, r.action) << r.what;
    }
}

TEST(Arbiter, ParametersMoveTheLimits) {
    Parameters p;
    stripe_model::CandidateEvidence e = with_cue(candidate(3, 0.1), 0, 0.1, 1, 6, 0.5);
    EXPECT_EQ(std::string(stripe_model::judge_candidate(e, p).rule), "band-halves");
    p.split_z = 15;  // the line's 12 deviations no longer clear
    EXPECT_TRUE(stripe_model::judge_candidate(e, p).accepted);
}

TEST(Arbiter, RegionRulesSayWhyInFigures) {
    struct Row {
        const char* what;
        stripe_model::RegionEvidence e;
        const char* rule;
        Action action;
    } rows[] = {
        // quadrature, chi, chi_q, spread, partial, quarter, strength, groups[, spread beyond the noise]
        {"one pattern", {true, 1, 1, 0.05, false, false, 100, 16}, "accepted", Action::None},
        {"varies beyond the noise", {true, 2, 7, 0.2, false, false, 100, 16}, "gain-beyond-noise", Action::Inconsistent},
        {"far beyond the noise", {true, 2, 50, 0.06, false, false, 100, 16}, "gain-far-beyond-noise",
         Action::Inconsistent},
        {"by half where the bands agree", {false, 7, 1, 0.45, false, false, 100, 16}, "gain-varies-by-half",
         Action::Inconsistent},
        {"no one pattern", {false, 2, 1, 0.65, false, false, 100, 16}, "no-one-pattern", Action::Inconsistent},
        {"spread by the noise alone", {false, 2, 1, 0.65, false, false, 100, 16, 0.2}, "accepted", Action::None},
        {"beyond the noise too", {false, 2, 1, 0.65, false, false, 100, 16, 0.61}, "no-one-pattern",
         Action::Inconsistent},
        {"in part, noise or not", {true, 1, 1, 0.41, true, false, 100, 16, 0.1}, "partial-varies", Action::Inconsistent},
        {"a texture's gain", {true, 1, 3, 0.5, false, false, 100, 16}, "texture-gain", Action::Inconsistent},
        {"part varies", {true, 1, 1, 0.41, true, false, 100, 16}, "partial-varies", Action::Inconsistent},
        {"a quarter's track over the whole", {true, 1, 1, 0.05, false, true, 100, 16}, "whole-from-quarter",
         Action::Whole},
        {"weak in its region", {true, 1, 1, 0.05, false, false, 10, 16}, "weak-in-region", Action::Hold},
        {"too few groups", {true, 1, 1, 0.05, false, false, 100, 2}, "few-groups", Action::Hold},
    };
    const Parameters p;
    for (const Row& r : rows) {
        const Verdict v = stripe_model::judge(r.e, p, stripe_model::region_rules());
        EXPECT_EQ(std::string(v.rule), r.rule) << r.what << ": " << v.figures;
        EXPECT_EQ(v.action, r.action) << r.what;
    }
    const Verdict v = stripe_model::judge(rows[9].e, p, stripe_model::region_rules());
    EXPECT_NE(v.figures.find("strength varies 41% over cells, limit 30%"), std::string::npos) << v.figures;
}

TEST(Arbiter, EmissionRules) {
    struct Row {
        stripe_model::EmissionEvidence e;
        const char* rule;
    } rows[] = {
        {{40, 26, 3, 10, 2.9}, "accepted"},
        {{20, 26, 3, 10, 2.9}, "uncertain"},
        {{40, 26, 11, 10, 10.9}, "strength"},
        {{40, 26, 0.3, 10, 0.15}, "too-faint"},
    };
    for (const Row& r : rows) EXPECT_EQ(std::string(stripe_model::judge_emission(r.e, Parameters{}).rule), r.rule);
}

TEST(Arbiter, SuggestsARoundMaxStrengthAboveThePattern) {
    EXPECT_EQ(stripe_model::suggested_max_strength(12), 16);
    EXPECT_EQ(stripe_model::suggested_max_strength(10.2), 14);
    EXPECT_EQ(stripe_model::suggested_max_strength(30), 40);
    for (double s = 10; s < 200; s *= 1.1) EXPECT_GT(stripe_model::suggested_max_strength(s), s);
}

// ---- time ---------------------------------------------------------------------

// A series of one harmonic over frames 0..n-1: amplitude a(d) at frame d.
struct Synthetic {
    std::vector<std::vector<cd>> z;
    std::vector<std::vector<double>> var;
    std::vector<stripe_model::TrackFrame> frames;
    stripe_model::Series s;
    Synthetic(int n, const std::function<cd(int)>& a, double variance, int bands = 1) {
        z.resize(size_t(n));
        var.resize(size_t(n));
        frames.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            z[size_t(i)] = {a(i)};
            var[size_t(i)] = {variance};
            frames[size_t(i)].band_z.assign(size_t(bands), a(i));
            frames[size_t(i)].band_w.assign(size_t(bands), 1.0);
        }
        for (int i = 0; i < n; ++i) {
            s.index.push_back(i);
            s.z.push_back(&z[size_t(i)]);
            s.var.push_back(&var[size_t(i)]);
            s.data.push_back(&frames[size_t(i)]);
            s.on.push_back(1);
        }
    }
};

TEST(Time, DriftFoundFromARotatingAmplitude) {
    const Parameters p;
    const stripe_model::DriftSearch drift(32);
    for (double omega : {-0.6, -0.25, 0.1, 0.4}) {
        Synthetic syn(65, [&](int d) { return std::polar(2.0, omega * (d - 32) + 0.3); }, 0.01);
        EXPECT_NEAR(drift({1}, syn.s, 32, p), omega, 0.003) << omega;
    }
    // Noise alone drifts nowhere: a still amplitude stays at zero drift.
    Synthetic still(65, [](int) { return cd(1.5, -0.5); }, 0.01);
    EXPECT_EQ(drift({1}, still.s, 32, p), 0.0);
}

TEST(Time, GateSwitchesOnWhereTheStripeIs) {
    const Parameters p;
    Synthetic syn(60, [](int d) { return d >= 17 && d < 41 ? cd(1, 0) : cd(0, 0); }, 0.01);
    stripe_model::gate({1}, syn.s, 0, 30, p);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(syn.s.on[size_t(i)], i >= 17 && i < 41) << "frame " << i;
}

TEST(Time, SmoothFollowsAStraightLineInTime) {
    // An amplitude growing linearly: the local line reproduces it at every
    // frame of the run (and the constant would lag).
    const Parameters p;
    Synthetic syn(40, [](int d) { return cd(1 + 0.05 * d, 0.5 - 0.02 * d); }, 1e-6, 4);
    for (size_t ci : {size_t(5), size_t(20), size_t(38)}) {
        const stripe_model::Smoothed sm = stripe_model::smooth({1}, syn.s, ci, 0, p);
        EXPECT_NEAR(sm.z[0].real(), 1 + 0.05 * double(ci), 1e-9) << ci;
        EXPECT_NEAR(sm.z[0].imag(), 0.5 - 0.02 * double(ci), 1e-9) << ci;
    }
}

TEST(Time, SmoothTakesOutThePictureMovingUnderAStillStripe) {
    // A still stripe of amplitude S under a picture that wanders a few
    // pixels (a hand-held camera): each band's amplitude is S plus the
    // picture's own (a part common to the bands, a part of each band's),
    // turned by the picture's shift. Knowing the shifts, the estimate is S; without them the
    // picture's leakage stays in it.
    const Parameters p;
    const cd S(1.5, -0.5);
    const double f = 1.0 / 20;
    const int n = 40, bands = 8;
    std::vector<double> pos(n);
    for (int i = 0; i < n; ++i) pos[size_t(i)] = 4 * std::sin(0.37 * i) + 2 * std::cos(0.23 * i + 1);
    Synthetic syn(n, [](int) { return cd(0, 0); }, 1e-3, bands);
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < bands; ++b) {
            const cd own = std::polar(0.8, 0.4) + std::polar(0.3 + 0.05 * b, 0.9 * b);
            const cd picture = own * std::polar(1.0, -2 * M_PI * f * pos[size_t(i)]);
            syn.frames[size_t(i)].band_z[size_t(b)] = S + picture;
        }
    const size_t ci = 20;
    const stripe_model::Smoothed blind = stripe_model::smooth({1}, syn.s, ci, 0, p);
    EXPECT_GT(std::abs(blind.z[0] - S), 0.1);  // the fixture's picture does leak
    syn.s.position = pos;
    syn.s.frequency = f;
    const stripe_model::Smoothed seen = stripe_model::smooth({1}, syn.s, ci, 0, p);
    EXPECT_LT(std::abs(seen.z[0] - S), 0.02);
    EXPECT_LT(seen.var[0], blind.var[0]);
}

TEST(Fit, BandsCombinedRobustlyAgainstAnOutlier) {
    // Nine bands agree on 2 - 1i, one is far off: the combination stays with
    // the nine, and its variance reflects their small spread.
    std::vector<cd> band_z;
    for (int b = 0; b < 9; ++b) band_z.push_back(cd(2 + 0.01 * (b - 4), -1 + 0.01 * ((b * 7) % 9 - 4)));
    band_z.push_back(cd(40, 30));
    std::vector<double> w(band_z.size(), 1.0);
    std::vector<cd> z;
    std::vector<double> var;
    stripe_model::combine_bands(1, band_z, w, z, var, Parameters{});
    EXPECT_NEAR(z[0].real(), 2, 0.05);
    EXPECT_NEAR(z[0].imag(), -1, 0.05);
    EXPECT_LT(var[0], 0.05);
}

// A picture line's harmonics are picture, those past the Nyquist frequency
// folded back as a drawn texture's sharp edges fold them: a line every 7.68
// columns of a picture 352 wide (0.13021 cycles a pixel) has its fourth
// harmonic at 0.52083, shown at 1 - 0.52083 = 0.47917 (2.087 px).
TEST(Refusals, APictureLinesHarmonicsFoldedBackAtNyquistArePicture) {
    stripe_model::Refusals r;
    const int64_t length = 352;
    r.add(stripe_model::RefusalKind::PictureLine, 0, 1 / 7.68, 100);
    struct Row {
        double f;
        bool picture;
    } rows[] = {
        {0.26042, true},    // second harmonic
        {0.39063, true},    // third
        {0.47917, true},    // fourth, folded
        {0.47917 - 0.004, false},  // 1.4 bins off it: a stripe of its own
        {1 - 5 / 7.68, true},      // fifth, folded (0.34896)
        {0.43, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(r.picture_harmonic(0, row.f, 10, length, Parameters{}), row.picture) << row.f;
        EXPECT_FALSE(r.picture_harmonic(1, row.f, 10, length, Parameters{})) << "other axis " << row.f;
    }
    EXPECT_FALSE(r.picture_harmonic(0, 0.47917, 101, length, Parameters{}));  // expired
    // Lines of text every 22 rows show their third harmonic (every 7.33
    // rows) strongest; its seventh folds back to 1 - 21/22 = 1/22, the
    // text's own spacing, which is its fundamental and is judged on its own
    // (its fifth harmonic, every 4.4 rows, refused with it).
    stripe_model::Refusals text;
    text.add(stripe_model::RefusalKind::PictureLine, 1, 3.0 / 22, 100);
    EXPECT_FALSE(text.picture_harmonic(1, 1.0 / 22, 10, 240, Parameters{}));
    EXPECT_TRUE(text.picture_harmonic(1, 1 - 4 * 3.0 / 22, 10, 240, Parameters{}));  // its fourth, folded
}

}  // namespace
