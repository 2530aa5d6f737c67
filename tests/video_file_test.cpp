// destripe on video files, checked with FFmpeg's own programs: the clips
// are made by ffmpeg, the results read back by ffprobe and ffmpeg. Every
// other stream must come out packet for packet, every tag and timestamp as
// it was, and with lossless output the luma must be what the YUV4MPEG2 path
// makes of the same decoded frames, the chroma untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "destripe/pipeline/interrupt.h"
#include "destripe/io/video_file.h"
#include "destripe/io/y4m.h"
#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif
#ifndef FFMPEG_PATH
#error "FFMPEG_PATH must name ffmpeg"
#endif
#ifndef FFPROBE_PATH
#error "FFPROBE_PATH must name ffprobe"
#endif
#ifndef CLIP_DIR
#error "CLIP_DIR must name a directory for the clips"
#endif

namespace {

const std::string kFfmpeg = std::string(FFMPEG_PATH) + " -nostdin -v error -y";
const std::string kFfprobe = std::string(FFPROBE_PATH) + " -v error";
const std::vector<std::string> kSettings = {"-q", "-f", "12", "-w", "2", "-t", "5"};

// A shell command line (pipes included) with pipefail; its standard output
// into `out` when given.
using runner::sh;

std::string output_of(const std::string& command) {
    std::string out;
    EXPECT_EQ(sh(command, &out), 0) << command;
    return out;
}

runner::Result destripe(std::vector<std::string> args, const std::string& input = "",
                        runner::Stdin kind = runner::Stdin::File) {
    args.insert(args.begin(), DESTRIPE_PATH);
    return runner::run(args, input, {}, kind);
}

std::vector<std::string> with_settings(std::vector<std::string> args) {
    args.insert(args.begin(), kSettings.begin(), kSettings.end());
    return args;
}

// A faint vertical stripe at coefficient index 12 on the luma, in the
// format's own units.
std::string stripe(int amplitude) {
    return "geq=lum='lum(X,Y)+" + std::to_string(amplitude) + "*cos(2*PI*X*12/80)':cb='cb(X,Y)':cr='cr(X,Y)'";
}

// The clips are made on first use and kept in the build tree (CLIP_DIR),
// named by their ffmpeg command, for the other test processes; outputs go
// to a directory of this process.
class VideoFiles : public testing::Test {
  protected:
    static std::string dir() {
        static const std::string d = [] {
            std::string path = runner::temp_path("video");
            unlink(path.c_str());
            mkdir(path.c_str(), 0700);
            return path;
        }();
        return d;
    }

    static std::string path(const std::string& name) { return dir() + "/" + name; }

    static void TearDownTestSuite() { sh("rm -rf " + dir()); }

    // Makes a clip with ffmpeg's `arguments` (output last) once.
    static std::string make(const std::string& name, const std::string& arguments) {
        mkdir(CLIP_DIR, 0700);
        const std::string p = std::string(CLIP_DIR) + "/" + std::to_string(std::hash<std::string>{}(arguments)) + "-" + name;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) {
            // Written aside and renamed: a test process making the same
            // clip at the same time never sees half of it.
            const std::string part = path("part-" + name);
            EXPECT_EQ(sh(kFfmpeg + " " + arguments + " " + part), 0) << arguments;
            EXPECT_EQ(rename(part.c_str(), p.c_str()), 0);
        }
        return p;
    }

    // A text file beside the clips, for ffmpeg to read.
    static std::string shared_text(const std::string& name, const std::string& text) {
        mkdir(CLIP_DIR, 0700);
        const std::string p = std::string(CLIP_DIR) + "/" + name;
        if (runner::slurp(p) != text) {
            const std::string part = path("part-" + name);
            runner::spit(part, text);
            EXPECT_EQ(rename(part.c_str(), p.c_str()), 0);
        }
        return p;
    }

