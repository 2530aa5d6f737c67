// The filter's settings: the editor plug-in's three sliders, the bands that
// the command line builds from them, and the ranges every front end offers.
// Front ends take their limits, defaults and error texts from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bcf {

inline constexpr int kBlock = 40;          // samples (and coefficients) per block
inline constexpr int kThresholdStep = 20;  // luma units (12-bit scale) per threshold step
inline constexpr int kMaxBands = 8;        // bands in one setup

// One setting's range and default. `name` is the word a front end shows.
struct SettingRange {
    const char* name;
    int32_t minimum, maximum, fallback;
};

// The plug-in's sliders, in slider order.
inline constexpr SettingRange kFrequencyRange{"frequency", 0, 60, 0};  // band centre (coefficient index)
inline constexpr SettingRange kWidthRange{"width", 0, 10, 0};          // indices in the band
inline constexpr SettingRange kThresholdRange{"threshold", 0, 50, 0};  // steps of kThresholdStep

// The plug-in's three slider positions.
struct Sliders {
    int32_t frequency = kFrequencyRange.fallback;  // centre index of the band
    int32_t width = kWidthRange.fallback;          // number of coefficient indices in the band
    int32_t threshold = kThresholdRange.fallback;  // removal threshold, in steps of kThresholdStep
};

// One band of removed coefficients: `width` consecutive indices around
// `centre` (width 1 is {centre}, width 2 is {centre, centre + 1}, width 3 is
// {centre - 1 .. centre + 1}), removed when no larger than `threshold` steps.
struct Band {
    int32_t centre = 0;
    int32_t width = 0;
    int32_t threshold = 0;
};

enum class Mode : uint8_t {
    Compatible,  // the plug-in's arithmetic, bit for bit
    Precise,     // full-precision pi, one rounding per output sample
};

// Checks `value` against `range`. On failure `error` (when given) gets
// "NAME must be between MIN and MAX, not VALUE", NAME being `shown` or the
// range's own name.
bool check_setting(const SettingRange& range, int64_t value, std::string* error, std::string_view shown = {});

// Every slider in its range; every band's centre, width and threshold in the
// sliders' ranges, and at most kMaxBands of them.
bool check_sliders(const Sliders& sliders, std::string* error);
bool check_bands(const Band* bands, int count, std::string* error);

// Parses a band written "CENTRE:WIDTH" or "CENTRE:WIDTH:THRESHOLD" (whole
// numbers in the sliders' ranges). `has_threshold` tells whether the third
// part was there; without it `band.threshold` is left as it was.
bool parse_band(std::string_view text, Band& band, bool& has_threshold, std::string* error);

// `text` as a message may quote it: control bytes (a newline in an argument,
// say) written as \n, \t or \xHH, so that a message stays on one line.
std::string printable(std::string_view text);

// A whole decimal number with an optional sign and nothing else around it.
bool parse_whole(std::string_view text, int64_t& value);

// The settings of one run, collected by name the way a front end offers
// them, so that every front end reads and checks them alike:
//   "frequency", "width", "threshold"  the three sliders (a whole number each);
//   "band"     CENTRE:WIDTH[:THRESHOLD], up to kMaxBands times, instead of
//              frequency and width; a band without a threshold takes "threshold";
//   "precise"  (no value) full-precision arithmetic, one rounding per sample;
//   "compatible" (no value) the plug-in's arithmetic, bit for bit.
// The arithmetic starts as `mode` holds it: front ends choose their default.
// Error texts name a setting as `prefix` + name ("--band" with prefix "--").
struct FilterSettings {
    Sliders sliders;
    Band bands[kMaxBands] = {};
    int band_count = 0;
    Mode mode = Mode::Compatible;
    // What was given, for finish_settings().
    bool sliders_band_given = false;  // frequency or width
    bool band_threshold_given[kMaxBands] = {};
};

// Whether `name` is one of the settings above, and whether it takes a value.
bool is_filter_setting(std::string_view name, bool* takes_value = nullptr);
bool parse_setting(FilterSettings& settings, std::string_view name, std::string_view value, std::string* error,
                   std::string_view prefix = {});
// Resolves what was given into the bands to remove: the --band list, or
// one band made of the sliders. Call once, after the last parse_setting().
bool finish_settings(FilterSettings& settings, std::string* error, std::string_view prefix = {});

}  // namespace bcf
