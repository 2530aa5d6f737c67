// The arbiter: whether a track's pattern is one additive pattern over its
// region, and whether the region holds it clearly.
#include <algorithm>

#include "stripe_model/arbiter/arbiter.h"

namespace stripe_model {
namespace {

std::string beyond(const RegionEvidence& e) {
    return printed(" (%.0f%% beyond the noise)", 100 * e.spread_beyond_noise);
}

std::string varies(const RegionEvidence& e, double spread_limit, double chi, double chi_limit) {
    return printed("strength varies %.0f%% over cells (limit %.0f%%), %.1f times the noise (limit %.3g)",
                   100 * e.spread, 100 * spread_limit, chi, chi_limit);
}

// The spread the rule that looks at the noise least judges: beyond what the
// noise explains where that is measured. Under sensor noise of a few levels
// a faint stripe's gains over groups of cells spread by half or more from
// the noise alone.
double spread_judged(const RegionEvidence& e) { return e.spread_beyond_noise >= 0 ? e.spread_beyond_noise : e.spread; }

// The gain varies beyond what the noise explains, and by more than a little.
bool beyond_noise(const RegionEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.quadrature && e.chi_q > p.max_chi && e.spread > p.max_spread)) return false;
    why = varies(e, p.max_spread, e.chi_q, p.max_chi);
    return true;
}

// Far beyond the noise, even a moderate spread is picture.
bool far_beyond_noise(const RegionEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.quadrature && e.chi_q > p.far_chi * p.max_chi && e.spread > p.far_spread * p.max_spread)) return false;
    why = varies(e, p.far_spread * p.max_spread, e.chi_q, p.far_chi * p.max_chi);
    return true;
}

// A gain that varies by half over the picture, where the bands agree
// closely, is picture structure.
bool varies_by_half(const RegionEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.chi > p.max_chi && e.spread > p.wide_spread * p.max_spread)) return false;
    why = varies(e, p.wide_spread * p.max_spread, e.chi, p.max_chi);
    return true;
}

// One that varies by more than that, beyond what the noise explains, is no
// one pattern at all.
bool no_one_pattern(const RegionEvidence& e, const Parameters& p, std::string& why) {
    if (!(spread_judged(e) > p.no_pattern_spread * p.max_spread && std::max(e.chi, e.chi_q) > p.no_pattern_chi))
        return false;
    why = varies(e, p.no_pattern_spread * p.max_spread, std::max(e.chi, e.chi_q), p.no_pattern_chi);
    if (e.spread_beyond_noise >= 0) why += beyond(e);
    return true;
}

// A gain varying by nearly half from group to group, well beyond what the
// groups' own quadrature noise explains, is a texture's (tiles whose
// strength follows the arcs across them).
bool texture_gain(const RegionEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.quadrature && e.spread > p.quadrature_spread * p.max_spread && e.chi_q > p.max_chi_q_wide)) return false;
    why = varies(e, p.quadrature_spread * p.max_spread, e.chi_q, p.max_chi_q_wide);
    return true;
}

// In part of the picture the pattern must be about equally strong over the
// part's own cells, whatever the noise: a picture's detail confined to a
// patch is not.
bool partial_varies(const RegionEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.partial && e.spread > p.max_region_spread)) return false;
    why = printed("in part of the picture, strength varies %.0f%% over cells, limit %.0f%%", 100 * e.spread,
                  100 * p.max_region_spread);
    return true;
}

bool whole_from_quarter(const RegionEvidence& e, const Parameters&, std::string& why) {
    if (!(e.quarter && !e.partial)) return false;
    why = "found in a quarter of the picture alone, but its region is the whole picture";
    return true;
}

bool weak(const RegionEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.strength < p.min_region_ll)) return false;
    why = printed("log-likelihood %.1f in its region, needs %.3g", e.strength, p.min_region_ll);
    return true;
}

bool few_groups(const RegionEvidence& e, const Parameters& p, std::string& why) {
    if (!(e.groups < p.min_groups)) return false;
    why = "too few groups of cells to judge (" + std::to_string(e.groups) + ")";
    return true;
}

}  // namespace

const std::vector<Rule<RegionEvidence>>& region_rules() {
    static const std::vector<Rule<RegionEvidence>> table = {
        {"gain-beyond-noise", Action::Inconsistent, beyond_noise},
        {"gain-far-beyond-noise", Action::Inconsistent, far_beyond_noise},
        {"gain-varies-by-half", Action::Inconsistent, varies_by_half},
        {"no-one-pattern", Action::Inconsistent, no_one_pattern},
        {"texture-gain", Action::Inconsistent, texture_gain},
        {"partial-varies", Action::Inconsistent, partial_varies},
        {"whole-from-quarter", Action::Whole, whole_from_quarter},
        {"weak-in-region", Action::Hold, weak},
        {"few-groups", Action::Hold, few_groups},
    };
    return table;
}

}  // namespace stripe_model
