// The arbiter: whether a plane wave over the tiles is a slanted stripe.

#include "stripe_model/arbiter/arbiter.h"

namespace stripe_model {
namespace {

bool too_strong(const WaveEvidence& e, const Parameters&, std::string& why) {
    if (!(e.strength > e.max_strength)) return false;
    why = printed("a periodic pattern of %.1f levels every %.2f px at %.0f degrees, above the strongest stripe (%.3g levels)",
                 e.strength, e.period, e.angle, e.max_strength);
    return true;
}

bool out_of_range(const WaveEvidence& e, const Parameters&, std::string& why) {
    if (!(e.period < e.min_period || e.period > e.max_period)) return false;
    why = printed("period %.2f px outside the periods looked for at an angle (%.2f to %.2f px)", e.period, e.min_period,
                 e.max_period);
    return true;
}

// A stripe is the same in every tile; a texture of a few tiles is not.
bool tiles_disagree(const WaveEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.coherence < p.oblique_min_coherence)) return false;
    why = printed("the tiles share %.0f%% of its power, need %.0f%%", 100 * e.coherence, 100 * p.oblique_min_coherence);
    return true;
}

// A point of a lattice of picture lines (a weave, tiles, bricks).
bool lattice(const WaveEvidence& e, const Parameters&, std::string& why) {
    if (e.lattice.empty()) return false;
    why = e.lattice;
    return true;
}

// Its strength varies over the picture beyond what the noise explains.
bool gain_varies(const WaveEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.gains_measured && e.spread > p.oblique_max_spread && e.chi > p.max_chi)) return false;
    why = printed("strength varies %.0f%% over blocks of tiles (limit %.0f%%), %.1f times the noise (limit %.3g)",
                 100 * e.spread, 100 * p.oblique_max_spread, e.chi, p.max_chi);
    return true;
}

// Somewhere it is clearly weaker than half its strength: not one pattern
// of the whole picture, and subtracting it there would add energy.
bool not_whole(const WaveEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.gains_measured && e.lowest_z < -p.oblique_energy_z)) return false;
    why = printed("a block of tiles holds it %.1f deviations below half its strength (limit %.3g)", -e.lowest_z,
                 p.oblique_energy_z);
    return true;
}

// It moves with the picture: the picture's motion explains it and a drift
// of its own does not (a drifting stripe on a pan at nearly the pan's
// speed follows its own drift, not the picture's path).
bool moves_with_picture(const WaveEvidence& e, const Parameters& p, std::string& why) {
    return e.carried.measured && stripe_model::moves_with_picture(e.carried, p, why);
}

}  // namespace

const std::vector<Rule<WaveEvidence>>& wave_rules() {
    static const std::vector<Rule<WaveEvidence>> table = {
        {"strength", Action::StrongLine, too_strong},
        {"period-range", Action::RefuseFrequency, out_of_range},
        {"tiles-disagree", Action::RefuseFrequency, tiles_disagree},
        {"picture-lattice", Action::RefuseFrequency, lattice},
        {"moves-with-picture", Action::Picture, moves_with_picture},
        {"gain-varies", Action::Inconsistent, gain_varies},
        {"not-whole-picture", Action::Hold, not_whole},
    };
    return table;
}

}  // namespace stripe_model
