// Files in and files out as users expect, on clips made by ffmpeg and read
// back by ffprobe and ffmpeg: the output is encoded like the input at a
// quality that looks the same, streams the container cannot hold are
// converted (or left out, saying so), packed and RGB pixel formats are
// filtered and packed back, pictures and sequences of them work, a
// container streams to standard output, and the run says what it did.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/process_runner.h"

namespace {

const std::string kFfmpeg = std::string(FFMPEG_PATH) + " -nostdin -v error -y";
const std::string kFfprobe = std::string(FFPROBE_PATH) + " -v error";

using runner::sh;

std::string output_of(const std::string& command) {
    std::string out;
    EXPECT_EQ(sh(command, &out), 0) << command;
    return out;
}

runner::Result destripe(std::vector<std::string> args) {
    args.insert(args.begin(), DESTRIPE_PATH);
    return runner::run(args, "");
}

// A faint vertical stripe every 6.67 pixels on the luma, 3 levels.
const std::string kStripe = "geq=lum='lum(X,Y)+3*cos(2*PI*X*12/80)':cb='cb(X,Y)':cr='cr(X,Y)'";

std::string dir() {
    static const std::string d = [] {
        std::string path = runner::temp_path("formats");
        unlink(path.c_str());
        mkdir(path.c_str(), 0700);
        return path;
    }();
    return d;
}

std::string path(const std::string& name) { return dir() + "/" + name; }

// A clip made once by ffmpeg's `arguments` (output last), kept in CLIP_DIR.
std::string make(const std::string& name, const std::string& arguments) {
    mkdir(CLIP_DIR, 0700);
    const std::string p = std::string(CLIP_DIR) + "/" + std::to_string(std::hash<std::string>{}(arguments)) + "-" + name;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        const std::string part = path("part-" + name);
        EXPECT_EQ(sh(kFfmpeg + " " + arguments + " " + part), 0) << arguments;
        EXPECT_EQ(rename(part.c_str(), p.c_str()), 0);
    }
    return p;
}

std::string text_file(const std::string& name, const std::string& text) {
    mkdir(CLIP_DIR, 0700);
    const std::string p = std::string(CLIP_DIR) + "/" + name;
    runner::spit(p, text);
    return p;
}

