// The destripe program as a user runs it: streams in, streams out, errors.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "destripe/io/y4m.h"
#include "filter/block_cosine_filter.h"
#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif

namespace {

// Puts the binary path in front of the arguments and runs it through runner::run with the given
// standard input and extra environment entries. The vector is taken by value, so the caller's copy
// stays unchanged.
runner::Result destripe(std::vector<std::string> args, const std::string& input,
                        const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), DESTRIPE_PATH);
    return runner::run(args, input, env);
}

// Each byte is the low 8 bits of one generator draw. A fixed seed gives the same bytes on every
// run, so the expected output can be rebuilt from the same seed.
std::string random_bytes(std::mt19937_64& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng() & 0xFF);
    return s;
}

// ---- sample scale ------------------------------------------------------------

TEST(SampleScale, HandComputedValues) {
    // Each case checks one depth in both directions: v must enter as in, and x, a value the filter
    // might return, must leave as out. Example at 8 bits: 100 << 4 = 1600 and (1608 + 8) >> 4 =
    // 101. At 12 bits there is no shift, only clamping: 5000 gives 4095 and -3 gives 0. At 16
    // bits, 15 >> 4 = 0.
    struct Case {
        int bits;
        uint32_t v;
        int16_t in;   // v at 12-bit scale
        int32_t x;    // a filtered value
        uint32_t out; // x back at `bits`
    };
    const Case cases[] = {
        {8, 255, 4080, 4088, 255},    // (4088 + 8) >> 4 = 256, clamped to 255
        {8, 100, 1600, 1607, 100},    // (1607 + 8) >> 4 = 100
        {8, 100, 1600, 1608, 101},    // halves round up
        {8, 0, 0, -20, 0},            // (-12) >> 4 = -1, clamped to 0
        {10, 1023, 4092, 4093, 1023}, // (4093 + 2) >> 2 = 1023
        {10, 3, 12, 13, 3},           // (13 + 2) >> 2 = 3
        {12, 4095, 4095, 5000, 4095},
        {12, 7, 7, -3, 0},
        {14, 16383, 4095, 4095, 16380},  // 4095 << 2
        {16, 65535, 4095, 100, 1600},    // 100 << 4
        {16, 15, 0, -5, 0},
    };
    // The depth and the value go into each failure message, so a failing case can be picked out
    // among the eleven.
    for (const Case& c : cases) {
        EXPECT_EQ(bcf::to_filter_scale(c.v, c.bits), c.in) << c.bits << " bits, v " << c.v;
        EXPECT_EQ(bcf::from_filter_scale(c.x, c.bits), c.out) << c.bits << " bits, x " << c.x;
    }
}

// ---- layouts ---------------------------------------------------------------------

struct LayoutCase {
    const char* tag;  // "" for no C tag
    // Only 0, 2 or 3 occur in the table. With 0 no chroma bytes follow luma. With 3 the third
    // plane is full luma size.
    int planes_after_luma;  // chroma (and alpha) planes
    // Chroma plane width and height are the luma sizes divided by these, rounding up; for example
    // 83 / 4 gives 21. They do not matter when planes_after_luma is 0.
    int chroma_w_div, chroma_h_div;
    // Any depth above 8 stores each sample in two bytes, low byte first.
    int bits;
};

// The colour-space tags the command line must accept, each with the geometry and depth it must
// derive. The empty tag checks the stream default, which this table expects to be 4:2:0 at 8 bits.
const LayoutCase kLayouts[] = {
    {"", 2, 2, 2, 8},          {"C420jpeg", 2, 2, 2, 8},  {"C420mpeg2", 2, 2, 2, 8}, {"C420paldv", 2, 2, 2, 8},
    {"C420", 2, 2, 2, 8},      {"C411", 2, 4, 1, 8},      {"C422", 2, 2, 1, 8},      {"C444", 2, 1, 1, 8},
    {"C444alpha", 3, 1, 1, 8}, {"Cmono", 0, 1, 1, 8},     {"Cmono9", 0, 1, 1, 9},    {"Cmono10", 0, 1, 1, 10},
    {"Cmono12", 0, 1, 1, 12},  {"Cmono16", 0, 1, 1, 16},  {"C420p9", 2, 2, 2, 9},    {"C420p10", 2, 2, 2, 10},
    {"C420p12", 2, 2, 2, 12},  {"C420p14", 2, 2, 2, 14},  {"C420p16", 2, 2, 2, 16},  {"C422p10", 2, 2, 1, 10},
    {"C422p16", 2, 2, 1, 16},  {"C444p9", 2, 1, 1, 9},    {"C444p12", 2, 1, 1, 12},  {"C444p14", 2, 1, 1, 14},
};

