/*
 * Turns argv into Options in two passes over a table of option rows, each giving a long and a
 * short name, whether a value follows, a bit mask of the commands that take it, and a handler. The
 * first pass splits every argument into a row and a value, collects the words that are not
 * options, stops at once on --help, and lets --demo or --version change the command. The second
 * pass checks each option against the final command and runs its handler, or bcf::parse_setting
 * for a block filter setting. choose_filter_mode and place_inputs then reject options that
 * conflict and place the input words. The first failure ends the parse, with its message in error.
 */
#include "destripe/options/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "destripe/io/video_file.h"

namespace destripe {

namespace {

// Which commands take an option.
enum : unsigned {
    // One bit per Command value; OptionRow::commands is a mask of these bits, tested in
    // parse_options with 1u << unsigned(o.command). Help and Version have no bit here: --help
    // returns before the test, and --version refuses every other option.
    kFilter = 1u << unsigned(Command::Filter),
    kAnalyze = 1u << unsigned(Command::Analyze),
    kDemo = 1u << unsigned(Command::Demo),
    kAny = kFilter | kAnalyze | kDemo,
};

// What the parse has seen, beside the Options it fills. Each *_given string holds an option's
// spelling for error messages; an empty string means that no such option was given.
struct Parsed {
    Options& o;
    std::vector<std::string> positional;
    std::string auto_given;   // an option of the stripe model, as given
    std::string model_given;  // --model, as given
    // Set by the second pass to the first option that has no handler, that is, the first block
    // filter setting.
    std::string block_given;  // a block filter setting, as given
    std::string overwrite_given;  // -y or -n
};

using Handler = bool (*)(Parsed& p, const std::string& value, std::string& error);

// One row of kOptions. find_long and find_short return the first match, so long and short names
// must be unique across the table.
struct OptionRow {
    const char* long_name;
    char short_name;
    bool takes_value;
    unsigned commands;  // the commands that use it
    // The demo, help and version rows also have no handler, but parse_options deals with them by
    // name before any handler could run.
    Handler handle;     // null: a filter setting, parsed by the core
};

// Lower bound only, for 64-bit counts such as --start. Example: "--start -3" parses to -3 and
// fails with "--start must be at least 0, not -3". On that failure out keeps the rejected value,
// so callers must not use it.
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

// A bounded int option: the bounds go into a bcf::SettingRange so that check_setting words the
// error like a filter setting's. out is written only when the value is within range, so "--amplify
// 300" leaves the default untouched and returns false.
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
    // Only a change of policy is refused: "-y -y" passes, while "-y -n" fails with "-y and -n say
    // opposite things: give one".
    if (!p.overwrite_given.empty() && p.o.program.overwrite != policy) {
        error = p.overwrite_given + " and " + given + " say opposite things: give one";
        return false;
    }
    p.overwrite_given = given;
    p.o.program.overwrite = policy;
    return true;
}

// The option table. Rows with a null handler are block filter settings passed to
// bcf::parse_setting, apart from demo, help and version, which parse_options handles by name.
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
         // --auto changes no setting, because the stripe model is already used when no block
         // setting is given; it is recorded only so that combining it with a block setting is
         // refused.
         p.auto_given = "--auto";
         return true;
     }},
    {"axis", 0, true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         using Axis = ModelOptions::Axis;
         // Only these three words are accepted.
         if (v != "both" && v != "columns" && v != "rows") {
             error = "--axis must be rows, columns or both, not \"" + bcf::printable(v) + "\"";
             return false;
         }
         p.o.model.axis = v == "both" ? Axis::Both : v == "columns" ? Axis::Columns : Axis::Rows;
         // Each stripe model option overwrites auto_given, so a conflict message names the last
         // one given.
         p.auto_given = "--axis";
         return true;
     }},
    {"planes", 0, true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (v != "luma" && v != "all") {
             error = "--planes must be luma or all, not \"" + bcf::printable(v) + "\"";
             return false;
         }
         // "luma" leaves all_planes false. That is why choose_filter_mode refuses only "all" in
         // analyze without --save-model.
         p.o.model.all_planes = v == "all";
         p.auto_given = "--planes";
         return true;
     }},
    {"max-strength", 0, true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         p.auto_given = "--max-strength";
         // auto_given is set before the range check; if the check fails, the parse ends anyway.
         return ranged("--max-strength", v, 1, 255, p.o.model.max_strength, error);
     }},
    // A saved stripe model, and a stretch of the clip.
    {"model", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         // An empty value can only come from "--model=" or from an empty argument after --model.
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
         // Unlike --model, this does not set model_given; it is an analyze option and never
         // competes with the choice of filter.
         p.o.model_file.save = v;
         return true;
     }},
    {"start", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         // --start 0 is accepted and is the first frame; there is no upper bound here.
         return whole_at_least("--start", v, 0, p.o.range.first, error);
     }},
    // What is written.
    {"show", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         if (v != "filtered" && v != "removed") {
             error = "--show must be filtered or removed, not \"" + bcf::printable(v) + "\"";
             return false;
         }
         // Any other value has already been rejected, so only two outcomes remain.
         p.o.program.show = v == "removed" ? ProgramSettings::Show::Removed : ProgramSettings::Show::Filtered;
         return true;
     }},
    {"amplify", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         // Multiplier for the --show removed picture, 1 to 256.
         return ranged("--amplify", v, 1, 256, p.o.program.amplify, error);
     }},
    {"output", 'o', true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string&) {
         // Not checked here: names_a_folder later decides from this string whether the run writes
         // into a folder.
         p.o.program.output = v;
         return true;
     }},
    // Video file output.
    {"codec", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         // An empty name (--codec=) is refused; any other name is kept as given.
         if (v.empty()) {
             error = "--codec needs an encoder name";
             return false;
         }
         p.o.program.codec = v;
         return true;
     }},
    {"encoder-option", 0, true, kFilter,
     [](Parsed& p, const std::string& v, std::string& error) {
         // Splits at the first '=', so "x264-params=a=b" gives the key x264-params and the value
         // "a=b". "=5" (eq 0) and a word with no '=' are refused; an empty value, as in "crf=", is
         // accepted.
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
         // Refusing '/', '.' and '%' keeps a file name or pattern such as "out.mkv" or "f%03d.png"
         // from being taken for a container name.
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
#define DESTRIPE_FILE_OPTION(name, value)                                                               \
    {name, 0, value, kFilter, [](Parsed& p, const std::string& v, std::string& error) {                \
         return set_file_option(p.o.program, name, v, error);                                           \
     }}
    DESTRIPE_FILE_OPTION("lossless", false), DESTRIPE_FILE_OPTION("strict", false),
    DESTRIPE_FILE_OPTION("map", true),       DESTRIPE_FILE_OPTION("no-audio", false),
    DESTRIPE_FILE_OPTION("no-subtitles", false),
#undef DESTRIPE_FILE_OPTION
    // How it runs.
    {"threads", 'j', true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         // At least 1: an explicit 0 is refused, even though leaving the option out means every
         // core.
         return ranged("--threads", v, 1, 1024, p.o.program.threads, error);
     }},
    {"cpu", 0, true, kFilter | kAnalyze | kDemo,
     [](Parsed& p, const std::string& v, std::string& error) {
         // find_level returns a negative number for a name it does not know.
         if (bcf::find_level(v.c_str()) < 0) {
             error = std::string("--cpu must be ") + bcf::level_names() + ", not \"" + bcf::printable(v) + "\"";
             return false;
         }
         p.o.program.cpu = v;
         return true;
     }},
    {"quiet", 'q', false, kAny,
     [](Parsed& p, const std::string&, std::string&) {
         // Allowed for every command, demo included.
         p.o.program.quiet = true;
         return true;
     }},
    // analyze.
    {"frames", 0, true, kFilter | kAnalyze,
     [](Parsed& p, const std::string& v, std::string& error) {
         // The same option means different things per command. This works because handlers run in
         // the second pass, when o.command is final: for the filter command it is a frame count of
         // at least 1 with no upper bound; for analyze it is 1 to 1000000 sampled frames.
         if (p.o.command == Command::Filter) return whole_at_least("--frames", v, 1, p.o.range.count, error);
         return ranged("--frames", v, 1, 1000000, p.o.analyze.frames, error);
     }},
    {"json", 0, false, kAnalyze,
     [](Parsed& p, const std::string&, std::string&) {
         // Ask for the report as JSON.
         p.o.analyze.json = true;
         return true;
     }},
    {"verbose", 'v', false, kAnalyze,
     [](Parsed& p, const std::string&, std::string&) {
         // Ask for every decision of the stripe model.
         p.o.analyze.verbose = true;
         return true;
     }},
    {"blocks", 0, false, kAnalyze,
     [](Parsed& p, const std::string&, std::string&) {
         // Ask for the full list of block coefficients.
         p.o.analyze.blocks = true;
         return true;
     }},
    {"plot", 0, true, kAnalyze,
     [](Parsed& p, const std::string& v, std::string&) {
         // Kept as given; the name is not checked here.
         p.o.analyze.plot = v;
         return true;
     }},
    // Commands given as options.
    {"demo", 0, false, kFilter, nullptr},
    {"help", 'h', false, kAny, nullptr},
    {"version", 0, false, kFilter, nullptr},
};

