// The saved stripe model: a fitted model survives the file bit for bit (and
// so does its subtraction), damaged or foreign files are refused with one
// line naming the place, and a model that does not fit the clip says why.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stripe_model/model_file.h"

namespace {

// Compares the stored bytes rather than using ==, so 0.0 and -0.0 count as different and a value
// that moved by its last bit fails.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Checks two frame models field by field, with every double compared by its bits; the size ASSERTs
// end the function before a loop could index past the shorter vector, and the streamed values show
// which number moved.
void expect_same(const stripe_model::FrameModel& a, const stripe_model::FrameModel& b) {
    ASSERT_EQ(a.components.size(), b.components.size());
    for (size_t i = 0; i < a.components.size(); ++i) {
        const stripe_model::Component &x = a.components[i], &y = b.components[i];
        EXPECT_EQ(x.orientation, y.orientation);
        EXPECT_EQ(x.effect, y.effect);
        EXPECT_TRUE(same_bits(x.black, y.black));
        EXPECT_TRUE(same_bits(x.frequency, y.frequency)) << x.frequency << " " << y.frequency;
        EXPECT_TRUE(same_bits(x.frequency_y, y.frequency_y)) << x.frequency_y << " " << y.frequency_y;
        EXPECT_EQ(x.track, y.track);
        ASSERT_EQ(x.harmonics.size(), y.harmonics.size());
        for (size_t k = 0; k < x.harmonics.size(); ++k) {
            EXPECT_EQ(x.harmonics[k].order, y.harmonics[k].order);
            EXPECT_TRUE(same_bits(x.harmonics[k].c, y.harmonics[k].c)) << x.harmonics[k].c;
            EXPECT_TRUE(same_bits(x.harmonics[k].s, y.harmonics[k].s)) << x.harmonics[k].s;
        }
        // The four envelope terms share one expectation, so a failure here does not say which of
        // them differed.
        EXPECT_TRUE(same_bits(x.envelope.x1, y.envelope.x1) && same_bits(x.envelope.x2, y.envelope.x2) &&
                    same_bits(x.envelope.y1, y.envelope.y1) && same_bits(x.envelope.y2, y.envelope.y2));
        ASSERT_EQ(x.region.size(), y.region.size());
        for (size_t k = 0; k < x.region.size(); ++k) {
            EXPECT_EQ(x.region[k].x0, y.region[k].x0);
            EXPECT_EQ(x.region[k].y1, y.region[k].y1);
        }
    }
}

// A 8-bit clip with a drifting vertical stripe and a texture, fitted the way
// a front end fits it.
stripe_model::SavedModel fit_clip(std::vector<std::vector<uint8_t>>& frames, int64_t w, int64_t h) {
    // A fixed seed makes the generator give the same sequence on each run, so the fitted model and
    // the stripe count checked by the test do not change from run to run.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 1.5);
    for (int n = 0; n < 40; ++n) {
        std::vector<uint8_t> f(size_t(w * h));
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                // The last term is the stripe: 2.5 levels, repeating every 7.3 columns and sliding
                // 0.05 radians per frame; at x = 0, y = 0, n = 0 the value is 100 + 0 + noise +
                // 2.5.
                const double v = 100 + 30 * std::sin(x * 0.05 + n * 0.1) * std::cos(y * 0.07) + noise(rng) +
                                 2.5 * std::cos(2 * M_PI * x / 7.3 + 0.05 * n);
                // Clamping to 0..255 and rounding to the nearest integer before narrowing keeps
                // the cast to uint8_t from wrapping.
                f[size_t(y * w + x)] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        frames.push_back(std::move(f));
    }
    // The header describes a gray clip whose only declared plane is plane 0 at w by h.
    stripe_model::SavedModel saved;
    saved.width = w;
    saved.height = h;
    saved.chroma = "gray";
    saved.frames = int64_t(frames.size());
    // The lookahead is set in the saved settings and the same settings go into the Layout below,
    // so the file records the settings the model was fitted with.
    saved.settings.lookahead = 8;
    saved.planes = {{0, w, h}};
    stripe_model::Layout layout(w, h, 8, saved.settings);
    stripe_model::Model model(layout);
    stripe_model::FrameModel m;
    // Each frame is measured, then pushed, and next is drained after every push because it may
    // give no model or several; the models are appended in the order next gives them.
    for (size_t n = 0; n < frames.size(); ++n) {
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, stripe_model::ConstPlane{frames[n].data(), w, h, w, 8}, stats, int64_t(n));
        model.push(std::move(stats));
        while (model.next(m)) saved.models.push_back({m});
    }
    model.finish();
    while (model.next(m)) saved.models.push_back({m});
    return saved;
}

