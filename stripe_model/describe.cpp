// Reports of the stripes found, as text and JSON.
#include <cmath>
#include <cstdio>
#include <string>

#include "stripe_model/stripe_model.h"

namespace stripe_model {
namespace {

// Joins the frame spans with ", ". A span whose ends are equal prints as one frame, so
// {(3,3),(10,14)} gives "3, 10-14". No spans gives "".
std::string frames_text(const StripeReport& s) {
    std::string out;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        char buf[64];
        if (s.frames[i].first == s.frames[i].second)
            std::snprintf(buf, sizeof buf, "%s%lld", i ? ", " : "", (long long)s.frames[i].first);
        else
            std::snprintf(buf, sizeof buf, "%s%lld-%lld", i ? ", " : "", (long long)s.frames[i].first,
                          (long long)s.frames[i].second);
        out += buf;
    }
    return out;
}

// How the strength changes across the picture, in words ("" when flat):
// at the middle of each edge, in percent of its mean.
std::string envelope_text(const Envelope& e) {
    // An empty result lets describe's format string drop the whole clause for a flat envelope.
    if (e.flat()) return "";
    char buf[160];
    // at() gives a fraction that is scaled to percent here, so 0.85 prints as 85%.
    std::snprintf(buf, sizeof buf, ", strength across the picture %.0f%% left, %.0f%% right, %.0f%% top, %.0f%% bottom",
                  100 * e.at(-1, 0), 100 * e.at(1, 0), 100 * e.at(0, -1), 100 * e.at(0, 1));
    return buf;
}

std::string envelope_json(const Envelope& e) {
    // The fragment starts with a comma so that it joins the stripe's object after "region"; a flat
    // envelope leaves the "envelope" key out altogether.
    if (e.flat()) return "";
    char buf[160];
    std::snprintf(buf, sizeof buf, ", \"envelope\": {\"x1\": %.4f, \"x2\": %.4f, \"y1\": %.4f, \"y2\": %.4f}", e.x1,
                  e.x2, e.y1, e.y2);
    return buf;
}

}  // namespace

const char* orientation_name(Orientation o) {
    // Any orientation that is neither Vertical nor Horizontal is named "slanted".
    return o == Orientation::Vertical ? "vertical" : o == Orientation::Horizontal ? "horizontal" : "slanted";
}

std::string kind_text(const StripeReport& stripe, const char* orientation) {
    // For example, "vertical rolling gain"; an additive, non-rolling stripe gets only its
    // orientation.
    return std::string(orientation) + (stripe.rolling ? " rolling" : "") + (stripe.effect == Effect::Gain ? " gain" : "");
}

std::string pattern_text(const StripeReport& stripe) {
    if (stripe.fixed) return "fixed pattern";
    char text[64];
    std::snprintf(text, sizeof text, "stripes every %.2f px", stripe.period);
    return text;
}

// The unit follows the kind: RMS levels for a fixed pattern, percent for gain, and plain levels
// otherwise.
std::string strength_text(const StripeReport& stripe) {
    char text[48];
    if (stripe.fixed)
        std::snprintf(text, sizeof text, "%.1f levels RMS", stripe.strength);
    else if (stripe.effect == Effect::Gain)
        std::snprintf(text, sizeof text, "%.1f%% of the picture", stripe.strength);
    else
        std::snprintf(text, sizeof text, "%.1f levels", stripe.strength);
    return text;
}