// Exact match with a linear scan: "--thread" is an unknown option, not an abbreviation.
const OptionRow* find_long(const std::string& name) {
    for (const OptionRow& row : kOptions)
        if (name == row.long_name) return &row;
    return nullptr;
}

// Rows whose short name is 0 are skipped, so a 0 byte never matches.
const OptionRow* find_short(char c) {
    for (const OptionRow& row : kOptions)
        if (row.short_name && c == row.short_name) return &row;
    return nullptr;
}

// The option's name as given, its row and its value; false on a malformed one.
struct Given {
    // Null only until split finds the row; split fails rather than return a Given without one.
    const OptionRow* row = nullptr;
    // The option as written, "--name" or "-x", for error messages.
    std::string shown;
    // Empty for a flag; for "--name=" it holds an empty string, which is not the same as no value.
    std::optional<std::string> value;
};

// Accepts --name=value, --name value, -xVALUE and -x VALUE. When the value is the next argument, i
// is advanced past it. Flags cannot be bundled: "-yq" fails as an unknown option because -y takes
// no value.
bool split(int argc, const char* const* argv, int& i, Given& g, std::string& error) {
    const std::string arg = argv[i];
    // A bare "--" never reaches this point, because the caller handles it first.
    if (arg.compare(0, 2, "--") == 0) {
        const size_t eq = arg.find('=');
        // For "--threads=4": eq is 9, so the name is arg.substr(2, 7) = "threads" and the value is
        // "4".
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        g.row = find_long(name);
        if (eq != std::string::npos) g.value = arg.substr(eq + 1);
        g.shown = "--" + name;
    } else {
        // arg[1] exists because the caller sends here only words that begin with '-' and are not
        // "-" itself.
        g.row = find_short(arg[1]);
        if (g.row && arg.size() > 2) {
            if (!g.row->takes_value) {
                error = "unknown option " + bcf::printable(arg);
                return false;
            }
            // "-j4" gives row j and the value "4".
            g.value = arg.substr(2);
        }
        g.shown = arg.substr(0, 2);
    }
    if (!g.row) {
        error = "unknown option " + bcf::printable(arg);
        return false;
    }
    // The next argument is taken as the value even when it begins with '-', so "--start -3"
    // reaches whole_at_least and fails there.
    if (g.row->takes_value && !g.value) {
        if (i + 1 >= argc) {
            error = g.shown + " needs a value";
            return false;
        }
        g.value = argv[++i];
    }
    // This catches "--quiet=", whose value is present but empty.
    if (!g.row->takes_value && g.value) {
        error = g.shown + " takes no value";
        return false;
    }
    return true;
}