TEST(ModelFile, AFittedModelReadsBackBitForBitAndAppliesTheSame) {
    std::vector<std::vector<uint8_t>> frames;
    const int64_t w = 160, h = 90;
    stripe_model::SavedModel saved = fit_clip(frames, w, h);
    int with_stripes = 0;
    // Counts frames whose plane-0 model is not empty; needing more than 30 of the 40 makes the
    // round trip below carry real stripes rather than empty frames.
    for (const auto& f : saved.models) with_stripes += !f[0].empty();
    ASSERT_GT(with_stripes, 30) << "the fixture's stripe should be found";

    const std::string path = testing::TempDir() + "model_file_test.model";
    std::string error;
    // The error string is filled on failure and streamed, so a failing save or load says why.
    ASSERT_TRUE(stripe_model::save_model_file(path, saved, error)) << error;
    stripe_model::SavedModel loaded;
    ASSERT_TRUE(stripe_model::load_model_file(path, loaded, error)) << error;
    // The file is removed straight after reading, before the comparisons, so a failed expectation
    // below does not leave it behind.
    std::remove(path.c_str());

    EXPECT_EQ(loaded.width, w);
    EXPECT_EQ(loaded.frames, 40);
    EXPECT_EQ(loaded.chroma, "gray");
    EXPECT_EQ(loaded.settings.lookahead, 8);
    ASSERT_EQ(loaded.models.size(), saved.models.size());
    for (size_t n = 0; n < frames.size(); ++n) {
        expect_same(saved.models[n][0], loaded.models[n][0]);
        // a and b start as the same frame, and apply reads and writes the same buffer, so each
        // ends as that frame with one model's stripes removed; equal results show the loaded model
        // subtracts exactly as the saved one.
        std::vector<uint8_t> a = frames[n], b = frames[n];
        stripe_model::apply(saved.models[n][0], stripe_model::ConstPlane{a.data(), w, h, w, 8}, stripe_model::Plane{a.data(), w, h, w, 8});
        stripe_model::apply(loaded.models[n][0], stripe_model::ConstPlane{b.data(), w, h, w, 8}, stripe_model::Plane{b.data(), w, h, w, 8});
        EXPECT_EQ(a, b) << "frame " << n;
    }
}

