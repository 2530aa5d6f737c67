#include "destripe/options/options.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "destripe/io/video_file.h"

namespace destripe {

namespace {

// Which commands take an option.
enum : unsigned {
    kFilter = 1u << unsigned(Command::Filter),
    kAnalyze = 1u << unsigned(Command::Analyze),
    kDemo = 1u << unsigned(Command::Demo),
    kAny = kFilter | kAnalyze | kDemo,
};

struct Parsed {
    Options& o;
    std::vector<std::string> positional;
    std::string auto_given;   // an option of the stripe model, as given
    std::string model_given;  // --model, as given
    std::string block_given;  // a block filter setting, as given
    std::string overwrite_given;  // -y or -n
};

using Handler = bool (*)(Parsed& p, const std::string& value, std::string& error);

struct OptionRow {
    const char* long_name;
    char short_name;
    bool takes_value;
    unsigned commands;  // the commands that use it
    Handler handle;     // null: a filter setting, parsed by the core
};

bool whole_at_least(const char* option, const std::string& value, int64_t lo, int64_t& out, std::string& error) {
    if (!bcf::parse_whole(value, out)) {
        error = std::string(option) + ": \"" + bcf::printable(value) + "\" is not a whole number";
        return false;
    }
    if (out < lo) {
        error = std::string(option) + " must be at least " + std::to_string(lo) + ", not " + std::to_string(out);
        return false;
    }
    return true;
}

bool ranged(const char* option, const std::string& value, int64_t lo, int64_t hi, int& out, std::string& error) {
    const bcf::SettingRange range{option, int32_t(lo), int32_t(hi), 0};
    int64_t v = 0;
    if (!bcf::parse_whole(value, v)) {
        error = std::string(option) + ": \"" + bcf::printable(value) + "\" is not a whole number";
        return false;
    }
    if (!bcf::check_setting(range, v, &error)) return false;
    out = int(v);
    return true;
}

// -y and -n say opposite things: the last one given would silently win.
bool overwrite(Parsed& p, Overwrite policy, const char* given, std::string& error) {
    if (!p.overwrite_given.empty() && p.o.program.overwrite != policy) {
        error = p.overwrite_given + " and " + given + " say opposite things: give one";
        return false;
    }
    p.overwrite_given = given;
    p.o.program.overwrite = policy;
    return true;
}

constexpr OptionRow kOptions[] = {
    // Filter settings: the core parses them.
    {"frequency", 'f', true, kFilter, nullptr},
    {"width", 'w', true, kFilter, nullptr},
    {"threshold", 't', true, kFilter, nullptr},
    {"band", 0, true, kFilter, nullptr},
    {"precise", 0, false, kFilter, nullptr},
    {"compatible", 0, false, kFilter, nullptr},
    // The stripe model.
    {"auto", 0, false, kFilter,
     [](Parsed& p, const std::string&, std::string&) {
         p.auto_given = "--auto";
         return true;
     }},
    {"axis", 0, true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         using Axis = ModelOptions::Axis;
         if (v != "both" && v != "columns" && v != "rows") {
             error = "--axis must be rows, columns or both, not \"" + bcf::printable(v) + "\"";
             return false;
         }
         p.o.model.axis = v == "both" ? Axis::Both : v == "columns" ? Axis::Columns : Axis::Rows;
         p.auto_given = "--axis";
         return true;
     }},
    {"planes", 0, true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (v != "luma" && v != "all") {
             error = "--planes must be luma or all, not \"" + bcf::printable(v) + "\"";
             return false;
         }
         p.o.model.all_planes = v == "all";
         p.auto_given = "--planes";
         return true;
     }},
    {"max-strength", 0, true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         p.auto_given = "--max-strength";
         return ranged("--max-strength", v, 1, 255, p.o.model.max_strength, error);
     }},
    // A saved stripe model, and a stretch of the clip.
    {"model", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (v.empty()) {
             error = "--model needs a model file";
             return false;
         }
         p.o.model_file.apply = v;
         p.model_given = "--model";
         return true;
     }},
    {"save-model", 0, true, kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (v.empty()) {
             error = "--save-model needs a file name";
             return false;
         }
         p.o.model_file.save = v;
         return true;
     }},
    {"start", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         return whole_at_least("--start", v, 0, p.o.range.first, error);
     }},
    // What is written.
    {"show", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (v != "filtered" && v != "removed") {
             error = "--show must be filtered or removed, not \"" + bcf::printable(v) + "\"";
             return false;
         }
         p.o.program.show = v == "removed" ? ProgramSettings::Show::Removed : ProgramSettings::Show::Filtered;
         return true;
     }},
    {"amplify", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         return ranged("--amplify", v, 1, 256, p.o.program.amplify, error);
     }},
    {"output", 'o', true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string&) {
         p.o.program.output = v;
         return true;
     }},
    // Video file output.
    {"codec", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (v.empty()) {
             error = "--codec needs an encoder name";
             return false;
         }
         p.o.program.codec = v;
         return true;
     }},
    {"encoder-option", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         const size_t eq = v.find('=');
         if (eq == 0 || eq == std::string::npos) {
             error = "--encoder-option must be KEY=VALUE, not \"" + bcf::printable(v) + "\"";
             return false;
         }
         p.o.program.encoder_options.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         return true;
     }},
    {"format", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (v.empty() || v.find_first_of("/.%") != std::string::npos) {
             error = "--format needs a container's name, such as mkv or mp4, not \"" + bcf::printable(v) + "\"";
             return false;
         }
         p.o.program.format = v;
         return true;
     }},
    // An existing output file.
    {"overwrite", 'y', false, kFilter | kAnalyze,
     [](Parsed& p, const std::string&, std::string& error) { return overwrite(p, Overwrite::Always, "-y", error); }},
    {"no-overwrite", 'n', false, kFilter | kAnalyze,
     [](Parsed& p, const std::string&, std::string& error) { return overwrite(p, Overwrite::Never, "-n", error); }},
    // How it runs.
    {"threads", 'j', true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         return ranged("--threads", v, 1, 1024, p.o.program.threads, error);
     }},
    {"cpu", 0, true, kFilter | kAnalyze | kDemo,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (bcf::find_level(v.c_str()) < 0) {
             error = std::string("--cpu must be ") + bcf::level_names() + ", not \"" + bcf::printable(v) + "\"";
             return false;
         }
         p.o.program.cpu = v;
         return true;
     }},
    {"quiet", 'q', false, kAny,
     [](Parsed& p, const std::string&, std::string&) {
         p.o.program.quiet = true;
         return true;
     }},
    // analyze.
    {"frames", 0, true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (p.o.command == Command::Filter) return whole_at_least("--frames", v, 1, p.o.range.count, error);
         return ranged("--frames", v, 1, 1000000, p.o.analyze.frames, error);
     }},
    {"json", 0, false, kAnalyze,
     [](Parsed& p, const std::string&, std::string&) {
         p.o.analyze.json = true;
         return true;
     }},
    {"verbose", 'v', false, kAnalyze,
     [](Parsed& p, const std::string&, std::string&) {
         p.o.analyze.verbose = true;
         return true;
     }},
    {"plot", 0, true, kAnalyze,
     [](Parsed& p, const std::string& v, std::string&) {
         p.o.analyze.plot = v;
         return true;
     }},
    // Commands given as options.
    {"demo", 0, false, kFilter, nullptr},
    {"help", 'h', false, kAny, nullptr},
    {"version", 0, false, kFilter, nullptr},
};

