// The arbiter: whether a track's estimate is subtracted from a frame.
#include <cstdio>

#include "stripe_model/arbiter/arbiter.h"

namespace stripe_model {
namespace {

bool uncertain(const EmissionEvidence& e, const Parameters&, std::string& why) {
    if (!(e.snr < e.need)) return false;
    char buf[120];
    std::snprintf(buf, sizeof buf, "estimate %.1f times its variance, needs %.1f", e.snr, e.need);
    why = buf;
    return true;
}

bool too_strong(const EmissionEvidence& e, const Parameters&, std::string& why) {
    if (!(e.unshrunk > e.max_strength)) return false;
    char buf[160];
    std::snprintf(buf, sizeof buf, "fitted pattern of %.1f levels, above the strongest stripe (%.3g levels)", e.unshrunk,
                  e.max_strength);
    why = buf;
    return true;
}

bool too_faint(const EmissionEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.peak < p.min_amplitude)) return false;
    char buf[120];
    std::snprintf(buf, sizeof buf, "%.2f levels after shrinking, below %.3g", e.peak, p.min_amplitude);
    why = buf;
    return true;
}

}  // namespace

const std::vector<Rule<EmissionEvidence>>& emission_rules() {
    static const std::vector<Rule<EmissionEvidence>> table = {
        {"uncertain", Action::Hold, uncertain},
        {"strength", Action::Picture, too_strong},
        {"too-faint", Action::Hold, too_faint},
    };
    return table;
}

}  // namespace stripe_model
