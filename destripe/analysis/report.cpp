// analyze's reports: the text, the JSON, and the verdict in a few words.
#include <cstdio>
#include <utility>

#include "destripe/analysis/analysis.h"

namespace destripe {

namespace {

// Amplitudes in the reports are expressed as multiples of bcf::kThresholdStep.
double steps(double units) { return units / bcf::kThresholdStep; }

// One band: the slider options; several: one --band each.
std::string settings(const Suggestion& s) {
    // With zero or one band the three single-band options are written; otherwise each band becomes
    // one --band centre:width:threshold, separated by spaces.
    if (s.bands.size() <= 1)
        return "--frequency " + std::to_string(s.frequency) + " --width " + std::to_string(s.width) + " --threshold " +
               std::to_string(s.threshold);
    std::string out;
    for (const bcf::Band& b : s.bands)
        out += (out.empty() ? "--band " : " --band ") + std::to_string(b.centre) + ":" + std::to_string(b.width) + ":" +
               std::to_string(b.threshold);
    return out;
}

std::string command(const Suggestion& s) { return "destripe " + settings(s); }

}  // namespace

// Copies the fitted stripes into how they appear to the viewer: frame indices become the file's
// frame numbers, and for a turned picture the orientation, slant angle and region are turned too;
// width and height receive the shown size, swapped for 90 and 270.
std::vector<stripe_model::StripeReport> as_shown(const Analysis& a, int64_t& width, int64_t& height) {
    std::vector<stripe_model::StripeReport> shown = a.fitted;
    const int64_t w = a.width, h = a.height;
    const bool quarter = a.rotation == 90 || a.rotation == 270;
    width = quarter ? h : w;
    height = quarter ? w : h;
    const auto number = [&](int64_t i) {
        // An index outside frame_numbers is left as it is.
        return i >= 0 && size_t(i) < a.frame_numbers.size() ? int64_t(a.frame_numbers[size_t(i)]) : i;
    };
    for (stripe_model::StripeReport& s : shown) {
        for (auto& [first, last] : s.frames) {
            first = number(first);
            last = number(last);
        }
        if (a.rotation == 0) continue;
        const stripe_model::Rect r = s.region;
        if (a.rotation == 180) {
            // Half a turn mirrors both axes: for w = 1920, a region spanning x 100 to 200 becomes
            // 1720 to 1820.
            s.region = {w - r.x1, h - r.y1, w - r.x0, h - r.y0};
            continue;
        }
        // A quarter turn: columns become rows, and a slanted stripe's normal
        // turns with the picture (then back into (-90, 90]).
        if (s.orientation == stripe_model::Orientation::Oblique) {
            // A normal at 30 degrees becomes -60 under rotation 90; under 270, 60 becomes 150 and
            // is folded back to -30.
            s.angle += a.rotation == 90 ? -90 : 90;
            if (s.angle > 90) s.angle -= 180;
            if (s.angle <= -90) s.angle += 180;
        } else {
            // Only vertical and horizontal reach here, so each swaps to the other.
            s.orientation = s.orientation == stripe_model::Orientation::Vertical ? stripe_model::Orientation::Horizontal
                                                                             : stripe_model::Orientation::Vertical;
        }
        if (a.rotation == 90)  // counter-clockwise: (x, y) shows at (y, w - 1 - x)
            s.region = {r.y0, w - r.x1, r.y1, w - r.x0};
        else  // clockwise: (x, y) shows at (h - 1 - y, x)
            s.region = {h - r.y1, r.x0, h - r.y0, r.x1};
    }
    return shown;
}

namespace {

// What the default mode (the stripe model) finds and would remove.
std::string fitted_text(const Analysis& a, bool verbose) {
    int64_t width = 0, height = 0;
    // The shown width and height, not the stored ones, go into describe so that places match the
    // turned picture.
    const std::vector<stripe_model::StripeReport> shown = as_shown(a, width, height);
    std::string out = "What the stripe model (destripe's default) would remove:\n";
    out += shown.empty() ? "  nothing: no faint periodic stripe found\n" : stripe_model::describe(shown, width, height);
    if (!a.strength_notice.empty()) out += a.strength_notice + "\n";
    // The note is added once, however many horizontal stripes there are.
    for (const stripe_model::StripeReport& r : shown)
        if (r.orientation == stripe_model::Orientation::Horizontal) {
            out += "horizontal pattern present: the block filter works along rows and cannot remove it; "
                   "the stripe model can\n";
            break;
        }
    if (verbose) {
        out += "\nThe stripe model's decisions:\n";
        out += a.decisions.empty() ? "  none: no candidate stood out\n" : stripe_model::describe_decisions(a.decisions);
    }
    return out + "\n";
}

std::string index_table(const Analysis& a) {
    std::string out = "amplitudes in threshold steps (20 luma units at 12-bit scale, 1.25 levels of 8-bit video)\n"
                      "index  period    rms  coherent  coherence  stripe\n";
    char line[256];
    for (const IndexReport& r : a.indices) {
        const std::string period = r.index == 0 ? "     -" : [&] {
            char p[16];
            // The period is 80/index pixels: index 16 gives 5.0 px, and index 0, the block mean,
            // has none.
            std::snprintf(p, sizeof p, "%5.1fpx", 80.0 / r.index);
            return std::string(p);
        }();
        std::snprintf(line, sizeof line, "%5d %s %6.2f  %8.2f  %9.3f  %6.2f%s\n", r.index, period.c_str(),
                      steps(r.rms), steps(r.coherent), r.coherence, steps(r.stripe), r.striped ? "  <- stripes" : "");
        out += line;
    }
    return out + "\n";
}

}  // namespace

std::string report_text(const Analysis& a, bool verbose) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%llu frame(s) of %lldx%lld, %llu blocks of 40 pixels",
                  (unsigned long long)a.frames, (long long)a.width, (long long)a.height, (unsigned long long)a.blocks);
    out += line;
    // The file's frame range is printed only when there is exactly one frame number per analysed
    // frame.
    if (!a.frame_numbers.empty() && a.frame_numbers.size() == a.frames) {
        std::snprintf(line, sizeof line, " (frames %llu to %llu of the file)", (unsigned long long)a.frame_numbers.front(),
                      (unsigned long long)a.frame_numbers.back());
        out += line;
    }
    out += "\n";
    if (a.rotation != 0)
        out += "shown turned by " + std::to_string(a.rotation) +
               " degrees: orientations and places below are as shown, the block filter's as stored\n";
    out += "\n";
    if (a.fitted_ran) out += fitted_text(a, verbose);
    out += std::string("The block filter (--frequency, --width, --threshold)") +
           (a.list_indices ? ":\n" : "; --blocks lists every coefficient index:\n");
    for (const Stripe& st : a.stripes) {
        std::snprintf(line, sizeof line,
                      "periodic pattern: every %.2f pixels (index %.2f), %.2f steps up and down, %.0fx above "
                      "its surroundings\n",
                      st.period, st.index, steps(st.amplitude), st.prominence);
        out += line;
    }
    // The blank line separates the stripe list from the table only when a list was printed.
    if (a.list_indices) out += (a.stripes.empty() ? "" : "\n") + index_table(a);
    if (a.suggestion.found) {
        // The score is a fraction: 0.42 prints as 42%.
        std::snprintf(line, sizeof line, "%.0f%%", 100 * a.suggestion.expected_score);
        out += "Stripes found. Suggested block filter settings:\n  " + command(a.suggestion) + "\nexpected: about " +
               line + " of the stripe energy removed, net of the picture detail lost\n";
    } else {
        out += a.stripes.empty()
                   ? "No stripes found: nothing periodic is common to all rows beyond the picture's own structure.\n"
                   : "Stripes found, but filtering them would cost more picture than stripe: no settings "
                     "suggested.\n";
    }
    return out;
}

