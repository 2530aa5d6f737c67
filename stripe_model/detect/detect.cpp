// Detection: candidates from the window's spectra.
#include "stripe_model/detect/detect.h"

#include <algorithm>
#include <cmath>

#include "stripe_model/detect/peaks.h"

namespace stripe_model {
namespace {

// The peak's position between bins, from the logarithms of the three powers
// (exact for a Gaussian-shaped peak).
double peak_offset(const AxisGeometry& g, const std::vector<double>& cross, int k) {
    const double c = cross[size_t(k)];
    double delta = 0;
    if (k > 0 && k + 1 < g.bins() && cross[size_t(k - 1)] > 0 && cross[size_t(k + 1)] > 0) {
        const double a = std::log(cross[size_t(k - 1)]), b = std::log(c), d = std::log(cross[size_t(k + 1)]);
        const double den = a - 2 * b + d;
        if (den < 0) delta = std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
    } else if (k > 0 && k + 1 < g.bins()) {
        const double a = cross[size_t(k - 1)], d = cross[size_t(k + 1)];
        const double den = a - 2 * c + d;
        if (den < 0) delta = std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
    }
    return delta;
}

bool near_any(const std::vector<Candidate>& list, double f, double tolerance) {
    bool known = false;
    for (const Candidate& k : list) known |= std::fabs(k.f - f) < tolerance;
    return known;
}

// Moves a line much clearer than a stronger one whose low harmonic it would
// be (a stripe at a third of the period of bars) before it, or the stronger
// line's track would take it in.
void own_lines_first(const AxisGeometry& g, const Parameters& p, std::vector<Candidate>& found) {
    const double lobe = (g.lobe + 1) / double(g.length);
    for (size_t i = 0; i < found.size(); ++i)
        for (size_t j = i + 1; j < found.size(); ++j) {
            const double k = std::round(found[j].f / found[i].f);
            if (k >= 2 && k <= p.own_line_orders && std::fabs(found[j].f - k * found[i].f) < lobe &&
                found[j].z > p.own_line_z_ratio * found[i].z)
                std::rotate(found.begin() + long(i), found.begin() + long(j), found.begin() + long(j) + 1);
        }
}

}  // namespace

std::vector<Candidate> detect(const AxisGeometry& g, const std::vector<double>& cross, const std::vector<double>& power,
                              double count, const Settings& s) {
    const Parameters& p = s.parameters;
    std::vector<Candidate> out;
    if (g.bands < 2 || g.length < 8) return out;
    // A little below the longest period, so that a peak right at it is
    // still a local maximum.
    const int kmin = std::max(1, int(std::floor(g.fft_size / (p.search_period_margin * s.max_period))));
    const double fmin = 1.0 / (p.candidate_period_margin * s.max_period);
    const int kmax = std::min(g.bins() - 1, int(std::ceil(g.fft_size / s.min_period)));
    for (int k = kmin; k <= kmax; ++k) {
        const double c = cross[size_t(k)];
        if (!(c > 0)) continue;
        if (k > 1 && cross[size_t(k - 1)] > c) continue;
        if (k + 1 < g.bins() && cross[size_t(k + 1)] >= c) continue;
        if (std::sqrt(c / count) < p.min_amplitude) continue;
        if (c < p.min_coherence * power[size_t(k)]) continue;
        const double z = peak_z(g, cross, k, count, p);
        if (z < p.detect_z) continue;
        const double f = (k + peak_offset(g, cross, k)) / g.fft_size;
        if (f < fmin) continue;
        Candidate found;
        found.f = std::min(f, 0.5);
        found.power = c;
        found.z = z;
        out.push_back(found);
    }
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.power > b.power; });
    // Sidelobes and shoulders of a stronger peak are not peaks of their own.
    std::vector<Candidate> kept;
    for (const Candidate& c : out)
        if (!near_any(kept, c.f, (g.lobe + p.peak_separation) / double(g.length))) kept.push_back(c);
    return kept;
}

namespace {

// Whether, of the single lines found on a whole period's comb, the
// strongest is its fundamental.
bool fundamental_leads(const AxisGeometry& g, const std::vector<Candidate>& found, int period) {
    const double near = (g.lobe + 1) / double(g.length);
    double best = -1;
    int order = 0;
    for (const Candidate& s : found)
        for (int k = 1; 2 * k <= period; ++k)
            if (std::fabs(s.f - double(k) / period) < near && s.power > best) {
                best = s.power;
                order = k;
            }
    return order == 1;
}

}  // namespace

std::vector<Candidate> gather_candidates(const Layout& layout, Window& w, int o, bool slow_round, bool comb_round,
                                         const Refusals& refusals) {
    const Layout::Impl& L = layout.impl();
    const Parameters& p = L.params();
    const AxisGeometry& g = L.axis[o];
    const double count = w.count();
    std::vector<Candidate> found = detect(g, w.sum_cross[o], w.sum_power[o], count, L.settings);
    const double tol = (g.lobe + p.peak_separation) / double(g.length);
    // The spectra of the window's average: a stripe that stands still adds
    // up there while a moving picture averages away.
    if (slow_round) {
        w.average_spectra(layout, o);
        for (Candidate c : detect(g, w.avg_cross[o], w.avg_power[o], count, L.settings))
            if (!near_any(found, c.f, tol)) {
                c.source = kAverage;
                found.push_back(c);
            }
    }
    // Each quarter of the picture on its own: a stripe over one of them is
    // diluted fourfold in the whole picture's spectra. (On the average
    // spectra's schedule: the quarters' spectra change as slowly, and the
    // sequential step stays short.)
    const AxisGeometry& pg = L.part[o];
    if (slow_round && w.quarter_spectra(L, o)) {
        const double ptol = (pg.lobe + p.peak_separation) / double(pg.length);
        for (int q = 0; q < Layout::Impl::kParts; ++q)
            for (Candidate c : detect(pg, w.part_cross[o][size_t(q)], w.part_power[o][size_t(q)], w.part_frames[o],
                                      L.settings)) {
                // Long periods in a quarter are mostly the picture's own
                // shapes, and a track of a long period coarsens every other
                // track's trend fit.
                if (c.f * p.quarter_max_period < 1 || c.z < p.quarter_detect_z) continue;
                if (refusals.quarter_refused(o, c.f, ptol) || near_any(found, c.f, ptol)) continue;
                c.source = kQuarter + q;
                found.push_back(c);
            }
    }
    own_lines_first(g, p, found);
    // Whole-pixel patterns first: their comb's lines are theirs. A comb
    // whose strongest line found alone is its fundamental is a single line's
    // case, found with its harmonics as one: the comb is for patterns whose
    // strongest line is a higher harmonic, or whose lines are all faint alike.
    if (slow_round && comb_round) {
        std::vector<Candidate> combs = comb_candidates(L, w, o);
        combs.erase(std::remove_if(combs.begin(), combs.end(),
                                   [&](const Candidate& c) { return fundamental_leads(g, found, c.period); }),
                    combs.end());
        found.insert(found.begin(), combs.begin(), combs.end());
    }
    return found;
}

}  // namespace stripe_model
