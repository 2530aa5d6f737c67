// The --help texts of the commands (the manual page is made from them).
#include <cstring>
#include <string>
#include <utility>

#include "destripe/io/video_file.h"
#include "destripe/options/options.h"

namespace destripe {

namespace {

const char* const kFilterHelp = R"(Usage: destripe [OPTIONS] INPUT -o OUTPUT
  or:  destripe [OPTIONS] INPUT... -o FOLDER/
  or:  destripe [OPTIONS] [INPUT.y4m]
  or:  destripe analyze [OPTIONS] [INPUT]
  or:  destripe --demo [DIR]

Removes faint periodic stripes from video.

A video file (anything FFmpeg reads: MP4, QuickTime, Matroska, AVI,
MPEG-TS, WebM, pictures and numbered sequences of them) is decoded, filtered
in its own pixel format (YUV, RGB and grey at 8 to 16 bits, planar or packed:
RGB has all three channels filtered, alpha is left alone) and encoded into
OUTPUT, whose name (or --format) chooses the container. The video is encoded
like the input at a quality that looks the same: H.264 with x264 at CRF 17,
HEVC with x265 at CRF 18, VP9 at CRF 22, AV1 with SVT-AV1 (or libaom) at CRF
24, ProRes in its own profile, MPEG-2, MPEG-4 and MJPEG at quantiser 2,
lossless and other intra-only codecs as FFV1; where the container cannot hold
that codec, its usual one. Audio, subtitles and data are copied; a stream the
container cannot hold is converted (audio to its usual codec at 128 kb/s a
channel or more, text subtitles to its format) or left out, with a note.
Timestamps, frame rate, aspect ratio, field order, colour tags, rotation,
chapters and metadata are kept; a tag the container cannot record is a
warning (--strict: an error). Every run ends with one line on standard error
saying what was removed, how many frames changed, the output's size and
the speed (not with --quiet).

A YUV4MPEG2 stream (recognised by its first bytes) is read from INPUT or
standard input (INPUT absent or "-") and written to FILE with -o, or to
standard output when that is not a terminal: the stream header, the frame
headers and every plane not filtered pass through unchanged. 'destripe
analyze --help' tells how to look at the stripes first.

There are two filters. With no filter setting, destripe finds the stripes
itself and subtracts a fitted model of them: the stripe model. With block
filter settings it runs the editor plug-in's block cosine filter instead.

The stripe model (the default):
      --auto          use the stripe model (the default): find the stripes
                      and subtract them: vertical and horizontal, any period
                      from 2 to 80 pixels, any shape (harmonics, square
                      waves, per-column offsets), several at once, drifting
                      in phase or strength over time, in part of the picture
                      or part of the clip. What is stronger than
                      --max-strength, or not the same additive pattern
                      everywhere, is picture and is left alone; a clip with
                      no stripes comes out unchanged.
      --max-strength N
                      a periodic pattern stronger than N levels of 8-bit
                      video (1 to 255, default 10) is picture; destripe says
                      so when it leaves one that looks like a stripe
      --axis WHICH    any (the default): straight stripes at any angle,
                      down the picture (columns), across it (rows) and
                      slanted; both: columns and rows only; columns or
                      rows: only those
      --planes WHICH  luma (the default) or all (the chroma planes too)
      --model FILE    subtract the stripes saved by 'destripe analyze
                      IN --save-model FILE' instead of fitting them: the
                      output is the fitted run's, bit for bit, and any
                      stretch of the clip (--start, --frames) comes out as
                      it does in the whole run
      --start N       begin at frame N (from 0) of the input; the frames
                      before it are decoded and dropped
      --frames N      filter N frames (default: to the end). With --start or
                      --frames only the video is written (audio, subtitles
                      and chapters would not fit the stretch); the fitted
                      removal needs --model for them

Block cosine filter (the plug-in's three sliders): each row is cut into
blocks of 40 pixels; in every block the cosine coefficients of the chosen band
that are no stronger than the threshold are removed. Pixels to the right of
the last whole block are left as they are.
  -f, --frequency N   the centre of the band, a cosine coefficient index from
                      @FREQUENCY@. Index k is a pattern that repeats every 80/k
                      pixels across the picture (k = 12: every 6.7 pixels).
                      Only 0 to 39 exist in a 40-pixel block.
  -w, --width N       how many neighbouring indices the band holds, @WIDTH@:
                      1 is the centre alone, 2 the centre and the next one up,
                      3 one on each side, and so on; 0 removes nothing.
  -t, --threshold N   how strong a coefficient may be and still be removed,
                      @THRESHOLD@, in steps of 20 luma units at 12-bit scale (one
                      step is 1.25 levels of 8-bit video). Stronger
                      coefficients are picture detail and are kept. A stripe
                      that swings A levels up and down in 8-bit video needs
                      about 0.8 x A steps.
      --band C:W[:T]  remove a band of width W around index C, with its own
                      threshold T (default: --threshold); up to @BANDS@ bands, for
                      several stripe frequencies or harmonics. A coefficient
                      goes when it lies in any band and within that band's
                      threshold. Replaces --frequency and --width.
      --precise       (the block filter's default) rebuild each block
                      exactly: full-precision pi and one rounding per pixel,
                      so a block with nothing removed comes back unchanged.
      --compatible    the editor plug-in's arithmetic, bit for bit: pi is
                      3.14159 and every pixel is truncated after each of the
                      40 terms, which pulls every filtered block about 20 luma
                      units (12-bit) toward zero, a little over one level of
                      8-bit video darker, even when nothing is removed.

Output:
  -o, --output FILE   write the filtered video or stream to FILE, whose name
                      chooses the container (a YUV4MPEG2 stream into
                      out.mkv becomes Matroska); - for standard output
  -o, --output DIR/   write each INPUT's output into the folder DIR (created
                      when missing) under the input's name; an output that
                      exists is skipped as done (-y redoes it). One line per
                      file says how it went
  -y, --overwrite     replace output files that exist
  -n, --no-overwrite  never replace one (without -y or -n destripe asks at a
                      terminal and refuses elsewhere)
      --show removed  write what the filter takes away instead of the result:
                      the luma difference times --amplify (default 8) around
                      mid-grey, with neutral chroma. Only stripes should show.
      --show filtered write the result (the default)
      --amplify N     how much --show removed amplifies, 1 to 256

Video files:
      --codec NAME    encode the video with FFmpeg's encoder NAME (libx264,
                      ffv1, prores_ks, ...); it must take the picture's
                      samples as they are, as destripe converts no colours
      --encoder-option KEY=VALUE
                      an option for the encoder (repeatable), e.g. crf=12
                      or preset=slow; a rate control option (crf, qp, b,
                      ...) replaces destripe's quality setting
      --lossless      encode the video losslessly (FFV1, or the container's
                      own lossless format: PNG, YUV4MPEG2)
      --format NAME   the container, by its usual extension (mkv, mp4, mov,
                      nut, ts, webm, y4m, ...), whatever the output's name;
                      in a folder the outputs are named with it; with -o -
                      it streams to standard output
      --map WHICH     keep only the other streams FFmpeg's stream specifier
                      names (a, s, a:1, 2, m:language:fra; repeatable); -WHICH
                      leaves them out instead; the filtered video is kept
      --no-audio      leave the audio out
      --no-subtitles  leave the subtitles out
      --strict        a stream or tag the output cannot hold or record is an
                      error, not a note or a warning

Running:
  -j, --threads N     how many frames to filter at once (default: every core)
      --cpu LEVEL     use the @LEVELS@ kernel (default: the best this
                      CPU has; also the DESTRIPE_CPU variable)
  -q, --quiet         no progress line, and no line at the end saying what
                      was done
      --demo [DIR]    filter a built-in striped picture, say how much of the
                      stripes went and how much else changed, and write
                      demo-before.png, demo-after.png and demo-removed.png
                      into DIR (default ., created when missing)
  -h, --help          this text ('destripe analyze --help' for analyze)
      --version       the version

Every bit depth ffmpeg writes is accepted (8 to 16 bits, 4:2:0, 4:1:1, 4:2:2,
4:4:4, with alpha, and grey). Samples are scaled to 12 bits for the filter,
so the threshold means the same at every depth.

An output is written under a hidden temporary name beside it and takes its
name only when complete: a failed run leaves nothing behind, unless what it
wrote plays (a damaged input's frames before the damage), which it keeps
and says so. Ctrl-C (SIGINT, SIGTERM, SIGHUP) stops reading; the frames
already read are finished and the output is closed properly. A second one
stops at once, dropping the frames in flight, and still closes the output;
a third quits on the spot and removes the unfinished output.

Exit status: 0 on success, 1 on an error (bad input, a failed write, out of
memory; with several inputs, any of them), 2 on a usage error, 128 + N when
stopped by signal N (the output then ends on a whole frame).

Examples:
  destripe in.mp4 -o out.mp4
      find the stripes and take them out; out.mp4 is encoded like in.mp4,
      audio, subtitles and tags kept
  destripe --lossless in.mp4 -o out.mkv
      the same, the video lossless (FFV1)
  destripe scan.png -o clean.png
      a still picture; f%03d.png -o g%03d.png for a numbered sequence
  destripe in.mp4 --format mkv -o - | ffplay -
      Matroska on standard output
  destripe clips/*.mp4 -o filtered/
      every clip into the folder filtered/, each under its own name
  destripe --frequency 12 --width 2 --threshold 5 in.mp4 -o out.mkv
      the editor plug-in's block filter with its three sliders
  destripe -f 12 -w 2 -t 5 in.y4m -o out.y4m
      the same on a YUV4MPEG2 stream
  ffmpeg -nostats -v error -i in.mp4 -f yuv4mpegpipe - |
    destripe | ffmpeg -nostats -v error -f yuv4mpegpipe -i - out.mkv
      between two ffmpeg processes
)";

// Help shown only for the analyze command. Of the tokens help_text fills in, only @LEVELS@ occurs
// here; the others are searched for and not found, which leaves the text unchanged. The figures
// stated here are literal: the default of up to 200 frames from a video file is not checked
// against anything, and the parser's own upper limit on --frames (one million) is not mentioned.
// The examples show the normal order of use: analyze with --save-model over the whole clip, then
// filter a stretch with --model, --start and --frames, which the filter command refuses without
// --model.
const char* const kAnalyzeHelp = R"(Usage: destripe analyze [OPTIONS] [INPUT]

Measures a video file or a YUV4MPEG2 stream (INPUT, or standard input) and
reports the stripes in its luma: what the stripe model (destripe's default)
finds and would remove (orientation, period, strength, drift, where and
when), and why it left what it left, and, for the block cosine filter, the periodic
patterns common to all rows, the strength and coherence of every coefficient
index, and the settings that remove the most stripe for the least picture
detail (one --band per stripe when there are several), or that it found no
stripes.

The report leads with what the default mode finds and would remove (frame
numbers are the file's; orientations as the video is shown, its rotation
applied), then the block filter's findings and settings.

Options:
      --axis WHICH    look for stripes at any angle (any, the default:
                      columns, rows and slanted), or only columns, rows or
                      both
      --frames N      analyse N frames spread over the clip (default: all;
                      from a video file, up to 200, reached by seeking);
                      from a YUV4MPEG2 pipe, N frames drawn as they pass
      --save-model FILE
                      fit the stripes to every frame, as 'destripe INPUT'
                      does, and save them for 'destripe --model FILE' (a
                      text file, described in the README); the report is
                      then one line
      --planes WHICH  with --save-model: luma (the default) or all
      --json          print the report as JSON (the stripe model's decisions
                      included)
      --max-strength N
                      as for destripe: the strongest pattern taken as a stripe
      --blocks        list every coefficient index the block filter measured
      --plot FILE     draw what the default mode sees and decides (the column
                      and row means' spectra) and the block filter's spectrum
                      and suggestion into a PNG
  -v, --verbose       list every decision of the stripe model: each candidate
                      and track, its verdict, the rule and the figures that
                      decided it
  -o, --output FILE   write the report to FILE instead of standard output
  -y, --overwrite     replace the report or plot file when it exists
  -n, --no-overwrite  never replace it (without -y or -n destripe asks at a
                      terminal and refuses elsewhere)
  -j, --threads N     how many frames to measure at once (default: every core)
      --cpu LEVEL     use the @LEVELS@ kernel (default: the best this
                      CPU has; also the DESTRIPE_CPU variable)
  -q, --quiet         no progress line on standard error
  -h, --help          this text

Exit status: 0 on success (stripes found or not), 1 on an error, 2 on a
usage error.

Examples:
  destripe analyze --plot spectrum.png in.mp4
      the report, and its picture in spectrum.png
  destripe analyze in.mp4 --save-model in.stripes
      the stripes fitted to every frame, saved
  destripe --model in.stripes --start 1000 --frames 500 in.mp4 -o part.mkv
      frames 1000 to 1499 with the whole clip's stripes taken out
  ffmpeg -i in.mp4 -f yuv4mpegpipe - | destripe analyze --frames 50
      50 frames drawn from a pipe
)";

}  // namespace

// Returns the complete help page for command: the analyze text for Command::Analyze, the filter
// text for any other value. The text comes back with every placeholder token replaced and, when
// the build cannot read video files, a closing note added.
std::string help_text(Command command) {
    // The chosen literal is copied into a std::string so that the placeholders can be replaced in
    // place below.
    std::string text = command == Command::Analyze ? kAnalyzeHelp : kFilterHelp;
    // Formats a setting's limits the way the help text reads them: a range with minimum 1 and
    // maximum 10 becomes "1 to 10".
    const auto range = [](const bcf::SettingRange& r) {
        return std::to_string(r.minimum) + " to " + std::to_string(r.maximum);
    };
    // Each placeholder token paired with its text. The values are built on every call from the bcf
    // constants, so the help cannot disagree with the limits that parse_setting and check_setting
    // enforce.
    const std::pair<const char*, std::string> fields[] = {
        {"@FREQUENCY@", range(bcf::kFrequencyRange)}, {"@WIDTH@", range(bcf::kWidthRange)},
        {"@THRESHOLD@", range(bcf::kThresholdRange)}, {"@BANDS@", std::to_string(bcf::kMaxBands)},
        {"@LEVELS@", bcf::level_names()},
    };
    // Replaces every occurrence of each token, not only the first, and searches again from the
    // start after each replacement. This ends only because no value contains its own token: the
    // values are numbers and level names. std::strlen(token) is the length of the placeholder
    // being overwritten, so the value's length does not need to match it.
    for (const auto& [token, value] : fields)
        for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, std::strlen(token), value);
    // Without FFmpeg the text above still describes the video file options, so this closing line
    // says that only YUV4MPEG2 input works.
    if (!video_files_supported())
        text += "\nThis destripe was built without FFmpeg: it reads YUV4MPEG2 streams only.\n";
    return text;
}

}  // namespace destripe