// The message for an option the command does not take. Example: "--show" with analyze has a
// handler and the filter bit, so it reads "is a filter option"; a row with no handler counts as a
// filter option only when bcf::is_filter_setting says so.
std::string not_for(const OptionRow& row, Command command) {
    const std::string option = std::string("--") + row.long_name;
    switch (command) {
        case Command::Analyze: {
            const bool filter_option = (row.commands & kFilter) && (row.handle || bcf::is_filter_setting(row.long_name));
            return option + (filter_option ? " is a filter option; 'destripe analyze' only measures"
                                           : " does not apply to 'destripe analyze'");
        }
        // Any option other than --cpu and --quiet, the only ones whose masks include demo.
        case Command::Demo: return option + " does not apply to --demo";
        default:
            // For the filter command: "--json" reads "--json belongs to 'destripe analyze'".
            return option + (row.commands & kAnalyze ? " belongs to 'destripe analyze'" : " does not apply here");
    }
}

// "destripe analyse x": a command misspelt, not a file named so.
bool mistyped_command(const std::string& word, std::string& error) {
    // Returns true when word should stay an input. It returns false, with a suggestion in error,
    // when word lies within edit distance 2 of "analyze", ignoring case, and no file of that name
    // exists.
    const std::string command = "analyze";
    // Edit distance, small strings only.
    if (word.size() > 12) return true;
    // One row of the edit-distance table: row[j] is the distance from the word's prefix read so
    // far to the first j letters of "analyze".
    std::vector<size_t> row(command.size() + 1);
    for (size_t j = 0; j <= command.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= word.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= command.size(); ++j) {
            const size_t above = row[j];
            // Only the word's letters are lowered, so "ANALYSE" compares like "analyse".
            const bool same = std::tolower(static_cast<unsigned char>(word[i - 1])) == command[j - 1];
            // The cheapest of deleting, inserting or substituting one letter.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    struct stat st {};
    // Example: "analyse" is at distance 1 (s for z), so it is refused unless a file named analyse
    // exists; "anal" is at distance 3 and is taken as a file.
    if (row[command.size()] > 2 || ::stat(word.c_str(), &st) == 0) return true;
    error = "no such file or command \"" + bcf::printable(word) + "\": did you mean 'destripe analyze'?";
    return false;
}

}  // namespace