const OptionRow* find_long(const std::string& name) {
    for (const OptionRow& row : kOptions)
        if (name == row.long_name) return &row;
    return nullptr;
}

const OptionRow* find_short(char c) {
    for (const OptionRow& row : kOptions)
        if (row.short_name && c == row.short_name) return &row;
    return nullptr;
}

// The option's name as given, its row and its value; false on a malformed one.
struct Given {
    const OptionRow* row = nullptr;
    std::string shown;
    std::optional<std::string> value;
};

bool split(int argc, const char* const* argv, int& i, Given& g, std::string& error) {
    const std::string arg = argv[i];
    if (arg.compare(0, 2, "--") == 0) {
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        g.row = find_long(name);
        if (eq != std::string::npos) g.value = arg.substr(eq + 1);
        g.shown = "--" + name;
    } else {
        g.row = find_short(arg[1]);
        if (g.row && arg.size() > 2) {
            if (!g.row->takes_value) {
                error = "unknown option " + bcf::printable(arg);
                return false;
            }
            g.value = arg.substr(2);
        }
        g.shown = arg.substr(0, 2);
    }
    if (!g.row) {
        error = "unknown option " + bcf::printable(arg);
        return false;
    }
    if (g.row->takes_value && !g.value) {
        if (i + 1 >= argc) {
            error = g.shown + " needs a value";
            return false;
        }
        g.value = argv[++i];
    }
    if (!g.row->takes_value && g.value) {
        error = g.shown + " takes no value";
        return false;
    }
    return true;
}

