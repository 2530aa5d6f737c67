// destripe's saved stripe model as a user runs it: 'analyze --save-model'
// then '--model' gives the default run's output bit for bit (every layout
// and depth, chroma, both axes), any stretch (--start, --frames) gives the
// whole run's frames, and a model that does not fit the input is one line,
// status 1 and no output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "destripe/io/y4m.h"
#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif

namespace {

// Puts the binary's path in front as the first argument, so each call below lists only the options
// and files; `input` is handed to runner::run unchanged.
runner::Result destripe(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), DESTRIPE_PATH);
    return runner::run(args, input);
}

// A moving picture with a stripe that drifts and fades in and out (so that
// every frame's model differs), vertical or horizontal, on luma and chroma.
std::string make_clip(const std::string& tag, int width, int height, int frames, bool horizontal = false) {
    // The header text is parsed with the program's own y4m parser, so the plane count, plane sizes
    // and sample depth used below come from the same layout that destripe will read; a tag the
    // parser rejects throws.
    const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 " + tag;
    y4m::StreamHeader h;
    std::string error;
    if (!y4m::parse_stream_header(header, h, error)) throw std::runtime_error(error);
    // top is the largest sample at that depth, e.g. 1023 at 10 bits; every sample is clipped to
    // 0..top after scaling.
    const int bits = h.layout.bits, top = (1 << bits) - 1;
    std::string out = header + "\n";
    for (int f = 0; f < frames; ++f) {
        out += "FRAME\n";
        // The stripe's amplitude swings between 1 and 4 levels (2.5 ± 1.5) over the clip and its
        // phase moves 0.04 radians a frame, so each frame's fitted model differs from the others.
        const double strength = 2.5 + 1.5 * std::sin(f * 0.2);
        for (int p = 0; p < h.layout.plane_count(); ++p) {
            // plane() is called with a null base, and only the rows and width of the view it
            // returns are read here.
            const destripe::PlaneView plane = h.layout.plane(nullptr, p);
            for (int y = 0; y < plane.rows; ++y)
                for (int x = 0; x < plane.width; ++x) {
                    // Luma gets a ramp plus a moving texture; each chroma plane gets a diagonal
                    // ripple around 128, so a chroma stripe with --planes all lies over a picture
                    // of its own.
                    const double picture = p == 0 ? 100 + 0.2 * x + 30 * std::sin((x + 3 * f) * 0.03) * std::cos(y * 0.05)
                                                   : 128 + 12 * std::sin((x - y + f) * 0.04);
                    // The stripe runs along x by default and along y when horizontal; its period
                    // of 6.3 samples is not a whole number.
                    const double t = horizontal ? y : x;
                    const double stripe = strength * std::cos(2 * M_PI * t / 6.3 + 0.04 * f);
                    // ldexp multiplies by 2^(bits-8), moving the 8-bit picture to the stream's
                    // depth: at 12 bits, 100 becomes 1600.
                    const int q = std::clamp(int(std::lround(std::ldexp(picture + stripe, bits - 8))), 0, top);
                    // Samples deeper than 8 bits take two bytes, low byte first.
                    out += char(q & 0xFF);
                    if (bits > 8) out += char(q >> 8);
                }
        }
    }
    return out;
}

// The frames of a YUV4MPEG2 stream, each with its FRAME line.
std::vector<std::string> frames_of(const std::string& stream) {
    std::vector<std::string> frames;
    y4m::StreamHeader h;
    std::string error;
    // The stream header ends at the first newline; with no newline, or a header the parser
    // rejects, the list comes back empty.
    const size_t end = stream.find('\n');
    if (end == std::string::npos || !y4m::parse_stream_header(stream.substr(0, end), h, error)) return frames;
    // Each frame is the 6 bytes of "FRAME\n" followed by its samples; frames are taken only while
    // a whole one remains, so a cut-off tail is dropped.
    const size_t size = 6 + h.layout.frame_bytes();
    for (size_t at = end + 1; at + size <= stream.size(); at += size) frames.push_back(stream.substr(at, size));
    return frames;
}