std::string fitted_verdict(const Analysis& a) {
    int64_t width = 0, height = 0;
    const std::vector<stripe_model::StripeReport> shown = as_shown(a, width, height);
    if (!a.fitted_ran) return "not run";
    if (shown.empty()) return "finds no stripe to remove";
    std::string out = "removes";
    char text[160];
    // At most three stripes are named, each after a comma but the first; with five, the text ends
    // in " and 2 more".
    for (size_t i = 0; i < shown.size() && i < 3; ++i) {
        std::snprintf(text, sizeof text, "%s %s %s (%s)", i ? "," : "",
                      stripe_model::kind_text(shown[i], stripe_model::orientation_name(shown[i].orientation)).c_str(),
                      stripe_model::pattern_text(shown[i]).c_str(), stripe_model::strength_text(shown[i]).c_str());
        out += text;
    }
    if (shown.size() > 3) out += " and " + std::to_string(shown.size() - 3) + " more";
    return out;
}

std::string verdict(const Analysis& a) {
    if (a.suggestion.found) return "suggested " + settings(a.suggestion);
    // Speaks only of the block filter: its suggestion if there is one, else whether it saw
    // stripes.
    return a.stripes.empty() ? "no stripes found" : "stripes found, but filtering them would cost more picture than stripe";
}

