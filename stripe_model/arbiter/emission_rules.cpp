// The arbiter: whether a track's estimate is subtracted from a frame.

#include "stripe_model/arbiter/arbiter.h"

namespace stripe_model {
namespace {

bool uncertain(const EmissionEvidence& e, const Parameters&, std::string& why) {
    // Fires only when the ratio is below the evidence's own required value; a NaN on either side
    // fails the comparison, so this test does not fire then.
    if (!(e.snr < e.need)) return false;
    why = printed("estimate %.1f times its variance, needs %.1f", e.snr, e.need);
    return true;
}

bool too_strong(const EmissionEvidence& e, const Parameters&, std::string& why) {
    // Judges the fitted strength before shrinking against the evidence's own ceiling, not a
    // parameter.
    if (!(e.unshrunk > e.max_strength)) return false;
    why = printed("fitted pattern of %.1f levels, above the strongest stripe (%.3g levels)", e.unshrunk,
                  e.max_strength);
    return true;
}

bool too_faint(const EmissionEvidence& e, const Parameters& p, std::string& why) {
    // Unlike too_strong, this judges the peak after shrinking, against a fixed floor from the
    // parameters.
    if (!(e.peak < p.min_amplitude)) return false;
    why = printed("%.2f levels after shrinking, below %.3g", e.peak, p.min_amplitude);
    return true;
}

}  // namespace

const std::vector<Rule<EmissionEvidence>>& emission_rules() {
    // Built once on the first call and shared by reference afterwards; each entry pairs a rule
    // name and its action with its test.
    static const std::vector<Rule<EmissionEvidence>> table = {
        {"uncertain", Action::Hold, uncertain},
        {"strength", Action::Picture, too_strong},
        {"too-faint", Action::Hold, too_faint},
    };
    return table;
}

}  // namespace stripe_model