// The filter as the command line must apply it, written out here from the
// scaling rule: n-bit v enters as v << (12 - n) (or v >> (n - 12)), leaves as
// clamp((x + half) >> (12 - n), 0, 2^n - 1) (or clamp(x, 0, 4095) << (n - 12)).
std::string expected_luma(const std::string& luma, int width, int height, int bits, const bcf::Sliders& s) {
    // The sample lambda below reads two-byte samples as low byte then high byte.
    const int bps = bits > 8 ? 2 : 1;
    // Only whole 40-pixel blocks across are written back. The columns to the right keep their
    // input bytes because out starts as a copy of luma; width 83 gives 80 filtered columns and 3
    // copied ones.
    const int blocks_width = width / 40 * 40;
    std::vector<int16_t> plane(size_t(width) * height);
    const auto sample = [&](size_t i) {
        return bps == 1 ? uint32_t(uint8_t(luma[i])) : uint32_t(uint8_t(luma[2 * i]) | uint8_t(luma[2 * i + 1]) << 8);
    };
    for (size_t i = 0; i < plane.size(); ++i) {
        // Samples above the declared depth are clamped to 2^bits - 1 before scaling. The Layouts
        // test feeds in such samples on purpose.
        uint32_t v = std::min<uint32_t>(sample(i), (1u << bits) - 1);
        plane[i] = int16_t(bits <= 12 ? v << (12 - bits) : v >> (bits - 12));
    }
    bcf::Setup setup;
    // Builds the filter's tables from the sliders, then the reference filter runs in place on the
    // 12-bit plane.
    bcf::build_setup(setup, s);
    bcf::Plane p{plane.data(), height, width, 1, width};
    bcf::filter_plane_reference(p, setup);
    std::string out = luma;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < blocks_width; ++x) {
            const size_t i = size_t(y) * width + x;
            const int32_t v = plane[i];
            uint32_t o;
            if (bits <= 12) {
                // half is the rounding offset for the right shift: 8 at 8 bits and 2 at 10 bits.
                // It is 0 at 12 bits, where the shift is zero.
                const int32_t half = bits < 12 ? 1 << (11 - bits) : 0;
                o = uint32_t(std::clamp((v + half) >> (12 - bits), 0, (1 << bits) - 1));
            } else {
                // Above 12 bits the value is clamped to 12 bits and shifted up, so its low (bits -
                // 12) bits come out zero; 4095 at 14 bits gives 16380.
                o = uint32_t(std::clamp(v, 0, 4095)) << (bits - 12);
            }
            if (bps == 1) {
                out[i] = char(o);
            } else {
                // Two-byte samples are written back low byte first, matching how sample() read
                // them.
                out[2 * i] = char(o & 0xFF);
                out[2 * i + 1] = char(o >> 8);
            }
        }
    return out;
}

