// Region: the envelope of a stripe's strength over the picture.
#include "stripe_model/region/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stripe_model/linalg.h"

namespace stripe_model {
namespace {

// Terms of the envelope: 1, u, v, u^2 - 1/3, v^2 - 1/3 (the first `n`).
double term(int k, double u, double v) {
    switch (k) {
        case 0: return 1;
        case 1: return u;
        case 2: return v;
        case 3: return u * u - 1.0 / 3;
        default: return v * v - 1.0 / 3;
    }
}

// Distinct positions along one coordinate (to a hundredth of the picture).
int positions(const std::vector<double>& w) {
    std::vector<long> seen;
    for (double x : w) {
        const long k = std::lround(x * 100);
        if (std::find(seen.begin(), seen.end(), k) == seen.end()) seen.push_back(k);
    }
    return int(seen.size());
}

struct Poly {
    bool ok = false;
    double a[5] = {0, 0, 0, 0, 0};
    double spread = 0;  // robust, of the groups around it, relative to `centre`
    double at(double u, double v) const {
        double s = 0;
        for (int k = 0; k < 5; ++k) s += a[k] * term(k, u, v);
        return s;
    }
};

// Weighted least squares over the terms in `use`, refitted once without the
// groups that stray beyond three robust deviations (picture detail).
Poly fit(const GainGroups& g, const bool use[5], double centre) {
    const size_t n = g.gain.size();
    std::vector<double> w = g.weight;
    Poly out;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> a(25, 0.0);
        double b[5] = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < n; ++i)
            for (int r = 0; r < 5; ++r) {
                const double tr = use[r] ? term(r, g.u[i], g.v[i]) : 0.0;
                b[r] += w[i] * tr * g.gain[i];
                for (int c = 0; c < 5; ++c) a[size_t(r * 5 + c)] += w[i] * tr * (use[c] ? term(c, g.u[i], g.v[i]) : 0.0);
            }
        for (int k = 0; k < 5; ++k)
            if (!use[k]) a[size_t(k * 5 + k)] = 1;
        if (!cholesky(a, 5)) return Poly{};
        cholesky_solve(a, 5, b);
        for (int k = 0; k < 5; ++k) out.a[k] = use[k] ? b[k] : 0.0;
        std::vector<double> dev(n);
        for (size_t i = 0; i < n; ++i) dev[i] = std::fabs(g.gain[i] - out.at(g.u[i], g.v[i])) / centre;
        out.spread = kMadToSigma * median(dev);
        for (size_t i = 0; i < n; ++i)
            if (dev[i] > 3 * out.spread) w[i] = 0;
    }
    out.ok = true;
    return out;
}

// Monotone along each coordinate over the picture: the quadratic's turning
// point lies outside [-1, 1].
bool monotone(const Poly& q) {
    return std::fabs(q.a[1]) >= 2 * std::fabs(q.a[3]) && std::fabs(q.a[2]) >= 2 * std::fabs(q.a[4]);
}

// Its lowest value over the picture relative to its mean (a monotone one's
// is at a corner).
double lowest(const Poly& q) {
    double m = INFINITY;
    for (double u : {-1.0, 1.0})
        for (double v : {-1.0, 1.0}) m = std::min(m, q.at(u, v));
    return m / q.a[0];
}

}  // namespace

EnvelopeFit fit_envelope(const GainGroups& g, double centre, const Parameters& p) {
    EnvelopeFit out;
    const size_t n = g.gain.size();
    if (!(centre > 0) || n == 0) return out;
    std::vector<double> dev(n);
    for (size_t i = 0; i < n; ++i) dev[i] = std::fabs(g.gain[i] / centre - 1);
    out.flat_spread = kMadToSigma * median(dev);
    out.spread = out.flat_spread;
    if (int(n) < p.envelope_min_groups || !(out.flat_spread > p.max_spread)) return out;
    // An axis the groups take fewer than three positions along cannot show a
    // trend along it apart from the picture's.
    const bool along_u = positions(g.u) >= 3, along_v = positions(g.v) >= 3;
    if (!along_u && !along_v) return out;
    const bool linear[5] = {true, along_u, along_v, false, false};
    Poly best = fit(g, linear, centre);
    if (!best.ok || !(best.a[0] > 0)) return out;
    const char* order = "linear";
    const bool quadratic[5] = {true, along_u, along_v, along_u, along_v};
    if (int(n) >= p.envelope_quadratic_groups) {
        const Poly q = fit(g, quadratic, centre);
        if (q.ok && q.a[0] > 0 && q.spread <= p.envelope_explain * best.spread && monotone(q))
            best = q, order = "quadratic";
    }
    // Edge to edge along each axis, relative to its mean (monotone: the
    // ends are the extremes).
    const double range = std::max(std::fabs(best.at(1, 0) - best.at(-1, 0)), std::fabs(best.at(0, 1) - best.at(0, -1))) /
                         best.a[0];
    char buf[300];
    const double low = lowest(best);
    std::snprintf(buf, sizeof buf,
                  "strength varies %.0f%% over cells, %.0f%% around a %s envelope (limit %.0f%% of it), "
                  "lowest %.2f of its mean (limit %.2f), changing %.0f%% edge to edge (needs %.0f%%)",
                  100 * out.flat_spread, 100 * best.spread, order, 100 * p.envelope_explain, low, p.envelope_floor,
                  100 * range, 100 * p.envelope_min_range);
    out.figures = buf;
    if (!(best.spread <= p.envelope_explain * out.flat_spread) || !(low >= p.envelope_floor) ||
        !(range >= p.envelope_min_range))
        return out;
    out.taken = true;
    out.spread = best.spread;
    out.envelope = Envelope{best.a[1] / best.a[0], best.a[3] / best.a[0], best.a[2] / best.a[0], best.a[4] / best.a[0]};
    for (size_t i = 0; i < n; ++i) out.fitted.push_back(best.at(g.u[i], g.v[i]));
    return out;
}

}  // namespace stripe_model