// Fields of every stream, in order: a stream's joined by commas, the
// streams by spaces (programs, which list them again, left aside).
std::string streams(const std::string& file, const std::string& fields) {
    const std::string flat = output_of(kFfprobe + " -show_entries stream=" + fields + " -of flat " + file);
    std::string s;
    int last = -1;
    for (size_t at = 0; at < flat.size();) {
        const size_t end = std::min(flat.find('\n', at), flat.size());
        const std::string line = flat.substr(at, end - at);
        at = end + 1;
        if (line.rfind("streams.stream.", 0) != 0) continue;
        const int index = std::atoi(line.c_str() + 15);
        std::string value = line.substr(line.find('=') + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        s += (last < 0 ? "" : index == last ? "," : " ") + value;
        last = index;
    }
    return s;
}

double number_of(const std::string& command) { return std::atof(output_of(command).c_str()); }

double duration(const std::string& file) {
    return number_of(kFfprobe + " -show_entries format=duration -of csv=p=0 " + file);
}

off_t size_of(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

// The mean PSNR of a's video against b's, in dB, as ffmpeg measures it.
double psnr(const std::string& a, const std::string& b) {
    const std::string log = output_of(kFfmpeg + " -v info -i " + a + " -i " + b +
                                      " -lavfi \"[0:v][1:v]psnr\" -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    return log.find("inf") != std::string::npos ? 99 : std::atof(log.c_str() + 8);
}

// ---- 1. the output is like the input ---------------------------------------------

// H.264, HEVC, VP9, AV1, ProRes, MPEG-2, MJPEG and lossless inputs each come
// out in their own codec (or the container's usual one), at the input's
// depth and chroma, close to the input's size, and looking like the
// lossless result (40 dB or more against it). One test per codec, so that
// each has its own time.
struct LikeCase {
    const char* name;
    const char* format;   // the clip's pixel format
    const char* encode;   // ffmpeg's encoder arguments for the clip
    const char* output;   // the output's extension
    const char* codec;    // the output's codec
    const char* pix_fmt;  // as ffprobe reports the clip (and so the output)
    const char* profile;  // "" when any
};

void PrintTo(const LikeCase& c, std::ostream* os) { *os << c.name; }

class LikeTheInput : public testing::TestWithParam<LikeCase> {};

TEST_P(LikeTheInput, KeepsItsFamilyDepthAndChroma) {
    const LikeCase& c = GetParam();
    const std::string in = make(c.name, "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 25 -vf \"format=" +
                                            std::string(c.format) + "," + kStripe + "\" " + c.encode);
    const std::string out = path(std::string("like-") + c.name + c.output);
    const runner::Result r = destripe({"-q", in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(streams(out, "codec_name"), c.codec);
    EXPECT_EQ(streams(out, "pix_fmt"), streams(in, "pix_fmt"));
    EXPECT_EQ(streams(in, "pix_fmt"), c.pix_fmt) << "the clip";
    if (*c.profile) {
        EXPECT_NE(streams(out, "profile").find(c.profile), std::string::npos);
    }
    const std::string lossless = path(std::string("lossless-") + c.name + ".mkv");
    ASSERT_EQ(destripe({"-q", "--lossless", in, "-o", lossless}).status, 0);
    EXPECT_EQ(streams(lossless, "codec_name"), "ffv1");
    if (std::string(c.codec) != "ffv1") {
        EXPECT_GE(psnr(out, lossless), 40.0) << "against the lossless result";
        EXPECT_LT(double(size_of(out)), 4.0 * double(size_of(in))) << "output " << size_of(out) << ", input " << size_of(in);
    }
    std::printf("%-16s %8lld bytes -> %-12s %8lld bytes (lossless: %lld)\n", c.name, (long long)size_of(in),
                streams(out, "codec_name").c_str(), (long long)size_of(out), (long long)size_of(lossless));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LikeTheInput,
    testing::Values(
        LikeCase{"h264.mp4", "yuv420p", "-c:v libx264", ".mp4", "h264", "yuv420p", ""},
        LikeCase{"h264-422-10.mkv", "yuv422p10le", "-c:v libx264", ".mkv", "h264", "yuv422p10le", ""},
        LikeCase{"hevc-10.mkv", "yuv420p10le", "-c:v libx265 -x265-params log-level=error", ".mkv", "hevc",
                 "yuv420p10le", ""},
        LikeCase{"vp9.webm", "yuv420p", "-c:v libvpx-vp9 -deadline realtime", ".webm", "vp9", "yuv420p", ""},
        LikeCase{"av1.mkv", "yuv420p", "-c:v libaom-av1 -cpu-used 8 -crf 30", ".mkv", "av1", "yuv420p", ""},
        // FFmpeg decodes ProRes 4444 at 12 bits; its encoder takes 10.
        LikeCase{"prores4444.mov", "yuv444p10le", "-c:v prores_ks -profile:v 4444", ".mov", "prores", "yuv444p12le",
                 "4444"},
        LikeCase{"mpeg2.ts", "yuv420p", "-c:v mpeg2video -q:v 4", ".ts", "mpeg2video", "yuv420p", ""},
        LikeCase{"mjpeg.avi", "yuvj422p", "-c:v mjpeg -q:v 3", ".avi", "mjpeg", "yuvj422p", ""},
        LikeCase{"huffyuv.avi", "yuv422p", "-c:v huffyuv", ".mkv", "ffv1", "yuv422p", ""},
        // The container's usual codec.
        LikeCase{"hevc-for-webm.mkv", "yuv420p", "-c:v libx265 -x265-params log-level=error", ".webm", "vp9",
                 "yuv420p", ""}),
    [](const testing::TestParamInfo<LikeCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A picture an encoder cannot take (x264 and x265 take no odd sizes in
// 4:2:0) goes to the next one the container holds.
TEST(OddSizes, AnEncoderThatCannotTakeThePictureHandsItOn) {
    const std::string odd = make("odd.mkv", "-f lavfi -i testsrc2=size=162x92:rate=25 -frames:v 3 -vf \"scale=161:91," +
                                                kStripe + "\" -c:v ffv1");
    const std::string out = path("odd.mp4");
    const runner::Result r = destripe({"-q", odd, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(streams(out, "codec_name,width,height"), "vp9,161,91");
    EXPECT_EQ(r.err, "") << "x264 and x265 are not offered a picture they cannot take";
}

// ---- 2. streams converted, never refused for a container -------------------------------

std::string subtitles() {
    return text_file("in.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n2\n00:00:01,000 --> 00:00:01,500\nWorld\n");
}

TEST(Streams, ConvertedOrLeftOutAsFfmpegDoes) {
    const std::string video = "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=sample_rate=48000 -i " +
                              subtitles() + " -map 0 -map 1 -map 2 -t 2 -vf \"format=yuv420p," + kStripe + "\"";
    const std::string mov_text = make("movtext.mp4", video + " -c:v libx264 -c:a aac -c:s mov_text");
    const std::string srt = make("srt.mkv", video + " -c:v libx264 -c:a libvorbis -c:s srt");
    const std::string pcm = make("pcm.mov", "-f lavfi -i testsrc2=size=240x136:rate=25 -f lavfi -i sine=sample_rate=48000 "
                                            "-t 1 -vf format=yuv422p10le -c:v prores_ks -c:a pcm_s24le");
    const std::string mpeg2 = make("mpeg2.ts", "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine -t 1 "
                                               "-c:v mpeg2video -c:a mp2");
    const std::string mjpeg = make("full.avi", "-f lavfi -i testsrc2=size=80x48 -frames:v 2 -pix_fmt yuvj422p -c:v mjpeg");
    struct Case {
        const char* name;
        std::vector<std::string> args;  // the output last
        const char* codecs;             // every stream of the output
        const char* said;               // in standard error
    };
    const Case cases[] = {
        {"mov_text into Matroska", {mov_text, "-o", path("a.mkv")}, "h264 aac ass", "mov_text) is converted to ass"},
        {"SubRip and Vorbis into MP4", {srt, "-o", path("b.mp4")}, "h264 aac mov_text", "(audio, vorbis) is converted to aac at 256 kb/s"},
        {"PCM into MP4", {pcm, "-o", path("c.mp4")}, "h264 aac", "pcm_s24le) is converted to aac at 256 kb/s"},
        {"PCM stays in QuickTime", {pcm, "-o", path("c.mov")}, "prores pcm_s24le", ""},
        {"MPEG-2 stays MPEG-2 in MPEG-TS", {mpeg2, "-o", path("d.ts")}, "mpeg2video mp2", ""},
        {"anything into YUV4MPEG2", {mov_text, "-o", path("e.y4m")}, "rawvideo", "(audio, aac) is left out"},
        {"MJPEG into AVI", {"--codec", "mjpeg", mjpeg, "-o", path("f.avi")}, "mjpeg", ""},
        {"--no-audio", {"--no-audio", mov_text, "-o", path("g.mkv")}, "h264 ass", "is converted to ass"},
        {"--no-subtitles", {"--no-subtitles", mov_text, "-o", path("h.mkv")}, "h264 aac", ""},
        {"--map a", {"--map", "a", mov_text, "-o", path("i.mkv")}, "h264 aac", ""},
        {"--map -0:s", {"--map", "-0:s", mov_text, "-o", path("j.mp4")}, "h264 aac", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-q");
        const runner::Result r = destripe(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = c.args.back();
        EXPECT_EQ(streams(out, "codec_name"), c.codecs);
        if (*c.said) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(sh(kFfmpeg + " -i " + out + " -f null -"), 0) << "the output does not play";
    }
    // The text and its times survive the conversions, both ways (give or
    // take the few milliseconds by which a muxer shifts every stream so
    // that AAC's priming starts at 0).
    for (const std::string& file : {path("a.mkv"), path("b.mp4")}) {
        const std::string text = output_of(kFfmpeg + " -i " + file + " -map 0:s -f srt -");
        const auto cue = [&](const char* words, double start, double end) {
            const size_t at = text.find(words);
            ASSERT_NE(at, std::string::npos) << text;
            const size_t line = text.rfind(" --> ", at) - 12;
            const auto seconds = [&](size_t i) {
                return std::atoi(text.c_str() + i + 6) + std::atoi(text.c_str() + i + 9) / 1000.0;
            };
            EXPECT_NEAR(seconds(line), start, 0.05) << text;
            EXPECT_NEAR(seconds(line + 17), end, 0.05) << text;
        };
        cue("Hello", 0.0, 0.8);
        cue("World", 1.0, 1.5);
    }
    // Converted audio lasts as long as the original, at a high rate.
    EXPECT_NEAR(number_of(kFfprobe + " -select_streams a -show_entries stream=duration -of csv=p=0 " + path("c.mp4")), 1.0,
                0.05);
    EXPECT_EQ(streams(path("f.avi"), "color_range"), "pc");
}

// MJPEG is full range: limited-range video going into it has its levels
// stretched as ffmpeg stretches them (black 16 -> 0, white 235 -> 255,
// chroma 240 -> 255; pure blue's luma 0.114 x 255 = 29), with a note.
TEST(Streams, LimitedRangeIntoMjpegIsStretched) {
    struct Level {
        const char* colour;  // lavfi's colour, in limited-range YUV
        int y, u;            // the full-range samples it becomes
    };
    for (const Level& l : {Level{"black", 0, 128}, Level{"white", 255, 128}, Level{"0x0000FF", 29, 255}}) {
        SCOPED_TRACE(l.colour);
        const std::string in = make(std::string("flat-") + l.colour + ".mp4",
                                    std::string("-f lavfi -i color=") + l.colour +
                                        ":size=64x48:rate=25 -frames:v 3 -pix_fmt yuv420p -color_range tv -c:v libx264");
        const std::string out = path(std::string("flat-") + l.colour + ".avi");
        const runner::Result r = destripe({"--codec", "mjpeg", in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("levels are stretched"), std::string::npos) << r.err;
        EXPECT_EQ(streams(out, "color_range"), "pc");
        const std::string raw = output_of(kFfmpeg + " -i " + out + " -frames:v 1 -f rawvideo -pix_fmt yuvj420p -");
        ASSERT_EQ(raw.size(), size_t(64 * 48 * 3 / 2));
        // JPEG's quantisation moves a flat block by a level at most.
        EXPECT_NEAR(uint8_t(raw[64 * 24 + 32]), l.y, 1);
        EXPECT_NEAR(uint8_t(raw[64 * 48 + 16 * 12 + 16]), l.u, 1);
    }
}

// A transport stream starts 1.4 s in; the Matroska or MP4 made of it starts
// at 0 and lasts as long as the clip, as players expect.
TEST(Streams, StartOffsetKeptAsPlayersExpect) {
    const std::string ts = make("4s.ts", "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine -t 4.01 "
                                         "-c:v libx264 -c:a mp2");
    ASSERT_GT(number_of(kFfprobe + " -show_entries format=start_time -of csv=p=0 " + ts), 1.0);
    for (const char* ext : {".mkv", ".mp4"}) {
        SCOPED_TRACE(ext);
        const std::string out = path(std::string("4s") + ext);
        const runner::Result r = destripe({"-q", ts, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(duration(out), 4.01, 0.1);
        EXPECT_NEAR(number_of(kFfprobe + " -show_entries format=start_time -of csv=p=0 " + out), 0.0, 0.1);
    }
}

// ---- 3. packed and other pixel formats --------------------------------------------------

// Each layout filtered where every channel has the stripe: with a filter
// that removes nothing the output is the input sample for sample (no
// colour conversion); with the default the stripe goes from every plane
// of RGB and from luma, and alpha is untouched.
struct LayoutCase {
    const char* format;
    const char* common;  // a planar layout both sides are compared in
    const char* base;    // the YUV layout the stripe is added in (a luma step is the same step in R, G and B)
    int amplitude;       // in the base's units
    bool rgb;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.format; }

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, FilteredAndPackedBack) {
    const std::string photo = "/usr/share/backgrounds/mate/nature/Garden.jpg";
    if (runner::slurp(photo).empty()) GTEST_SKIP() << photo << " missing (Debian's mate-backgrounds)";
    {
        const LayoutCase& c = GetParam();
        const std::string format = c.format, base = c.base;
        const bool alpha = base.find("yuva") == 0, grey = base.find("gray") == 0;
        // A varying alpha, the same in the clean and the striped clip.
        // A photograph (Debian's mate-backgrounds): no channel clips the stripe.
        const std::string start = "-loop 1 -i " + photo + " -frames:v 6 -vf \"scale=320:180,format=" + base +
                                  (alpha ? ",geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X+Y,256)'" : "");
        const std::string stripe = ",geq=lum='lum(X,Y)+" + std::to_string(c.amplitude) + "*cos(2*PI*X*12/80)'" +
                                   (grey ? "" : ":cb='cb(X,Y)':cr='cr(X,Y)'") + (alpha ? ":a='alpha(X,Y)'" : "");
        const std::string clean = make("clean-" + format + ".nut", start + ",format=" + format + "\" -c:v rawvideo");
        const std::string in = make("striped-" + format + ".nut", start + stripe + ",format=" + format + "\" -c:v rawvideo");
        const auto raw = [&](const std::string& file) {
            return output_of(kFfmpeg + " -i " + file + " -f rawvideo -pix_fmt " + c.common + " -");
        };
        const std::string kept = path("kept-" + format + ".mkv");
        ASSERT_EQ(destripe({"-q", "--frequency", "0", "--width", "0", in, "-o", kept}).status, 0);
        EXPECT_TRUE(raw(kept) == raw(in)) << "a filter that removes nothing changed samples";
        const std::string out = path("out-" + format + ".mkv");
        const runner::Result r = destripe({"-q", in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string a = raw(clean), b = raw(in), f = raw(out);
        ASSERT_EQ(a.size(), f.size());
        // Per plane of the common layout: the stripe's energy before and after.
        const int bytes = std::string(c.common).find("16") != std::string::npos ||
                                  std::string(c.common).find("10") != std::string::npos
                              ? 2
                              : 1;
        const size_t luma = size_t(320 * 180 * bytes), frame = a.size() / 6;
        for (int p = 0; p < (c.rgb ? 3 : 1); ++p) {
            double before = 0, after = 0;
            for (size_t fr = 0; fr < 6; ++fr)
                for (size_t i = 0; i < luma; i += size_t(bytes)) {
                    const size_t at = fr * frame + size_t(p) * luma + i;
                    const auto v = [&](const std::string& s) {
                        return bytes == 2 ? double(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8) : double(uint8_t(s[at]));
                    };
                    before += (v(b) - v(a)) * (v(b) - v(a));
                    after += (v(f) - v(a)) * (v(f) - v(a));
                }
            EXPECT_LT(after, 0.5 * before) << "plane " << p << " of " << c.common;
        }
        if (alpha) {
            for (size_t fr = 0; fr < 6; ++fr)
                EXPECT_TRUE(f.compare(fr * frame + 3 * luma, luma, b, fr * frame + 3 * luma, luma) == 0) << "alpha changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PackedRgbAndBigEndian, Layouts,
                         testing::Values(LayoutCase{"rgb24", "gbrp", "yuv444p", 4, true},
                                         LayoutCase{"bgr0", "gbrp", "yuv444p", 4, true},
                                         LayoutCase{"gbrp", "gbrp", "yuv444p", 4, true},
                                         LayoutCase{"bgra", "gbrap", "yuva444p", 4, true},
                                         LayoutCase{"rgb48be", "gbrp16le", "yuv444p16le", 1024, true},
                                         LayoutCase{"nv12", "yuv420p", "yuv420p", 4, false},
                                         LayoutCase{"nv21", "yuv420p", "yuv420p", 4, false},
                                         LayoutCase{"yuyv422", "yuv422p", "yuv422p", 4, false},
                                         LayoutCase{"uyvy422", "yuv422p", "yuv422p", 4, false},
                                         LayoutCase{"yuv420p10be", "yuv420p10le", "yuv420p10le", 16, false},
                                         LayoutCase{"gray16be", "gray16le", "gray16le", 1024, false}),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.format); });

// A scanned page with stripes: one picture in, one out, in its own format;
// and a numbered sequence of pictures, as ffmpeg names them.
TEST(PixelFormats, StillPicturesAndSequences) {
    const std::string page = make("page.png", "-f lavfi -i testsrc2=size=320x180 -frames:v 1 -vf \"" + kStripe + "\"");
    const std::string jpeg = make("page.jpg", "-f lavfi -i testsrc2=size=320x180 -frames:v 1 -vf \"format=yuvj420p," +
                                                  kStripe + "\" -q:v 2");
    for (const std::string& in : {page, jpeg}) {
        const std::string out = path("page-out" + in.substr(in.size() - 4));
        const runner::Result r = destripe({"-q", in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(streams(out, "codec_name"), streams(in, "codec_name"));
        EXPECT_EQ(streams(out, "width,height"), "320,180");
    }
    const std::string frames = path("seq");
    mkdir(frames.c_str(), 0700);
    ASSERT_EQ(sh(kFfmpeg + " -f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 5 -vf \"" + kStripe + "\" " + frames +
                 "/f%03d.png"),
              0);
    const runner::Result r = destripe({"-q", frames + "/f%03d.png", "-o", frames + "/g%03d.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"g001.png", "g005.png"}) EXPECT_GT(size_of(frames + "/" + name), 0) << name;
    EXPECT_LT(size_of(frames + "/g006.png"), 0);
}

// ---- 4. the run says what it did --------------------------------------------------------

TEST(RunReport, EveryRunEndsWithOneLine) {
    const std::string in = make("report.mkv", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 25 -vf \"format=yuv420p," +
                                                  kStripe + "\" -c:v ffv1");
    const std::string out = path("report-out.mkv");
    const runner::Result r = destripe({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("destripe: removed vertical stripes every 6.6", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("25 of 25 frame(s) changed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(ffv1): "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" fps\n"), std::string::npos) << r.err;
    EXPECT_EQ(destripe({"-q", "-y", in, "-o", out}).err, "");
    // A clean clip: nothing found, nothing changed, said so.
    const std::string clean = make("clean.mkv", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 10 -c:v ffv1");
    const runner::Result c = destripe({"-y", clean, "-o", out});
    EXPECT_EQ(c.err.rfind("destripe: no stripes found, nothing removed; 0 of 10 frame(s) changed", 0), 0u) << c.err;
    EXPECT_EQ(c.err.find("warning"), std::string::npos) << c.err;
    // A pattern too strong to be a stripe (20 levels): nothing removed, and
    // one line that there is something to look at (the model's own note on
    // what it left for its strength, or else the run's warning).
    const std::string strong = make("strong.mkv", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 25 -vf "
                                                  "\"format=yuv420p,geq=lum='lum(X,Y)+20*cos(2*PI*X*12/80)':cb='cb(X,Y)':cr='cr(X,Y)'\" -c:v ffv1");
    const runner::Result w = destripe({"-y", strong, "-o", out});
    EXPECT_NE(w.err.find("destripe: no stripes found, nothing removed"), std::string::npos) << w.err;
    EXPECT_EQ(std::count(w.err.begin(), w.err.end(), '\n'), 2) << w.err;
    EXPECT_TRUE(w.err.find("every 6.7 px was left as picture") != std::string::npos ||
                w.err.find("warning: nothing was removed, but the picture's column means repeat every 6.6") !=
                    std::string::npos)
        << w.err;
}

// analyze leads with the default mode; frame numbers are the file's, not
// the sample's; a phone's rotated video is described as it is shown.
TEST(RunReport, AnalyzeSpeaksOfTheFileAsShown) {
    // 300 frames, the stripe only in the last 100.
    const std::string late = make("late.mkv", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 300 -vf \"format=yuv420p,"
                                              "geq=lum='lum(X,Y)+if(gte(N,200),3*cos(2*PI*X*12/80),0)':cb='cb(X,Y)':cr='cr(X,Y)'\" -c:v ffv1");
    const runner::Result r = destripe({"analyze", "--frames", "60", late});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t fitted = r.out.find("What the stripe model (destripe's default) would remove:");
    ASSERT_NE(fitted, std::string::npos) << r.out;
    EXPECT_LT(fitted, r.out.find("The block filter")) << r.out;
    const size_t frames = r.out.find("frames ", r.out.find("vertical stripes every", fitted));
    ASSERT_NE(frames, std::string::npos) << r.out;
    EXPECT_GE(std::atoi(r.out.c_str() + frames + 7), 190) << r.out;
    EXPECT_EQ(r.out.find("index  period"), std::string::npos) << "the block filter's table without --blocks";
    EXPECT_NE(destripe({"analyze", "--blocks", "--frames", "10", late}).out.find("index  period"), std::string::npos);

    const std::string phone = make("phone.mp4", "-i " + make("upright.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25 "
                                                                             "-frames:v 25 -vf \"format=yuv420p," + kStripe + "\" -c:v libx264 -crf 10") +
                                                    " -c copy -metadata:s:v:0 rotate=90");
    const runner::Result turned = destripe({"analyze", phone});
    ASSERT_EQ(turned.status, 0) << turned.err;
    EXPECT_NE(turned.out.find("horizontal stripes every 6.6"), std::string::npos) << turned.out;
    EXPECT_NE(turned.out.find("shown turned by"), std::string::npos) << turned.out;
    const runner::Result filtered = destripe({phone, "-o", path("phone-out.mp4")});
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    EXPECT_NE(filtered.err.find("removed horizontal stripes"), std::string::npos) << filtered.err;
}

// ---- 5. containers on standard output --------------------------------------------------

TEST(StandardOutput, StreamableContainersIntoAPipe) {
    const std::string in = make("pipe.mp4", "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine -t 1 -vf \"" +
                                                kStripe + "\" -c:v libx264 -c:a aac");
    for (const char* format : {"mkv", "nut", "ts", "mp4"}) {
        SCOPED_TRACE(format);
        const std::string piped = path(std::string("piped.") + format);
        ASSERT_EQ(sh(std::string(DESTRIPE_PATH) + " -q " + in + " --format " + format + " -o - | cat > " + piped), 0);
        EXPECT_EQ(streams(piped, "codec_type"), "video audio");
        EXPECT_EQ(sh(kFfmpeg + " -i " + piped + " -f null -"), 0) << "the output does not play";
        // Every frame there (a streamed Matroska file states no duration).
        EXPECT_EQ(number_of(kFfprobe + " -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " +
                            piped),
                  25);
    }
    const runner::Result r = destripe({"-q", in, "-o", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--format"), std::string::npos) << r.err;
}

// ---- 6. first use --------------------------------------------------------------------------

TEST(FirstUse, HintsForCommonMistakes) {
    const std::string in = make("hint.mkv", "-f lavfi -i testsrc2=size=80x48 -frames:v 1 -c:v ffv1");
    struct Case {
        std::vector<std::string> args;
        const char* hint;
    };
    const Case cases[] = {
        {{"analyse", in}, "did you mean 'destripe analyze'?"},
        {{in, path("out.mkv")}, "give the output with -o"},
    };
    for (const Case& c : cases) {
        const runner::Result r = destripe(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    }
}

// Completion offers --axis's values, and only the options each command takes.
TEST(FirstUse, CompletionKnowsValuesAndCommands) {
    const auto complete = [](const std::string& words, int current) {
        return output_of("bash -c 'source " COMPLETION_SCRIPT "; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                         std::to_string(current) + "; _destripe; echo ${COMPREPLY[@]}'");
    };
    EXPECT_EQ(complete(std::string(DESTRIPE_PATH) + " --axis \"\"", 2), "both columns rows any\n");
    const std::string analyze = complete(std::string(DESTRIPE_PATH) + " analyze --", 2);
    EXPECT_NE(analyze.find("--frames"), std::string::npos) << analyze;
    EXPECT_EQ(analyze.find("--auto"), std::string::npos) << analyze;
    EXPECT_EQ(analyze.find("--codec"), std::string::npos) << analyze;
    const std::string filter = complete(std::string(DESTRIPE_PATH) + " --", 1);
    EXPECT_NE(filter.find("--lossless"), std::string::npos) << filter;
    EXPECT_EQ(filter.find("--plot"), std::string::npos) << filter;
}

// The manual page's examples and analyze's options are lists, one tagged
// paragraph each, not one run-together paragraph.
TEST(FirstUse, ManualPageListsExamplesAndAnalyzeOptions) {
    const std::string page = runner::slurp(MAN_PAGE);
    if (page.empty()) GTEST_SKIP() << "no manual page built (help2man missing)";
    const size_t analyze = page.find(".SH ANALYZE"), examples = page.find(".SH EXAMPLES");
    ASSERT_NE(analyze, std::string::npos);
    ASSERT_NE(examples, std::string::npos);
    const std::string a = page.substr(analyze, examples - analyze), e = page.substr(examples);
    EXPECT_NE(a.find(".TP\n\\fB\\-\\-frames N\\fR\nanalyse N frames"), std::string::npos) << a;
    EXPECT_NE(e.find(".TP\n\\fBdestripe in.mp4 \\-o out.mp4\\fR\nfind the stripes"), std::string::npos) << e;
    EXPECT_NE(e.find(".TP\n\\fBdestripe \\-\\-lossless in.mp4 \\-o out.mkv\\fR"), std::string::npos) << e;
}

}  // namespace
