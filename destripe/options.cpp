#include "options.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace destripe {

namespace {

// A whole decimal number with an optional sign, and nothing else.
std::optional<long> parse_whole(std::string_view s) {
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

struct Spec {
    const char* long_name;
    char short_name;
    bool takes_value;
};

constexpr Spec kSpecs[] = {
    {"frequency", 'f', true}, {"width", 'w', true}, {"threshold", 't', true}, {"output", 'o', true},
    {"threads", 'j', true},   {"cpu", 0, true},     {"quiet", 'q', false},    {"demo", 0, false},
    {"help", 'h', false},     {"version", 0, false},
};

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
    std::vector<std::string> positional;
    bool only_positional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (only_positional || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        const Spec* spec = nullptr;
        std::optional<std::string> value;
        std::string shown;
        if (arg.compare(0, 2, "--") == 0) {
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            for (const Spec& s : kSpecs)
                if (name == s.long_name) spec = &s;
            if (eq != std::string::npos) value = arg.substr(eq + 1);
            shown = "--" + name;
        } else {
            for (const Spec& s : kSpecs)
                if (s.short_name && arg[1] == s.short_name) spec = &s;
            if (spec && arg.size() > 2) {
                if (!spec->takes_value) {
                    error = "unknown option " + arg;
                    return false;
                }
                value = arg.substr(2);
            }
            shown = arg.substr(0, 2);
        }
        if (!spec) {
            error = "unknown option " + arg;
            return false;
        }
        if (spec->takes_value && !value) {
            if (i + 1 >= argc) {
                error = shown + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (!spec->takes_value && value) {
            error = shown + " takes no value";
            return false;
        }
        const std::string name = spec->long_name;
        const std::string option = "--" + name;
        if (name == "frequency") {
            if (!ranged(option, *value, 0, 60, o.sliders.frequency, error)) return false;
        } else if (name == "width") {
            if (!ranged(option, *value, 0, 10, o.sliders.width, error)) return false;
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
            o.cpu = *value;
        } else if (name == "quiet") {
            o.quiet = true;
        } else if (name == "demo") {
            o.command = Options::Command::Demo;
        } else if (name == "help") {
            o.command = Options::Command::Help;
        } else if (name == "version") {
            o.command = Options::Command::Version;
        }
    }
    if (positional.size() > 1) {
        error = "more than one input given (\"" + positional[0] + "\", \"" + positional[1] + "\")";
        return false;
    }
    if (!positional.empty()) {
        if (o.command == Options::Command::Demo)
            o.demo_dir = positional[0];
        else
            o.input = positional[0];
    }
    return true;
}

const char* help_text() {
    return R"(Usage: destripe [OPTIONS] [INPUT]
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

Other options:
  -o, --output FILE   write the filtered stream to FILE
  -j, --threads N     how many frames to filter at once (default: every core)
      --cpu LEVEL     use the c, sse2, avx2 or avx512 kernel (default: the
                      best this CPU has; also the DESTRIPE_CPU variable)
  -q, --quiet         no progress line on standard error
      --demo [DIR]    filter a built-in striped picture, say how much of the
                      stripes went and how much else changed, and write
                      demo-before.png and demo-after.png into DIR (default .)
  -h, --help          this text
      --version       the version

Every bit depth ffmpeg writes is accepted (8 to 16 bits, 4:2:0, 4:1:1, 4:2:2,
4:4:4, with alpha, and grey). Samples are scaled to 12 bits for the filter,
so the threshold means the same at every depth.

Example:
  ffmpeg -i in.mp4 -f yuv4mpegpipe - |
    destripe --frequency 12 --width 2 --threshold 5 |
    ffmpeg -f yuv4mpegpipe -i - out.mkv
)";
}

}  // namespace destripe
