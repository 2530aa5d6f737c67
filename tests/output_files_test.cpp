// The files destripe writes, on files made by ffmpeg: never an input or
// another output, ffmpeg's convention for existing files, nothing half
// written left under the final name, the output's name choosing the
// container, attachments kept, messages that name the real cause, and
// batches of files into a folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

namespace {

// The ffmpeg options every clip is made with: -nostdin keeps it off the test's standard input, -v
// error keeps its log to real errors, and -y lets it write over a file already there.
const std::string kFfmpeg = std::string(FFMPEG_PATH) + " -nostdin -v error -y";
const std::string kFfprobe = std::string(FFPROBE_PATH) + " -v error";

using runner::sh;

// Fails the current test when the command exits non-zero. Trailing newlines are stripped so a
// single value compares equal to a literal, e.g. "matroska,webm\n" becomes "matroska,webm".
std::string output_of(const std::string& command) {
    std::string out;
    EXPECT_EQ(sh(command, &out), 0) << command;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The arguments are taken by value, so putting the binary's path in front as argv[0] leaves the
// caller's vector alone. `input` is handed on to runner::run with them.
runner::Result destripe(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), DESTRIPE_PATH);
    return runner::run(args, input);
}

// Counts newline characters, so a message without a closing newline counts as none. The tests use
// it to demand exactly one line of error output.
int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// Skips "." and ".."; the names are sorted so they can be compared with a literal vector in any
// order they were written. A folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Hidden temporary files a run left behind.
std::vector<std::string> leftovers(const std::string& folder) {
    // Any name containing ".destripe-" counts, wherever it appears; after every run, refused or
    // not, the folder must hold none.
    std::vector<std::string> left;
    for (const std::string& name : names_in(folder))
        if (name.find(".destripe-") != std::string::npos) left.push_back(name);
    return left;
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// ffprobe's format_name for the file, the comma-separated list of names the demuxer matched, e.g.
// "matroska,webm".
std::string container(const std::string& file) {
    return output_of(kFfprobe + " -show_entries format=format_name -of default=nw=1:nk=1 " + file);
}

// -count_frames decodes the whole first video stream, so the count is of frames that really
// decode, not a header's claim. atoi gives 0 if ffprobe printed no number.
int frame_count(const std::string& file) {
    return std::atoi(output_of(kFfprobe + " -count_frames -select_streams v:0 -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 " + file).c_str());
}

// The clips of this process, made by ffmpeg in a folder of its own.
class OutputFiles : public testing::Test {
  protected:
    // unlink clears a plain file that may already have the temporary name, so mkdir can make the
    // folder. Only the owner may enter it.
    static void SetUpTestSuite() {
        folder_ = runner::temp_path("outputs");
        unlink(folder_.c_str());
        mkdir(folder_.c_str(), 0700);
    }
    // Removes the folder with every clip and output the suite made.
    static void TearDownTestSuite() { sh("rm -rf " + folder_); }

    // Every file of the suite lives directly under the shared folder, or under its subfolders by a
    // name such as "sub/x".
    static std::string path(const std::string& name) { return folder_ + "/" + name; }

    // Clips are cached by name: ffmpeg runs only when the file is absent, so tests share one copy
    // and a test that needs a fresh file must pick a new name. The arguments go before the path,
    // which is the output and chooses ffmpeg's container.
    static std::string make(const std::string& name, const std::string& arguments) {
        const std::string p = path(name);
        if (!exists(p)) {
            EXPECT_EQ(sh(kFfmpeg + " " + arguments + " " + p), 0) << arguments;
        }
        return p;
    }
    // One second (-t 1) of 25 fps video with sine audio, so 25 frames; the batch test expects "25
    // frame(s)" from this clip.
    static std::string mp4() {
        return make("in.mp4", "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine -t 1 -c:v libx264 -c:a aac");
    }
    // Ten frames of raw video; the container test expects 10 frames from every output made from
    // it.
    static std::string y4m() { return make("in.y4m", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 10"); }
    // Forty lossless ffv1 frames in Matroska, the input for the tests where the output is a
    // container.
    static std::string mkv() {
        return make("in.mkv", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 40 -c:v ffv1 -level 3");
    }

    // Set once per suite and shared by every test.
    static std::string folder_;
};
std::string OutputFiles::folder_;

// ---- every written file is checked against the inputs and each other -------------

TEST_F(OutputFiles, NoWrittenFileIsAnInputOrAnotherOutput) {
    // Each case below must be refused before anything is written, so the inputs here serve all of
    // them unchanged.
    const std::string in_mp4 = mp4(), in_y4m = y4m();
    const std::string hard = path("hard.mp4"), link = path("link.mp4");
    // A second name for the mp4's own inode: a different path that is the same file.
    ASSERT_EQ(::link(in_mp4.c_str(), hard.c_str()), 0);
    // The link's target is relative, so it resolves against the folder the link is in, giving the
    // mp4 again.
    ASSERT_EQ(symlink("in.mp4", link.c_str()), 0);
    mkdir(path("sub").c_str(), 0700);
    mkdir(path("other").c_str(), 0700);
    // A different file with the same name as the mp4, so both inputs would map to one output name
    // in a batch folder.
    ASSERT_EQ(sh("cp " + in_mp4 + " " + path("other/in.mp4")), 0);
    // Spells the mp4's path through a detour; textually different, the same file.
    const std::string relative = path("sub/../in.mp4");
    // The same report file named two ways, to be caught as one file for both outputs.
    const std::string report = path("r.txt"), report_again = path("sub/.././r.txt");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"plot over the mp4", {"analyze", in_mp4, "--plot", in_mp4}, "the plot file"},
        {"plot over the y4m", {"analyze", in_y4m, "--plot", in_y4m}, "the plot file"},
        {"plot over the input by a relative path", {"analyze", in_mp4, "--plot", relative}, "is the input file"},
        {"plot over a hard link of the input, read by a symbolic one", {"analyze", link, "--plot", hard},
         "is the input file"},
        {"report over the input", {"analyze", "-y", in_y4m, "-o", in_y4m}, "the report file"},
        {"report and plot the same file", {"analyze", in_y4m, "-o", report, "--plot", report_again},
         "are the same file"},
        {"output over a hard link of the input, even with -y", {"-y", in_mp4, "-o", hard}, "is the input file"},
        {"stream output over the input", {"-y", in_y4m, "-o", in_y4m}, "is the input file"},
        {"two inputs of one name into a folder", {in_mp4, path("other/in.mp4"), "-o", path("out/")},
         "are the same file"},
        {"an input's own folder", {"-y", in_mp4, "-o", folder_ + "/"}, "is the input file"},
    };
    // Byte snapshots of both inputs, compared after each case to prove no refused run touched
    // them.
    const std::string before_mp4 = runner::slurp(in_mp4), before_y4m = runner::slurp(in_y4m);
    // Each case must exit with status 1 and a single error line carrying its message, with both
    // inputs unchanged, no report written and no temporary file left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const runner::Result r = destripe(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(runner::slurp(in_mp4) == before_mp4) << "the mp4 input was changed";
        EXPECT_TRUE(runner::slurp(in_y4m) == before_y4m) << "the y4m input was changed";
        EXPECT_FALSE(exists(report)) << "a report was written";
        EXPECT_EQ(leftovers(folder_), std::vector<std::string>{});
    }
    // The folder case must be refused before the output folder is created.
    EXPECT_FALSE(exists(path("out"))) << "the batch started";
}

// ---- an existing output follows ffmpeg's convention ---------------------------------

// Runs destripe with standard input and error on a terminal, answering the
// question with `answer`; returns the status and what the terminal showed.
int answer_at_terminal(const std::vector<std::string>& args, const std::string& answer, std::string& shown) {
    // A pseudo-terminal stands in for the user: the child's standard input and error go to its
    // slave side, so destripe sees a terminal and may ask; standard output goes to /dev/null so
    // only prompts and messages reach the master.
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 0);
        dup2(slave, 2);
        const int null_out = open("/dev/null", O_WRONLY);
        dup2(null_out, 1);
        std::vector<char*> argv = {const_cast<char*>(DESTRIPE_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // If execv fails the child leaves at once with 127, never running the test's own code as a
        // second process.
        execv(DESTRIPE_PATH, argv.data());
        _exit(127);
    }
    // The parent keeps only the master side; it reads what the child writes to its terminal and
    // writes the answer back through it.
    close(slave);
    shown.clear();
    bool answered = false;
    int status = 0;
    // Reads for at most 60 seconds, polling the master every 20 ms while the child is still
    // running.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buf[1024];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) shown.append(buf, size_t(n));
        }
        // The search covers everything read so far, so a prompt split across two reads is still
        // found; the answer is sent once.
        if (!answered && shown.find("Overwrite? [y/N] ") != std::string::npos) {
            (void)!write(master, answer.data(), answer.size());
            answered = true;
        }
    }
    close(master);
    // The child's exit code, or -1 when it ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Covers refusing, -n, -y, --overwrite and a terminal answer, for videos, streams, plots and