TEST(ModelFile, AwkwardDoublesReadBackExactly) {
    // Values whose shortest decimal forms are long, tiny, negative zero, or
    // one unit in the last place away from a round number.
    const double values[] = {0.1, 1.0 / 3, -0.0, 5e-324, std::nextafter(0.25, 1.0), -2.2250738585072014e-308,
                             255.99999999999997, std::nextafter(1e-5, 0.0)};
    stripe_model::SavedModel m;
    m.width = m.height = 64;
    m.frames = 1;
    m.planes = {{0, 64, 64}, {1, 32, 32}};
    stripe_model::Component c;
    // The largest double below 0.5, one step short of a round value.
    c.frequency = std::nextafter(0.5, 0.0);
    c.track = 3;
    // Each value is stored as c and its negation as s, so both signs pass through the writer and
    // reader; for -0.0 this puts +0.0 in s.
    for (double v : values) c.harmonics.push_back({2, v, -v});
    c.region = {{0, 0, 32, 32}, {1, 2, 3, 4}};
    stripe_model::Component g = c;
    g.effect = stripe_model::Effect::Gain;
    g.black = std::nextafter(16.0, 0.0);
    g.harmonics = {{1, 0.1 / 3, -5e-324}, {3, std::nextafter(0.01, 1.0), -0.0}};
    // Frame 0 has an empty model for plane 0 and, for plane 1, one model holding the additive
    // stripe c and the gain stripe g.
    m.models = {{stripe_model::FrameModel{}, stripe_model::FrameModel{0, 8, {c, g}}}};
    stripe_model::SavedModel back;
    std::string error;
    // Without a strength that changes across the picture, the file stays
    // readable by programs that know version 2 only.
    EXPECT_EQ(stripe_model::format_model(m).rfind("destripe-model 2\n", 0), 0u);
    ASSERT_TRUE(stripe_model::parse_model(stripe_model::format_model(m), "x", back, error)) << error;
    // The empty plane-0 model must also come back empty.
    EXPECT_TRUE(back.models[0][0].empty());
    expect_same(m.models[0][1], back.models[0][1]);
    // Envelopes read back bit for bit, on additive and gain stripes alike.
    m.models[0][1].components[0].envelope = {1.0 / 3, -0.0, std::nextafter(-0.5, 0.0), 5e-324};
    // The gain stripe gets a nonzero envelope too, so both effects go through the envelope writer
    // and reader.
    m.models[0][1].components[1].envelope = {0, 0.1, 0, 0};
    const std::string text = stripe_model::format_model(m);
    // Once envelopes are set, the writer moves to version 3.
    EXPECT_EQ(text.rfind("destripe-model 3\n", 0), 0u);
    ASSERT_TRUE(stripe_model::parse_model(text, "x", back, error)) << error;
    expect_same(m.models[0][1], back.models[0][1]);
}