// For each layout, three random frames go through the command line with fixed sliders. The output
// must equal expected_luma for the luma plane and a byte-for-byte copy for every plane after it.
TEST(Layouts, EveryLayoutFiltersLumaOnlyAndCopiesTheRest) {
    std::mt19937_64 rng(5);
    const int width = 83, height = 5;  // odd: chroma sizes round up
    // These sliders match the "-f 6 -w 4 -t 8" passed to the binary below; the two must change
    // together.
    const bcf::Sliders s{6, 4, 8};
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.tag[0] ? c.tag : "(no C tag)");
        const int bps = c.bits > 8 ? 2 : 1;
        const size_t luma_bytes = size_t(width) * height * bps;
        const size_t chroma_bytes =
            size_t((width + c.chroma_w_div - 1) / c.chroma_w_div) * ((height + c.chroma_h_div - 1) / c.chroma_h_div) * bps;
        const size_t alpha = c.planes_after_luma == 3 ? luma_bytes : 0;
        // For the 8-bit 4:2:0 layouts this is 415 + 2 * 126 = 667 bytes. For C444alpha it is 415 +
        // 2 * 415 + 415 = 1660.
        const size_t frame_bytes = luma_bytes + (c.planes_after_luma >= 2 ? 2 * chroma_bytes : 0) + alpha;
        // The frame rate, interlacing, aspect, X and Z fields must pass through untouched, since
        // expected starts with this same header line.
        const std::string header = std::string("YUV4MPEG2 W83 H5 F30000:1001 It A0:0 ") + c.tag +
                                   (c.tag[0] ? " " : "") + "XCOLORRANGE=LIMITED Zunknown";
        std::string input = header + "\n", expected = header + "\n";
        for (int f = 0; f < 3; ++f) {
            // The middle frame carries parameters on its FRAME line, and the output must repeat
            // that line exactly.
            const std::string frame_line = f == 1 ? "FRAME Ib Xframe=1" : "FRAME";
            std::string data = random_bytes(rng, frame_bytes);
            // For example at 10 bits the mask is 3, so the high byte is at most 3 and the sample
            // at most 1023. About one pair in 16 keeps its random high byte.
            if (bps == 2)  // mostly valid samples, a few above the declared depth
                for (size_t i = 0; i + 1 < luma_bytes; i += 2)
                    if (rng() % 16) data[i + 1] = char(uint8_t(data[i + 1]) & ((1u << (c.bits - 8)) - 1));
            input += frame_line + "\n" + data;
            expected += frame_line + "\n" + expected_luma(data.substr(0, luma_bytes), width, height, c.bits, s) +
                        data.substr(luma_bytes);
        }
        // --compatible selects the arithmetic that expected_luma models. The Precise tests show
        // that the default arithmetic gives different bytes.
        const runner::Result r = destripe({"-q", "--compatible", "-f", "6", "-w", "4", "-t", "8"}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The size is checked first so that a length mismatch is reported plainly. Comparing with
        // == inside EXPECT_TRUE avoids printing two long binary strings.
        ASSERT_EQ(r.out.size(), expected.size());
        EXPECT_TRUE(r.out == expected);
    }
}

// Parses the headers directly with the y4m library, without running the binary, and checks the
// derived frame size or the refusal.
TEST(Layouts, FrameSizesAndLimits) {
    struct Case {
        const char* header;
        uint64_t frame_bytes;  // 0: refused
    };
    // Worked sizes: for C411 W5 H2, luma is 10 bytes and each chroma plane is ceil(5/4) x 2 = 4.
    // For C422p10, chroma is 3 x 2 samples x 2 bytes = 12. For Cmono16 it is 7 x 3 x 2 = 42.
    // 18918^2 = 357,890,724 stays under 1 GiB (1,073,741,824).
    const Case cases[] = {
        {"YUV4MPEG2 W1 H1", 3},                       // 1 + 1 + 1
        {"YUV4MPEG2 W3 H3 C420jpeg", 9 + 2 * 4},
        {"YUV4MPEG2 W5 H2 C411", 10 + 2 * 4},
        {"YUV4MPEG2 W5 H2 C422p10", 20 + 2 * 12},
        {"YUV4MPEG2 W4 H4 C444alpha", 4 * 16},
        {"YUV4MPEG2 W7 H3 Cmono16", 42},
        {"YUV4MPEG2 W16384 H16384 C444p16", 0},      // 1.5 GiB
        {"YUV4MPEG2 W18918 H18918 Cmono", 357890724}, // large but allowed
    };
    for (const Case& c : cases) {
        y4m::StreamHeader h;
        std::string error;
        const bool ok = y4m::parse_stream_header(c.header, h, error);
        // Parsing must succeed exactly when a size is expected; the parser's error text is shown
        // on failure.
        EXPECT_EQ(ok, c.frame_bytes != 0) << c.header << ": " << error;
        if (ok) {
            EXPECT_EQ(h.layout.frame_bytes(), c.frame_bytes) << c.header;
        }
    }
}

// ---- bad input -------------------------------------------------------------

const std::string kHeader = "YUV4MPEG2 W80 H2 F25:1 Ip A1:1 C420jpeg";  // frames of 160 + 2 * 40 bytes
// 80 x 2 luma bytes plus two 40 x 1 chroma planes for the 4:2:0 header above.
constexpr size_t kFrameBytes = 240;