std::string report_json(const Analysis& a) {
    std::string out;
    char line[320];
    std::snprintf(line, sizeof line, "{\n  \"frames\": %llu,\n  \"width\": %lld,\n  \"height\": %lld,\n  \"bits\": %d,\n"
                  "  \"blocks\": %llu,\n  \"indices\": [\n",
                  (unsigned long long)a.frames, (long long)a.width, (long long)a.height, a.bits,
                  (unsigned long long)a.blocks);
    out += line;
    for (size_t i = 0; i < a.indices.size(); ++i) {
        const IndexReport& r = a.indices[i];
        // period_px is written as JSON null for index 0, which has no period.
        std::snprintf(line, sizeof line,
                      "    {\"index\": %d, \"period_px\": %s, \"rms_steps\": %.4f, \"coherent_steps\": %.4f, "
                      "\"coherence\": %.5f, \"stripe_steps\": %.4f, \"striped\": %s}%s\n",
                      r.index, r.index == 0 ? "null" : std::to_string(80.0 / r.index).c_str(), steps(r.rms),
                      steps(r.coherent), r.coherence, steps(r.stripe), r.striped ? "true" : "false",
                      i + 1 < a.indices.size() ? "," : "");
        out += line;
    }
    out += "  ],\n  \"stripes\": [";
    for (size_t i = 0; i < a.stripes.size(); ++i) {
        const Stripe& st = a.stripes[i];
        std::snprintf(line, sizeof line,
                      "%s\n    {\"period_px\": %.4f, \"index\": %.4f, \"amplitude_steps\": %.4f, \"phase\": %.4f, "
                      "\"prominence\": %.1f}",
                      i ? "," : "", st.period, st.index, steps(st.amplitude), st.phase, st.prominence);
        out += line;
    }
    // An empty stripe list closes as [] on the same line; a non-empty one closes on its own line.
    out += a.stripes.empty() ? "],\n" : "\n  ],\n";
    const Suggestion& s = a.suggestion;
    if (s.found) {
        std::string bands;
        for (const bcf::Band& b : s.bands)
            bands += (bands.empty() ? "" : ", ") + std::string("{\"centre\": ") + std::to_string(b.centre) +
                     ", \"width\": " + std::to_string(b.width) + ", \"threshold\": " + std::to_string(b.threshold) + "}";
        char score[32];
        std::snprintf(score, sizeof score, "%.4f", s.expected_score);
        out += "  \"suggestion\": {\"found\": true, \"frequency\": " + std::to_string(s.frequency) +
               ", \"width\": " + std::to_string(s.width) + ", \"threshold\": " + std::to_string(s.threshold) +
               ", \"bands\": [" + bands + "], \"expected_score\": " + score + ", \"command\": \"" + command(s) +
               "\"},\n";
    } else {
        out += "  \"suggestion\": {\"found\": false},\n";
    }
    int64_t width = 0, height = 0;
    out += "  \"rotation\": " + std::to_string(a.rotation) + ",\n";
    // The fitted list goes through as_shown, so its orientations, places and frame numbers match
    // the text report.
    out += "  \"fitted\": " + stripe_model::describe_json(as_shown(a, width, height)) + ",\n";
    std::string notice;
    // Quotes and backslashes in the notice are escaped with a backslash so the JSON string stays
    // well formed.
    for (char c : a.strength_notice) notice += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    out += "  \"strength_notice\": \"" + notice + "\",\n";
    out += "  \"decisions\": " + stripe_model::describe_decisions_json(a.decisions) + "\n}\n";
    return out;
}

}  // namespace destripe