namespace {
// -o DIR/ (created when missing) or an existing folder: each input's
// output goes there under the input's name.
bool names_a_folder(const std::string& output) {
    // The default "-" (standard output) and an empty name never name a folder.
    if (output.empty() || output == "-") return false;
    // A trailing slash makes folder mode even when the folder does not exist yet.
    if (output.back() == '/') return true;
    struct stat st {};
    // An existing directory named without a trailing slash also counts.
    return ::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// Which filter the options ask for, and the options that only make sense
// with one of them.
static bool choose_filter_mode(Parsed& p, std::string& error) {
    // Runs after every option has been applied, so each *_given string is final.
    Options& o = p.o;
    // No block filter setting at all: the stripe model.
    if (!p.auto_given.empty() && !p.block_given.empty()) {
        error = p.auto_given + " is for the stripe model and " + p.block_given +
                " for the block filter: give one or the other";
        return false;
    }
    // Only a block setting switches away from the stripe model.
    o.use_model = p.block_given.empty();
    // The message names the block setting when there is one, and the stripe model option
    // otherwise.
    if (!p.model_given.empty() && (!p.block_given.empty() || !p.auto_given.empty())) {
        error = "--model applies a saved model and " + (p.block_given.empty() ? p.auto_given : p.block_given) +
                " chooses another filter: give one or the other";
        return false;
    }
    // A stretch of the clip with the fitted model needs a saved model; the block filter works
    // frame by frame and may take --start and --frames.
    if (o.command == Command::Filter && o.range.given() && o.use_model && p.model_given.empty()) {
        error = "--start and --frames need --model FILE or the block filter: the stripes fitted to a stretch of a "
                "clip depend on the frames around it (fit the whole clip once with 'destripe analyze --save-model "
                "FILE')";
        return false;
    }
    // Only --planes all is refused here, because --planes luma leaves all_planes false.
    if (o.command == Command::Analyze && o.model.all_planes && o.model_file.save.empty()) {
        error = "--planes applies to 'destripe analyze' with --save-model";
        return false;
    }
    return true;
}

// The words that are not options: the input, the inputs of a batch, the
// demo's folder.
static bool place_inputs(Parsed& p, std::string& error) {
    // The misspelt-command check runs only for the filter command and only on the first input
    // word; analyze was already recognised as argv[1]. So "destripe -q analyze x" fails with the
    // suggestion unless a file named analyze exists.
    Options& o = p.o;
    if (!p.positional.empty() && o.command == Command::Filter && !mistyped_command(p.positional[0], error))
        return false;
    // In folder mode every input word, even a single one, becomes a batch input, and the single
    // input field is left untouched.
    if (o.command == Command::Filter && names_a_folder(o.program.output)) {
        if (p.positional.empty()) {
            error = "an output folder (" + bcf::printable(o.program.output) + ") takes input files: give them";
            return false;
        }
        o.program.output_folder = true;
        o.program.inputs = p.positional;
        return true;
    }
    // Outside folder mode at most one input word is allowed. "destripe a.mp4 b.mp4" with no -o
    // gets the hint "destripe a.mp4 -o b.mp4".
    if (p.positional.size() > 1) {
        error = "more than one input given (\"" + bcf::printable(p.positional[0]) + "\", \"" +
                bcf::printable(p.positional[1]) + "\")";
        if (p.positional.size() == 2 && o.program.output == "-" && o.command == Command::Filter)
            error += "; give the output with -o: destripe " + bcf::printable(p.positional[0]) + " -o " +
                     bcf::printable(p.positional[1]);
        else if (o.command == Command::Filter)
            error += "; several files go into an output folder: -o OUTDIR/";
        return false;
    }
    // One input word is the demo's folder for --demo and the input otherwise; with none, the
    // defaults stay.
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

// Fills o from argv; o's defaults stand for every option not given. It returns true for --help at
// once, before any option's handler has run, and sets Command::Help.
bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
    Parsed p{o, {}, {}, {}, {}, {}};
    int first = 1;
    // "analyze" is a command only as the first argument; anywhere else it is an input word.
    if (argc > 1 && std::strcmp(argv[1], "analyze") == 0) {
        o.command = Command::Analyze;
        first = 2;
    }
    // Options first, checked against the command once it is known (--demo
    // and --version may come after the options they conflict with).
    std::vector<Given> given;
    bool only_positional = false;
    // First pass: the arguments are only sorted. Handlers wait for the second pass, because --demo
    // or --version may come after options that depend on the command.
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // "-", an empty argument, any word not starting with '-' and everything after "--" are
        // input words.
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
        // help_for keeps the command seen so far, so "destripe analyze --help" can show the
        // analyze text; everything after --help is ignored.
        if (name == "help") {
            o.help_for = o.command;
            o.command = Command::Help;
            return true;
        }
        // For the filter command, --demo and --version replace the command; if both are given, the
        // later one wins.
        if (name == "demo" || name == "version") {
            if (o.command == Command::Analyze) {
                error = not_for(*g.row, o.command);
                return false;
            }
            o.command = name == "demo" ? Command::Demo : Command::Version;
        }
        given.push_back(std::move(g));
    }
    // Second pass: the command is now final.
    for (const Given& g : given) {
        const std::string name = g.row->long_name;
        if (name == "demo" || name == "version") continue;
        // This refuses any option other than --demo and --version; an input word is refused later,
        // in place_inputs.
        if (o.command == Command::Version) {
            error = "--version takes no other option";
            return false;
        }
        // The row's mask has no bit for the command in use.
        if (!(g.row->commands & (1u << unsigned(o.command)))) {
            error = not_for(*g.row, o.command);
            return false;
        }
        // Flags pass an empty value. The "--" argument tells parse_setting how to spell the option
        // in its messages.
        const bool ok = g.row->handle ? g.row->handle(p, g.value.value_or(""), error)
                                      : bcf::parse_setting(o.filter, name, g.value.value_or(""), &error, "--");
        if (!ok) return false;
        // Only the first block setting is recorded; later ones leave it as it is.
        if (!g.row->handle && p.block_given.empty()) p.block_given = "--" + name;
    }
    // Runs once every filter setting has been applied, whatever the command; its failure ends the
    // parse with its message.
    if (!bcf::finish_settings(o.filter, &error, "--")) return false;
    // The filter checks come before the input checks, and a failure in the first stops the second.
    return choose_filter_mode(p, error) && place_inputs(p, error);
}

}  // namespace destripe