    // Title, comment and two chapters, for ffmpeg's -map_metadata.
    static std::string metadata() {
        return shared_text("meta.txt", ";FFMETADATA1\ntitle=Striped clip\ncomment=for the tests\n\n"
                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Opening\n\n"
                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Second\n");
    }

    // H.264 and AAC in MP4, with colour tags, metadata, chapters, a language
    // and a rotation (which ffmpeg sets when copying).
    static std::string mp4() {
        const std::string encoded =
            make("encoded.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -i " +
                                    metadata() + " -map 0:v -map 1:a -map_metadata 2 -map_chapters 2 -t 1 -vf \"format=yuv420p," +
                                    stripe(3) + "\" -c:v libx264 -color_primaries bt470bg -color_trc smpte170m "
                                                "-colorspace bt470bg -color_range tv -c:a aac -metadata:s:a:0 language=fra");
        return make("in.mp4", "-i " + encoded + " -map 0:v -map 0:a -c copy -metadata:s:v:0 rotate=90");
    }

    // 10-bit 4:2:2 ProRes and 24-bit PCM in QuickTime.
    static std::string mov() {
        return make("in.mov", "-f lavfi -i testsrc2=size=240x136:rate=30000/1001 -f lavfi -i sine=frequency=300:sample_rate=48000 "
                              "-t 1 -vf \"format=yuv422p10le," + stripe(10) + "\" -c:v prores_ks -profile:v 3 -c:a pcm_s24le");
    }

    // FFV1, FLAC and subtitles in Matroska, top field first, full range,
    // with metadata and chapters.
    static std::string mkv() {
        const std::string subtitles =
            shared_text("in.srt", "1\n00:00:00,000 --> 00:00:00,400\nFirst line\n\n2\n00:00:00,500 --> 00:00:00,900\nSecond line\n");
        return make("in.mkv", "-f lavfi -i testsrc2=size=240x136:rate=25 -f lavfi -i sine=frequency=500:sample_rate=44100 -i " +
                                  subtitles + " -i " + metadata() + " -map 0:v -map 1:a -map 2:s -map_metadata 3 -map_chapters 3 "
                                  "-t 1 -vf \"setfield=tff,format=yuv420p," + stripe(3) + "\" -field_order tt -color_range pc "
                                  "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:v ffv1 -c:a flac -c:s srt "
                                  "-metadata:s:s:0 language=deu");
    }

    // H.264 with frames missing here and there: a variable frame rate.
    static std::string vfr() {
        return make("vfr.mp4", "-f lavfi -i \"testsrc2=size=192x108:rate=25,select='not(eq(mod(n\\,5)\\,2))*not(eq(mod(n\\,7)\\,3))'\" "
                               "-f lavfi -i sine=sample_rate=48000 -t 2 -fps_mode vfr -c:v libx264 -c:a aac");
    }

    // 161x91 4:2:0: chroma planes round up.
    static std::string odd() {
        return make("odd.mkv", "-f lavfi -i testsrc2=size=162x92:rate=25 -frames:v 3 -vf \"scale=161:91," + stripe(3) + "\" -c:v ffv1");
    }
};

// ---- reading back ---------------------------------------------------------------

using Probe = std::map<std::string, std::string>;

// ffprobe's streams (with their side data), format and chapters as flat keys.
Probe probe(const std::string& file) {
    static std::map<std::string, Probe> seen;  // files are not rewritten once probed
    if (seen.count(file)) return seen[file];
    Probe& p = seen[file];
    const std::string text = output_of(kFfprobe + " -show_streams -show_format -show_chapters -of flat " + file);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        p[line.substr(0, eq)] = value;
    }
    return p;
}

// What the encoder, the file's size and the muxer's statistics decide, and
// so may differ; everything else must be equal. Matroska's per-stream
// DURATION tag is recomputed by the muxer from the last packet's duration,
// which the demuxer hands over rounded (ffmpeg -c copy does the same).
bool may_differ(const std::string& key, const std::string& video) {
    static const std::set<std::string> file_keys = {"format.filename", "format.size", "format.bit_rate"};
    static const std::set<std::string> encoder_keys = {
        "codec_name", "codec_long_name", "profile", "codec_tag_string", "codec_tag", "level", "has_b_frames",
        "bit_rate", "max_bit_rate", "extradata_size", "bits_per_raw_sample", "is_avc", "nal_length_size", "refs",
        "tags.encoder", "tags.ENCODER"};
    if (file_keys.count(key)) return true;
    if (key.rfind(video, 0) == 0) return encoder_keys.count(key.substr(video.size())) > 0;
    return key.size() > 14 && key.compare(key.size() - 14, 14, ".tags.DURATION") == 0;
}

