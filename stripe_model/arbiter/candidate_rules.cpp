// The arbiter: whether a candidate becomes a track.
#include <cmath>

#include "stripe_model/arbiter/arbiter.h"

namespace stripe_model {
namespace {

// Far stronger than a stripe: picture.
bool too_strong(const CandidateEvidence& e, const Parameters&, std::string& why) {
    // The negated test lets a NaN strength pass instead of refusing it.
    if (!(e.strength > e.max_strength)) return false;
    why = printed("a periodic pattern of %.1f levels every %.2f px, above the strongest stripe (%.3g levels)", e.strength,
                 1 / e.frequency, e.max_strength);
    return true;
}

bool out_of_range(const CandidateEvidence& e, const Parameters&, std::string& why) {
    // The range is in cycles per pixel, so the printed periods swap ends: 0.05 to 0.5 cycles
    // prints as 2 to 20 px.
    if (!(e.frequency < e.min_frequency || e.frequency > e.max_frequency)) return false;
    why = printed("period %.2f px outside the periods looked for (%.2f to %.2f px)", 1 / e.frequency,
                 1 / e.max_frequency, 1 / e.min_frequency);
    return true;
}

bool texture(const CandidateEvidence& e, const Parameters&, std::string& why) {
    // Evidence not yet measured passes, so the same table judges a candidate at every stage.
    if (!e.texture_measured || !e.texture.found) return false;
    why = texture_text(e.texture);
    return true;
}

bool carried_by_picture(const CandidateEvidence& e, const Parameters& p, std::string& why) {
    return e.motion_measured && moves_with_picture(e.motion, p, why);
}

template <int kCue>
bool cue_rule(const CandidateEvidence& e, const Parameters& p, std::string& why) {
    if (!e.cues_measured) return false;
    // One term's test calling the cue picture refuses the whole candidate.
    for (const CueTest& t : e.cues[kCue])
        if (cue(kCue).picture(t, p, why)) return true;
    return false;
}

}  // namespace

const std::vector<Rule<CandidateEvidence>>& candidate_rules() {
    // judge() stops at the first refusal, so the unmeasured-safe strength and range rules name the
    // verdict before any cue rule.
    static const std::vector<Rule<CandidateEvidence>> table = {
        {"strength", Action::StrongLine, too_strong},
        {"period-range", Action::RefuseFrequency, out_of_range},
        {"texture-lines", Action::RefuseHarmonics, texture},
        {"band-halves", Action::PictureLine, cue_rule<0>},
        {"activity", Action::PictureLine, cue_rule<1>},
        {"alternate-groups", Action::PictureLine, cue_rule<2>},
        {"moves-with-picture", Action::RefuseHarmonics, carried_by_picture},
    };
    return table;
}

double suggested_max_strength(double strength) {
    // A round value a quarter above the pattern's strength.
    const double want = 1.25 * strength;
    // Strength 10 wants 12.5 with step 2 and gives 14; strength 40 wants 50 with step 4 and gives
    // 52.
    const double step = want <= 16 ? 2 : want <= 64 ? 4 : 16;
    return std::ceil(want / step) * step;
}

}  // namespace stripe_model