// With the same seed, the first k frames of frames(n) equal frames(k). The bad-input test relies
// on this to compare against a clean run over the complete frames.
std::string frames(int n, uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    std::string s;
    for (int i = 0; i < n; ++i) s += "FRAME\n" + random_bytes(rng, kFrameBytes);
    return s;
}

TEST(BadInput, ClearErrorAndEveryCompleteFrameWritten) {
    // kHeader is 39 characters, so h is 40.
    const size_t h = kHeader.size() + 1;  // header line with its newline
    // 6 is the length of "FRAME\n", so f is 246. Worked offset: "not a FRAME line" is expected at
    // 40 + 2 * 246 = 532.
    const size_t f = 6 + kFrameBytes;     // one frame with its FRAME line
    struct Case {
        const char* name;
        std::string input;
        int frames_before;      // complete frames that must come out; -1: no output at all
        std::string message;    // part of the error line
        std::string where;      // "stream header" or "frame N"
        size_t offset;
    };
    // 2000 characters take the header past the 1024-byte limit named in its expected message.
    const std::string long_header = "YUV4MPEG2 W80 H2 X" + std::string(2000, 'a') + "\n";
    const Case cases[] = {
        {"empty input", "", -1, "empty input", "stream header", 0},
        {"wrong magic", "YUV4MPEG3 W80 H2\n" + frames(1), -1, "not a YUV4MPEG2 stream", "stream header", 0},
        {"header too long", long_header, -1, "longer than 1024", "stream header", 0},
        {"control byte in header", "YUV4MPEG2 W80 H2 X\x01\n", -1, "control byte", "stream header", 0},
        {"no width", "YUV4MPEG2 H2\n", -1, "no width", "stream header", 0},
        {"no height", "YUV4MPEG2 W80\n", -1, "no height", "stream header", 0},
        {"zero width", "YUV4MPEG2 W0 H2\n", -1, "width must be positive", "stream header", 0},
        {"negative height", "YUV4MPEG2 W80 H-2\n", -1, "height must be positive", "stream header", 0},
        {"non-numeric width", "YUV4MPEG2 W8O H2\n", -1, "width is not a number", "stream header", 0},
        {"overflowing width", "YUV4MPEG2 W99999999999999999999999 H2\n", -1, "width is too large", "stream header", 0},
        {"frame above 1 GiB", "YUV4MPEG2 W40000 H40000\n", -1, "exceeds the 1 GiB limit", "stream header", 0},
        {"frame size overflows", "YUV4MPEG2 W2147483647 H2147483647 C444p16\n", -1, "overflows 64 bits",
         "stream header", 0},
        {"unknown colour space", "YUV4MPEG2 W80 H2 C420foo\n", -1, "unknown colour space", "stream header", 0},
        {"partial colour space", "YUV4MPEG2 W80 H2 C42\n", -1, "unknown colour space", "stream header", 0},
        {"malformed frame rate", "YUV4MPEG2 W80 H2 F25\n", -1, "malformed frame rate", "stream header", 0},
        {"zero frame rate", "YUV4MPEG2 W80 H2 F25:0\n", -1, "malformed frame rate", "stream header", 0},
        {"malformed aspect", "YUV4MPEG2 W80 H2 A1:x\n", -1, "malformed pixel aspect", "stream header", 0},
        {"malformed interlacing", "YUV4MPEG2 W80 H2 Iq\n", -1, "malformed interlacing", "stream header", 0},
        {"eof in header", "YUV4MPEG2 W80 H2", -1, "ends inside the stream header", "stream header", 0},
        {"not a FRAME line", kHeader + "\n" + frames(2) + "FRAMES\n", 2, "expected a FRAME line", "frame 3",
         h + 2 * f},
        {"eof inside FRAME line", kHeader + "\n" + frames(3) + "FRA", 3, "ends inside a FRAME line", "frame 4",
         h + 3 * f},
        {"control byte in FRAME line", kHeader + "\n" + frames(1) + "FRAME \x7f\n", 1, "control byte", "frame 2",
         h + f},
        {"eof inside frame data", kHeader + "\n" + frames(2) + "FRAME\n" + std::string(100, 'x'), 2,
         "ends inside the frame data (100 of 240 bytes)", "frame 3", h + 2 * f + 6 + 100},
        {"trailing bytes", kHeader + "\n" + frames(2) + "xyz", 2, "expected a FRAME line, found \"xyz\"", "frame 3",
         h + 2 * f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Input faults must end with status 1, unlike the usage errors in Settings, which give 2.
        const runner::Result r = destripe({"-q", "-f", "3", "-w", "2", "-t", "10"}, c.input);
        EXPECT_EQ(r.status, 1);
        // One line: "destripe: error: <where>, byte offset <n>: <message>"
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("destripe: error: " + c.where + ", byte offset " + std::to_string(c.offset) + ": "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A bad stream header means nothing may reach standard output, not even the header line.
        if (c.frames_before < 0) {
            EXPECT_EQ(r.out, "");
        } else {
            // Reference run over only the complete frames. They are the same bytes the bad input
            // starts with, so the failed run must have written exactly this output before
            // stopping.
            const runner::Result clean =
                destripe({"-q", "-f", "3", "-w", "2", "-t", "10"}, kHeader + "\n" + frames(c.frames_before));
            ASSERT_EQ(clean.status, 0);
            // Size h + n * f: the header and each bare FRAME line pass through unchanged along
            // with the frame data.
            EXPECT_EQ(r.out.size(), h + size_t(c.frames_before) * f);
            EXPECT_TRUE(r.out == clean.out);
        }
    }
}

// A header followed by no frames is a valid empty stream: status 0 and the header echoed,
// including its extra X field.
TEST(BadInput, HeaderOnlyIsAnEmptyStream) {
    const runner::Result r = destripe({"-q"}, kHeader + " Xyz\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHeader + " Xyz\n");
}

// ---- settings ------------------------------------------------------------------

TEST(Settings, BadValuesAreUsageErrors) {
    // Each bad setting must give status 2, a message naming the option, and nothing on standard
    // output.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--frequency", "61"}, "--frequency must be between 0 and 60, not 61"},
        {{"--frequency=-1"}, "--frequency must be between 0 and 60, not -1"},
        {{"-w", "11"}, "--width must be between 0 and 10, not 11"},
        {{"--threshold", "51"}, "--threshold must be between 0 and 50, not 51"},
        {{"-t", "5x"}, "--threshold: \"5x\" is not a whole number"},
        {{"--width", ""}, "--width: \"\" is not a whole number"},
        {{"--frequency"}, "--frequency needs a value"},
        {{"--threads", "0"}, "--threads must be between 1 and 1024, not 0"},
        {{"--cpu", "avx3"}, "--cpu must be c, sse2, avx2 or avx512, not \"avx3\""},
        {{"--bogus"}, "unknown option --bogus"},
        {{"a.y4m", "b.y4m"}, "more than one input"},
        {{"--band", "12"}, "is not CENTRE:WIDTH or CENTRE:WIDTH:THRESHOLD"},
        {{"--band", "61:1"}, "--band centre must be between 0 and 60"},
        {{"--band", "3:11"}, "--band width must be between 0 and 10"},
        {{"--band", "3:1:51"}, "--band threshold must be between 0 and 50"},
        {{"--band", "3:1", "-f", "3"}, "give either --band or --frequency and --width"},
        {{"--band", "1:1", "--band", "2:1", "--band", "3:1", "--band", "4:1", "--band", "5:1", "--band", "6:1",
          "--band", "7:1", "--band", "8:1", "--band", "9:1"},
         "at most 8 bands"},
        {{"--show", "both"}, "--show must be filtered or removed"},
        {{"--amplify", "0"}, "--amplify must be between 1 and 256, not 0"},
        {{"--json"}, "--json belongs to 'destripe analyze'"},
        {{"analyze", "--precise"}, "--precise is a filter option"},
        {{"analyze", "-t", "5", "x.y4m"}, "--threshold is a filter option"},
        {{"analyze", "--demo"}, "--demo does not apply to 'destripe analyze'"},
        {{"analyze", "--version"}, "--version does not apply to 'destripe analyze'"},
        {{"--demo", "-f", "3"}, "--frequency does not apply to --demo"},
        {{"--version", "-q"}, "--version takes no other option"},
        {{"--version", "x.y4m"}, "--version takes no input"},
        // A value quoted in a message is shown printably: the message stays one line.
        {{"--encoder-option", "a\nb"}, "--encoder-option must be KEY=VALUE, not \"a\\nb\""},
    };
    for (const Case& c : cases) {
        // Input is empty, so an accepted option would lead to reading the stream and an "empty
        // input" error with status 1 instead.
        const runner::Result r = destripe(c.args, "");
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Settings, HelpExplainsTheSliders) {
    const runner::Result r = destripe({"--help"}, "");
    EXPECT_EQ(r.status, 0);
    // The help text must explain the sliders in concrete terms as well as list them.
    for (const char* word : {"--frequency", "--width", "--threshold", "every 80/k", "20 luma units", "ffmpeg"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// The plain C kernel on one thread sets the reference bytes. Every kernel level that is both built
// and supported by this CPU must reproduce them exactly with five threads.
TEST(Settings, KernelLevelsAndThreadCountsGiveTheSameBytes) {
    const std::string input = kHeader + "\n" + frames(24, 9);
    const runner::Result base = destripe({"-q", "-f", "9", "-w", "3", "-t", "30", "--cpu", "c", "-j", "1"}, input);
    ASSERT_EQ(base.status, 0) << base.err;
    const uint32_t flags = bcf::detect_cpu_flags();
    // Levels count up from 1 to the best the CPU flags allow; levels not compiled into the binary
    // are skipped.
    for (int level = 1; level <= bcf::best_level(flags); ++level) {
        if (!bcf::level_built(level)) continue;
        const std::string name = bcf::level_name(level);
        // The level is chosen through the DESTRIPE_CPU environment variable rather than --cpu, so
        // this also checks that variable.
        const runner::Result r = destripe({"-q", "-f", "9", "-w", "3", "-t", "30", "-j", "5"}, input, {"DESTRIPE_CPU=" + name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == base.out) << name;
    }
    const runner::Result bad = destripe({"-q"}, input, {"DESTRIPE_CPU=mmx"});
    // An unknown level from the environment is a run-time error with status 1, not a usage error.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("unknown kernel level \"mmx\""), std::string::npos) << bad.err;
}

// ---- failed writes -----------------------------------------------------------

TEST(FailedWrites, FullDiskIsAnError) {
    // Every write to /dev/full fails with ENOSPC, and the system's error text must reach standard
    // error.
    const runner::Result r = destripe({"-q", "-o", "/dev/full"}, kHeader + "\n" + frames(3));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(FailedWrites, ClosedPipeEndsPromptly) {
    // A long stream into a reader that goes away after 100 bytes.
    const std::string path = runner::temp_path("long");
    // The header has no C tag, so each frame below is 4:2:0 at 8 bits: 640 * 360 * 3 / 2 = 345,600
    // bytes.
    runner::spit(path, "YUV4MPEG2 W640 H360\n" + std::string());
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const std::string frame = "FRAME\n" + std::string(640 * 360 * 3 / 2, 'x');
        // 400 frames, about 138 MB: far more than a pipe buffer holds, so the child is still
        // writing when the reader leaves.
        for (int i = 0; i < 400; ++i) out << frame;
    }
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // After dup2 the child closes both original pipe descriptors, so its standard output is
        // the only write end it holds.
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        // Standard error is discarded; only the exit status is checked.
        dup2(devnull, 2);
        execl(DESTRIPE_PATH, DESTRIPE_PATH, "-q", "-f", "12", "-w", "2", "-t", "5", path.c_str(), (char*)nullptr);
        // Reached only if execl fails.
        _exit(127);
    }
    // The parent drops its write end, so a read returns 0 once the child's standard output closes.
    close(pipe_fds[1]);
    char buf[100];
    size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = read(pipe_fds[0], buf + got, sizeof buf - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(pipe_fds[0]);  // like `head -c 100`
    int status = 0;
    pid_t done = 0;
    // Polls every 10 ms, with a 20-second deadline counted from before the fork.
    while (done == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(10000);
    }
    if (done == 0) {
        // A hung child is killed and reaped so the test does not leave a process behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    unlink(path.c_str());
    // The assertion comes after the cleanup, so the temporary file is removed even when it fails.
    ASSERT_NE(done, 0) << "destripe hung after its reader went away";
    // WIFEXITED rules out death by SIGPIPE; destripe must notice the closed pipe and exit on its
    // own with status 1.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace

// ---- beyond the plug-in: precise mode, removed view, bands, analysis -------

namespace {

// A stream of `frames` random frames in the given layout, samples within the depth.
std::string random_stream(const std::string& header, int width, int height, int bits, int frames, uint64_t seed) {
    // The header is parsed only to learn the frame size; width and height are not needed.
    std::mt19937_64 rng(seed);
    y4m::StreamHeader h;
    std::string error;
    if (!y4m::parse_stream_header(header, h, error)) throw std::runtime_error(error);
    (void)width;
    (void)height;
    std::string s = header + "\n";
    for (int f = 0; f < frames; ++f) {
        std::string data = random_bytes(rng, h.layout.frame_bytes());
        if (bits > 8)
            for (size_t i = 0; i < data.size() / 2; ++i) data[2 * i + 1] = char(uint8_t(data[2 * i + 1]) & ((1u << (bits - 8)) - 1));
        s += "FRAME\n" + data;
    }
    return s;
}

TEST(Precise, NothingRemovedGivesTheInputBackAtEveryDepth) {
    struct Case {
        const char* header;
        int bits;
    };
    const Case cases[] = {{"YUV4MPEG2 W123 H7 C420jpeg", 8},
                          {"YUV4MPEG2 W123 H7 C420p10", 10},
                          {"YUV4MPEG2 W123 H7 Cmono12", 12},
                          {"YUV4MPEG2 W123 H7 C444p14", 14},
                          {"YUV4MPEG2 W123 H7 Cmono16", 16}};
    for (const Case& c : cases) {
        const std::string input = random_stream(c.header, 123, 7, c.bits, 2, 3);
        for (const char* arithmetic : {"--precise", "-q"}) {  // --precise is the default
            // The arithmetic flag runs with no sliders, so nothing is removed, and the output must
            // be the input byte for byte.
            const runner::Result precise = destripe({"-q", arithmetic}, input);
            ASSERT_EQ(precise.status, 0) << precise.err;
            EXPECT_TRUE(precise.out == input) << c.header << " " << arithmetic;
        }
        // The plug-in's arithmetic drifts, so it does change them.
        const runner::Result compatible = destripe({"-q", "--compatible"}, input);
        EXPECT_FALSE(compatible.out == input) << c.header;
    }
}

TEST(ShowRemoved, LumaIsTheAmplifiedDifferenceAndChromaNeutral) {
    const int width = 80, height = 4;
    const std::string input = random_stream("YUV4MPEG2 W80 H4 C420jpeg", width, height, 8, 1, 4);
    const std::vector<std::string> settings = {"-q", "--precise", "-f", "9", "-w", "3", "-t", "4"};
    const runner::Result filtered = destripe(settings, input);
    std::vector<std::string> show = settings;
    show.insert(show.end(), {"--show", "removed", "--amplify", "5"});
    const runner::Result removed = destripe(show, input);
    ASSERT_EQ(filtered.status, 0);
    ASSERT_EQ(removed.status, 0) << removed.err;
    // Start of the single frame's luma: the header line, its newline and "FRAME\n".
    const size_t head = input.find('\n') + 1 + 6;  // header line and "FRAME\n"
    ASSERT_EQ(removed.out.size(), input.size());
    int nonzero = 0;
    for (size_t i = 0; i < size_t(width * height); ++i) {
        const int diff = uint8_t(input[head + i]) - uint8_t(filtered.out[head + i]);
        // Worked: a diff of -3 gives 128 - 15 = 113; a diff of 30 gives 278, which clamps to 255.
        const int want = std::clamp(128 + 5 * diff, 0, 255);
        ASSERT_EQ(uint8_t(removed.out[head + i]), want) << i;
        // Counts changed pixels so the test cannot pass trivially on a frame the filter left
        // alone.
        nonzero += diff != 0;
    }
    EXPECT_GT(nonzero, 0);
    // There is only one frame, so every byte after its luma is chroma and must be the neutral 128.
    for (size_t i = head + size_t(width * height); i < removed.out.size(); ++i) ASSERT_EQ(uint8_t(removed.out[i]), 128);
}

TEST(Bands, OneBandIsTheSliders) {
    const std::string input = random_stream("YUV4MPEG2 W200 H6 C420jpeg", 200, 6, 8, 2, 6);
    struct Case {
        std::vector<std::string> sliders, band;
    };
    const Case cases[] = {
        {{"-f", "12", "-w", "2", "-t", "5"}, {"--band", "12:2:5"}},
        {{"-f", "7", "-w", "3", "-t", "9"}, {"-t", "9", "--band", "7:3"}},  // threshold from --threshold
        {{"-f", "60", "-w", "10", "-t", "50"}, {"--band", "60:10:50"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> a = {"-q"}, b = {"-q"};
        a.insert(a.end(), c.sliders.begin(), c.sliders.end());
        b.insert(b.end(), c.band.begin(), c.band.end());
        // The slider form and the band form must produce identical bytes.
        const runner::Result ra = destripe(a, input), rb = destripe(b, input);
        ASSERT_EQ(ra.status, 0);
        ASSERT_EQ(rb.status, 0) << rb.err;
        EXPECT_TRUE(ra.out == rb.out) << c.band[1];
    }
}

// A clip with a clear stripe at index 10 on a smooth picture.
std::string striped_clip() {
    // 320 x 96 mono frames. The cosine term has a period of 80 / 10 = 8 pixels and an amplitude of
    // 3. The sine term shifts 5 pixels per frame, so the picture changes from frame to frame while
    // the stripe does not.
    std::string s = "YUV4MPEG2 W320 H96 Cmono\n";
    for (int f = 0; f < 3; ++f) {
        s += "FRAME\n";
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 320; ++x)
                s += char(std::lround(100 + 0.1 * x + 0.2 * y + 10 * std::sin((x + 5 * f) * 0.05) +
                                      3 * std::cos(2 * M_PI * x * 10 / 80)));
    }
    return s;
}

TEST(Analyze, ReportsJsonAndAPlot) {
    const std::string plot = runner::temp_path("plot") + ".png";
    const runner::Result r = destripe({"analyze", "--json", "--plot", plot}, striped_clip());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"frames\": 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"found\": true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"frequency\": 10"), std::string::npos) << r.out;
    // Balanced braces serve as a rough check that the JSON is well formed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), std::count(r.out.begin(), r.out.end(), '}'));
    const std::string png = runner::slurp(plot);
    unlink(plot.c_str());
    // The eight-byte PNG signature.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    // --frames limits the analysis to 2 of the 3 frames. Asking for 10 below must settle for the 3
    // that exist.
    const runner::Result text = destripe({"analyze", "--frames", "2"}, striped_clip());
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("2 frame(s) of 320x96"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("destripe --frequency 10"), std::string::npos) << text.out;
    const runner::Result more = destripe({"analyze", "--frames", "10"}, striped_clip());
    EXPECT_NE(more.out.find("3 frame(s) of 320x96"), std::string::npos) << more.out;
}

// From a pipe the frame count is unknown: the frames are drawn as they pass.
TEST(Analyze, SamplesFramesFromAPipe) {
    struct Case {
        const char* frames;
        const char* analysed;
    };
    for (const Case& c : {Case{"2", "2 frame(s) of 320x96"}, Case{"10", "3 frame(s) of 320x96"}}) {
        const runner::Result r =
            runner::run({DESTRIPE_PATH, "analyze", "--frames", c.frames}, striped_clip(), {}, runner::Stdin::Pipe);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.analysed), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("destripe --frequency 10"), std::string::npos) << r.out;
    }
}

TEST(Analyze, WritesTheReportToTheOutputFile) {
    const std::string report = runner::temp_path("report");
    const runner::Result r = destripe({"analyze", "--json", "-y", "-o", report}, striped_clip());
    ASSERT_EQ(r.status, 0) << r.err;
    // With -o the report goes to the file, and standard output stays empty.
    EXPECT_EQ(r.out, "");
    const std::string written = runner::slurp(report);
    unlink(report.c_str());
    EXPECT_NE(written.find("\"found\": true"), std::string::npos) << written;
}

}  // namespace