void expect_kept(const std::string& in, const std::string& out) {
    const Probe a = probe(in), b = probe(out);
    std::string video;
    for (const auto& [key, value] : a)
        if (value == "video" && key.size() > 11 && key.compare(key.size() - 11, 11, ".codec_type") == 0)
            video = key.substr(0, key.size() - 10);
    ASSERT_FALSE(video.empty()) << "no video stream in " << in;
    ASSERT_GT(a.size(), 40u);
    for (const auto& [key, value] : a) {
        if (may_differ(key, video)) continue;
        const auto other = b.find(key);
        EXPECT_TRUE(other != b.end() && other->second == value)
            << key << ": " << value << " became " << (other == b.end() ? "(missing)" : other->second);
    }
    for (const auto& [key, value] : b) {
        if (may_differ(key, video)) continue;
        EXPECT_TRUE(a.count(key)) << key << " = " << value << " appeared";
    }
    const auto encoder = b.find(video + "tags.encoder") != b.end() ? b.find(video + "tags.encoder")
                                                                    : b.find(video + "tags.ENCODER");
    EXPECT_TRUE(encoder != b.end() && encoder->second.rfind("Lavc", 0) == 0) << "the video's encoder tag";
}

// Every packet of the copied streams (`streams`: a for audio, s for subtitles):
// timestamps, durations, sizes and MD5s.
std::string packets(const std::string& file, const std::string& streams) {
    static std::map<std::string, std::string> seen;
    const std::string key = file + " " + streams;
    if (!seen.count(key)) seen[key] = output_of(kFfmpeg + " -i " + file + " -map 0:" + streams + " -c copy -f framemd5 -");
    return seen[key];
}

// The presentation time of every decoded video frame.
std::vector<long long> frame_times(const std::string& file) {
    const std::string text = output_of(kFfprobe + " -select_streams v:0 -show_entries frame=pts -of csv=p=0 " + file);
    std::vector<long long> times;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line[0] != ',') times.push_back(std::atoll(line.c_str()));  // not side data
        at = end + 1;
    }
    return times;
}

// The copied packets' contents and sizes, for outputs whose container
// counts time in other units.
std::string packet_data(const std::string& file, const std::string& streams) {
    const std::string all = packets(file, streams);
    std::string data;
    for (size_t at = 0; at < all.size();) {
        const size_t end = std::min(all.find('\n', at), all.size());
        const std::string line = all.substr(at, end - at);
        if (!line.empty() && line[0] != '#') {
            const size_t size = line.find(',', line.find(',', line.find(',', line.find(',') + 1) + 1) + 1);
            data += line.substr(size + 1) + "\n";
        }
        at = end + 1;
    }
    return data;
}

struct Y4m {
    y4m::Layout layout;
    std::vector<std::string> frames;  // samples only
};

Y4m parse_y4m(const std::string& bytes) {
    Y4m y;
    const size_t eol = bytes.find('\n');
    y4m::StreamHeader header;
    std::string error;
    EXPECT_TRUE(y4m::parse_stream_header(bytes.substr(0, eol), header, error)) << error;
    y.layout = header.layout;
    const size_t size = header.layout.frame_bytes();
    for (size_t at = eol + 1; at < bytes.size();) {
        const size_t line_end = bytes.find('\n', at);
        if (line_end == std::string::npos || bytes.compare(at, 5, "FRAME") != 0) break;
        y.frames.push_back(bytes.substr(line_end + 1, size));
        at = line_end + 1 + size;
    }
    return y;
}

// The video's frames as ffmpeg decodes them, as YUV4MPEG2.
Y4m decoded(const std::string& file) {
    return parse_y4m(output_of(kFfmpeg + " -i " + file + " -map 0:v:0 -f yuv4mpegpipe -strict -1 -"));
}

// Lossless output: luma as the YUV4MPEG2 path filters the decoded input,
// chroma (and alpha) as decoded, every frame there, and the filter did
// something.
void expect_luma_of_the_stream_path(const std::string& in, const std::string& out,
                                    const std::vector<std::string>& settings = kSettings) {
    const std::string stream = output_of(kFfmpeg + " -i " + in + " -map 0:v:0 -f yuv4mpegpipe -strict -1 -");
    const runner::Result filtered = destripe(settings, stream);
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    const Y4m before = parse_y4m(stream), expected = parse_y4m(filtered.out), got = decoded(out);
    ASSERT_GT(before.frames.size(), 0u);
    ASSERT_EQ(got.frames.size(), before.frames.size()) << "frame count";
    ASSERT_EQ(got.layout.frame_bytes(), before.layout.frame_bytes());
    const size_t luma = before.layout.luma_bytes();
    size_t changed = 0;
    for (size_t f = 0; f < got.frames.size(); ++f) {
        EXPECT_TRUE(got.frames[f].compare(0, luma, expected.frames[f], 0, luma) == 0) << "luma of frame " << f;
        EXPECT_TRUE(got.frames[f].compare(luma, std::string::npos, before.frames[f], luma) == 0)
            << "chroma of frame " << f;
        for (size_t i = 0; i < luma; ++i) changed += got.frames[f][i] != before.frames[f][i];
    }
    EXPECT_GT(changed, 0u) << "the filter changed nothing";
}

