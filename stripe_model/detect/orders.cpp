// Detection: a candidate's harmonic orders.
#include <cmath>

#include "stripe_model/detect/detect.h"
#include "stripe_model/detect/peaks.h"

namespace stripe_model {

double evidence(const Layout::Impl& L, const Window& w, int o, double f, double count, int quarter) {
    const Parameters& p = L.params();
    const AxisGeometry& g = L.axis[o];
    double z = -1e300;
    if (quarter >= 0) {
        // A stripe found in a quarter shows its harmonics there.
        const AxisGeometry& pg = L.part[o];
        const std::vector<double>& qc = w.part_cross[o][size_t(quarter)];
        const std::vector<double>& qp = w.part_power[o][size_t(quarter)];
        if (coherence_at(pg, qc, qp, f) >= p.harmonic_coherence) z = std::max(z, z_at(pg, qc, f, w.part_frames[o], p));
    }
    if (coherence_at(g, w.sum_cross[o], w.sum_power[o], f) >= p.harmonic_coherence)
        z = std::max(z, z_at(g, w.sum_cross[o], f, count, p));
    if (!w.avg_cross[o].empty() && coherence_at(g, w.avg_cross[o], w.avg_power[o], f) >= p.harmonic_coherence)
        z = std::max(z, z_at(g, w.avg_cross[o], f, count, p));
    return z;
}

std::vector<int> select_orders(const Layout::Impl& L, const Window& w, const std::vector<Track>& tracks,
                               const Refusals& refusals, int o, double f, double count, int64_t now, int quarter) {
    const Parameters& p = L.params();
    const AxisGeometry& g = L.axis[o];
    std::vector<int> orders = {1};
    // Terms closer than the window's main lobe cannot be told apart.
    const double tol = (g.lobe + 1) / double(g.length);
    // Sampled, the harmonics of a short period fold back below half a
    // cycle per pixel.
    for (int k = 2; k <= p.max_order && int(orders.size()) < p.max_harmonics && (p.fold_harmonics || k * f <= 0.5 + 1e-9); ++k) {
        const double nu = alias(k * f);
        if (nu < tol) continue;
        bool dup = false;
        for (int j : orders) dup |= std::fabs(alias(j * f) - nu) < tol;
        for (const Track& other : tracks)
            if (int(other.o) == o)
                for (int j : other.orders) dup |= std::fabs(alias(j * other.f) - nu) < tol;
        if (dup || refusals.picture_harmonic(o, nu, now, g.length, p)) continue;
        // A term far beyond the others is another line (a second stripe, or
        // picture) that happens to fall near a high harmonic. (Near half a
        // cycle per pixel the orders fold back at once, and every term is
        // kept for the checks to see.)
        if (f < p.gap_below && k - orders.back() > p.max_order_gap) break;
        if (evidence(L, w, o, nu, count, quarter) >= p.harmonic_z) orders.push_back(k);
    }
    return orders;
}

}  // namespace stripe_model