// reports.
TEST_F(OutputFiles, AnExistingOutputIsReplacedOnlyWhenAllowed) {
    const std::string in_y4m = y4m(), in_mkv = mkv();
    const std::string old_text = "an older file that must not be lost\n";
    struct Case {
        const char* name;
        // For analyze cases `target` is the plot or report; for the others, the video or stream
        // output.
        std::vector<std::string> args;  // the output (or the plot) is `target`
        std::string target;
        std::string answer;  // at a terminal; "" for none
        bool replaced;
        const char* message;
    };
    // Each case's target is written with old_text before the run, so a refusal can be seen as
    // old_text still there.
    const std::string video = path("existing.mkv"), stream = path("existing.y4m"), plot = path("existing.png"),
                      report = path("existing.txt");
    const Case cases[] = {
        {"video file", {in_mkv, "-o", video}, video, "", false, "existing.mkv already exists; -y overwrites it"},
        {"video file, -n", {"-n", in_mkv, "-o", video}, video, "", false, "-n never overwrites it"},
        {"video file, -y", {"-y", in_mkv, "-o", video}, video, "", true, ""},
        {"stream", {in_y4m, "-o", stream}, stream, "", false, "already exists"},
        {"stream, --overwrite", {"--overwrite", in_y4m, "-o", stream}, stream, "", true, ""},
        {"plot", {"analyze", in_y4m, "--plot", plot}, plot, "", false, "already exists"},
        {"report, -y", {"analyze", "-y", in_y4m, "-o", report}, report, "", true, ""},
        {"asked, yes", {in_mkv, "-o", video}, video, "y\n", true, ""},
        {"asked, no", {in_mkv, "-o", video}, video, "n\n", false, "not overwritten"},
        {"-n at a terminal is not asked", {"-n", in_mkv, "-o", video}, video, "y\n", false, "-n never"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is set to 0640 before every case so that a replacement can be checked for
        // keeping it.
        runner::spit(c.target, old_text);
        chmod(c.target.c_str(), 0640);
        std::string err;
        int status;
        if (c.answer.empty()) {
            // Quiet: a run's closing line aside, nothing but the refusal.
            std::vector<std::string> args = c.args;
            // -q goes after the "analyze" subcommand, which must stay first: {"analyze", in,
            // "--plot", plot} becomes {"analyze", "-q", in, "--plot", plot}.
            args.insert(args[0] == "analyze" ? args.begin() + 1 : args.begin(), "-q");
            const runner::Result r = destripe(args);
            status = r.status;
            err = r.err;
            // With -q a replaced file produces no line and a refusal exactly one.
            EXPECT_EQ(lines(err), c.replaced ? 0 : 1) << err;
        } else {
            status = answer_at_terminal(c.args, c.answer, err);
            // The prompt is expected exactly when the case's name has no "-n" in it, so the names
            // carry part of the test.
            const bool asked = err.find("File '" + c.target + "' already exists. Overwrite? [y/N] ") != std::string::npos;
            EXPECT_EQ(asked, std::string(c.name).find("-n") == std::string::npos) << err;
        }
        // Status 1 for any refusal, 0 when the file was replaced.
        EXPECT_EQ(status, c.replaced ? 0 : 1) << err;
        // An empty message is always found at position 0, so cases with "" check nothing here.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        const std::string now = runner::slurp(c.target);
        // The old text survives exactly when the file was not replaced.
        EXPECT_EQ(now == old_text, !c.replaced);
        struct stat st {};
        ASSERT_EQ(stat(c.target.c_str(), &st), 0);
        // Whether replaced or kept, the file keeps the 0640 it had before the run.
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "the mode of the file replaced";
        EXPECT_EQ(leftovers(folder_), std::vector<std::string>{});
    }
    // -y and -n together contradict each other and exit with 2, apart from the 1 of a refusal.
    EXPECT_EQ(destripe({"-y", "-n", in_y4m, "-o", stream}).status, 2);
}

// ---- a failed run: nothing half written under the final name -------------------------

// Writing stops at a file-size limit (ulimit -f: 64 KiB, as a full disk
// would). An unfinished container is removed and the file it was to
// replace stays as it was; a stream cut back to whole frames plays, and is
// kept with a line that says how much it holds.
TEST_F(OutputFiles, AFailedRunLeavesNoUnplayableFile) {
    // Sixty 320x180 ffv1 frames, large enough to exceed the 64 KiB limit below.
    const std::string in = make("long.mkv", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 60 -c:v ffv1");
    const std::string in_y4m = make("long.y4m", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 60");
    const std::string old_text = "the older file\n";
    struct Case {
        std::string output, input;
        bool kept;
    };
    // The two containers must leave the old file in place; only the stream is kept cut short.
    for (const Case& c : {Case{path("limited.mkv"), in, false}, Case{path("limited.mp4"), in, false},
                          Case{path("limited.y4m"), in_y4m, true}}) {
        SCOPED_TRACE(c.output);
        runner::spit(c.output, old_text);
        // The shell sets the size limit and then execs destripe with the rest; "sh" fills $0 so
        // "$@" holds the binary and its arguments.
        const runner::Result r = runner::run({"/bin/sh", "-c", "ulimit -f 128 && exec \"$@\"", "sh", DESTRIPE_PATH,
                                              "-q", "-y", c.input, "-o", c.output}, "");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        // The message must carry the system's text for the exceeded size limit, not a vaguer
        // cause.
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_EQ(leftovers(folder_), std::vector<std::string>{});
        // For containers the file that was to be replaced must still read as old_text.
        if (!c.kept) {
            EXPECT_EQ(runner::slurp(c.output), old_text);
            continue;
        }
        // The prefix is 21 characters long, so atoi reads the number right after it: "holds only
        // the first 37 frames" gives 37, which must equal the frames that decode.
        const size_t at = r.err.find("holds only the first ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const int stated = std::atoi(r.err.c_str() + at + 21);
        EXPECT_GT(stated, 0);
        EXPECT_EQ(frame_count(c.output), stated);
    }
}

// ---- the output's name decides the container -----------------------------------------

TEST_F(OutputFiles, TheNameDecidesTheContainerWhateverTheInput) {
    // The 10-frame raw clip; only the output's extension varies between cases.
    const std::string in = y4m();
    struct Case {
        const char* output;
        const char* container;
        const char* codec;
    };
    const Case cases[] = {
        {"from-y4m.mkv", "matroska,webm", "ffv1"},
        {"from-y4m.mov", "mov,mp4,m4a,3gp,3g2,mj2", "h264"},
        {"from-y4m.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264"},
        {"from-y4m.y4m", "yuv4mpegpipe", "rawvideo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const runner::Result r = destripe({"-q", in, "-o", path(c.output)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(container(path(c.output)), c.container);
        EXPECT_EQ(output_of(kFfprobe + " -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                            path(c.output)), c.codec);
        // Every container must carry all ten input frames.
        EXPECT_EQ(frame_count(path(c.output)), 10);
    }
    // Lossless: the same frames as the stream path gives.
    EXPECT_EQ(output_of(kFfmpeg + " -i " + path("from-y4m.mkv") + " -f yuv4mpegpipe - | md5sum"),
              output_of(kFfmpeg + " -i " + path("from-y4m.y4m") + " -f yuv4mpegpipe - | md5sum"));
    // --format names the container whatever the name says.
    ASSERT_EQ(destripe({"-q", "--format", "mkv", in, "-o", path("named.video")}).status, 0);
    // ".video" names no container, so only --format can have chosen Matroska.
    EXPECT_EQ(container(path("named.video")), "matroska,webm");
}

// ---- attachments ------------------------------------------------------------------------

TEST_F(OutputFiles, MatroskaAttachmentsAreKept) {
    const std::string font = path("font.ttf");
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += char((i * 7919) & 0xFF);
    // A fixed 3000-byte font file, compared byte for byte after the round trip.
    runner::spit(font, bytes);
    // The attachment carries a mimetype tag, which Matroska needs for it, and which must reach the
    // output too.
    const std::string in = make("attached.mkv", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 10 -c:v ffv1 "
                                                "-attach " + font + " -metadata:s:t:0 mimetype=application/x-truetype-font");
    const std::string out = path("attached-out.mkv");
    const runner::Result r = destripe({"-q", in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // "t" selects attachment streams; their type, codec and tags must match between input and
    // output.
    const std::string tags = " -select_streams t -show_entries stream=codec_type,codec_name:stream_tags -of csv=p=0 ";
    EXPECT_EQ(output_of(kFfprobe + tags + out), output_of(kFfprobe + tags + in));
    EXPECT_NE(output_of(kFfprobe + tags + out).find("application/x-truetype-font"), std::string::npos);
    const std::string dumped = path("dumped.ttf");
    // The status is not checked here; a failed dump leaves no matching bytes, and the comparison
    // below fails.
    sh(kFfmpeg + " -dump_attachment:t:0 " + dumped + " -i " + out + " -f null -");
    EXPECT_TRUE(runner::slurp(dumped) == bytes) << "the attachment's bytes";

    // Where an attachment cannot go it is left out with a note; with
    // --strict that is an error whose message names a container that takes
    // it, never the one it refuses.
    struct Case {
        std::string input, output, refused, suggested;
    };
    // Three containers that take no attachment; each must name .mkv as a container that does, and
    // never itself.
    for (const Case& c : {Case{in, "attached.mp4", ".mp4", ".mkv"}, Case{in, "attached.webm", ".webm", ".mkv"},
                          Case{in, "attached.mov", ".mov", ".mkv"}}) {
        SCOPED_TRACE(c.output);
        // Without --strict the run succeeds and drops the attachment with one note naming its
        // stream.
        const runner::Result left_out = destripe({"-q", c.input, "-o", path(c.output)});
        EXPECT_EQ(left_out.status, 0) << left_out.err;
        EXPECT_NE(left_out.err.find("(attachment, ttf) is left out"), std::string::npos) << left_out.err;
        // -y is needed because the previous run already wrote this output.
        const runner::Result refused = destripe({"-q", "--strict", "-y", c.input, "-o", path(c.output)});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("such as " + c.suggested), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("such as " + c.refused), std::string::npos) << refused.err;
    }
}

// ---- messages that name the real cause -------------------------------------------------

// Timestamps that do not increase: the video's (frame 52 shown at frame
// 51's time, as some variable-rate files ffmpeg writes have) and a copied
// stream's (two audio packets at one time, which Matroska allows and MP4
// does not). Every frame and packet is written, mended as ffmpeg's muxing
// does, and a note names the input's stream once.
TEST_F(OutputFiles, TimestampsThatDoNotIncreaseAreMendedAsFfmpegDoes) {
    // Frame 52 gets frame 51's time; passthrough keeps all 100 frames instead of dropping the
    // duplicate.
    const std::string video = make("duplicate.mp4", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 100 "
                                                    "-vf \"setpts='if(eq(N,52),PREV_OUTPTS,PTS)'\" "
                                                    "-fps_mode passthrough -c:v libx264");
    // Audio packet 5 takes packet 4's decode and presentation times; the video is 25 frames long
    // from -t 1.
    const std::string audio = make("duplicate-audio.mkv", "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine "
                                                          "-t 1 -c:v ffv1 -c:a aac -bsf:a \"setts=dts='if(eq(N,5),"
                                                          "PREV_OUTDTS,DTS)':pts='if(eq(N,5),PREV_OUTPTS,PTS)'\"");
    struct Case {
        std::string input, output, note;
        int frames;
    };
    // An empty note means no line at all: lines() must be 0, and finding "" always succeeds.
    const Case cases[] = {
        {video, "duplicate-out.mp4", "stream #0 (video) of " + video, 100},
        {video, "duplicate-out.mkv", "", 100},  // Matroska takes equal times
        {audio, "duplicate-audio-out.mp4", "stream #1 (audio) of " + audio, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const runner::Result r = destripe({"-q", c.input, "-o", path(c.output)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(frame_count(path(c.output)), c.frames);
        EXPECT_EQ(lines(r.err), c.note.empty() ? 0 : 1) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        // Mending times is not an error and must not be reported as one.
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    }
    // Lists of audio packet sizes must match one for one, so a dropped or merged packet shows.
    EXPECT_EQ(output_of(kFfprobe + " -select_streams a -show_entries packet=size -of csv=p=0 " + audio),
              output_of(kFfprobe + " -select_streams a -show_entries packet=size -of csv=p=0 " +
                        path("duplicate-audio-out.mp4")))
        << "an audio packet was lost";
}

TEST_F(OutputFiles, MessagesNameTheRealCause) {
    // +faststart puts the index at the front, so the cuts below land in the header or the first
    // frames.
    const std::string whole = make("faststart.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine -t 2 "
                                                    "-c:v libx264 -c:a aac -movflags +faststart");
    const std::string bytes = runner::slurp(whole);
    // Cut anywhere in its header or its first frames: the message says the
    // file is cut short, never that FFmpeg lacks a decoder for "none".
    for (size_t size : {400, 500, 1500, 2500, 8000}) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const std::string cut = path("cut.mp4");
        // The same cut file is rewritten for each size; -y keeps an earlier output from being the
        // refusal.
        runner::spit(cut, bytes.substr(0, size));
        const runner::Result r = destripe({"-q", "-y", cut, "-o", path("cut-out.mkv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_TRUE(r.err.find("cut short") != std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("none"), std::string::npos) << r.err;
    }
    struct Case {
        const char* name;
        std::string command;
        const char* message;
    };
    const std::string y4m_in = y4m();
    // Each command runs through the shell, with its standard error redirected to a file and its
    // status compared with 1.
    const Case cases[] = {
        {"plot into a missing folder", std::string(DESTRIPE_PATH) + " analyze -q " + y4m_in + " --plot " +
                                           path("missing/plot.png"), "No such file or directory"},
        {"help into a full disk", std::string(DESTRIPE_PATH) + " --help > /dev/full", "No space left on device"},
        {"analyze's help into a full disk", std::string(DESTRIPE_PATH) + " analyze --help > /dev/full",
         "No space left on device"},
        {"a report into a full disk", std::string(DESTRIPE_PATH) + " analyze -q " + y4m_in + " > /dev/full",
         "No space left on device"},
        {"threads under a memory limit", "ulimit -v 2097152; " + std::string(DESTRIPE_PATH) + " analyze -q -j 1024 " +
                                             y4m_in, "address-space limit of 2048 MiB (ulimit -v); try fewer with -j"},
        {"FFmpeg under a memory limit", "ulimit -v 150000; " + std::string(DESTRIPE_PATH) + " analyze -q " + mp4(),
         "not enough memory to load FFmpeg's libraries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string err = path("err.txt");
        // 2097152 KiB of address space is the 2048 MiB the message must state; 150000 KiB is too
        // little for FFmpeg's libraries to load.
        EXPECT_EQ(sh(c.command + " 2> " + err), 1);
        const std::string message = runner::slurp(err);
        EXPECT_EQ(lines(message), 1) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// Whatever analyze takes, its help lists.
TEST_F(OutputFiles, AnalyzesHelpListsWhatItTakes) {
    // Both help texts are read from standard output.
    const std::string help = destripe({"analyze", "--help"}).out, general = destripe({"--help"}).out;
    int taken = 0;
    // Scans the general help for every "--name" token made of letters and hyphens, e.g.
    // "--threads" in "-j, --threads N".
    for (size_t at = 0; (at = general.find("--", at)) != std::string::npos; at += 2) {
        size_t end = at + 2;
        while (end < general.size() && (std::isalpha(uint8_t(general[end])) || general[end] == '-')) ++end;
        const std::string option = general.substr(at, end - at);
        // Skips names shorter than four characters, such as a bare "--", and --help itself.
        if (option.size() < 4 || option == "--help") continue;
        // The value "1" and a missing input mean the run only tests whether analyze accepts the
        // option; an accepted one then fails on the input.
        const runner::Result r = destripe({"analyze", option, "1", "/no/such/input"});
        const bool refused = r.err.find("does not apply to 'destripe analyze'") != std::string::npos ||
                             r.err.find("is a filter option") != std::string::npos;
        if (refused) continue;
        ++taken;
        EXPECT_NE(help.find(option), std::string::npos) << option << " is taken by analyze but not in its help";
    }
    // At least eight options must be taken, so a help with nothing to match cannot pass.
    EXPECT_GE(taken, 8);
    EXPECT_NE(help.find("-j, --threads"), std::string::npos);
}

// ---- many files at once ------------------------------------------------------------------

TEST_F(OutputFiles, ABatchIntoAFolder) {
    // Three inputs in three containers, one of them 10-bit 4:2:2 ProRes, all into one folder.
    const std::string a = mp4(), b = make("b.mov", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 12 "
                                                   "-pix_fmt yuv422p10le -c:v prores_ks"),
                      c = make("c.y4m", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 8");
    // The trailing slash marks the output as a folder; each file keeps its own name in it.
    const std::string out = path("batch") + "/";
    const runner::Result first = destripe({"-q", a, b, c, "-o", out});
    ASSERT_EQ(first.status, 0) << first.err;
    // One line for each of the three files and one for the total.
    EXPECT_EQ(lines(first.err), 4) << first.err;  // one per file and the total
    // `out` ends with "/", so the expected text is the folder followed by the input's name.
    EXPECT_NE(first.err.find("destripe: " + a + ": done: 25 frame(s) into " + out + "in.mp4"), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("3 file(s): 3 done, 0 skipped, 0 failed"), std::string::npos) << first.err;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"b.mov", "c.y4m", "in.mp4"}));
    EXPECT_EQ(container(out + "in.mp4"), container(a));
    EXPECT_EQ(container(out + "b.mov"), container(b));
    EXPECT_EQ(container(out + "c.y4m"), "yuv4mpegpipe");

    // Again: every file is done already.
    const std::string before = runner::slurp(out + "b.mov");
    // Run without -y, every existing output is skipped, and b.mov's bytes must stay the same.
    const runner::Result again = destripe({"-q", a, b, c, "-o", out});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(b + ": skipped: " + out + "b.mov exists (-y makes it again)"), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("0 done, 3 skipped"), std::string::npos) << again.err;
    EXPECT_TRUE(runner::slurp(out + "b.mov") == before);

    // --format: every output in that container; a bad input fails alone.
    const std::string bad = path("bad.mp4");
    runner::spit(bad, "not a video\n");
    const std::string mkvs = path("as-mkv") + "/";
    // With --format mkv every extension becomes .mkv; the unreadable input fails alone, the others
    // are done, and the run exits 1.
    const runner::Result mixed = destripe({"-q", "--format", "mkv", a, bad, c, "-o", mkvs});
    EXPECT_EQ(mixed.status, 1) << mixed.err;
    EXPECT_NE(mixed.err.find("destripe: " + bad + ": error: cannot read"), std::string::npos) << mixed.err;
    EXPECT_NE(mixed.err.find("2 done, 0 skipped, 1 failed"), std::string::npos) << mixed.err;
    EXPECT_EQ(names_in(mkvs), (std::vector<std::string>{"c.mkv", "in.mkv"}));
}

// The README's recipe for spreading a batch: GNU parallel, one job per file.
TEST_F(OutputFiles, GnuParallelSpreadsABatch) {
    // Skips when parallel is not on the PATH.
    if (sh("command -v parallel > /dev/null") != 0) GTEST_SKIP() << "GNU parallel not installed";
    const std::string clips = path("clips"), out = path("spread") + "/";
    mkdir(clips.c_str(), 0700);
    for (const char* name : {"one", "two", "three"})
        make(std::string("clips/") + name + ".mkv", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 5 -c:v ffv1");
    // Run from inside the clips folder, so {} is a bare file name and each output lands under that
    // name; four jobs run at once, each with two threads.
    const std::string command = "cd " + clips + " && ls *.mkv | parallel -j 4 " + std::string(DESTRIPE_PATH) +
                                " -q -j 2 {} -o " + out;
    // Standard error is discarded; only the status and the files are checked.
    ASSERT_EQ(sh(command + " 2>/dev/null"), 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"one.mkv", "three.mkv", "two.mkv"}));
    for (const char* name : {"one", "two", "three"}) EXPECT_EQ(frame_count(out + name + ".mkv"), 5) << name;
    // Run again: nothing to do, and it says so.
    std::string said;
    // The pipe keeps standard error off a terminal; each of the three separate runs prints a
    // skipped line and its own total, six lines in all.
    EXPECT_EQ(sh("{ " + command + "; } 2>&1 | cat", &said), 0);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 6) << said;  // skipped, and a total, per file
}

}  // namespace
