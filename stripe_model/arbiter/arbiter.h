// The arbiter: every decision of the model as a pure function of its
// evidence, Evidence -> Verdict {accept | refuse(rule, action, horizon)},
// each kind of decision a table of rules tried in order. A new rule is a
// row; a new kind of stripe brings its evidence and its table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stripe_model/cues/cue.h"
#include "stripe_model/cues/picture_motion.h"
#include "stripe_model/cues/texture_lines.h"
#include "stripe_model/parameters.h"
#include "stripe_model/trace.h"

namespace stripe_model {

// What a refusal does.
enum class Action : uint8_t {
    None,              // accepted
    RefuseFrequency,   // the frequency is refused for the horizon
    RefuseHarmonics,   // ...with its harmonics
    PictureLine,       // ...and it is a picture line: its harmonics are picture too
    StrongLine,        // the frequency refused, a picture line for the horizon
    Inconsistent,      // the track stays picture
    Whole,             // the track goes; its quarter is not searched for it for the horizon
    Picture,           // the track goes; its terms are refused for the horizon
    Hold,              // not emitted on this frame
};

struct Verdict {
    bool accepted = true;
    const char* rule = "accepted";
    Action action = Action::None;
    std::string figures;  // the figures that decided, in words
};

template <typename Evidence>
struct Rule {
    const char* name;
    Action action;
    // Whether the rule refuses; `figures` gets why.
    bool (*refuses)(const Evidence& e, const Parameters& p, std::string& figures);
};

// The first rule of the table that refuses, or acceptance.
template <typename Evidence>
Verdict judge(const Evidence& e, const Parameters& p, const std::vector<Rule<Evidence>>& table) {
    Verdict v;
    for (const Rule<Evidence>& r : table) {
        std::string figures;
        if (r.refuses(e, p, figures)) return Verdict{false, r.name, r.action, figures};
    }
    return v;
}

// Every rule of the table that refuses.
template <typename Evidence>
std::vector<Verdict> all_refusals(const Evidence& e, const Parameters& p, const std::vector<Rule<Evidence>>& table) {
    std::vector<Verdict> out;
    for (const Rule<Evidence>& r : table) {
        std::string figures;
        if (r.refuses(e, p, figures)) out.push_back(Verdict{false, r.name, r.action, figures});
    }
    return out;
}

// ---- candidates ------------------------------------------------------------

// A candidate stripe, as far as it has been looked at: its strength and
// frequency first, then the texture lines, then the cues at its terms.
struct CandidateEvidence {
    double frequency = 0;       // cycles per pixel
    double strength = 0;        // levels: amplitude of its line in the bands' shared power
    double max_strength = 10;   // levels: Settings::max_strength
    double min_frequency = 0;   // the range tracked, cycles per pixel
    double max_frequency = 0.5;
    bool texture_measured = false;
    TextureLine texture;
    bool cues_measured = false;
    std::vector<CueTest> cues[kCueCount];  // per cue, one test per term compared
    bool motion_measured = false;
    MotionFigures motion;
};

const std::vector<Rule<CandidateEvidence>>& candidate_rules();
inline Verdict judge_candidate(const CandidateEvidence& e, const Parameters& p) {
    return judge(e, p, candidate_rules());
}

// ---- a track's region --------------------------------------------------------

struct RegionEvidence {
    bool quadrature = false;
    double chi = 0, chi_q = 0, spread = 0;
    bool partial = false;
    bool quarter = false;   // the track was found in a quarter alone
    double strength = 0;    // LL in its region
    int groups = 0;
    // The spread beyond what the groups' noise explains; below 0: not
    // measured, the spread itself is judged.
    double spread_beyond_noise = -1;
};

const std::vector<Rule<RegionEvidence>>& region_rules();

// ---- a track's estimate on one frame ---------------------------------------------

struct EmissionEvidence {
    double snr = 0, need = 0;     // the estimate's power over its variance, and what it must reach
    double unshrunk = 0;          // levels: peak of the estimate as fitted
    double max_strength = 10;     // levels
    double peak = 0;              // levels: peak of the estimate as emitted (shrunk)
};

const std::vector<Rule<EmissionEvidence>>& emission_rules();
inline Verdict judge_emission(const EmissionEvidence& e, const Parameters& p) {
    return judge(e, p, emission_rules());
}

// ---- a slanted stripe (a plane wave over tiles) ----------------------------------

// What is known of a plane wave: first its line (strength, period, how far
// the tiles agree), then, once followed over the window, its gains over
// blocks of tiles and its phase against the picture's motion.
struct WaveEvidence {
    double period = 0, angle = 0;  // pixels along the normal, degrees
    double strength = 0;           // levels: amplitude of its line in the tiles' median power
    double max_strength = 10;      // levels: Settings::max_strength
    double min_period = 2, max_period = 16;
    double coherence = 1;          // share of their power the tiles' estimates have in common
    std::string lattice;           // empty, or how it is a point of a picture's lattice
    bool gains_measured = false;
    double spread = 0;             // robust spread of the blocks' gains, relative to their median
    double chi = 0;                // ...in units of the blocks' own quadrature noise
    double lowest_z = 0;           // the lowest block gain's deviations above one half (negative: below)
    // The same pattern as the row and column stripes' texture cue sees it:
    // carried by the picture's motion (along the stripes' normal) against
    // a drift of its own the picture cannot mimic.
    MotionFigures carried;
};

const std::vector<Rule<WaveEvidence>>& wave_rules();
inline Verdict judge_wave(const WaveEvidence& e, const Parameters& p) { return judge(e, p, wave_rules()); }

// The value of --max-strength to suggest for a pattern of `strength` levels.
double suggested_max_strength(double strength);

}  // namespace stripe_model