std::string not_for(const OptionRow& row, Command command) {
    const std::string option = std::string("--") + row.long_name;
    switch (command) {
        case Command::Analyze: {
            const bool filter_option = (row.commands & kFilter) && (row.handle || bcf::is_filter_setting(row.long_name));
            return option + (filter_option ? " is a filter option; 'destripe analyze' only measures"
                                           : " does not apply to 'destripe analyze'");
        }
        case Command::Demo: return option + " does not apply to --demo";
        default:
            return option + (row.commands & kAnalyze ? " belongs to 'destripe analyze'" : " does not apply here");
    }
}

}  // namespace

namespace {
// -o DIR/ (created when missing) or an existing folder: each input's
// output goes there under the input's name.
bool names_a_folder(const std::string& output) {
    if (output.empty() || output == "-") return false;
    if (output.back() == '/') return true;
    struct stat st {};
    return ::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
    Parsed p{o, {}, {}, {}, {}, {}};
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "analyze") == 0) {
        o.command = Command::Analyze;
        first = 2;
    }
    // Options first, checked against the command once it is known (--demo
    // and --version may come after the options they conflict with).
    std::vector<Given> given;
    bool only_positional = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (only_positional || arg == "-" || arg.empty() || arg[0] != '-') {
            p.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        Given g;
        if (!split(argc, argv, i, g, error)) return false;
        const std::string name = g.row->long_name;
        if (name == "help") {
            o.help_for = o.command;
            o.command = Command::Help;
            return true;
        }
        if (name == "demo" || name == "version") {
            if (o.command == Command::Analyze) {
                error = not_for(*g.row, o.command);
                return false;
            }
            o.command = name == "demo" ? Command::Demo : Command::Version;
        }
        given.push_back(std::move(g));
    }
    for (const Given& g : given) {
        const std::string name = g.row->long_name;
        if (name == "demo" || name == "version") continue;
        if (o.command == Command::Version) {
            error = "--version takes no other option";
            return false;
        }
        if (!(g.row->commands & (1u << unsigned(o.command)))) {
            error = not_for(*g.row, o.command);
            return false;
        }
        const bool ok = g.row->handle ? g.row->handle(p, g.value.value_or(""), error)
                                      : bcf::parse_setting(o.filter, name, g.value.value_or(""), &error, "--");
        if (!ok) return false;
        if (!g.row->handle && p.block_given.empty()) p.block_given = "--" + name;
    }
    if (!bcf::finish_settings(o.filter, &error, "--")) return false;
    // No block filter setting at all: the stripe model.
    if (!p.auto_given.empty() && !p.block_given.empty()) {
        error = p.auto_given + " is for the stripe model and " + p.block_given +
                " for the block filter: give one or the other";
        return false;
    }
    o.use_model = p.block_given.empty();
    if (!p.model_given.empty() && (!p.block_given.empty() || !p.auto_given.empty())) {
        error = "--model applies a saved model and " + (p.block_given.empty() ? p.auto_given : p.block_given) +
                " chooses another filter: give one or the other";
        return false;
    }
    if (o.command == Command::Filter && o.range.given() && o.use_model && p.model_given.empty()) {
        error = "--start and --frames need --model FILE or the block filter: the stripes fitted to a stretch of a "
                "clip depend on the frames around it (fit the whole clip once with 'destripe analyze --save-model "
                "FILE')";
        return false;
    }
    if (o.command == Command::Analyze && o.model.all_planes && o.model_file.save.empty()) {
        error = "--planes applies to 'destripe analyze' with --save-model";
        return false;
    }
    if (o.command == Command::Filter && names_a_folder(o.program.output)) {
        if (p.positional.empty()) {
            error = "an output folder (" + bcf::printable(o.program.output) + ") takes input files: give them";
            return false;
        }
        o.program.output_folder = true;
        o.program.inputs = p.positional;
        return true;
    }
    if (p.positional.size() > 1) {
        error = "more than one input given (\"" + bcf::printable(p.positional[0]) + "\", \"" +
                bcf::printable(p.positional[1]) + "\")" +
                (o.command == Command::Filter ? "; several files go into an output folder: -o OUTDIR/" : "");
        return false;
    }
    if (!p.positional.empty()) {
        if (o.command == Command::Version) {
            error = "--version takes no input";
            return false;
        }
        if (o.command == Command::Demo)
            o.program.demo_dir = p.positional[0];
        else
            o.program.input = p.positional[0];
    }
    return true;
}

