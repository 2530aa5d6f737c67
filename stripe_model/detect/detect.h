// Detection: candidate stripes from the window's spectra, their harmonic
// orders, and their frequency refined.
#pragma once

#include <vector>

#include "stripe_model/tracks/refusals.h"
#include "stripe_model/window/window.h"

namespace stripe_model {

// Where a candidate was found: the window's summed spectra, those of its
// average profiles, or a quarter's (kQuarter + the quarter).
constexpr int kSum = 0, kAverage = 1, kQuarter = 2;

struct Candidate {
    double f = 0, power = 0, z = 0;
    int source = kSum;
    int quarter() const { return source >= kQuarter ? source - kQuarter : -1; }
    // Found by its comb (detect_combs): its whole-pixel period (f = 1 /
    // period) and the harmonic orders with evidence of their own; 0 and
    // none for a single line.
    int period = 0;
    std::vector<int> orders;
    std::vector<int> clearest;  // its clearest orders, the texture cues' to test
};

// One harmonic of a comb: its order, its height in robust deviations above
// the spectrum between the comb's lines, and its amplitude in levels.
struct CombLine {
    int order = 1;
    double z = 0, amplitude = 0;
};

// The evidence for a whole-pixel period P over its comb of harmonics k / P,
// k = 1 .. P / 2.
struct Comb {
    int period = 0;
    std::vector<CombLine> lines;  // the harmonics measured
    // Over the harmonics no stronger comb holds: the capped heights summed
    // over the square root of their number, how many, the orders at or above
    // comb_harmonic_z, and the sum of the amplitudes of those above their
    // surroundings (levels: a bound on the pattern's peak).
    double z = 0;
    int measured = 0;
    std::vector<int> orders;
    double peak = 0;
};

// The comb of period P in a cross-band spectrum.
Comb comb_at(const AxisGeometry& g, const std::vector<double>& cross, const std::vector<double>& power, double count,
             int period, const Parameters& p);

// The whole-pixel periods whose combs stand out, strongest first; of a
// comb's multiples and of periods sharing its lines, only what its own lines
// cannot explain.
std::vector<Comb> detect_combs(const AxisGeometry& g, const std::vector<double>& cross,
                               const std::vector<double>& power, double count, const Settings& s);

// The peaks of a cross-band spectrum that stand out, strongest first, one
// per main lobe.
std::vector<Candidate> detect(const AxisGeometry& g, const std::vector<double>& cross, const std::vector<double>& power,
                              double count, const Settings& s);

// Every candidate of an orientation at this frame: from the window's sums,
// and on a slow round (every few frames) from its average and its quarters.
// On a comb round (a slow round every comb_every frames), whole-pixel
// periods found by their combs come first. A line much clearer than a
// stronger one whose low harmonic it would be comes before it.
std::vector<Candidate> gather_candidates(const Layout& layout, Window& w, int o, bool slow_round, bool comb_round,
                                         const Refusals& refusals);

// The evidence for frequency f in the window's spectra (and the quarter's,
// for a candidate found there): the largest robust z where the bands share
// enough of the power.
double evidence(const Layout::Impl& L, const Window& w, int o, double f, double count, int quarter);

// Harmonic orders of f with evidence of their own, the other tracks' terms
// and picture lines' harmonics left to them.
std::vector<int> select_orders(const Layout::Impl& L, const Window& w, const std::vector<Track>& tracks,
                               const Refusals& refusals, int o, double f, double count, int64_t now, int quarter);

// The whole-pixel periods whose combs stand out in the window's summed
// spectra or its average's (computed by the caller), strongest first; none
// whose lines drift off the comb's (a period near a whole one).
std::vector<Candidate> comb_candidates(const Layout::Impl& L, const Window& w, int o);

// A comb candidate's orders to fit: those with evidence, less the other
// tracks' terms and picture lines' harmonics.
std::vector<int> comb_orders(const Layout::Impl& L, const std::vector<Track>& tracks, const Refusals& refusals, int o,
                             const Candidate& c, int64_t now);

// The frequency within a bin of f0 that maximises the bands' shared power
// at its strongest few terms, on the window's average (a stripe that stands
// still) or on a sample of its frames that show it.
double refine_frequency(const Layout::Impl& L, const Window& w, int o, double f0, const std::vector<int>& orders,
                        bool average);

}  // namespace stripe_model
