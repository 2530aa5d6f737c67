/*
 * Reads and checks the filter's named settings into a FilterSettings, with one-line error texts. A
 * front end calls parse_setting once per name and value: slider values are stored at once, and
 * bands are parsed by parse_band, which splits on colons, reads each part with parse_whole and
 * range-checks it with check_setting. finish_settings then runs once, after the last setting: it
 * rejects bands mixed with frequency or width, gives bands without a threshold the threshold
 * slider, and makes one band from the sliders when none was given.
 */
#include "filter_settings.h"

#include <vector>

namespace bcf {

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            // Other control bytes become two uppercase hex digits: 0x7F becomes \x7F.
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

bool parse_whole(std::string_view s, int64_t& value) {
    // With at most 12 characters, v stays below 10^12, so the multiply in the loop cannot overflow
    // int64.
    if (s.empty() || s.size() > 12) return false;  // 11 digits and a sign fit any use here
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    // A lone sign is not a number.
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    value = s[0] == '-' ? -v : v;
    return true;
}

bool check_setting(const SettingRange& r, int64_t value, std::string* error, std::string_view shown) {
    // Both bounds are inclusive: a width of 10 passes, 11 fails.
    if (value >= r.minimum && value <= r.maximum) return true;
    if (error)
        *error = std::string(shown.empty() ? std::string_view(r.name) : shown) + " must be between " +
                 std::to_string(r.minimum) + " and " + std::to_string(r.maximum) + ", not " + std::to_string(value);
    return false;
}

bool check_sliders(const Sliders& s, std::string* error) {
    return check_setting(kFrequencyRange, s.frequency, error) && check_setting(kWidthRange, s.width, error) &&
           check_setting(kThresholdRange, s.threshold, error);
}

bool check_bands(const Band* bands, int count, std::string* error) {
    if (count > kMaxBands) {
        if (error) *error = "at most " + std::to_string(kMaxBands) + " bands, not " + std::to_string(count);
        return false;
    }
    // Stops at the first bad field, so the error names only that field.
    for (int i = 0; i < count; ++i)
        if (!check_setting(kFrequencyRange, bands[i].centre, error, "band centre") ||
            !check_setting(kWidthRange, bands[i].width, error, "band width") ||
            !check_setting(kThresholdRange, bands[i].threshold, error, "band threshold"))
            return false;
    return true;
}

bool parse_band(std::string_view text, Band& band, bool& has_threshold, std::string* error) {
    std::vector<std::string_view> parts;
    // Every colon ends a part, empty ones included: "3:" gives "3" and "", and the empty part then
    // fails parse_whole; "1:2:3:4" gives four parts and is rejected.
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) {
        if (error) *error = "band: \"" + printable(text) + "\" is not CENTRE:WIDTH or CENTRE:WIDTH:THRESHOLD";
        return false;
    }
    const SettingRange* ranges[3] = {&kFrequencyRange, &kWidthRange, &kThresholdRange};
    const char* names[3] = {"band centre", "band width", "band threshold"};
    // Working on a copy leaves band as it was on any failure; with two parts, the copy's threshold
    // keeps band's old value.
    Band parsed = band;
    int32_t* parsed_fields[3] = {&parsed.centre, &parsed.width, &parsed.threshold};
    for (size_t i = 0; i < parts.size(); ++i) {
        int64_t v = 0;
        if (!parse_whole(parts[i], v)) {
            if (error) *error = std::string(names[i]) + ": \"" + printable(parts[i]) + "\" is not a whole number";
            return false;
        }
        if (!check_setting(*ranges[i], v, error, names[i])) return false;
        *parsed_fields[i] = int32_t(v);
    }
    has_threshold = parts.size() == 3;
    band = parsed;
    return true;
}

namespace {

bool parse_ranged(const SettingRange& range, std::string_view value, int32_t& out, std::string* error,
                  const std::string& shown) {
    int64_t v = 0;
    if (!parse_whole(value, v)) {
        if (error) *error = shown + ": \"" + printable(value) + "\" is not a whole number";
        return false;
    }
    if (!check_setting(range, v, error, shown)) return false;
    out = int32_t(v);
    return true;
}

}  // namespace

bool is_filter_setting(std::string_view name, bool* takes_value) {
    // band and the three sliders take a value; precise and compatible are bare flags.
    const bool valued = name == "frequency" || name == "width" || name == "threshold" || name == "band";
    if (takes_value) *takes_value = valued;
    return valued || name == "precise" || name == "compatible";
}

bool parse_setting(FilterSettings& s, std::string_view name, std::string_view value, std::string* error,
                   std::string_view prefix) {
    // With prefix "--" and name "width", messages say "--width".
    const std::string shown = std::string(prefix) + std::string(name);
    if (name == "frequency" || name == "width") {
        // Only frequency and width mark the slider band, because threshold also serves bands that
        // carry no threshold of their own.
        s.sliders_band_given = true;
        return name == "frequency" ? parse_ranged(kFrequencyRange, value, s.sliders.frequency, error, shown)
                                   : parse_ranged(kWidthRange, value, s.sliders.width, error, shown);
    }
    if (name == "threshold") return parse_ranged(kThresholdRange, value, s.sliders.threshold, error, shown);
    if (name == "precise" || name == "compatible") {
        // The last of precise or compatible given wins.
        s.mode = name == "precise" ? Mode::Precise : Mode::Compatible;
        return true;
    }
    if (name == "band") {
        if (s.band_count == kMaxBands) {
            if (error) *error = "at most " + std::to_string(kMaxBands) + " bands (" + shown + ")";
            return false;
        }
        Band band;
        bool has_threshold = false;
        std::string message;
        if (!parse_band(value, band, has_threshold, &message)) {
            // parse_band's message already starts with the field's name, so prefix "--" gives
            // "--band centre: ...".
            if (error) *error = std::string(prefix) + message;
            return false;
        }
        // Remembered so that finish_settings fills only the thresholds that were left out.
        s.band_threshold_given[s.band_count] = has_threshold;
        s.bands[s.band_count++] = band;
        return true;
    }
    if (error) *error = "unknown setting " + shown;
    return false;
}

bool finish_settings(FilterSettings& s, std::string* error, std::string_view prefix) {
    const std::string p(prefix);
    if (s.sliders_band_given && s.band_count > 0) {
        if (error) *error = "give either " + p + "band or " + p + "frequency and " + p + "width, not both";
        return false;
    }
    // Filling thresholds here, after every setting, makes the result the same whether threshold
    // came before or after the bands.
    for (int i = 0; i < s.band_count; ++i)
        if (!s.band_threshold_given[i]) s.bands[i].threshold = s.sliders.threshold;
    if (s.band_count == 0) {
        // frequency 12, width 3 and threshold 5 give band {12, 3, 5}, which covers indices 11 to
        // 13.
        s.bands[0] = Band{s.sliders.frequency, s.sliders.width, s.sliders.threshold};
        s.band_count = 1;
    }
    return true;
}

}  // namespace bcf