// Each test works in a folder of its own, removed with everything in it after the test.
class SavedModel : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = runner::temp_path("model");
        // Clears any file already at the path so mkdir can make the folder there; a failing mkdir
        // ends the test.
        unlink(dir_.c_str());
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    }
    void TearDown() override { runner::run({"/bin/rm", "-rf", dir_}, ""); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes `content` to a file of the test's folder and returns its path.
    std::string file(const std::string& name, const std::string& content) const {
        // Rewritten on each call, so a case loop reusing "in.y4m" replaces the previous case's
        // clip.
        runner::spit(path(name), content);
        return path(name);
    }
    std::string dir_;
};

TEST_F(SavedModel, TheSavedModelGivesTheDefaultRunBitForBit) {
    struct Case {
        const char* tag;
        std::vector<std::string> options;
        bool horizontal;
    } cases[] = {
        {"C420jpeg", {}, false},
        {"C422p10", {"--planes", "all"}, false},
        {"Cmono16", {"--axis", "rows"}, true},
        {"C444p12", {"--planes", "all"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string in = file("in.y4m", make_clip(c.tag, 200, 120, 48, c.horizontal));
        // The same options go to the plain run and to analyze, so the model is fitted under the
        // settings its output is compared with; -q and the input then close the plain run's
        // arguments.
        std::vector<std::string> run = c.options, save = {"analyze", in, "--save-model", path("m.stripes")};
        run.insert(run.end(), {"-q", in});
        save.insert(save.end(), c.options.begin(), c.options.end());
        const runner::Result fitted = destripe(run), saved = destripe(save);
        ASSERT_EQ(fitted.status, 0) << fitted.err;
        ASSERT_EQ(saved.status, 0) << saved.err;
        // rfind from position 0 only checks that the output begins with this text.
        EXPECT_EQ(saved.out.rfind("saved the stripe model of 48 frame(s) (stripes in ", 0), 0u) << saved.out;
        // The count that follows " in " must be more than 24, half of the clip's 48 frames.
        EXPECT_GT(std::stoi(saved.out.substr(saved.out.find(" in ") + 4)), 24) << saved.out;
        const runner::Result applied = destripe({"-q", "--model", path("m.stripes"), in});
        ASSERT_EQ(applied.status, 0) << applied.err;
        // The streams are compared as whole strings, so a mismatch prints one line rather than
        // both outputs.
        EXPECT_TRUE(applied.out == fitted.out) << "the saved model's output differs from the fitted run's";
        // Keeps the test from passing on a run that changes nothing: the fitted output must differ
        // from the input file.
        EXPECT_FALSE(fitted.out == runner::slurp(in)) << "the stripe should have been removed";
    }
}

TEST_F(SavedModel, AnyStretchGivesTheWholeRunsFrames) {
    const std::string in = file("in.y4m", make_clip("C420mpeg2", 160, 96, 60));
    ASSERT_EQ(destripe({"analyze", "-q", in, "--save-model", path("m.stripes")}).status, 0);
    const runner::Result whole = destripe({"-q", "--model", path("m.stripes"), in});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<std::string> all = frames_of(whole.out);
    ASSERT_EQ(all.size(), 60u);
    struct Stretch {
        int start, frames;  // frames 0: to the end
        size_t expected;
    } stretches[] = {{0, 7, 7}, {7, 0, 53}, {31, 9, 9}, {59, 1, 1}, {50, 20, 10}, {33, 0, 27}};
    for (const Stretch& s : stretches) {
        SCOPED_TRACE("--start " + std::to_string(s.start) + " --frames " + std::to_string(s.frames));
        std::vector<std::string> args = {"-q", "--model", path("m.stripes"), "--start", std::to_string(s.start), in};
        if (s.frames > 0) args.insert(args.end(), {"--frames", std::to_string(s.frames)});
        const runner::Result part = destripe(args);
        ASSERT_EQ(part.status, 0) << part.err;
        // Every stretch must start with the whole run's header line.
        EXPECT_EQ(part.out.substr(0, part.out.find('\n')), whole.out.substr(0, whole.out.find('\n')));
        const std::vector<std::string> got = frames_of(part.out);
        ASSERT_EQ(got.size(), s.expected);
        // Frame i of a stretch must equal frame start + i of the whole run; with --start 31 the
        // first frame is compared with all[31].
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == all[size_t(s.start) + i]) << "frame " << i;
    }
    // The block filter takes stretches too.
    const runner::Result block = destripe({"-q", "-f", "12", "-w", "1", "-t", "4", in});
    const runner::Result block_part = destripe({"-q", "-f", "12", "-w", "1", "-t", "4", "--start", "20", "--frames", "5", in});
    ASSERT_EQ(block_part.status, 0) << block_part.err;
    const std::vector<std::string> block_all = frames_of(block.out), block_got = frames_of(block_part.out);
    ASSERT_EQ(block_got.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(block_got[i] == block_all[20 + i]);
}

TEST_F(SavedModel, AModelThatDoesNotFitIsOneLineAndStatusOne) {
    const std::string in = file("in.y4m", make_clip("C420jpeg", 160, 96, 30));
    ASSERT_EQ(destripe({"analyze", "-q", in, "--save-model", path("m.stripes")}).status, 0);
    const std::string model = runner::slurp(path("m.stripes"));
    // Keeps everything after the saved file's first line and replaces only that line, so the
    // version is the one thing wrong.
    file("v5.stripes", "destripe-model 5" + model.substr(model.find('\n')));
    // The first half of the saved file, cut mid-way, which must be reported with a line number.
    file("cut.stripes", model.substr(0, model.size() / 2));
    // Each of these inputs differs from in.y4m (160x96, 8 bits, 30 frames) in one respect only.
    file("wider.y4m", make_clip("C420jpeg", 200, 96, 30));
    file("deeper.y4m", make_clip("C420p10", 160, 96, 30));
    file("shorter.y4m", make_clip("C420jpeg", 160, 96, 20));
    file("longer.y4m", make_clip("C420jpeg", 160, 96, 31));
    struct Case {
        std::string model, input;
        std::vector<std::string> extra;
        std::string message;
        bool partial_output;  // the frames before the mismatch are written
    } cases[] = {
        {"v5.stripes", "in.y4m", {}, "v5.stripes line 1: model file version 5, this program reads versions 1 to 4", false},
        {"cut.stripes", "in.y4m", {}, "cut.stripes line", false},
        {"m.stripes", "wider.y4m", {}, "the model was fitted on 160x96 frames, these are 200x96", false},
        {"m.stripes", "deeper.y4m", {}, "the model was fitted on 8-bit samples, these have 10", false},
        {"m.stripes", "shorter.y4m", {}, "the input has 20 frame(s), the model 30", true},
        {"m.stripes", "longer.y4m", {}, "the input has more frames than the model (30)", true},
        {"m.stripes", "in.y4m", {"--start", "30"}, "the input has 30 frame(s): --start 30 is past its end", false},
        {"missing.stripes", "in.y4m", {}, "cannot open " + path("missing.stripes") + ": No such file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " on " + c.input);
        // The output file is removed before each case, so frames left by an earlier case cannot be
        // counted as this case's output.
        unlink(path("out.y4m").c_str());
        std::vector<std::string> args = {"-q", "--model", path(c.model), path(c.input), "-o", path("out.y4m")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const runner::Result r = destripe(args);
        EXPECT_EQ(r.status, 1);
        // The expected message must appear in the error text, and that text must be a single line:
        // its only newline is its last character.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        // Shorter and longer inputs may write the frames before the mismatch, so only the other
        // cases must leave the output without frames.
        if (!c.partial_output) {
            EXPECT_EQ(frames_of(runner::slurp(path("out.y4m"))).size(), 0u);
        }
    }
    // Usage mistakes: status 2.
    const std::vector<std::vector<std::string>> usage = {
        {"--start", "3", path("in.y4m")},                                   // the fit needs the whole clip
        {"--model", path("m.stripes"), "-f", "12", path("in.y4m")},        // two filters
        {"--model", path("m.stripes"), "--axis", "rows", path("in.y4m")},  // the model is already fitted
        {"--model", path("m.stripes"), "--frames", "0", path("in.y4m")},
        {"analyze", "--planes", "all", path("in.y4m")},  // only with --save-model
    };
    // Usage mistakes must give status 2, apart from the status 1 of a model that does not fit; the
    // first two arguments name the case in a failure.
    for (const auto& args : usage) EXPECT_EQ(destripe(args).status, 2) << args[0] << " " << args[1];
}

}  // namespace