// ---- what is kept ------------------------------------------------------------------

// With no filter setting a file gets the stripe model, the same as
// the stream path gives the same frames.
TEST_F(VideoFiles, AutoByDefault) {
    const std::string in = make("auto.mkv", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 25 -vf \"format=yuv420p," +
                                                stripe(3) + "\" -c:v ffv1");
    const std::string out = path("auto-out.mkv");
    const runner::Result r = destripe({"-q", in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_luma_of_the_stream_path(in, out, {"-q"});
}

TEST_F(VideoFiles, Mp4KeepsAudioTagsRotationChaptersAndTimes) {
    const std::string in = mp4(), out = path("out.mp4");
    const runner::Result r = destripe(with_settings({in, "-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Probe p = probe(out);
    EXPECT_EQ(p["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(p["streams.stream.0.side_data_list.side_data.0.rotation"], "90");
    EXPECT_EQ(p["chapters.chapter.1.tags.title"], "Second");
    expect_kept(in, out);
    EXPECT_EQ(packets(out, "a"), packets(in, "a"));
    EXPECT_EQ(frame_times(out), frame_times(in));
}

TEST_F(VideoFiles, QuickTime10Bit422KeepsPcmAndTakesProRes) {
    const std::string in = mov(), out = path("out.mov");
    const runner::Result r = destripe(with_settings({in, "-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(out)["streams.stream.0.codec_name"], "prores");
    expect_kept(in, out);
    EXPECT_EQ(packets(out, "a"), packets(in, "a"));
    EXPECT_EQ(frame_times(out), frame_times(in));

    const std::string lossless = path("mov-out.mkv");
    ASSERT_EQ(destripe(with_settings({"--lossless", in, "-o", lossless})).status, 0);
    EXPECT_EQ(probe(lossless)["streams.stream.0.pix_fmt"], "yuv422p10le");
    expect_luma_of_the_stream_path(in, lossless);
    EXPECT_EQ(packet_data(lossless, "a"), packet_data(in, "a"));
}

TEST_F(VideoFiles, MatroskaKeepsFlacSubtitlesFieldOrderAndIsLossless) {
    const std::string in = mkv(), out = path("out.mkv");
    const runner::Result r = destripe(with_settings({in, "-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    Probe p = probe(out);
    EXPECT_EQ(p["streams.stream.0.codec_name"], "ffv1");
    EXPECT_EQ(p["streams.stream.0.field_order"], "tt");
    EXPECT_EQ(p["streams.stream.0.color_range"], "pc");
    expect_kept(in, out);
    EXPECT_EQ(packets(out, "a"), packets(in, "a"));
    EXPECT_EQ(packets(out, "s"), packets(in, "s"));
    EXPECT_EQ(frame_times(out), frame_times(in));
    expect_luma_of_the_stream_path(in, out);
}

TEST_F(VideoFiles, VariableFrameRateKeepsEveryTimestamp) {
    const std::string in = vfr(), out = path("vfr-out.mp4");
    const std::vector<long long> times = frame_times(in);
    ASSERT_GT(times.size(), 20u);
    std::set<long long> steps;
    for (size_t i = 1; i < times.size(); ++i) steps.insert(times[i] - times[i - 1]);
    ASSERT_GT(steps.size(), 1u) << "the clip's frame rate does not vary";
    const runner::Result r = destripe(with_settings({in, "-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    expect_kept(in, out);
    EXPECT_EQ(frame_times(out), times);
    EXPECT_EQ(packets(out, "a"), packets(in, "a"));
}

TEST_F(VideoFiles, OddSizeIsLossless) {
    const std::string in = odd(), out = path("odd-out.mkv");
    ASSERT_EQ(destripe(with_settings({in, "-o", out})).status, 0);
    expect_kept(in, out);
    expect_luma_of_the_stream_path(in, out);
}

// --codec and --encoder-option reach the encoder: x264 at qp 0 is lossless.
TEST_F(VideoFiles, CodecAndEncoderOptionsAreUsed) {
    const std::string in = odd(), out = path("x264.mkv");
    // x264 takes only even sizes in 4:2:0: a clear refusal, no conversion.
    const runner::Result refused = destripe(with_settings({in, "--codec", "libx264", "-o", out}));
    EXPECT_EQ(refused.status, 1);
    const std::string even = make("even.mkv", "-i " + in + " -vf crop=160:90:0:0 -c:v ffv1");
    const runner::Result r =
        destripe(with_settings({even, "--codec", "libx264", "--encoder-option", "qp=0", "-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    Probe p = probe(out);
    EXPECT_EQ(p["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(p["streams.stream.0.tags.ENCODER"].substr(p["streams.stream.0.tags.ENCODER"].find(' ') + 1), "libx264");
    expect_luma_of_the_stream_path(even, out);
}

// Standard input that is not YUV4MPEG2 goes to FFmpeg as it streams in.
TEST_F(VideoFiles, StandardInputGivesWhatTheNamedFileGives) {
    const std::string in = mkv(), named = path("named.mkv"), piped = path("piped.mkv");
    ASSERT_EQ(destripe(with_settings({in, "-o", named})).status, 0);
    const runner::Result r = destripe(with_settings({"-o", piped}), runner::slurp(in), runner::Stdin::Pipe);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(output_of(kFfmpeg + " -i " + piped + " -map 0:v -f md5 -"),
              output_of(kFfmpeg + " -i " + named + " -map 0:v -f md5 -"));
    EXPECT_EQ(packets(piped, "a"), packets(in, "a"));
    EXPECT_EQ(packets(piped, "s"), packets(in, "s"));
}

// In the default mode a named file of large pictures (here 1080p 4:2:2
// 10-bit, 8 MB each, above kReadTwiceFrom in the model's look-ahead) is
// decoded twice, its pictures measured the first time and brought back the
// second, while standard input keeps its pictures through the look-ahead:
// the same frames come out, with B-frames reordered by the decoder and
// audio packets between them, whatever the threads.
TEST_F(VideoFiles, NamedFileReadTwiceGivesWhatHeldPicturesGive) {
    const std::string in = make("bframes.mkv", "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                                               "sine=frequency=440:sample_rate=48000 -t 0.6 -vf \"format=yuv422p10le," +
                                                   stripe(12) + "\" -c:v libx264 -bf 3 -g 8 -c:a aac");
    ASSERT_GT(std::atoi(probe(in)["streams.stream.0.has_b_frames"].c_str()), 0) << "no B-frames to reorder";
    const std::string source = output_of(kFfmpeg + " -i " + in + " -map 0:v -f md5 -");
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + threads);
        const std::string named = path("twice.mkv"), piped = path("held.mkv");
        const runner::Result a = destripe({"-q", "-y", "-j", threads, "--codec", "ffv1", in, "-o", named});
        ASSERT_EQ(a.status, 0) << a.err;
        const runner::Result b = destripe({"-q", "-y", "-j", threads, "--codec", "ffv1", "-o", piped},
                                          runner::slurp(in), runner::Stdin::Pipe);
        ASSERT_EQ(b.status, 0) << b.err;
        const std::string twice = output_of(kFfmpeg + " -i " + named + " -map 0:v -f md5 -");
        EXPECT_EQ(twice, output_of(kFfmpeg + " -i " + piped + " -map 0:v -f md5 -"));
        EXPECT_NE(twice, source) << "the stripes were left";
        EXPECT_EQ(frame_times(named), frame_times(in));
        EXPECT_EQ(packets(named, "a"), packets(in, "a"));
        unlink(named.c_str());
        unlink(piped.c_str());
    }
}

// A named file cut short while it is read twice: the frames before the
// cut are written, then one line says the file changed (not how its second
// reading failed), and nothing waits forever.
TEST_F(VideoFiles, FileCutShortWhileReadTwiceEndsWithAnError) {
    // Large frames, so that the reading ahead of the second decoder stays
    // within the first few.
    const std::string clip = make("cut-later.mkv", "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 48 "
                                                   "-vf noise=alls=20:allf=t -c:v ffv1");
    const std::string in = path("cut-later.mkv"), out = path("cut-later-out.mkv");
    ASSERT_EQ(sh("cp " + clip + " " + in), 0);
    const int fd = ::open(in.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    // Holds frames back as the model's look-ahead does, twelve of them.
    struct HoldBack : destripe::OrderedStage {
        int held = 0;
        bool done = false;
        int holds() const override { return 12; }
        void take(destripe::Frame&) override { ++held; }
        void finish() override { done = true; }
        bool release(destripe::Frame&) override {
            if (!done && held <= 12) return false;
            --held;
            return true;
        }
    } hold_back;
    // Cut to the first seven frames' worth while the first decoder has read
    // past them and the second is still behind.
    const off_t cut_at = st.st_size * 7 / 48;
    destripe::FileFilterJob job;
    job.input = {in, fd, "", st, true};
    job.output = out;
    job.pipeline.threads = 2;
    job.pipeline.read_twice_from = 0;  // small pictures too
    const destripe::FrameFunction measure = [&](destripe::Frame& frame, destripe::Scratch&) {
        if (frame.index == 9) {
            EXPECT_EQ(truncate(in.c_str(), cut_at), 0);
        }
    };
    const destripe::FrameFunction subtract = [](destripe::Frame&, destripe::Scratch&) {};
    job.run = [&](destripe::FrameSource& source, destripe::FrameSink& sink, const std::vector<destripe::PlaneShape>&,
                  destripe::PlaneKinds, const destripe::PipelineOptions& options) {
        return destripe::run_pipeline(source, sink, measure, hold_back, subtract, options);
    };
    const destripe::FileFilterResult result = destripe::filter_video_file(job);
    ::close(fd);
    EXPECT_NE(result.error.find(" changed while destripe read it"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
    EXPECT_TRUE(result.finished);
    EXPECT_GE(result.frames_written, 3u);
    EXPECT_LE(result.frames_written, 7u);
    std::string count;
    ASSERT_EQ(sh(kFfprobe + " -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out, &count), 0);
    EXPECT_EQ(uint64_t(std::atoi(count.c_str())), result.frames_written);
}

// A YUV4MPEG2 output name gives what the stream path gives.
TEST_F(VideoFiles, YuvMpegOutputIsTheStreamPathsOutput) {
    const std::string in = odd(), out = path("odd.y4m");
    ASSERT_EQ(destripe(with_settings({in, "-o", out})).status, 0);
    const runner::Result expected =
        destripe(kSettings, output_of(kFfmpeg + " -i " + in + " -f yuv4mpegpipe -strict -1 -"));
    const Y4m got = parse_y4m(runner::slurp(out)), want = parse_y4m(expected.out);
    ASSERT_EQ(got.frames.size(), 3u);
    EXPECT_TRUE(got.frames == want.frames);
}

// The file's name does not matter, its content does.
TEST_F(VideoFiles, ContentNotExtensionDecides) {
    const std::string in = odd(), renamed = path("odd-really.mp4"), out = path("renamed-out.mkv");
    ASSERT_EQ(sh("cp " + in + " " + renamed), 0);
    ASSERT_EQ(destripe(with_settings({renamed, "-o", out})).status, 0);
    expect_luma_of_the_stream_path(in, out);
}

// SIGINT while a file is filtered: reading stops, and the output ends on
// the frames so far, as a complete file. A second SIGINT drops the frames
// in flight (the encoder's look-ahead too) and still writes the trailer.
// Each case in a child process: the signals count up per process.
TEST_F(VideoFiles, StopSignalsFinishTheFile) {
    const std::string in = make("stop.mkv", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 100 -c:v ffv1");
    struct Case {
        const char* output;
        int signals;
        uint64_t most;  // frames in the output at most
    };
    for (const Case& c : {Case{"stopped.mkv", 1, 30}, Case{"stopped-at-once.mkv", 2, 30},
                          Case{"stopped-at-once.mp4", 2, 30}}) {
        SCOPED_TRACE(c.output);
        const std::string out = path(c.output), report = path(std::string(c.output) + ".txt");
        const pid_t pid = fork();
        if (pid == 0) {
            struct stat st {};
            if (::stat(in.c_str(), &st) != 0) _exit(3);
            destripe::install_stop_handlers();
            destripe::FileFilterJob job;
            job.input = {in, -1, "", st, true};
            job.output = out;
            job.pipeline.threads = 2;
            const destripe::FrameFunction signal_at_the_tenth = [&](destripe::Frame& frame, destripe::Scratch&) {
                if (frame.index != 9) return;
                for (int i = 0; i < c.signals; ++i) {
                    kill(getpid(), SIGINT);  // to the process, as from a terminal
                    while (destripe::stop_level() <= i) usleep(1000);
                }
            };
            job.run = [&](destripe::FrameSource& source, destripe::FrameSink& sink,
                          const std::vector<destripe::PlaneShape>&, destripe::PlaneKinds,
                          const destripe::PipelineOptions& options) {
                return destripe::run_pipeline(source, sink, signal_at_the_tenth, options);
            };
            const destripe::FileFilterResult result = destripe::filter_video_file(job);
            runner::spit(report, std::to_string(result.frames_written) + " " + std::to_string(result.finished) + " " +
                                     std::to_string(destripe::stop_level()) + " " + result.error);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        unsigned long long frames = 0;
        int finished = 0, level = 0;
        const std::string said = runner::slurp(report);
        ASSERT_EQ(std::sscanf(said.c_str(), "%llu %d %d", &frames, &finished, &level), 3) << said;
        EXPECT_EQ(level, c.signals);
        EXPECT_EQ(finished, 1) << said;
        EXPECT_EQ(said.find(' ', said.find(' ', said.find(' ') + 1) + 1), said.size() - 1) << "an error: " << said;
        EXPECT_EQ(sh(kFfprobe + " " + out), 0) << "the output does not open";
        std::string count;
        ASSERT_EQ(sh(kFfprobe + " -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out, &count), 0);
        EXPECT_EQ(uint64_t(std::atoi(count.c_str())), frames);
        if (c.signals == 1) {
            EXPECT_GE(frames, 10u);
        }
        EXPECT_LE(frames, c.most);  // the frames in flight, not the rest of the file
    }
}

// ---- analyze --------------------------------------------------------------------------

// On a constant frame rate, the frames analyze seeks to are the ones the
// YUV4MPEG2 path picks from a file, and a short clip is analysed whole.
TEST_F(VideoFiles, AnalyzeSeeksToTheFramesTheStreamPathPicks) {
    const std::string source = "-f lavfi -i testsrc2=size=320x96:rate=25 -frames:v 60 -vf \"format=yuv420p," + stripe(3) + "\"";
    const std::string h264 = make("long.mp4", source + " -c:v libx264 -g 12 -bf 2");
    const std::string ffv1 = make("long.mkv", source + " -c:v ffv1");
    const std::string y4m_file = path("long.y4m");
    ASSERT_EQ(sh(kFfmpeg + " -i " + h264 + " -f yuv4mpegpipe " + y4m_file), 0);
    const std::string lossless_y4m = path("long-ffv1.y4m");
    ASSERT_EQ(sh(kFfmpeg + " -i " + ffv1 + " -f yuv4mpegpipe " + lossless_y4m), 0);
    struct Case {
        std::string file, reference;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {h264, y4m_file, {"--frames", "5"}},
        {ffv1, lossless_y4m, {"--frames", "7"}},
        {ffv1, lossless_y4m, {}},  // 60 frames: all of them
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"analyze", "--json"};
        args.insert(args.end(), c.frames.begin(), c.frames.end());
        std::vector<std::string> on_file = args, on_stream = args;
        on_file.push_back(c.file);
        on_stream.push_back(c.reference);
        const runner::Result a = destripe(on_file), b = destripe(on_stream);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(a.out, b.out) << c.file << (c.frames.empty() ? "" : " --frames " + c.frames[1]);
        const std::string frames = c.frames.empty() ? "60" : c.frames[1];
        EXPECT_NE(a.out.find("\"frames\": " + frames + ","), std::string::npos) << a.out;
    }
}

// ---- bad files ------------------------------------------------------------------------

TEST_F(VideoFiles, BadFilesGiveOneLineAndStatusOne) {
    const std::string mkv_in = mkv(), mp4_in = mp4(), odd_in = odd();
    // A longer FFV1 clip with checksums, cut short and damaged inside.
    const std::string whole = make("whole.mkv", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 40 -c:v ffv1 -level 3 -slicecrc 1");
    const std::string whole_bytes = runner::slurp(whole);
    const std::string cut = path("cut.mkv"), damaged = path("damaged.mkv");
    runner::spit(cut, whole_bytes.substr(0, whole_bytes.size() / 2));
    std::string broken = whole_bytes;
    broken.replace(broken.size() * 6 / 10, 64, std::string(64, 'U'));
    runner::spit(damaged, broken);
    const std::string cut_mp4 = path("cut.mp4");
    runner::spit(cut_mp4, runner::slurp(mp4_in).substr(0, runner::slurp(mp4_in).size() * 8 / 10));
    const std::string text = path("notes.mp4");
    runner::spit(text, "not a video at all\n");
    const std::string audio = make("audio.mka", "-f lavfi -i sine -t 0.5");
    const std::string mjpeg = make("mjpeg.avi", "-f lavfi -i testsrc2=size=80x48 -frames:v 2 -pix_fmt yuvj422p -c:v mjpeg");
    const std::string palette = make("pal8.mkv", "-f lavfi -i testsrc2=size=80x48 -frames:v 1 -pix_fmt pal8 -c:v png");
    const std::string full = path("full.mkv");
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    const std::string out = path("bad-out.mkv");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        bool partial;            // the output holds the frames before the fault; else there is none
        std::string input = "";  // standard input
    };
    const Case cases[] = {
        {"cut short", {cut, "-o", out}, "cut short", true},
        {"damaged inside", {damaged, "-o", out}, "slice CRC mismatch", true},
        {"MP4 cut before its index", {cut_mp4, "-o", out}, "moov atom not found", false},
        {"text named .mp4", {text, "-o", out}, "neither a YUV4MPEG2 stream nor a video file FFmpeg can open", false},
        {"binary junk on standard input", {"-o", out}, "standard input", false, std::string("\x89PNG\r\n\x1a\n", 8)},
        {"no video stream", {audio, "-o", out}, "has no video stream", false},
        {"palette video", {palette, "-o", out}, "pixel format pal8, which destripe cannot filter", false},
        {"no output named", {odd_in}, "give the output file with -o", false},
        {"unknown container", {odd_in, "--format", "nosuch", "-o", out}, "no such container", false},
        {"bad stream specifier", {mkv_in, "--map", "q:x", "-o", out}, "not a stream specifier", false},
        {"unknown output extension", {odd_in, "-o", path("out.xyz")}, "cannot tell the container", false},
        {"output in a missing folder", {odd_in, "-o", path("missing/out.mkv")}, "cannot create", false},
        {"output over the input", {odd_in, "-o", odd_in}, "is the input file", false},
        {"full disk", {odd_in, "-o", full}, "No space left on device", false},
        // What the output cannot hold or record is left out with a warning,
        // or refused with --strict.
        {"audio into YUV4MPEG2, strict", {"--strict", mkv_in, "-o", path("out.y4m")}, "cannot hold flac", false},
        {"rotation into Matroska, strict", {"--strict", mp4_in, "-o", out}, "cannot record", false},
        {"full range into AVI with FFV1, strict", {"--strict", "--codec", "ffv1", mjpeg, "-o", path("out.avi")},
         "cannot record the video's colour range (pc)", false},
        {"constant-rate container, variable rate", {vfr(), "-o", path("out.avi")}, "holds only constant rates", false},
        {"unknown encoder", {odd_in, "--codec", "nosuch", "-o", out}, "no such video encoder", false},
        {"unknown encoder option", {odd_in, "--encoder-option", "colour=blue", "-o", out}, "has no such option", false},
        {"codec option on a YUV4MPEG2 stream", {"--codec", "ffv1"}, "apply to video files", false,
         "YUV4MPEG2 W8 H2 Cmono\nFRAME\n0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(out.c_str());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-q");
        const runner::Result r = destripe(args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("destripe: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        struct stat st {};
        std::string left;
        EXPECT_EQ(sh("ls -A " + dir() + " | grep -F .destripe-", &left), 1) << "temporary files left: " << left;
        if (!c.partial) {
            EXPECT_NE(::stat(out.c_str(), &st), 0) << "an output file was left";
        } else {
            // The frames before the fault make a complete file, kept and
            // said so: as many as the message says came before it.
            EXPECT_NE(r.err.find("bad-out.mkv holds only the first "), std::string::npos) << r.err;
            std::string count;
            ASSERT_EQ(sh(kFfprobe + " -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out, &count), 0);
            EXPECT_EQ(sh(kFfmpeg + " -i " + out + " -f null -"), 0) << "the output does not play";
            const size_t after = r.err.find(" ends after frame "), at = r.err.find("decoding frame ");
            const int stated = after != std::string::npos ? std::atoi(r.err.c_str() + after + 18)
                                                          : std::atoi(r.err.c_str() + at + 15) - 1;
            EXPECT_GT(stated, 0) << r.err;
            EXPECT_LT(stated, 40);
            EXPECT_EQ(std::atoi(count.c_str()), stated);
        }
    }
}

}  // namespace