std::string describe(const std::vector<StripeReport>& stripes, int64_t width, int64_t height) {
    // An empty list still gives a line, not an empty string.
    if (stripes.empty()) return "no stripes found\n";
    std::string out;
    for (const StripeReport& s : stripes) {
        char buf[512];
        // A region equal to the picture's bounds is called the whole picture. Otherwise x1 and y1
        // are exclusive and print minus one, so x0 = 0, x1 = 640 gives "x 0-639".
        const bool whole = s.region.x0 == 0 && s.region.y0 == 0 && s.region.x1 == width && s.region.y1 == height;
        char where[128];
        if (whole)
            std::snprintf(where, sizeof where, "the whole picture");
        else
            std::snprintf(where, sizeof where, "x %lld-%lld, y %lld-%lld", (long long)s.region.x0,
                          (long long)s.region.x1 - 1, (long long)s.region.y0, (long long)s.region.y1 - 1);
        // Fixed patterns get their own sentence and skip the periodic one. A period of 0 or less
        // reads "not periodic". Vertical patterns are column offsets, the others row offsets.
        if (s.fixed) {
            char repeats[64] = "not periodic";
            if (s.period > 0) std::snprintf(repeats, sizeof repeats, "repeating every %.0f pixels", s.period);
            std::snprintf(buf, sizeof buf, "%s fixed pattern (%s offsets of their own, %s), %.2f levels RMS, in %s, frames %s\n",
                          orientation_name(s.orientation), s.orientation == Orientation::Vertical ? "column" : "row",
                          repeats, s.strength, where, frames_text(s).c_str());
            out += buf;
            continue;
        }
        const bool gain = s.effect == Effect::Gain;
        char angle[64] = "";
        // Only oblique stripes report an angle.
        if (s.orientation == Orientation::Oblique)
            std::snprintf(angle, sizeof angle, " at %.1f degrees", s.angle);
        // A rolling stripe is marked as light flicker and its motion is labelled roll instead of
        // drift; "harmonic" takes an s unless there is exactly one.
        std::snprintf(buf, sizeof buf,
                      "%s stripes%s every %.2f pixels%s (%d harmonic%s), %.2f%s peak%s, %s %.3f rad/frame, in %s, "
                      "frames %s\n",
                      kind_text(s, orientation_name(s.orientation)).c_str(), s.rolling ? " (light flicker)" : "",
                      s.period, angle, s.harmonics, s.harmonics == 1 ? "" : "s", s.strength,
                      gain ? "% of the picture" : " levels", envelope_text(s.envelope).c_str(),
                      s.rolling ? "roll" : "drift", s.drift, where, frames_text(s).c_str());
        out += buf;
    }
    return out;
}

std::string describe_json(const std::vector<StripeReport>& stripes) {
    std::string out = "[";
    for (size_t i = 0; i < stripes.size(); ++i) {
        const StripeReport& s = stripes[i];
        char buf[512];
        // Each object after the first is preceded by ", ". Region width and height come from the
        // exclusive bounds, and the envelope fragment, when present, follows the region.
        std::snprintf(buf, sizeof buf,
                      "%s{\"orientation\": \"%s\", \"effect\": \"%s\", \"period\": %.4f, \"angle\": %.2f, "
                      "\"harmonics\": %d, \"strength\": %.3f, "
                      "\"drift\": %.4f, \"rolling\": %s, \"fixed\": %s, \"region\": {\"x\": %lld, \"y\": %lld, \"width\": %lld, \"height\": %lld}%s, "
                      "\"frames\": [",
                      i ? ", " : "", orientation_name(s.orientation), s.effect == Effect::Gain ? "gain" : "additive",
                      s.period, s.angle, s.harmonics, s.strength, s.drift, s.rolling ? "true" : "false", s.fixed ? "true" : "false",
                      (long long)s.region.x0, (long long)s.region.y0,
                      (long long)(s.region.x1 - s.region.x0), (long long)(s.region.y1 - s.region.y0),
                      envelope_json(s.envelope).c_str());
        out += buf;
        // Every span is written as a [first, second] pair, even when it covers a single frame.
        for (size_t j = 0; j < s.frames.size(); ++j) {
            std::snprintf(buf, sizeof buf, "%s[%lld, %lld]", j ? ", " : "", (long long)s.frames[j].first,
                          (long long)s.frames[j].second);
            out += buf;
        }
        // Closes the frames array and then the stripe's object.
        out += "]}";
    }
    return out + "]";
}

}  // namespace stripe_model
