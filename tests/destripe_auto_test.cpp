// destripe --auto as a user runs it: the default when no filter setting is
// given, every layout and depth, chroma on request, the removed view, pipes,
// thread counts, orientations, and its usage errors.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <string>
#include <vector>

#include "destripe/io/y4m.h"
#include "filter/block_cosine_filter.h"
#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif

namespace {

// Puts the binary path in front as argv[0] and feeds `input` on standard input; `kind` chooses
// whether that input arrives as a regular file or as a pipe, which is the only difference the pipe
// tests rely on.
runner::Result destripe(std::vector<std::string> args, const std::string& input,
                        runner::Stdin kind = runner::Stdin::File) {
    args.insert(args.begin(), DESTRIPE_PATH);
    return runner::run(args, input, {}, kind);
}

// A picture that moves, in levels of 8-bit video, and a stripe: vertical
// (a function of x) or horizontal (of y), 3 levels up and down, period 7.3;
// or slanted (its normal at 30 degrees), period 5.3.
struct Scene {
    // By default only a vertical stripe is drawn. Each flag adds its own cosine term, so a scene
    // can carry several stripes at once.
    bool vertical = true, horizontal = false, chroma_stripe = false, slanted = false;
    // The peak of each additive stripe in 8-bit levels, so the stripe swings from -amplitude to
    // +amplitude around the picture.
    double amplitude = 3;
    // A gain stripe instead: the picture above black (16) multiplied by
    // 1 + gain cos(2 pi x / 9.1).
    double gain = 0;
    // A gentle ramp plus a product of sine and cosine whose phase moves 4 columns right and 2 rows
    // down per frame. The content therefore changes between frames while the stripe stays put; at
    // x = y = f = 0 it gives 110.
    double picture(int x, int y, int f) const {
        return 110 + 0.12 * x + 0.25 * y + 25 * std::sin((x + 4 * f) * 0.021) * std::cos((y - 2 * f) * 0.017);
    }
    // The enabled terms are summed. The slanted term projects (x, y) onto the unit normal (cos
    // 30°, sin 30°), so its stripes run at 30 degrees with period 5.3. At x = y = 0 the vertical
    // term alone is 3 cos(0.4), about 2.76.
    double stripe(int x, int y) const {
        return (vertical ? amplitude * std::cos(2 * M_PI * x / 7.3 + 0.4) : 0) +
               (horizontal ? amplitude * std::cos(2 * M_PI * y / 7.3 + 1.1) : 0) +
               (slanted ? amplitude * std::cos(2 * M_PI * (x * std::cos(M_PI / 6) + y * std::sin(M_PI / 6)) / 5.3 + 0.2)
                        : 0);
    }
};

// The two streams share one header and layout and differ only in samples where a stripe was added.
// `layout` describes both.
struct Clip {
    std::string clean, striped;
    y4m::Layout layout;
};

// Every plane sample through `value` (in 8-bit levels), scaled to the depth.
Clip make(const std::string& tag, int width, int height, int frames, const Scene& scene) {
    Clip clip;
    // `tag` carries the colour-space token, and the parsed header supplies layout, depth and plane
    // geometry. A tag the parser rejects makes `make` throw with the parser's error.
    const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 " + tag;
    y4m::StreamHeader h;
    std::string error;
    if (!y4m::parse_stream_header(header, h, error)) throw std::runtime_error(error);
    clip.layout = h.layout;
    // `top` is the largest code at this depth, for example 1023 at 10 bits; every sample is
    // clamped to [0, top].
    const int bits = h.layout.bits, top = (1 << bits) - 1;
    clip.clean = clip.striped = header + "\n";
    for (int f = 0; f < frames; ++f) {
        clip.clean += "FRAME\n";
        clip.striped += "FRAME\n";
        for (int p = 0; p < h.layout.plane_count(); ++p) {
            // A null base is enough here because only the plane's rows and width are read.
            const destripe::PlaneView plane = h.layout.plane(nullptr, p);
            const bool chroma = p == 1 || p == 2;
            for (int y = 0; y < plane.rows; ++y)
                for (int x = 0; x < plane.width; ++x) {
                    const double base = chroma ? 128 + 10 * std::sin((x + y + f) * 0.05) : scene.picture(x, y, f);
                    // Luma always gets the stripe. Chroma gets it only with chroma_stripe, and
                    // planes past index 2 never get it.
                    double s = (!chroma || scene.chroma_stripe) && p < 3 ? scene.stripe(x, y) : 0;
                    // A gain stripe replaces the additive one on luma and scales with brightness
                    // above 16. With base 126, gain 0.03 and x = 0 it adds 3.3 levels.
                    if (scene.gain != 0 && !chroma) s = (base - 16) * scene.gain * std::cos(2 * M_PI * x / 9.1);
                    for (int which = 0; which < 2; ++which) {
                        // Scales the 8-bit level to the stream's depth by 2^(bits-8). At 10 bits,
                        // 110.4 becomes 441.6 and rounds to 442.
                        const double v = std::ldexp(base + (which ? s : 0), bits - 8);
                        const int q = std::clamp(int(std::lround(v)), 0, top);
                        std::string& out = which ? clip.striped : clip.clean;
                        // Samples deeper than 8 bits take two bytes, low byte first.
                        out += char(q & 0xFF);
                        if (bits > 8) out += char(q >> 8);
                    }
                }
        }
    }
    return clip;
}

// 1 - |out - clean|^2 / |striped - clean|^2 over plane `p` of every frame.
double removed(const Clip& clip, const std::string& out, int p) {
    const y4m::Layout& l = clip.layout;
    // `frame` counts the 6-byte "FRAME\n" marker plus the payload. Frames start right after the
    // header line.
    const size_t header = clip.clean.find('\n') + 1, frame = 6 + l.frame_bytes();
    double left = 0, before = 0;
    for (size_t at = header; at + frame <= clip.clean.size(); at += frame) {
        // The frame's byte offset is passed as a fake base pointer, so plane.data comes back as
        // the plane's offset in the stream. That offset is then applied to each of the three
        // strings in turn.
        const destripe::PlaneView plane = l.plane(reinterpret_cast<uint8_t*>(at + 6), p);
        const size_t offset = size_t(reinterpret_cast<uintptr_t>(plane.data));
        for (int64_t y = 0; y < plane.rows; ++y)
            for (int64_t x = 0; x < plane.width; ++x) {
                // The start of row y within the stream. read_sample then picks sample x from that
                // row at the stream's depth.
                const size_t i = offset + size_t(y * plane.row_stride);
                const auto at_ = [&](const std::string& s) {
                    return double(bcf::read_sample(reinterpret_cast<const uint8_t*>(s.data()) + i, x, l.bits));
                };
                const double c = at_(clip.clean);
                left += std::pow(at_(out) - c, 2);
                before += std::pow(at_(clip.striped) - c, 2);
            }
    }
    // 1 means all the stripe energy is gone and 0 means none. A negative result means the output
    // strayed further than the stripe did; for example, before 100 and left 10 give 0.9. When
    // there was no stripe, the result is 1 only if the output is untouched, otherwise -1.
    return before > 0 ? 1 - left / before : (left == 0 ? 1 : -1);
}

TEST(Auto, IsTheDefaultAndRemovesTheStripeAtEveryDepth) {
    // Covers 8, 10, 16 and 12 bits, a monochrome layout and 4:1:1 subsampling.
    for (const char* tag : {"C420jpeg", "C422p10", "C444p16", "Cmono12", "C411"}) {
        SCOPED_TRACE(tag);
        const Clip clip = make(tag, 256, 144, 12, Scene{});
        // No filter option and an explicit --auto must produce identical bytes.
        const runner::Result plain = destripe({"-q"}, clip.striped), explicit_ = destripe({"-q", "--auto"}, clip.striped);
        ASSERT_EQ(plain.status, 0) << plain.err;
        // Equal size shows that headers, frame markers and sample widths all survive.
        ASSERT_EQ(plain.out.size(), clip.striped.size());
        EXPECT_TRUE(plain.out == explicit_.out);
        EXPECT_GT(removed(clip, plain.out, 0), 0.85);
        // Luma only by default: the other planes pass byte for byte.
        const size_t header = clip.clean.find('\n') + 1, frame = 6 + clip.layout.frame_bytes();
        // Each frame's bytes after luma, meaning every other plane, are compared with the input.
        for (size_t at = header; at < clip.striped.size(); at += frame)
            EXPECT_EQ(plain.out.compare(at + 6 + clip.layout.luma_bytes(), frame - 6 - clip.layout.luma_bytes(),
                                        clip.striped, at + 6 + clip.layout.luma_bytes(),
                                        frame - 6 - clip.layout.luma_bytes()),
                      0);
        // Clean footage comes out exactly as it went in.
        EXPECT_TRUE(destripe({"-q"}, clip.clean).out == clip.clean);
    }
}

TEST(Auto, ChromaOnRequest) {
    Scene scene;
    scene.chroma_stripe = true;
    const Clip clip = make("C444", 240, 120, 10, scene);
    // The luma-only default must leave chroma's stripe nearly intact; "--planes all" must clean
    // all three planes.
    const runner::Result luma = destripe({"-q"}, clip.striped), all = destripe({"-q", "--planes", "all"}, clip.striped);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_LT(removed(clip, luma.out, 1), 0.01);
    for (int p : {0, 1, 2}) EXPECT_GT(removed(clip, all.out, p), 0.85) << "plane " << p;
}

TEST(Auto, AxisChoosesTheOrientation) {
    Scene scene;
    scene.vertical = false;
    scene.horizontal = true;
    // The stripe is horizontal only. Rows and the default both remove it, while columns must pass
    // the clip through byte for byte.
    const Clip clip = make("Cmono", 240, 160, 10, scene);
    EXPECT_GT(removed(clip, destripe({"-q"}, clip.striped).out, 0), 0.85);
    EXPECT_GT(removed(clip, destripe({"-q", "--axis", "rows"}, clip.striped).out, 0), 0.85);
    EXPECT_TRUE(destripe({"-q", "--axis", "columns"}, clip.striped).out == clip.striped);
}

TEST(Auto, AnyAngleTakesSlantedStripesToo) {
    Scene scene;
    scene.vertical = false;
    scene.slanted = true;
    // The 30-degree stripe with period 5.3 is found by default and with "any". "both" limits the
    // search to rows and columns, so the output stays identical to the input.
    const Clip clip = make("C420jpeg", 320, 192, 24, scene);
    EXPECT_GT(removed(clip, destripe({"-q"}, clip.striped).out, 0), 0.8) << "slanted ones too by default";
    EXPECT_GT(removed(clip, destripe({"-q", "--axis", "any"}, clip.striped).out, 0), 0.8);
    EXPECT_TRUE(destripe({"-q", "--axis", "both"}, clip.striped).out == clip.striped) << "rows and columns only";
    const runner::Result r = destripe({"analyze", "--axis", "any"}, clip.striped);
    EXPECT_NE(r.out.find("slanted stripes every 5.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" at 30.0 degrees"), std::string::npos) << r.out;
    const runner::Result json = destripe({"analyze", "--axis", "any", "--json"}, clip.striped);
    EXPECT_NE(json.out.find("\"orientation\": \"slanted\", \"period\": 5.3"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"angle\": 30.0"), std::string::npos) << json.out;
}

// A gain stripe is named as one, its strength in percent, in the run's
// line and in analyze's report.
TEST(Auto, GainStripesAreSaidToBeGains) {
    Scene scene;
    scene.vertical = false;
    scene.gain = 0.03;
    // The 3.0% in the expected text is the scene's 0.03 gain, and 9.10 px is its period.
    const Clip clip = make("Cmono", 320, 192, 24, scene);
    const runner::Result r = destripe({}, clip.striped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(removed(clip, r.out, 0), 0.8);
    EXPECT_NE(r.err.find("removed vertical gain stripes every 9.10 px (3.0% of the picture"), std::string::npos) << r.err;
    const runner::Result a = destripe({"analyze"}, clip.striped);
    EXPECT_NE(a.out.find("vertical gain stripes every 9.10 pixels"), std::string::npos) << a.out;
    // A gain is reported in percent, so no strength in levels appears in the report.
    EXPECT_EQ(a.out.find("levels)"), std::string::npos) << a.out;
}

TEST(Auto, ThreadsPipesAndTheRemovedView) {
    const Clip clip = make("C420jpeg", 320, 180, 20, Scene{});
    const runner::Result one = destripe({"-q", "-j", "1"}, clip.striped);
    ASSERT_EQ(one.status, 0) << one.err;
    // Seven workers and a piped input must give the same bytes as a single worker reading a file.
    EXPECT_TRUE(destripe({"-q", "-j", "7"}, clip.striped).out == one.out);
    EXPECT_TRUE(destripe({"-q"}, clip.striped, runner::Stdin::Pipe).out == one.out);

    // The removed view shows 128 + 4 × (striped - cleaned), clamped to 0..255, on luma and a flat
    // 128 elsewhere. A difference of 3 shows as 140, and -40 clamps to 0.
    const runner::Result view = destripe({"-q", "--show", "removed", "--amplify", "4"}, clip.striped);
    ASSERT_EQ(view.status, 0) << view.err;
    const size_t header = clip.clean.find('\n') + 1, frame = 6 + clip.layout.frame_bytes();
    const size_t luma = clip.layout.luma_bytes();
    // `at` starts past the header and marker, so `i` indexes the payload. One byte per sample
    // holds because C420jpeg is 8-bit.
    for (size_t at = header + 6; at < clip.striped.size(); at += frame) {
        for (size_t i = 0; i < luma; ++i) {
            const int diff = uint8_t(clip.striped[at + i]) - uint8_t(one.out[at + i]);
            ASSERT_EQ(uint8_t(view.out[at + i]), std::clamp(128 + 4 * diff, 0, 255)) << i;
        }
        for (size_t i = luma; i < frame - 6; ++i) ASSERT_EQ(uint8_t(view.out[at + i]), 128);
    }
}

// A regular file is read where its frames lie, by the workers: standard
// input handed over part-way through a file (a shell that has read a line of
// it first) is read from there, and the look-ahead's frames, read again for
// the second pass, are the same bytes.
TEST(Auto, StandardInputIsReadFromWhereItStands) {
    const Clip clip = make("C420jpeg", 320, 180, 12, Scene{});
    const runner::Result whole = destripe({"-q", "-j", "3"}, clip.striped, runner::Stdin::Pipe);
    ASSERT_EQ(whole.status, 0) << whole.err;
    // The shell consumes exactly one line and then execs destripe on the same standard input, so
    // destripe starts reading mid-stream. Its output must match the run that saw the stream from
    // its start.
    const runner::Result after_a_line = runner::run(
        {"/bin/sh", "-c", std::string("IFS= read -r line && exec '") + DESTRIPE_PATH + "' -q -j 3"},
        "a line before the stream\n" + clip.striped);
    ASSERT_EQ(after_a_line.status, 0) << after_a_line.err;
    EXPECT_TRUE(after_a_line.out == whole.out);
}

TEST(Auto, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--auto", "-f", "3"}, "--auto is for the stripe model and --frequency for the block filter"},
        {{"--band", "3:1:2", "--axis", "rows"}, "--axis is for the stripe model and --band"},
        {{"--planes", "all", "--precise"}, "give one or the other"},
        {{"--axis", "diagonal"}, "--axis must be any, both, columns or rows"},
        {{"--planes", "alpha"}, "--planes must be luma or all"},
        {{"analyze", "--planes", "all"}, "--planes applies to 'destripe analyze' with --save-model"},
    };
    // Each conflicting or invalid option must exit with status 2 and name the problem on standard
    // error. The input is empty, so the error has to come before any stream is read.
    for (const Case& c : cases) {
        const runner::Result r = destripe(c.args, "");
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(Auto, AnalyzeReportsWhatAutoRemoves) {
    Scene scene;
    scene.horizontal = true;
    // The scene keeps the default vertical stripe and adds a horizontal one, so the report should
    // list both.
    const Clip clip = make("Cmono", 320, 160, 10, scene);
    const runner::Result r = destripe({"analyze"}, clip.striped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("What the stripe model (destripe's default) would remove:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vertical stripes every 7.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("horizontal stripes every 7.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("horizontal pattern present"), std::string::npos) << r.out;
    const runner::Result json = destripe({"analyze", "--json"}, clip.striped);
    EXPECT_NE(json.out.find("\"fitted\": [{\"orientation\""), std::string::npos) << json.out;
    // Every track's decisions: taken as a stripe, one pattern, subtracted.
    EXPECT_NE(json.out.find("\"stage\": \"candidate\", \"orientation\": \"horizontal\""), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"stage\": \"emission\""), std::string::npos) << json.out;
    const runner::Result verbose = destripe({"analyze", "--verbose"}, clip.striped);
    EXPECT_NE(verbose.out.find("The stripe model's decisions:"), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find("taken as a stripe"), std::string::npos) << verbose.out;
    // The plain analyze run from above must not include the decisions section.
    EXPECT_EQ(r.out.find("The stripe model's decisions:"), std::string::npos) << "only with --verbose";
}

TEST(Auto, AStripeTooStrongIsLeftAndSaidSo) {
    // 12 levels is beyond the default strongest stripe (10): the clip comes
    // out as it went in, and one line on standard error says what was left
    // and which --max-strength would take it.
    Scene scene;
    scene.amplitude = 12;
    // Amplitude 12 is above the default ceiling of 10, so the stripe should be kept as picture.
    const Clip clip = make("Cmono", 320, 160, 24, scene);
    const std::string notice =
        "destripe: note: a periodic pattern of 12 levels every 7.3 px was left as picture; `--max-strength 16` would "
        "treat it as a stripe\n";
    const runner::Result plain = destripe({}, clip.striped);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, clip.striped);
    // The note, then the run's own line.
    EXPECT_EQ(plain.err.substr(0, notice.size()), notice);
    // The run's summary line must start exactly where the note ends, and nothing else may appear
    // in between.
    EXPECT_EQ(plain.err.find("destripe: no stripes found, nothing removed", notice.size()), notice.size()) << plain.err;
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 2) << plain.err;
    // -q silences the note as well as the summary.
    EXPECT_EQ(destripe({"-q"}, clip.striped).err, "");
    const runner::Result raised = destripe({"-q", "--max-strength", "16"}, clip.striped);
    ASSERT_EQ(raised.status, 0) << raised.err;
    EXPECT_GE(removed(clip, raised.out, 0), 0.9);
    const runner::Result analyze = destripe({"analyze", "--verbose"}, clip.striped);
    // Drops the 16-character "destripe: note: " prefix and the trailing newline, so analyze's text
    // is the same sentence.
    EXPECT_NE(analyze.out.find(notice.substr(16, notice.size() - 17)), std::string::npos) << analyze.out;
    EXPECT_NE(analyze.out.find("left as picture (strength): a periodic pattern of 1"), std::string::npos)
        << analyze.out;
    const runner::Result json = destripe({"analyze", "--json"}, clip.striped);
    EXPECT_NE(json.out.find("\"rule\": \"strength\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"strength_alone\": true"), std::string::npos) << json.out;
    // A strength ceiling of 0 is rejected as a usage error.
    EXPECT_EQ(destripe({"--max-strength", "0"}, clip.striped).status, 2);
    // Combining --max-strength with the block filter's -f is also a usage error.
    EXPECT_EQ(destripe({"--max-strength", "16", "-f", "3"}, clip.striped).status, 2);
}

}  // namespace
