/*
 * Builds the line that ends a run. summary_line picks the wording by filter mode: the block filter
 * with its bands, the saved stripe model, or the stripes the model found. It then adds the output
 * name, encoder, sizes and speed. In model mode it can append a warning when a strong period was
 * left in place. describe_stripe turns one StripeReport into text, swapping vertical and
 * horizontal when the video is shown turned by 90 or 270 degrees.
 */
#include "destripe/commands/run_summary.h"

#include <cstdio>

#include "filter/filter_settings.h"

namespace destripe {

namespace {

// A period this far above its neighbourhood's power, and this strong (8-bit
// levels), is a pattern worth a warning when nothing was removed.
constexpr double kEvidentProminence = 50, kEvidentLevel = 0.5;

// Thresholds are powers of 1024, but divisors are powers of 1000. For example, 5000 gives "5000
// bytes", 2,500,000 (under 10 × 1024 × 1024) gives "2500.0 kB", and 12,000,000 gives "12.0 MB".
std::string size_text(int64_t bytes) {
    char text[32];
    if (bytes < 10 * 1024)
        std::snprintf(text, sizeof text, "%lld bytes", (long long)bytes);
    else if (bytes < 10 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1e3);
    else if (bytes < int64_t{10} * 1000 * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / 1e9);
    return text;
}

std::string frame_ranges(const stripe_model::StripeReport& s) {
    std::string out;
    // At most three ranges are listed, and a one-frame range shows one number. For example,
    // (0,24), (30,30), (40,50), (60,61) gives "0-24, 30, 40-50, ...".
    for (size_t i = 0; i < s.frames.size() && i < 3; ++i) {
        const auto& [a, b] = s.frames[i];
        out += (i ? ", " : "") + std::to_string(a) + (b != a ? "-" + std::to_string(b) : "");
    }
    if (s.frames.size() > 3) out += ", ...";
    return out;
}

}  // namespace

std::string describe_stripe(const stripe_model::StripeReport& s, int rotation) {
    const bool turned = rotation == 90 || rotation == 270;
    // The comparison with != flips the orientation when the video is turned; an oblique stripe
    // reads as slanted whatever the rotation.
    const bool vertical = (s.orientation == stripe_model::Orientation::Vertical) != turned;
    const char* kind = s.orientation == stripe_model::Orientation::Oblique ? "slanted"
                       : vertical                                      ? "vertical"
                                                                       : "horizontal";
    char text[200];
    std::snprintf(text, sizeof text, "%s %s (%s, frame%s %s)", stripe_model::kind_text(s, kind).c_str(),
                  stripe_model::pattern_text(s).c_str(), stripe_model::strength_text(s).c_str(),
                  s.frames.size() == 1 && s.frames[0].first == s.frames[0].second ? "" : "s",
                  frame_ranges(s).c_str());
    return text;
}

std::string summary_line(const FilterChoice& choice, const FilterReport& report, const RunFacts& facts) {
    std::string line = "destripe: ";
    // Three cases follow: the block filter, a saved model applied as it is, and the model fitted
    // during the run.
    if (!choice.use_model) {
        line += "block filter";
        // Each band is echoed as its --band centre:width:threshold option.
        for (int b = 0; b < choice.block.band_count; ++b)
            line += " --band " + std::to_string(choice.block.bands[b].centre) + ":" +
                    std::to_string(choice.block.bands[b].width) + ":" + std::to_string(choice.block.bands[b].threshold);
        line += " on " + std::to_string(facts.frames) + " frame(s)";
    } else if (choice.saved) {
        line += std::string(choice.show_removed ? "showing" : "subtracted") + " the saved stripe model on " +
                std::to_string(facts.frames) + " frame(s)";
    } else {
        if (report.stripes.empty()) {
            line += "no stripes found, nothing removed";
        } else {
            // In show-removed mode the amplification factor is named, because the picture shows
            // the removal scaled by it.
            line += choice.show_removed ? "showing (x" + std::to_string(choice.amplify) + ") " : "removed ";
            for (size_t i = 0; i < report.stripes.size(); ++i)
                line += (i ? " and " : "") + describe_stripe(report.stripes[i], facts.rotation);
        }
        line += "; " + std::to_string(report.frames_changed) + " of " + std::to_string(facts.frames) +
                " frame(s) changed";
    }
    line += "; " + (facts.output == "-" ? std::string("standard output") : bcf::printable(facts.output));
    if (!facts.encoder.empty()) line += " (" + facts.encoder + ")";
    // Sizes of -1 are unknown and left out.
    if (facts.output_bytes >= 0) line += ": " + size_text(facts.output_bytes);
    if (facts.input_bytes >= 0) line += ", input " + size_text(facts.input_bytes);
    char speed[96];
    std::snprintf(speed, sizeof speed, "; %llu frame(s) in %.1f s, %.1f fps", (unsigned long long)facts.frames,
                  facts.seconds, facts.seconds > 0 ? double(facts.frames) / facts.seconds : 0.0);
    line += speed;
    // Nothing removed, but a period stands far out of the picture's means
    // (unless the model has said why it left one).
    const ProfileSpectrum::Peak& p = report.strongest;
    // The warning needs model mode, no stripes removed, no reason already given by the model
    // (strength_noticed), and a peak at least 50 times its surroundings and at least 0.5 levels
    // strong. For example, prominence 60 with level 0.8 warns; prominence 40 does not.
    if (choice.use_model && report.stripes.empty() && !report.strength_noticed && p.found &&
        p.prominence >= kEvidentProminence &&
        p.level >= kEvidentLevel) {
        const bool turned = facts.rotation == 90 || facts.rotation == 270;
        char warning[320];
        std::snprintf(warning, sizeof warning,
                      "\ndestripe: warning: nothing was removed, but the picture's %s means repeat every %.2f px "
                      "(%.1f levels, %.0fx its surroundings): too strong, or not the same everywhere, to be taken "
                      "for a stripe; 'destripe analyze' shows more, and the block filter can remove it",
                      p.vertical != turned ? "column" : "row", p.period, p.level, p.prominence);
        line += warning;
    }
    return line;
}

}  // namespace destripe
