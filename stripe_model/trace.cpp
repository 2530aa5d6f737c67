// The decision trace, and its descriptions as text and JSON.
#include "stripe_model/trace.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "stripe_model/arbiter/arbiter.h"

namespace stripe_model {

// Two passes: the first vsnprintf, with no buffer, only measures the length, and it consumes
// `args`, so the second pass reads the copy `again`. The second pass writes the n characters plus
// the terminating null into the string's own terminator slot, hence size + 1. A negative n (a
// format error) gives an empty string.
std::string printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// Decisions with a track key on period 0, so a track's shifting fundamental stays one entry;
// untracked ones key on the period in hundredths (7.333 px gives 733). A new key arriving once
// kMost entries exist merges into the entry whose key sorts last in the map.
void Trace::add(int64_t frame, const Decision& d) {
    const long period = d.track ? 0 : std::lround(d.period * 100);
    const auto key = std::make_tuple(d.stage, d.rule, int(d.orientation), d.track, period);
    auto it = index_.find(key);
    if (it == index_.end() && list_.size() >= kMost) it = index_.find(index_.rbegin()->first);
    if (it != index_.end()) {
        // A merge keeps first_frame and the first decision's fields, takes the latest figures,
        // keeps the largest strength and ORs strength_alone.
        Decision& e = list_[it->second];
        e.last_frame = frame;
        ++e.times;
        e.figures = d.figures;
        if (d.strength > e.strength) e.strength = d.strength;
        e.strength_alone |= d.strength_alone;
        return;
    }
    Decision e = d;
    e.first_frame = e.last_frame = frame;
    e.times = 1;
    // The entry's position is list_.size() before the push, which is its index once pushed.
    index_.emplace(key, list_.size());
    list_.push_back(std::move(e));
}

namespace {

// One frame prints alone; otherwise the first and last frames and the count of merges.
std::string frames_of(const Decision& d) {
    char buf[96];
    if (d.first_frame == d.last_frame)
        std::snprintf(buf, sizeof buf, "frame %lld", (long long)d.first_frame);
    else
        std::snprintf(buf, sizeof buf, "frames %lld-%lld (%lld times)", (long long)d.first_frame,
                      (long long)d.last_frame, (long long)d.times);
    return buf;
}

// Quote and backslash are escaped; control characters are dropped, so a newline in the figures
// vanishes from the JSON.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

}  // namespace

// One line per decision, e.g. "emission vertical every 7.33 px, track 3: subtracted, frames 10-40
// (12 times)"; the angle appears only for oblique decisions, and a track of 0 prints no track.
std::string describe_decisions(const std::vector<Decision>& decisions) {
    std::string out;
    for (const Decision& d : decisions) {
        char head[200], angle[48] = "";
        if (d.orientation == Orientation::Oblique) std::snprintf(angle, sizeof angle, " at %.1f degrees", d.angle);
        // A period of 0: no period along the picture (it brightens as a whole).
        char period[48] = "with no period";
        if (d.period > 0) std::snprintf(period, sizeof period, "every %.2f px", d.period);
        std::snprintf(head, sizeof head, "%s %s %s%s%s%s: ", d.stage.c_str(), orientation_name(d.orientation), period,
                      angle, d.track ? ", track " : "", d.track ? std::to_string(d.track).c_str() : "");
        out += head;
        // The accepted wording depends on the stage; a refusal adds the stage's wording, the rule
        // and the figures.
        if (d.accepted)
            out += d.stage == "emission" ? "subtracted" : d.stage == "region" ? "one pattern over its region" : "taken as a stripe";
        else
            out += (d.stage == "emission" ? "held (" : d.stage == "energy" ? "not subtracted in part (" : "left as picture (") +
                   d.rule + "): " + d.figures;
        out += ", " + frames_of(d) + "\n";
    }
    return out;
}

std::string describe_decisions_json(const std::vector<Decision>& decisions) {
    std::string out = "[";
    for (size_t i = 0; i < decisions.size(); ++i) {
        const Decision& d = decisions[i];
        // The angle field is the decision's own only when oblique: vertical writes 0, any other
        // orientation 90. Strength fields appear only when strength is above 0.
        char buf[400];
        std::snprintf(buf, sizeof buf,
                      "%s{\"stage\": \"%s\", \"orientation\": \"%s\", \"period\": %.4f, \"angle\": %.2f, "
                      "\"track\": %d, "
                      "\"verdict\": \"%s\", \"rule\": \"%s\", \"first_frame\": %lld, \"last_frame\": %lld, "
                      "\"times\": %lld, ",
                      i ? ", " : "", d.stage.c_str(), orientation_name(d.orientation), d.period,
                      d.orientation == Orientation::Oblique ? d.angle : d.orientation == Orientation::Vertical ? 0.0 : 90.0,
                      d.track, d.accepted ? "accept" : "refuse", d.rule.c_str(), (long long)d.first_frame,
                      (long long)d.last_frame, (long long)d.times);
        out += buf;
        if (d.strength > 0) {
            std::snprintf(buf, sizeof buf, "\"strength\": %.3f, \"strength_alone\": %s, ", d.strength,
                          d.strength_alone ? "true" : "false");
            out += buf;
        }
        out += "\"figures\": " + json_string(d.figures) + "}";
    }
    return out + "]";
}

// Only decisions that carried the strength alone and exceed max_strength qualify; the strongest of
// them is reported, and none gives an empty string.
std::string strength_notice(const std::vector<Decision>& decisions, double max_strength) {
    const Decision* strongest = nullptr;
    for (const Decision& d : decisions)
        if (d.strength_alone && d.strength > max_strength && (!strongest || d.strength > strongest->strength))
            strongest = &d;
    if (!strongest) return "";
    char buf[240];
    std::snprintf(buf, sizeof buf,
                  "a periodic pattern of %.0f levels every %.1f px was left as picture; `--max-strength %.0f` would "
                  "treat it as a stripe",
                  strongest->strength, strongest->period, suggested_max_strength(strongest->strength));
    return buf;
}

}  // namespace stripe_model
