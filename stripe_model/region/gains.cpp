// Region: cell gains.
#include <algorithm>

#include "stripe_model/region/gains.h"

namespace stripe_model {
namespace {

// Per trend group: the track's own trend reduction (R, [group][term][2])
// and the pattern's reduced norm in phase and in quadrature.
struct GroupReduction {
    std::vector<double> R, den_a, den_q;
};

// For each trend group, sums its cells' trend normals (nn), term-trend cross products (gram_n) and
// term gram (gram). It then regresses the terms on the two trend components (R = Hn times the
// inverse of N) and keeps the gram left once the trend is removed (Gk = Hh minus R times Hn
// transposed). den_a and den_q are the pattern's norms under that reduced gram.
GroupReduction reduce_groups(const Design& d, const Track& t, const std::vector<double>& th,
                             const std::vector<double>& tq) {
    const int G = int(d.gstart.size()) - 1, T = t.terms;
    GroupReduction out;
    out.R.assign(size_t(G) * size_t(T) * 2, 0.0);
    out.den_a.assign(size_t(G), 0.0);
    out.den_q.assign(size_t(G), 0.0);
    // Gk is shared across groups: every entry is overwritten for each k before it is read.
    std::vector<double> Gk(size_t(T * T));
    for (int k = 0; k < G; ++k) {
        double n00 = 0, n01 = 0, n11 = 0;
        std::vector<double> Hn(size_t(T * 2), 0.0), Hh(size_t(T * T), 0.0);
        // Group k covers cells gstart[k] up to gstart[k+1]; nn holds each cell's symmetric 2 by 2
        // trend matrix as three values.
        for (int j = d.gstart[size_t(k)]; j < d.gstart[size_t(k) + 1]; ++j) {
            n00 += d.nn[size_t(j) * 3];
            n01 += d.nn[size_t(j) * 3 + 1];
            n11 += d.nn[size_t(j) * 3 + 2];
            for (int e = 0; e < T * 2; ++e) Hn[size_t(e)] += t.gram_n[size_t(j) * size_t(T * 2) + size_t(e)];
            for (int e = 0; e < T * T; ++e) Hh[size_t(e)] += t.gram[size_t(j) * size_t(T * T) + size_t(e)];
        }
        double i00, i01, i11;
        invert_trend(n00, n01, n11, i00, i01, i11);
        double* Rk = out.R.data() + size_t(k) * size_t(T) * 2;
        for (int m = 0; m < T; ++m) {
            Rk[m * 2] = Hn[size_t(m * 2)] * i00 + Hn[size_t(m * 2 + 1)] * i01;
            Rk[m * 2 + 1] = Hn[size_t(m * 2)] * i01 + Hn[size_t(m * 2 + 1)] * i11;
        }
        for (int m = 0; m < T; ++m)
            for (int u = 0; u < T; ++u)
                Gk[size_t(m * T + u)] =
                    Hh[size_t(m * T + u)] - Rk[m * 2] * Hn[size_t(u * 2)] - Rk[m * 2 + 1] * Hn[size_t(u * 2 + 1)];
        // qa and qq are the quadratic forms of th and tq under Gk, the least-squares denominators
        // of the in-phase and quadrature gains.
        double qa = 0, qq = 0;
        for (int m = 0; m < T; ++m)
            for (int u = 0; u < T; ++u) {
                qa += th[size_t(m)] * Gk[size_t(m * T + u)] * th[size_t(u)];
                qq += tq[size_t(m)] * Gk[size_t(m * T + u)] * tq[size_t(u)];
            }
        out.den_a[size_t(k)] = qa;
        out.den_q[size_t(k)] = qq;
    }
    return out;
}

// Turns each harmonic's pair of terms (dh) as a complex number.
void turn_terms(const Track& t, const std::vector<cd>& rot, std::vector<double>& dh, std::vector<cd>& c) {
    // c accumulates, so it must start at zero; a harmonic with no terms stays 0.
    std::fill(c.begin(), c.end(), 0.0);
    for (int m = 0; m < t.terms; ++m) {
        const size_t h = size_t(t.term_h[size_t(m)]);
        // A cosine term is the real part and a sine term the negated imaginary part of its
        // harmonic, the same rule used when reading back, so a harmonic's two terms turn together
        // as one complex number.
        if (t.term_sin[size_t(m)])
            c[h] += cd(0, -dh[size_t(m)]);
        else
            c[h] += dh[size_t(m)];
    }
    for (size_t h = 0; h < c.size(); ++h) c[h] *= rot[h];
    for (int m = 0; m < t.terms; ++m) {
        const size_t h = size_t(t.term_h[size_t(m)]);
        dh[size_t(m)] = t.term_sin[size_t(m)] ? -c[h].imag() : c[h].real();
    }
}

}  // namespace

// For each on-frame, band and group, sums the track's dot products with the terms and removes the
// trend through the group's R. It turns them to frame centre and projects them onto the pattern in
// phase and in quadrature. The denominators add the group's fixed reduced norm once per on-frame.
CellGains cell_gains(const AxisGeometry& g, const Design& d, Window& w, const Track& t, const Series& s, double omega,
                     int64_t centre, const std::vector<cd>& pattern) {
    const int o = int(t.o), B = g.bands, J = g.segments, G = int(d.gstart.size()) - 1, T = t.terms;
    const size_t H = t.orders.size();
    // The pattern as terms, in phase and a quarter turn on.
    std::vector<double> th(static_cast<size_t>(T)), tq(static_cast<size_t>(T));
    for (int m = 0; m < T; ++m) {
        // Multiplying by -i turns each harmonic a quarter turn, so tq is the pattern's quadrature
        // partner.
        const cd z = pattern[size_t(t.term_h[size_t(m)])], q = pattern[size_t(t.term_h[size_t(m)])] * cd(0, -1);
        th[size_t(m)] = t.term_sin[size_t(m)] ? -z.imag() : z.real();
        tq[size_t(m)] = t.term_sin[size_t(m)] ? -q.imag() : q.real();
    }
    const GroupReduction red = reduce_groups(d, t, th, tq);
    CellGains out;
    out.B = B, out.G = G;
    const size_t U = size_t(B) * size_t(G);
    out.a_num.assign(U, 0.0), out.a_den.assign(U, 0.0), out.q_num.assign(U, 0.0), out.q_den.assign(U, 0.0);
    out.level.assign(U, 0.0);
    std::vector<double> dh(static_cast<size_t>(T));
    std::vector<cd> c(H), rot(H);
    for (size_t i = 0; i < s.index.size(); ++i) {
        if (!s.on[i]) continue;
        ++out.on_frames;
        const FrameRec& r = *w.frame(s.index[i]);
        const TrackFrame& tf = r.tracks.at(t.id);
        const std::vector<double>& trends = r.stats.trends[o];
        const std::vector<float>& levels = r.stats.levels[o];
        // When levels do not hold one value per band and segment, this frame adds no level.
        const bool have_levels = levels.size() == size_t(B) * size_t(J);
        for (size_t h = 0; h < H; ++h)
            rot[h] = std::polar(1.0, -double(t.orders[h]) * omega * double(s.index[i] - centre));
        for (int b = 0; b < B; ++b)
            for (int k = 0; k < G; ++k) {
                std::fill(dh.begin(), dh.end(), 0.0);
                double dn0 = 0, dn1 = 0, lv = 0;
                for (int j = d.gstart[size_t(k)]; j < d.gstart[size_t(k) + 1]; ++j) {
                    if (have_levels)
                        lv += double(levels[size_t(b) * size_t(J) + size_t(j)]) * double(g.seg[size_t(j) + 1] - g.seg[size_t(j)]);
                    const float* dots = tf.dots.data() + (size_t(b) * size_t(J) + size_t(j)) * size_t(t.stride);
                    for (int m = 0; m < T; ++m) dh[size_t(m)] += dots[m];
                    dn0 += trends[(size_t(b) * size_t(J) + size_t(j)) * 2];
                    dn1 += trends[(size_t(b) * size_t(J) + size_t(j)) * 2 + 1];
                }
                const double* Rk = red.R.data() + size_t(k) * size_t(T) * 2;
                // Subtracting R times the trend sums leaves the part of the dots the trend does
                // not explain, matching the reduced norms in den_a and den_q.
                for (int m = 0; m < T; ++m) dh[size_t(m)] -= Rk[m * 2] * dn0 + Rk[m * 2 + 1] * dn1;
                // With no drift every rotation is 1, so turning is skipped.
                if (omega != 0) turn_terms(t, rot, dh, c);
                double an = 0, qn = 0;
                for (int m = 0; m < T; ++m) {
                    an += th[size_t(m)] * dh[size_t(m)];
                    qn += tq[size_t(m)] * dh[size_t(m)];
                }
                // Index [band][group]: with G = 4, band 1 and group 2 give u = 6.
                const size_t u = size_t(b) * size_t(G) + size_t(k);
                out.level[u] += lv / double(g.seg[size_t(d.gstart[size_t(k) + 1])] - g.seg[size_t(d.gstart[size_t(k)])]);
                out.a_num[u] += an;
                out.q_num[u] += qn;
                out.a_den[u] += red.den_a[size_t(k)];
                out.q_den[u] += red.den_q[size_t(k)];
            }
    }
    // With no on-frames, level stays 0 and there is no division by zero.
    if (out.on_frames > 0)
        for (double& v : out.level) v /= out.on_frames;
    return out;
}

CellGains gain_cells(const CellGains& c, double min_level) {
    CellGains out = c;
    for (size_t u = 0; u < c.level.size(); ++u) {
        const double above = c.level[u];
        // Scaling the pattern by s scales its dot with the data by s and its norm by s squared, so
        // num/den is divided by s. Cells under min_level get s = 0, a zero denominator, and drop
        // out wherever a_den > 0 is required.
        const double s = above >= min_level ? above / kGainLevels : 0.0;
        out.a_num[u] *= s;
        out.q_num[u] *= s;
        out.a_den[u] *= s * s;
        out.q_den[u] *= s * s;
    }
    return out;
}

}  // namespace stripe_model
