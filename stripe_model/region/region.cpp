// Region: the best rectangle of cells and the consistency figures.
#include "stripe_model/region/region.h"

#include <algorithm>
#include <cmath>

#include "stripe_model/region/envelope.h"
#include "stripe_model/region/gains.h"

namespace stripe_model {
namespace {

// Noise per unit weight, from the quadrature gains (or, where the pattern
// has no quadrature, from the in-phase ones); 0 when there are too few.
double gain_noise(const CellGains& c, bool& quadrature) {
    const size_t U = c.a_num.size();
    std::vector<double> q2;
    for (size_t i = 0; i < U; ++i)
        if (c.q_den[i] > 1e-9 * (c.a_den[i] + 1e-300)) q2.push_back(c.q_num[i] * c.q_num[i] / c.q_den[i]);
    quadrature = q2.size() >= U / 2 && q2.size() >= 4;
    if (!quadrature) {
        q2.clear();
        std::vector<double> av;
        for (size_t i = 0; i < U; ++i)
            if (c.a_den[i] > 0) av.push_back(c.a_num[i] / c.a_den[i]);
        const double m = median(av);
        for (size_t i = 0; i < U; ++i)
            if (c.a_den[i] > 0) q2.push_back((c.a_num[i] / c.a_den[i] - m) * (c.a_num[i] / c.a_den[i] - m) * c.a_den[i]);
    }
    if (q2.size() < 4) return 0;
    return median(q2) / kChi2Median + 1e-30;
}

// The noise the consistency is judged by: how much the gains differ from
// band to band over the same stretch of the profile (the spread the
// estimate's own variance comes from), a tenth of the largest differences
// left out.
double band_noise(const CellGains& c, bool quadrature, double noise) {
    std::vector<double> e2;
    for (int k = 0; k < c.G; ++k) {
        double sa = 0, sd = 0, sq = 0, sqd = 0;
        int n = 0;
        for (int b = 0; b < c.B; ++b) {
            const size_t u = size_t(b) * size_t(c.G) + size_t(k);
            if (!(c.a_den[u] > 0)) continue;
            sa += c.a_num[u], sd += c.a_den[u], sq += c.q_num[u], sqd += c.q_den[u];
            ++n;
        }
        if (n < 3) continue;
        const double ma = sa / sd, mq = sqd > 0 ? sq / sqd : 0.0;
        const double f = double(n) / double(n - 1);
        for (int b = 0; b < c.B; ++b) {
            const size_t u = size_t(b) * size_t(c.G) + size_t(k);
            if (!(c.a_den[u] > 0)) continue;
            const double da = c.a_num[u] / c.a_den[u] - ma;
            e2.push_back(f * da * da * c.a_den[u]);
            if (quadrature && c.q_den[u] > 0) {
                const double dq = c.q_num[u] / c.q_den[u] - mq;
                e2.push_back(f * dq * dq * c.q_den[u]);
            }
        }
    }
    if (e2.size() < 8) return noise;
    std::sort(e2.begin(), e2.end());
    const size_t keep = e2.size() - e2.size() / 10;
    double acc = 0;
    for (size_t i = 0; i < keep; ++i) acc += e2[i];
    return acc / double(keep) / kChi2TrimmedMean + 1e-30;
}

// Rectangle sums of the in-phase gains' numerators and denominators.
struct Prefix {
    int Gp = 0;
    std::vector<double> pn, pd;
    Prefix(const CellGains& c) : Gp(c.G + 1), pn(size_t(c.B + 1) * size_t(c.G + 1), 0.0), pd(pn.size(), 0.0) {
        for (int b = 0; b < c.B; ++b)
            for (int k = 0; k < c.G; ++k) {
                const size_t i = size_t(b) * size_t(c.G) + size_t(k);
                const size_t o2 = size_t(b + 1) * size_t(Gp) + size_t(k + 1);
                pn[o2] = c.a_num[i] + pn[o2 - 1] + pn[o2 - size_t(Gp)] - pn[o2 - size_t(Gp) - 1];
                pd[o2] = c.a_den[i] + pd[o2 - 1] + pd[o2 - size_t(Gp)] - pd[o2 - size_t(Gp) - 1];
            }
    }
    double sum(const std::vector<double>& p, int b0, int b1, int k0, int k1) const {
        return p[size_t(b1) * size_t(Gp) + size_t(k1)] - p[size_t(b0) * size_t(Gp) + size_t(k1)] -
               p[size_t(b1) * size_t(Gp) + size_t(k0)] + p[size_t(b0) * size_t(Gp) + size_t(k0)];
    }
    // Log-likelihood of "the stripe is in this rectangle" against "it is
    // nowhere", in noise units, with the best common gain.
    double fit(int b0, int b1, int k0, int k1, double noise) const {
        const double num = sum(pn, b0, b1, k0, k1), den = sum(pd, b0, b1, k0, k1);
        return num > 0 && den > 0 ? num * num / den / (2 * noise) : 0.0;
    }
};

// The rectangle that explains the gains clearly better than the whole
// picture, or the whole picture.
void best_rectangle(const AxisGeometry& g, const Design& d, const Track& t, const Prefix& px, int B, int G,
                    double noise, const Parameters& p, int rect[4]) {
    // A part of the picture must be a good share of it and hold many
    // periods along the profile: a few periods over a small patch are as
    // likely an object's detail (bars, a face, a row of dots).
    const double period = 1.0 / t.f;
    auto long_enough = [&](int k0, int k1) {
        return double(g.seg[size_t(d.gstart[size_t(k1)])] - g.seg[size_t(d.gstart[size_t(k0)])]) >=
               p.region_periods * period;
    };
    const double whole = px.fit(0, B, 0, G, noise);
    rect[0] = 0, rect[1] = B, rect[2] = 0, rect[3] = G;
    // A part of the picture must explain clearly more than the whole: a
    // stripe over the whole picture shows a little more in some parts than
    // in others, the picture's leakage varying.
    double best = p.region_gain * whole + p.region_penalty;
    for (int b0 = 0; b0 < B; ++b0)
        for (int b1 = b0 + 1; b1 <= B; ++b1)
            for (int k0 = 0; k0 < G; ++k0)
                for (int k1 = k0 + 1; k1 <= G; ++k1) {
                    if (p.region_share * (b1 - b0) * (k1 - k0) < B * G || p.region_band_share * (b1 - b0) < B ||
                        (b1 - b0) * (k1 - k0) < p.region_cells || (b1 - b0 == B && k1 - k0 == G) ||
                        !long_enough(k0, k1))
                        continue;
                    const double v = px.fit(b0, b1, k0, k1, noise);
                    if (v > best) {
                        best = v;
                        rect[0] = b0, rect[1] = b1, rect[2] = k0, rect[3] = k1;
                    }
                }
}

// The groups' gains, weights and centres on the picture (-1 to 1 across
// its width and height).
GainGroups group_positions(const AxisGeometry& g, const Design& d, const Track& t, const std::vector<double>& ga,
                           const std::vector<double>& gw, const std::vector<std::vector<int>>& where) {
    GainGroups out{ga, gw, {}, {}};
    const double across = double(g.band_start.back()), along = double(g.seg.back());
    for (const std::vector<int>& k : where) {
        const double a = double(g.band_start[size_t(k[0])] + g.band_start[size_t(k[1])]) / across - 1;
        const double l = double(g.seg[size_t(d.gstart[size_t(k[2])])] + g.seg[size_t(d.gstart[size_t(k[3])])]) / along - 1;
        out.u.push_back(t.o == Orientation::Vertical ? l : a);
        out.v.push_back(t.o == Orientation::Vertical ? a : l);
    }
    return out;
}

// Consistency over groups of cells inside the rectangle: the gain must not
// vary beyond what the bands' spread explains. Robust measures: picture
// detail makes a few groups stray far.
void consistency(const AxisGeometry& g, const Design& d, const Track& t, const CellGains& c, const Prefix& px,
                 double noise, double bnoise, const Parameters& p, RegionFigures& out) {
    const int* rect = out.rect;
    const int gb = std::max(1, (rect[1] - rect[0]) / p.consistency_groups),
              gk = std::max(1, (rect[3] - rect[2]) / p.consistency_groups);
    std::vector<double> ga, gw, gq2;
    std::vector<std::vector<int>> where;
    for (int b = rect[0]; b < rect[1]; b += gb)
        for (int k = rect[2]; k < rect[3]; k += gk) {
            const int b1 = std::min(b + gb, rect[1]), k1 = std::min(k + gk, rect[3]);
            const double an = px.sum(px.pn, b, b1, k, k1), ad = px.sum(px.pd, b, b1, k, k1);
            if (!(ad > 0)) continue;
            where.push_back({b, b1, k, k1});
            double qn = 0, qd = 0;
            for (int bb = b; bb < b1; ++bb)
                for (int kk = k; kk < k1; ++kk) {
                    qn += c.q_num[size_t(bb) * size_t(c.G) + size_t(kk)];
                    qd += c.q_den[size_t(bb) * size_t(c.G) + size_t(kk)];
                }
            ga.push_back(an / ad);
            gw.push_back(ad);
            if (out.quadrature && qd > 0) gq2.push_back(qn * qn / qd);
        }
    // The groups' own noise from their quadrature gains: picture leakage is
    // correlated between neighbouring cells.
    const double group_noise = gq2.size() >= 3 ? median(gq2) / kChi2Median + 1e-30 : noise;
    out.groups = int(ga.size());
    const double centre_gain = median(ga);
    // Over the whole picture the strength may change smoothly across it.
    std::vector<double> expected(ga.size(), centre_gain);
    const bool whole = rect[0] == 0 && rect[1] == c.B && rect[2] == 0 && rect[3] == c.G;
    if (whole && p.envelope_explain > 0) {
        const EnvelopeFit e = fit_envelope(group_positions(g, d, t, ga, gw, where), centre_gain, p);
        out.flat_spread = e.flat_spread;
        out.envelope_figures = e.figures;
        if (e.taken) {
            out.enveloped = true;
            out.envelope = e.envelope;
            expected = e.fitted;
        }
    }
    // The smaller of the two noises: what is left of the spread is then
    // never less than either noise allows.
    const double least_noise = std::min(bnoise, group_noise);
    std::vector<double> dev, excess, z2;
    for (size_t i = 0; i < ga.size(); ++i) {
        const double d = (ga[i] - expected[i]) / centre_gain;
        dev.push_back(std::fabs(d));
        excess.push_back(std::sqrt(std::max(0.0, d * d - least_noise / gw[i] / (centre_gain * centre_gain))));
        z2.push_back((ga[i] - expected[i]) * (ga[i] - expected[i]) * gw[i] / bnoise);
    }
    out.spread = kMadToSigma * median(dev);
    out.spread_beyond_noise = kMadToSigma * median(excess);
    out.chi = median(z2) / kChi2Median;
    out.chi_q = out.chi * bnoise / group_noise;
    // Where subtracting would add energy beyond doubt, the pattern is not
    // subtracted: a gain's variance is the noise over its weight.
    for (size_t i = 0; i < ga.size(); ++i) {
        if (0.5 * expected[i] / centre_gain - ga[i] > p.energy_z * std::sqrt(group_noise / gw[i])) {
            ++out.left;
            out.lowest_gain = std::min(out.lowest_gain, ga[i]);
        } else {
            out.keep.push_back(where[i]);
        }
    }
}

}  // namespace

namespace {

RegionFigures figures(const AxisGeometry& g, const Design& d, const Track& t, const CellGains& c, const Parameters& p) {
    RegionFigures out;
    if (c.on_frames == 0) return out;
    const double noise = gain_noise(c, out.quadrature);
    if (noise == 0) return out;
    out.measured = true;
    const double bnoise = band_noise(c, out.quadrature, noise);
    const Prefix px(c);
    best_rectangle(g, d, t, px, c.B, c.G, noise, p, out.rect);
    out.strength = px.fit(out.rect[0], out.rect[1], out.rect[2], out.rect[3], noise);
    const RegionFigures base = out;
    consistency(g, d, t, c, px, noise, bnoise, p, out);
    out.partial = out.rect[0] > 0 || out.rect[1] < c.B || out.rect[2] > 0 || out.rect[3] < c.G;
    // A stripe that fades out towards one side shows most in the part where
    // it is strong: the whole picture under an envelope that leaves the
    // groups consistent explains it better than the part alone.
    if (out.partial && p.envelope_explain > 0) {
        RegionFigures whole = base;
        whole.rect[0] = 0, whole.rect[1] = c.B, whole.rect[2] = 0, whole.rect[3] = c.G;
        whole.strength = px.fit(0, c.B, 0, c.G, noise);
        consistency(g, d, t, c, px, noise, bnoise, p, whole);
        if (whole.enveloped && whole.spread <= p.max_spread) return whole;
    }
    return out;
}

}  // namespace

RegionHypotheses find_region(const Layout::Impl& L, const Design& d, Window& w, const Track& t, const Series& s,
                             double omega, int64_t centre, const std::vector<cd>& pattern) {
    const Parameters& p = L.params();
    const AxisGeometry& g = L.axis[int(t.o)];
    RegionHypotheses out;
    const CellGains c = cell_gains(g, d, w, t, s, omega, centre, pattern);
    out.effect[int(Effect::Additive)] = figures(g, d, t, c, p);
    if (L.settings.black >= 0)
        out.effect[int(Effect::Gain)] = figures(g, d, t, gain_cells(c, p.min_gain_level), p);
    return out;
}

std::vector<Rect> region_rects(const AxisGeometry& g, const Design& d, const Track& t, const RegionFigures& fig) {
    auto rect = [&](int b0, int b1, int64_t x0, int64_t x1) {
        const Rect r{x0, g.band_start[size_t(b0)], x1, g.band_start[size_t(b1)]};
        return t.o == Orientation::Horizontal ? Rect{r.y0, r.x0, r.y1, r.x1} : r;
    };
    if (fig.left == 0) return {rect(t.b0, t.b1, g.seg[size_t(t.j0)], g.seg[size_t(t.j1)])};
    std::vector<Rect> out;
    for (const std::vector<int>& k : fig.keep)
        out.push_back(rect(k[0], k[1], g.seg[size_t(d.gstart[size_t(k[2])])], g.seg[size_t(d.gstart[size_t(k[3])])]));
    return out;
}

}  // namespace stripe_model
