/*
 * Turns the command line into Options in one pass, then checks what can only be judged once every
 * argument has been seen. Each argument is either positional or is matched against kOptions by its
 * long or short name. Its value comes from "=", from the rest of a short option or from the next
 * argument, and ranged() parses and bounds it. Options that belong to one command are recorded and
 * refused afterwards. Band thresholds left open are filled from --threshold, and the slider values
 * become the single band when no --band is given.
 */
#include "options.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace destripe {

namespace {

// A whole decimal number with an optional sign, and nothing else.
std::optional<long> parse_whole(std::string_view s) {
    // The twelve-character cap bounds how large the digits can build v before ranged() checks it.
    // Spaces, a lone sign and any non-digit are refused; "+7" gives 7 and "-0" gives 0.
    if (s.empty() || s.size() > 12) return std::nullopt;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return s[0] == '-' ? -v : v;
}

// The bounds are inclusive, and the message quotes the value as it was typed. out is written only
// when the value is accepted, so a failure leaves the previous setting in place.
bool ranged(const std::string& name, std::string_view value, long lo, long hi, int32_t& out, std::string& error) {
    const std::optional<long> v = parse_whole(value);
    if (!v) {
        error = name + ": \"" + std::string(value) + "\" is not a whole number";
        return false;
    }
    if (*v < lo || *v > hi) {
        error = name + " must be between " + std::to_string(lo) + " and " + std::to_string(hi) + ", not " +
                std::string(value);
        return false;
    }
    out = int32_t(*v);
    return true;
}

// A short_name of 0 means the option has a long name only. takes_value decides whether a value is
// taken from "=", from the rest of a short option or from the next argument.
struct OptionInfo {
    const char* long_name;
    char short_name;
    bool takes_value;
};

constexpr OptionInfo kOptions[] = {
    {"frequency", 'f', true}, {"width", 'w', true},  {"threshold", 't', true}, {"output", 'o', true},
    {"threads", 'j', true},   {"cpu", 0, true},      {"quiet", 'q', false},    {"demo", 0, false},
    {"help", 'h', false},     {"version", 0, false}, {"band", 0, true},        {"precise", 0, false},
    {"show", 0, true},        {"amplify", 0, true},  {"frames", 0, true},      {"json", 0, false},
    {"plot", 0, true},
};

// CENTRE:WIDTH[:THRESHOLD]; a missing threshold is taken from --threshold.
bool parse_band(const std::string& text, bcf::Band& band, bool& has_threshold, std::string& error) {
    // Splits at every colon and keeps empty pieces: "12:2" gives two parts and "12:2:5" gives
    // three. "12::5" has an empty width, which parse_whole refuses.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) {
        error = "--band: \"" + text + "\" is not CENTRE:WIDTH or CENTRE:WIDTH:THRESHOLD";
        return false;
    }
    if (!ranged("--band centre", parts[0], 0, 60, band.centre, error) ||
        !ranged("--band width", parts[1], 0, 10, band.width, error))
        return false;
    // Without a third part the threshold is left to parse_options(), which fills it from
    // --threshold once every argument has been seen, so -t works before or after --band.
    has_threshold = parts.size() == 3;
    return !has_threshold || ranged("--band threshold", parts[2], 0, 50, band.threshold, error);
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
    std::vector<std::string> positional;
    // After "--", every argument is an input, even one that begins with '-'.
    bool only_positional = false;
    bool slider_band = false;                 // --frequency or --width given
    // One entry per band, index for index with o.bands, recording whether that band gave its own
    // threshold.
    std::vector<bool> band_has_threshold;
    // Checked only after the loop, because --demo, --help or --version can change the command at
    // any point.
    std::vector<std::string> filter_only, analyze_only;
    int first = 1;
    // analyze is recognised as a command only when it is the very first argument.
    if (argc > 1 && std::strcmp(argv[1], "analyze") == 0) {
        o.command = Options::Command::Analyze;
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" names standard input, and an empty argument counts as positional.
        if (only_positional || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        const OptionInfo* info = nullptr;
        std::optional<std::string> value;
        std::string shown;
        if (arg.compare(0, 2, "--") == 0) {
            const size_t eq = arg.find('=');
            // Long names must match exactly, with no abbreviation; "--width=3" gives the name
            // "width" and the value "3".
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            for (const OptionInfo& s : kOptions)
                if (name == s.long_name) info = &s;
            if (eq != std::string::npos) value = arg.substr(eq + 1);
            shown = "--" + name;
        } else {
            for (const OptionInfo& s : kOptions)
                if (s.short_name && arg[1] == s.short_name) info = &s;
            if (info && arg.size() > 2) {
                if (!info->takes_value) {
                    error = "unknown option " + arg;
                    return false;
                }
                value = arg.substr(2);
            }
            shown = arg.substr(0, 2);
        }
        if (!info) {
            error = "unknown option " + arg;
            return false;
        }
        if (info->takes_value && !value) {
            if (i + 1 >= argc) {
                error = shown + " needs a value";
                return false;
            }
            // The next argument is taken as the value even when it begins with '-', so "-o -"
            // names standard output.
            value = argv[++i];
        }
        // Only a long option written with "=" can reach this, such as "--quiet=1".
        if (!info->takes_value && value) {
            error = shown + " takes no value";
            return false;
        }
        // From here on, messages and the command lists name each option by its long form,
        // whichever form was typed.
        const std::string name = info->long_name;
        const std::string option = "--" + name;
        if (name == "frequency") {
            if (!ranged(option, *value, 0, 60, o.sliders.frequency, error)) return false;
            slider_band = true;
            filter_only.push_back(option);
        } else if (name == "width") {
            if (!ranged(option, *value, 0, 10, o.sliders.width, error)) return false;
            slider_band = true;
            filter_only.push_back(option);
        } else if (name == "band") {
            if (o.bands.size() == size_t(bcf::kMaxBands)) {
                error = "--band: at most " + std::to_string(bcf::kMaxBands) + " bands";
                return false;
            }
            bcf::Band band;
            bool has_threshold = false;
            if (!parse_band(*value, band, has_threshold, error)) return false;
            o.bands.push_back(band);
            band_has_threshold.push_back(has_threshold);
            filter_only.push_back(option);
        } else if (name == "precise") {
            o.mode = bcf::Mode::Precise;
            filter_only.push_back(option);
        } else if (name == "show") {
            if (*value == "removed") {
                o.show = Options::Show::Removed;
            } else if (*value == "filtered") {
                o.show = Options::Show::Filtered;
            } else {
                error = "--show must be filtered or removed, not \"" + *value + "\"";
                return false;
            }
            filter_only.push_back(option);
        } else if (name == "amplify") {
            int32_t n;
            if (!ranged(option, *value, 1, 256, n, error)) return false;
            o.amplify = n;
            filter_only.push_back(option);
        } else if (name == "frames") {
            int32_t n;
            if (!ranged(option, *value, 1, 1000000, n, error)) return false;
            o.frames = n;
            analyze_only.push_back(option);
        } else if (name == "json") {
            o.json = true;
            analyze_only.push_back(option);
        } else if (name == "plot") {
            o.plot = *value;
            analyze_only.push_back(option);
        } else if (name == "threshold") {
            if (!ranged(option, *value, 0, 50, o.sliders.threshold, error)) return false;
        } else if (name == "output") {
            o.output = *value;
        } else if (name == "threads") {
            int32_t n;
            if (!ranged(option, *value, 1, 1024, n, error)) return false;
            o.threads = n;
        } else if (name == "cpu") {
            bcf::Level level;
            if (!bcf::parse_level(value->c_str(), &level)) {
                error = "--cpu must be c, sse2, avx2 or avx512, not \"" + *value + "\"";
                return false;
            }
            // Only the text as typed is kept; the parsed level serves just to validate it.
            o.cpu = *value;
        } else if (name == "quiet") {
            o.quiet = true;
        } else if (name == "demo") {
            // --demo, --help and --version replace the command, even after "analyze", and the last
            // one given wins.
            o.command = Options::Command::Demo;
        } else if (name == "help") {
            o.command = Options::Command::Help;
        } else if (name == "version") {
            o.command = Options::Command::Version;
        }
    }
    // For example, "destripe analyze --precise" is refused here, and the message names --precise.
    if (o.command == Options::Command::Analyze && !filter_only.empty()) {
        error = filter_only.front() + " is a filter option; 'destripe analyze' only measures";
        return false;
    }
    if (o.command != Options::Command::Analyze && !analyze_only.empty()) {
        error = analyze_only.front() + " belongs to 'destripe analyze'";
        return false;
    }
    // Mixing the two ways of giving a band is refused, whichever came first.
    if (slider_band && !o.bands.empty()) {
        error = "give either --band or --frequency and --width, not both";
        return false;
    }
    for (size_t i = 0; i < o.bands.size(); ++i)
        if (!band_has_threshold[i]) o.bands[i].threshold = o.sliders.threshold;
    // With no --band, the three sliders form the only band, so o.bands is never empty when parsing
    // succeeds.
    if (o.bands.empty()) o.bands.push_back(bcf::Band{o.sliders.frequency, o.sliders.width, o.sliders.threshold});
    // Only the first two inputs are quoted in the message, however many were given.
    if (positional.size() > 1) {
        error = "more than one input given (\"" + positional[0] + "\", \"" + positional[1] + "\")";
        return false;
    }
    // For --demo, the positional argument is the directory its pictures go to; for any other
    // command it is the input.
    if (!positional.empty()) {
        if (o.command == Options::Command::Demo)
            o.demo_dir = positional[0];
        else
            o.input = positional[0];
    }
    return true;
}

// A string literal has static storage, so the returned pointer stays valid for the whole run.
const char* help_text() {
    return R"(Usage: destripe [OPTIONS] [INPUT]
       destripe analyze [--frames N] [--json] [--plot FILE.png] [INPUT]
       destripe --demo [DIR]

Removes faint periodic stripes from the luma of a YUV4MPEG2 video stream.
Reads INPUT (standard input when INPUT is absent or "-") and writes the
filtered stream to standard output, or to FILE with -o. Chroma, alpha, the
stream header and the frame headers pass through unchanged.

Each row of the picture is cut into blocks of 40 pixels. Every block goes
through a 40-point cosine transform; the coefficients in the chosen band that
are no stronger than the threshold are removed, and the block is transformed
back. Pixels to the right of the last whole block are left as they are.

Filter settings (the plug-in's three sliders; with the defaults, 0, nothing
is removed):
  -f, --frequency N   the centre of the band, a cosine coefficient index from
                      0 to 60. Index k is a pattern that repeats every 80/k
                      pixels across the picture (k = 12: every 6.7 pixels).
                      Only 0 to 39 exist in a 40-pixel block.
  -w, --width N       how many neighbouring indices the band holds, 0 to 10:
                      1 is the centre alone, 2 the centre and the next one up,
                      3 one on each side, and so on; 0 removes nothing.
  -t, --threshold N   how strong a coefficient may be and still be removed,
                      0 to 50, in steps of 20 luma units at 12-bit scale (one
                      step is 1.25 levels of 8-bit video). Stronger
                      coefficients are picture detail and are kept. A stripe
                      that swings A levels up and down in 8-bit video needs
                      about 0.8 x A steps.

More than the plug-in can do:
      --band C:W[:T]  remove a band of width W around index C, with its own
                      threshold T (default: --threshold); up to 8 bands, for
                      several stripe frequencies or harmonics. A coefficient
                      goes when it lies in any band and within that band's
                      threshold. Replaces --frequency and --width.
      --precise       rebuild each block exactly: full-precision pi and one
                      rounding per pixel. By default the arithmetic is the
                      plug-in's, bit for bit: pi is 3.14159 and every pixel is
                      truncated after each of the 40 terms, which pulls every
                      filtered block about 20 luma units (12-bit) toward zero
                      (a little over one level of 8-bit video darker) even when
                      nothing is removed. With --precise a block with nothing
                      removed comes back unchanged, at every bit depth.
      --show removed  write what the filter takes away instead of the result:
                      the luma difference times --amplify (default 8) around
                      mid-grey, with neutral chroma. Only stripes should show.
      --show filtered write the result (the default)

Finding the settings:
  destripe analyze [INPUT] measures, for every coefficient index, how strong
  it is and how coherent it is down the picture (stripes are the same in
  every row; picture texture is not), and suggests --frequency, --width and
  --threshold, or says that it found no stripes.
      --frames N      analyse N frames spread over the clip (default: all)
      --json          print the report as JSON
      --plot FILE     draw the spectrum and the suggestion into a PNG

Other options:
  -o, --output FILE   write the filtered stream to FILE
  -j, --threads N     how many frames to filter at once (default: every core)
      --cpu LEVEL     use the c, sse2, avx2 or avx512 kernel (default: the
                      best this CPU has; also the DESTRIPE_CPU variable)
  -q, --quiet         no progress line on standard error
      --demo [DIR]    filter a built-in striped picture, say how much of the
                      stripes went and how much else changed, and write
                      demo-before.png, demo-after.png and demo-removed.png
                      into DIR (default .)
  -h, --help          this text
      --version       the version

Every bit depth ffmpeg writes is accepted (8 to 16 bits, 4:2:0, 4:1:1, 4:2:2,
4:4:4, with alpha, and grey). Samples are scaled to 12 bits for the filter,
so the threshold means the same at every depth.

Examples:
  ffmpeg -i in.mp4 -f yuv4mpegpipe - |
    destripe --frequency 12 --width 2 --threshold 5 |
    ffmpeg -f yuv4mpegpipe -i - out.mkv

  ffmpeg -i in.mp4 -f yuv4mpegpipe - | destripe analyze --plot spectrum.png
)";
}

}  // namespace destripe
