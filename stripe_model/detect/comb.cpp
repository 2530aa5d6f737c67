// Detection: patterns of a whole-pixel period, found by their comb.
//
// A pattern that repeats every P whole pixels (an offset per column of a
// sensor's readout, a thin line every 32 rows) is exactly the sum of its
// harmonics k / P, k = 1 .. P / 2. A thin line spreads its energy evenly
// over all of them: a 2-level line every 32 px puts 0.125 levels on each of
// 16 harmonics, none of which stands out alone, but all of which together
// do. So each whole period P is scored by the evidence summed over its
// comb: each harmonic's height above the spectrum between the comb's lines,
// in robust deviations, capped so that one strong line of the picture does
// not make a comb, over the square root of the harmonics measured.
#include <algorithm>
#include <cmath>

#include "stripe_model/detect/detect.h"
#include "stripe_model/detect/peaks.h"

namespace stripe_model {
namespace {

// Harmonic k of period P: its height above the spectrum between the comb's
// lines near it, in robust deviations; false where too few bins lie there.
bool comb_line(const AxisGeometry& g, const std::vector<double>& spectrum, int period, int k, double count,
               const Parameters& p, double& z, double& excess) {
    const double spacing = g.fft_size / double(period);
    const double centre = k * spacing;
    const int guard = int(std::ceil(p.comb_guard * g.fft_size / double(g.length)));
    const int reach = std::max(3 * guard, int(std::ceil(1.5 * spacing)));
    // Every stride-th bin: the median and spread of a few dozen bins are as
    // good as of a few thousand (a short period's lines lie thousands of
    // bins apart), and the search over every period stays cheap.
    const int stride = std::max(1, (2 * reach + 1) / std::max(1, p.comb_neighbours));
    std::vector<double> nb;
    nb.reserve(size_t(2 * reach / stride + 2));
    for (int j = int(centre) - reach; j <= int(centre) + reach; j += stride) {
        if (j < 1 || j >= g.bins()) continue;
        // Away from every line of the comb.
        const double to_line = std::fabs(j - std::round(j / spacing) * spacing);
        if (to_line <= guard) continue;
        nb.push_back(spectrum[size_t(j)]);
    }
    if (nb.size() < size_t(p.min_neighbours)) return false;
    const double med = median_in_place(nb);
    for (double& v : nb) v = std::fabs(v - med);
    const double spread = kMadToSigma * median_in_place(nb) + p.comb_spread_floor * p.comb_spread_floor * count;
    const int bin = int(std::lround(centre));
    excess = spectrum[size_t(bin)] - med;
    z = excess / spread;
    return true;
}

// The comb's score over its harmonics that no comb in `kept` holds.
void score(Comb& c, const std::vector<Comb>& kept, const Parameters& p) {
    double sum = 0;
    int measured = 0;
    c.orders.clear();
    c.peak = 0;
    for (const CombLine& l : c.lines) {
        bool shared = false;
        for (const Comb& k : kept) shared |= (l.order * k.period) % c.period == 0;
        if (shared) continue;
        ++measured;
        sum += std::clamp(l.z, -p.comb_cap, p.comb_cap);
        if (l.z > 0) c.peak += l.amplitude;
        if (l.z >= p.comb_harmonic_z) c.orders.push_back(l.order);
    }
    c.measured = measured;
    c.z = measured > 0 ? sum / std::sqrt(double(measured)) : 0.0;
}

}  // namespace

Comb comb_at(const AxisGeometry& g, const std::vector<double>& cross, const std::vector<double>& power, double count,
             int period, const Parameters& p) {
    Comb c;
    c.period = period;
    const double lobe = (g.lobe + 1) / double(g.length);
    for (int k = 1; 2 * k <= period; ++k) {
        const double nu = double(k) / period;
        if (nu < lobe || nu * double(g.length) < p.min_cycles) continue;
        double z = 0, excess = 0;
        if (!comb_line(g, cross, period, k, count, p, z, excess)) continue;
        // A line the bands do not share is the picture's, whatever its height.
        if (coherence_at(g, cross, power, nu) < p.min_coherence) z = std::min(z, 0.0);
        c.lines.push_back({k, z, z > 0 && excess > 0 ? std::sqrt(excess / count) : 0.0});
    }
    score(c, {}, p);
    return c;
}

std::vector<Comb> detect_combs(const AxisGeometry& g, const std::vector<double>& cross,
                               const std::vector<double>& power, double count, const Settings& s) {
    const Parameters& p = s.parameters;
    std::vector<Comb> all, kept;
    if (g.bands < 2 || g.length < 8) return kept;
    // Room for the comb's lines to stand apart: each must be clear of its
    // neighbours' main lobes.
    const int longest = int(std::min({s.max_period, double(p.comb_max_period), double(g.length) / p.comb_room}));
    for (int period = std::max(4, int(std::ceil(s.min_period))); period <= longest; ++period) {
        Comb c = comb_at(g, cross, power, count, period, p);
        if (c.measured >= 2 && c.z >= p.comb_z) all.push_back(std::move(c));
    }
    // A comb also scores at its multiples (half their lines carry it) and at
    // periods sharing some of its lines: the strongest first, the others
    // judged on the lines it does not hold.
    while (!all.empty()) {
        auto best = std::max_element(all.begin(), all.end(), [](const Comb& a, const Comb& b) { return a.z < b.z; });
        if (best->z < p.comb_z || best->measured < 2 || best->orders.empty()) break;
        kept.push_back(*best);
        all.erase(best);
        for (Comb& c : all) score(c, kept, p);
    }
    return kept;
}

std::vector<Candidate> comb_candidates(const Layout::Impl& L, const Window& w, int o) {
    const Parameters& p = L.params();
    const AxisGeometry& g = L.axis[o];
    std::vector<Candidate> out;
    // The window's summed spectra, and those of its average profiles, where
    // a pattern fixed to the sensor adds up while a moving picture averages
    // away.
    for (int source : {kSum, kAverage}) {
        const std::vector<double>& cross = source == kAverage ? w.avg_cross[o] : w.sum_cross[o];
        const std::vector<double>& power = source == kAverage ? w.avg_power[o] : w.sum_power[o];
        if (cross.size() != size_t(g.bins()) || power.size() != cross.size()) continue;
        for (const Comb& c : detect_combs(g, cross, power, w.count(), L.settings)) {
            auto same = std::find_if(out.begin(), out.end(), [&](const Candidate& k) { return k.period == c.period; });
            if (same != out.end() && same->z >= c.z) continue;
            Candidate k;
            k.f = 1.0 / c.period;
            // Strength as the peak the comb's lines can make together.
            k.power = c.peak * c.peak * w.count();
            k.z = c.z;
            k.source = source;
            k.period = c.period;
            k.orders = c.orders;

            std::vector<std::pair<double, int>> by_z;
            for (const CombLine& l : c.lines)
                if (std::find(c.orders.begin(), c.orders.end(), l.order) != c.orders.end()) by_z.push_back({-l.z, l.order});
            std::sort(by_z.begin(), by_z.end());
            for (size_t i = 0; i < by_z.size() && int(i) < p.split_orders; ++i) k.clearest.push_back(by_z[i].second);
            if (same != out.end()) *same = k;
            else out.push_back(k);
        }
    }
    // A pattern of a period near but not at a whole number of pixels also
    // shows a comb near a whole period's: its lines drift off the comb's,
    // the more the higher the order. Such a one is a single line's case.
    std::vector<Candidate> kept;
    for (const Candidate& c : out) {
        std::vector<std::pair<double, int>> by_z;
        const Comb comb = comb_at(g, c.source == kAverage ? w.avg_cross[o] : w.sum_cross[o],
                                  c.source == kAverage ? w.avg_power[o] : w.sum_power[o], w.count(), c.period, p);
        for (const CombLine& l : comb.lines) by_z.push_back({-l.z, l.order});
        std::sort(by_z.begin(), by_z.end());
        std::vector<int> use;
        int top = 1;
        for (size_t i = 0; i < by_z.size() && int(i) < p.refine_terms; ++i) {
            use.push_back(by_z[i].second);
            top = std::max(top, by_z[i].second);
        }
        const double f = refine_frequency(L, w, o, c.f, use, c.source == kAverage);
        const double slip = std::fabs(f - c.f) * double(g.length) * double(top);
        if (slip <= p.comb_slip) kept.push_back(c);
    }
    std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.z > b.z; });
    return kept;
}

std::vector<int> comb_orders(const Layout::Impl& L, const std::vector<Track>& tracks, const Refusals& refusals, int o,
                             const Candidate& c, int64_t now) {
    const Parameters& p = L.params();
    const AxisGeometry& g = L.axis[o];
    const double tol = (g.lobe + 1) / double(g.length);
    std::vector<int> orders;
    for (int k : c.orders) {
        const double nu = double(k) / c.period;
        bool dup = false;
        for (const Track& other : tracks)
            if (int(other.o) == o)
                for (int j : other.orders) dup |= std::fabs(alias(j * other.f) - nu) < tol;
        if (dup || refusals.picture_harmonic(o, nu, now, g.length, p)) continue;
        if (int(orders.size()) < p.comb_max_harmonics) orders.push_back(k);
    }
    return orders;
}

}  // namespace stripe_model