namespace {

const char* const kFilterHelp = R"(Usage: destripe [OPTIONS] INPUT -o OUTPUT
  or:  destripe [OPTIONS] INPUT... -o FOLDER/
  or:  destripe [OPTIONS] [INPUT.y4m]
  or:  destripe analyze [OPTIONS] [INPUT]
  or:  destripe --demo [DIR]

Removes faint periodic stripes from video.

A video file (anything FFmpeg reads: MP4, QuickTime, Matroska, AVI, ...)
is decoded, filtered in the file's own pixel format (planar YUV or grey, 8
to 16 bits), and encoded into OUTPUT, whose name chooses the container.
Audio, subtitle and data streams are copied packet for packet; timestamps,
frame rate, aspect ratio, field order, colour tags, rotation, chapters and
metadata are kept. The video is encoded losslessly (FFV1) where the
container takes it, otherwise with its usual encoder at a setting that looks
lossless (ProRes in QuickTime at 10 bits 4:2:2 and 4:4:4, x264 at CRF 16,
x265 at CRF 18, VP9 at CRF 15).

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
      --axis WHICH    columns (stripes running down the picture), rows
                      (stripes running across it) or both (the default)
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
                      out.mkv becomes Matroska)
  -o, --output DIR/   write each INPUT's output into the folder DIR (created
                      when missing) under the input's name; an output that
                      exists is skipped as done (-y redoes it). One line per
                      file says how it went
  -y, --overwrite     replace output files that exist
  -n, --no-overwrite  never replace one (without -y or -n destripe asks at a
                      terminal and refuses elsewhere)
      --format NAME   the container, by its usual extension (mkv, mp4, mov,
                      ...), whatever the output's name; in a folder the
                      outputs are named with it
      --show removed  write what the filter takes away instead of the result:
                      the luma difference times --amplify (default 8) around
                      mid-grey, with neutral chroma. Only stripes should show.
      --show filtered write the result (the default)
      --amplify N     how much --show removed amplifies, 1 to 256

Video files:
      --codec NAME    encode the video with FFmpeg's encoder NAME (libx264,
                      ffv1, prores_ks, ...); it must take the pixel format
                      as it is, as destripe converts nothing
      --encoder-option KEY=VALUE
                      an option for the encoder (repeatable), e.g. crf=12
                      or preset=slow; a rate control option (crf, qp, b,
                      ...) replaces destripe's quality setting

Running:
  -j, --threads N     how many frames to filter at once (default: every core)
      --cpu LEVEL     use the @LEVELS@ kernel (default: the best this
                      CPU has; also the DESTRIPE_CPU variable)
  -q, --quiet         no progress line on standard error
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
  destripe in.mp4 -o out.mkv
  destripe clips/*.mp4 -o filtered/
  destripe --frequency 12 --width 2 --threshold 5 in.mp4 -o out.mkv
  destripe -f 12 -w 2 -t 5 in.y4m -o out.y4m
  ffmpeg -nostats -v error -i in.mp4 -f yuv4mpegpipe - |
    destripe --frequency 12 --width 2 --threshold 5 |
    ffmpeg -nostats -v error -f yuv4mpegpipe -i - -i in.mp4 -map 0:v -map 1:a? \
      -c:a copy out.mkv
)";

const char* const kAnalyzeHelp = R"(Usage: destripe analyze [OPTIONS] [INPUT]

Measures a video file or a YUV4MPEG2 stream (INPUT, or standard input) and
reports the stripes in its luma: what the stripe model (destripe's default)
finds and would remove (orientation, period, strength, drift, where and
when), and why it left what it left, and, for the block cosine filter, the periodic
patterns common to all rows, the strength and coherence of every coefficient
index, and the settings that remove the most stripe for the least picture
detail (one --band per stripe when there are several), or that it found no
stripes.

Options:
      --axis WHICH    look for columns, rows or both (the default)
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
      --plot FILE     draw the spectrum and the suggestion into a PNG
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
  destripe analyze in.mp4 --save-model in.stripes
  destripe --model in.stripes --start 1000 --frames 500 in.mp4 -o part.mkv
  ffmpeg -i in.mp4 -f yuv4mpegpipe - | destripe analyze --plot spectrum.png
)";

}  // namespace

std::string help_text(Command command) {
    std::string text = command == Command::Analyze ? kAnalyzeHelp : kFilterHelp;
    const auto range = [](const bcf::SettingRange& r) {
        return std::to_string(r.minimum) + " to " + std::to_string(r.maximum);
    };
    const std::pair<const char*, std::string> fields[] = {
        {"@FREQUENCY@", range(bcf::kFrequencyRange)}, {"@WIDTH@", range(bcf::kWidthRange)},
        {"@THRESHOLD@", range(bcf::kThresholdRange)}, {"@BANDS@", std::to_string(bcf::kMaxBands)},
        {"@LEVELS@", bcf::level_names()},
    };
    for (const auto& [token, value] : fields)
        for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, std::strlen(token), value);
    if (!video_files_supported())
        text += "\nThis destripe was built without FFmpeg: it reads YUV4MPEG2 streams only.\n";
    return text;
}

}  // namespace destripe
