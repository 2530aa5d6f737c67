// Command-line options of destripe. Filter settings (what the core library
// is asked to do) are parsed by the library itself and kept apart from the
// program's own settings (where the video comes from and goes to, threads,
// what is shown, what analyze reports).
//
// Errors in options/: parse_options() returns false with a one-line usage
// message; main() prints it with a pointer to --help and exits with 2.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "destripe/io/output_file.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

enum class Command { Filter, Analyze, Demo, Help, Version };

// The program's settings.
struct ProgramSettings {
    std::string input = "-";
    std::string output = "-";  // the filtered stream, or analyze's report
    int threads = 0;           // 0: every core
    std::string cpu;           // "" or a kernel level name
    bool quiet = false;
    bool run_line = true;  // the line that ends a run (not --quiet); a batch says its own per file
    enum class Show { Filtered, Removed };
    Show show = Show::Filtered;
    int amplify = 8;
    std::string demo_dir = ".";
    // Video file output: the encoder ("" for one like the input's) and its
    // options, in the order given; the container by name ("" from the
    // output's name); which other streams; strictness about what the
    // output cannot record.
    std::string codec;
    std::vector<std::pair<std::string, std::string>> encoder_options;
    // An existing output file: -y replaces it, -n never does, else asked
    // at a terminal and refused elsewhere.
    Overwrite overwrite = Overwrite::Ask;
    // Several inputs (or one) into the folder -o names: each output is
    // named after its input.
    bool output_folder = false;
    std::vector<std::string> inputs;
    // --format: the container by its usual extension (mkv, mp4, ...) or
    // FFmpeg's name for it, whatever the output's name says ("" to go by
    // the name).
    std::string format;
    bool lossless = false;
    bool strict = false;
    bool no_audio = false, no_subtitles = false;
    std::vector<std::string> maps;  // ffmpeg's stream specifiers, "-" first to leave out
};

// Sets one of the video file output options above by its long name.
bool set_file_option(ProgramSettings& program, const std::string& name, const std::string& value, std::string& error);

// The stripe model's settings.
struct ModelOptions {
    enum class Axis { Any, Both, Columns, Rows };
    // columns: stripes down the picture; rows: across it; both: the two;
    // any (the default): those and slanted ones.
    Axis axis = Axis::Any;
    bool all_planes = false;  // --planes all: chroma too
    int max_strength = 10;    // --max-strength: a periodic pattern stronger than this (8-bit levels) is picture
};

// What analyze reports.
struct AnalyzeSettings {
    int frames = 0;  // 0: every frame
    bool json = false;
    bool verbose = false;  // the text report lists the stripe model's decisions
    bool blocks = false;   // the block filter's table of every coefficient index too
    std::string plot;
};

// A saved stripe model: written by 'analyze --save-model', applied by
// --model (the fitted stripes of every frame, so that any stretch of the
// clip can be filtered alone and come out as in the whole run).
struct ModelFileOptions {
    std::string save;   // analyze: fit every frame and write the model here
    std::string apply;  // filter: subtract the model from this file
};

// A stretch of the input (--start, --frames): frames first to
// first + count - 1, count 0 meaning to the end.
struct RangeOptions {
    int64_t first = 0;
    int64_t count = 0;
    bool given() const { return first > 0 || count > 0; }
};

// destripe's own default arithmetic is the precise one: nothing removed
// means nothing changed. The plug-in's is one option away.
inline bcf::FilterSettings default_filter_settings() {
    bcf::FilterSettings s;
    s.mode = bcf::Mode::Precise;
    return s;
}

struct Options {
    Command command = Command::Filter;
    // Which filter: the stripe model (--auto, and whenever no block
    // filter setting is given), or the block cosine filter with `filter`.
    bool use_model = true;
    ModelOptions model;
    bcf::FilterSettings filter = default_filter_settings();
    ProgramSettings program;
    AnalyzeSettings analyze;
    ModelFileOptions model_file;
    RangeOptions range;
    Command help_for = Command::Filter;  // with Command::Help: whose help
};

// Parses argv. Returns false with a one-line message on a usage error.
bool parse_options(int argc, const char* const* argv, Options& out, std::string& error);

// The --help text of a command.
std::string help_text(Command command);

}  // namespace destripe