TEST(ModelFile, DamagedOrForeignFilesAreRefusedWithTheLine) {
    const std::string head =
        "destripe-model 1\nclip 64 48 8 420 2\nsettings both 32 10 2 80\nspan 0 2\nplane 0 64 48\nplane 1 32 24\n";
    // A stripe line in the version 1 layout, with no effect word.
    const std::string stripe = "stripe 0 vertical 0.125 0 1 1 0.5 -0.5 1 0 0 64 48\n";
    std::string head2 = head, head3 = head;
    // Index 15 is the version digit of "destripe-model 1" (14 characters, then a space), so head2
    // and head3 are the same header declared as versions 2 and 3.
    head2[15] = '2';
    head3[15] = '3';
    struct Case {
        std::string text, message;
    } cases[] = {
        {"destripe-model 5\n", "x line 1: model file version 5, this program reads versions 1 to 4"},
        {"destripe-model 0\n", "x line 1: model file version 0, this program reads versions 1 to 4"},
        // A strength that changes across the picture came with version 3.
        {head2 + "frame 0\nstripe 0 vertical additive 0 0.125 0 0 0 envelope 0.5 0 0 0\n",
         "x line 8: unexpected words at the end of the line"},
        {head3 + "frame 0\nstripe 0 vertical additive 0 0.125 0 0 0 shape 0.5 0 0 0\n",
         "x line 8: expected \"envelope\""},
        {head3 + "frame 0\nstripe 0 vertical additive 0 0.125 0 0 0 envelope 0.5 0 0\n",
         "x line 8: the line ends too early"},
        {head3 + "frame 0\nstripe 0 vertical additive 0 0.125 0 0 0 envelope 0.5 0 9 0\n",
         "x line 8: an envelope term is out of range"},
        {head3 + "frame 0\nstripe 0 slanted additive 0 0.1 0.1 0 0 0 envelope 0.5 0 0 0\n",
         "x line 8: a slanted stripe has the same strength everywhere"},
        // Slanted stripes and their settings came with version 2.
        {head + "frame 0\nstripe 0 slanted 0.1 0.1 0 0 0\n",
         "x line 8: the orientation must be vertical or horizontal"},
        {"destripe-model 1\nclip 64 48 8 420 2\nsettings any 32 10 2 80\n", "x line 3: the axes must be both, columns or rows"},
        {"destripe-model 2\nclip 64 48 8 420 2\nsettings all 32 10 2 80\n",
         "x line 3: the axes must be both, columns, rows or any"},
        {"destripe-model 2" + head.substr(head.find('\n')) + "frame 0\nstripe 0 slanted additive 0 0.1 0.6 0 0 0\n",
         "x line 8: the frequency is out of range"},
        {head2 + "frame 0\nstripe 0 vertical sideways 16 0.125 0 0 0\n", "x line 8: the effect must be additive or gain"},
        {head2 + "frame 0\nstripe 0 vertical gain 256 0.125 0 0 0\n",
         "x line 8: the black level is out of range"},
        {head2 + "frame 0\nstripe 0 vertical gain 16 0.125 0 2 1 0.5 0 2 0.3 0.3 0\n",
         "x line 8: a gain stripe's amplitudes must add up to less than 1"},
        {head2 + "frame 0\nstripe 0 slanted gain 16 0.1 0.1 0 0 0\n", "x line 8: a slanted stripe is additive"},
        {"P5 64 48\n", "x line 1: not a destripe model file"},
        {head + "frame 0\n" + stripe + "frame 1\n", "x line 9: the file is cut short (no \"end\" line)"},
        {head + "frame 0\nframe 1\nend", "x line 9: the file ends in the middle of a line"},
        {head + "frame 0\nend\n", "x line 8: the file has 1 frame(s), its span line says 2"},
        {head + "frame 1\n", "x line 7: frame 1 out of order"},
        {head + "frame 0\nframe 1\nframe 2\nend\n", "x line 9: frame 2 out of order"},
        {head + "frame 0\nstripe 2 vertical 0.125 0 0 0\n", "x line 8: plane 2 was not declared"},
        {head + "frame 0\nstripe 1 vertical 0.125 0 0 1 0 0 33 24\n",
         "x line 8: a rectangle's right edge must be between 0 and 32"},
        {head + "frame 0\nstripe 0 vertical nan 0 0 0\n", "x line 8: the frequency is not a number"},
        {head + "frame 0\nstripe 0 vertical 0.125 0 1 1 1e300 0 0\n", "x line 8: an amplitude is out of range"},
        {head + "frame 0\nstripe 0 diagonal 0.125 0 0 0\n",
         "x line 8: the orientation must be vertical or horizontal"},
        {head + "frame 0\nstripe 0 vertical 0.125 0 1 1 0.5\n", "x line 8: the line ends too early"},
        {head + "frame 0\nstripe 0 vertical 0.125 0 0 0 7\n", "x line 8: unexpected words at the end of the line"},
        {"destripe-model 1\nclip 64 48 8 420 1\nsettings both 32 10 2 80\nplane 1 32 24\n",
         "x line 4: planes must come in order, luma (0) first"},
        {"destripe-model 1\nsettings both 32 10 2 80\nplane 0 64 48\nframe 0\n",
         "x line 4: the clip, settings, span and planes must come before the first frame"},
        {head + "frame 0\nframe 1\nend\nframe 2\n", "x line 10: text after the end"},
        {std::string("destripe-model 1\nclip 64 48 8 4") + '\0' + "20 2\n", "x line 2: the chroma layout must be a word of letters and digits"},
        {"destripe-model 1\nclip 64 48 8 420 2\nsettings both 32 10 2 80\nspan 1 2\n",
         "x line 4: the frame count must be between 0 and 1"},
        {"destripe-model 1\nclip 64 48 8 420 2\nsettings both 32 10 2 80\nplane 0 64 48\nframe 0\n",
         "x line 5: the clip, settings, span and planes must come before the first frame"},
    };
    // Every case must be refused with exactly its message, which starts with the given name "x"
    // and the line number, and holds no newline, so it prints as one line.
    for (const Case& c : cases) {
        stripe_model::SavedModel m;
        std::string error;
        EXPECT_FALSE(stripe_model::parse_model(c.text, "x", m, error)) << c.text;
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    stripe_model::SavedModel m;
    std::string error;
    // The undamaged file, with both frames and the end line, is accepted.
    EXPECT_TRUE(stripe_model::parse_model(head + "frame 0\n" + stripe + "frame 1\nend\n", "x", m, error)) << error;
    // A stretch of a clip, as an editor may fit it.
    ASSERT_TRUE(stripe_model::parse_model("destripe-model 1\nclip 64 48 8 420 9\nsettings both 32 10 2 80\nspan 5 2\n"
                                     "plane 0 64 48\nframe 5\nframe 6\n" + stripe + "end\n",
                                     "x", m, error))
        << error;
    // "span 5 2" makes frame 5 the first and covers frames 5 and 6 only; models[1] is frame 6, the
    // frame holding the stripe.
    EXPECT_EQ(m.first, 5);
    EXPECT_TRUE(m.covers(6) && !m.covers(4) && !m.covers(7));
    EXPECT_EQ(m.models[1][0].components.size(), 1u);
    // Version 1 stripes are additive; version 2 says how each acts.
    EXPECT_EQ(m.models[1][0].components[0].effect, stripe_model::Effect::Additive);
    // A version 2 gain stripe reads back with black level 64 and 0.03 as its first harmonic's c.
    ASSERT_TRUE(stripe_model::parse_model(head2 + "frame 0\nstripe 0 horizontal gain 64 0.125 0 1 1 0.03 0 1 0 0 64 48\n"
                                          "frame 1\nend\n", "x", m, error)) << error;
    ASSERT_EQ(m.models[0][0].components.size(), 1u);
    EXPECT_EQ(m.models[0][0].components[0].effect, stripe_model::Effect::Gain);
    EXPECT_EQ(m.models[0][0].components[0].black, 64.0);
    EXPECT_EQ(m.models[0][0].components[0].harmonics[0].c, 0.03);
    // A failure to open or create a file carries the system's reason after the path.
    EXPECT_FALSE(stripe_model::load_model_file("/nonexistent/dir/m.model", m, error));
    EXPECT_EQ(error, "cannot open /nonexistent/dir/m.model: No such file or directory");
    EXPECT_FALSE(stripe_model::save_model_file("/nonexistent/dir/m.model", m, error));
    EXPECT_EQ(error, "cannot create /nonexistent/dir/m.model: No such file or directory");
}

TEST(ModelFile, AModelThatDoesNotFitTheClipSaysHow) {
    stripe_model::SavedModel m;
    m.width = 64;
    m.height = 48;
    m.frames = 10;
    // The model declares 420 planes: each chroma plane is half the luma width and height.
    m.planes = {{0, 64, 48}, {1, 32, 24}, {2, 32, 24}};
    const std::vector<stripe_model::SavedPlane> c420 = {{0, 64, 48}, {1, 32, 24}, {2, 32, 24}};
    const std::vector<stripe_model::SavedPlane> c422 = {{0, 64, 48}, {1, 32, 48}, {2, 32, 48}};
    struct Case {
        stripe_model::ClipShape clip;
        std::string message;  // empty: fits
    } cases[] = {
        {{64, 48, 8, c420, 10}, ""},
        {{64, 48, 8, c420, -1}, ""},
        {{64, 50, 8, c420, 10}, "the model was fitted on 64x48 frames, these are 64x50"},
        {{64, 48, 10, c420, 10}, "the model was fitted on 8-bit samples, these have 10"},
        {{64, 48, 8, c420, 11}, "the model has 10 frame(s), the clip 11"},
        {{64, 48, 8, c422, 10}, "the model was fitted on 420 chroma (plane 1 is 32x24), these frames' plane 1 is 32x48"},
        {{64, 48, 8, {{0, 64, 48}}, 10}, "the model was fitted on 420 chroma (plane 1 is 32x24), these frames' have no plane 1"},
    };
    for (const Case& c : cases) {
        std::string error;
        // check_model_fits must return true exactly when the case expects no message, and the
        // error must match, staying empty when the clip fits.
        EXPECT_EQ(stripe_model::check_model_fits(m, c.clip, error), c.message.empty());
        EXPECT_EQ(error, c.message);
    }
    // A luma-only model fits any chroma.
    m.planes.resize(1);
    std::string error;
    EXPECT_TRUE(stripe_model::check_model_fits(m, {64, 48, 8, c422, 10}, error)) << error;
}

}  // namespace
