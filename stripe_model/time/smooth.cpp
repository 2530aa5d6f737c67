// Time: the smoothed estimate at one frame.
#include <algorithm>
#include <cmath>

#include "stripe_model/fit/fit.h"
#include "stripe_model/time/time.h"

namespace stripe_model {
namespace {

// The tricube weights of the on-run around ci, in frames from it (dd).
struct Weights {
    size_t a = 0, b = 0;
    std::vector<double> w, dd;
    double S0 = 0, S1 = 0, S2 = 0;
};

Weights weights(const Series& s, size_t ci, const Parameters& p, int& frames) {
    const size_t N = s.index.size();
    Weights k;
    k.a = ci, k.b = ci;
    while (k.a > 0 && s.on[k.a - 1]) --k.a;
    while (k.b + 1 < N && s.on[k.b + 1]) ++k.b;
    const int64_t centre = s.index[ci];
    const double hw = p.smooth_halfwidth + 1.0;
    k.w.assign(N, 0.0);
    k.dd.assign(N, 0.0);
    for (size_t i = k.a; i <= k.b; ++i) {
        const double d = double(s.index[i] - centre);
        const double u = std::fabs(d) / hw;
        if (u >= 1) continue;
        double v = 0;
        for (double x : *s.var[i]) v += x;
        k.w[i] = std::pow(1 - u * u * u, 3) / std::max(v, 1e-12);
        k.dd[i] = d;
        k.S0 += k.w[i];
        k.S1 += k.w[i] * d;
        k.S2 += k.w[i] * d * d;
        ++frames;
    }
    return k;
}

// Row `which` of the inverse of the n x n matrix g (Gauss-Jordan): the
// weights of the normal equations' right-hand sides in that unknown. False
// where g is singular.
bool inverse_row(std::vector<cd> g, int n, int which, cd* row) {
    std::vector<cd> inv(size_t(n * n), 0.0);
    for (int i = 0; i < n; ++i) inv[size_t(i * n + i)] = 1;
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(g[size_t(r * n + c)]) > std::abs(g[size_t(piv * n + c)])) piv = r;
        if (!(std::abs(g[size_t(piv * n + c)]) > 1e-12)) return false;
        for (int k = 0; k < n; ++k) {
            std::swap(g[size_t(c * n + k)], g[size_t(piv * n + k)]);
            std::swap(inv[size_t(c * n + k)], inv[size_t(piv * n + k)]);
        }
        const cd d = g[size_t(c * n + c)];
        for (int k = 0; k < n; ++k) g[size_t(c * n + k)] /= d, inv[size_t(c * n + k)] /= d;
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const cd m = g[size_t(r * n + c)];
            for (int k = 0; k < n; ++k) g[size_t(r * n + k)] -= m * g[size_t(c * n + k)], inv[size_t(r * n + k)] -= m * inv[size_t(c * n + k)];
        }
    }
    for (int k = 0; k < n; ++k) row[k] = inv[size_t(which * n + k)];
    return true;
}

// The constant and the straight-line fits again with the picture's part of
// the amplitudes as one more unknown, where the picture moved under the
// track over the span: per band and term, v_i = c (+ l d_i) + P u_i, u_i the
// turn the picture's shift gives (the drift's turn included, as v is turned
// by it). The picture's leakage stays from frame to frame where it barely
// moves and differs from band to band, so the bands' spread counts it as
// the estimate's error; the estimate at the frame is c. A term is fitted so
// only where the picture's path, less what a constant (and a line) in time
// can follow, keeps `smooth_motion_min` of its power, and kept only where
// the bands then agree at least as well.
void take_out_picture(const std::vector<int>& orders, const Series& s, size_t ci, double omega, const Weights& k,
                      bool linear, const std::vector<double>& band_w, std::vector<cd>& zc, std::vector<double>& vc,
                      std::vector<cd>& zl, std::vector<double>& vl, const Parameters& p) {
    const size_t H = orders.size(), B = band_w.size();
    if (s.position.size() != s.index.size() || !(s.frequency > 0) || !std::isfinite(s.position[ci])) return;
    for (size_t i = k.a; i <= k.b; ++i)
        if (k.w[i] != 0 && !std::isfinite(s.position[i])) return;
    std::vector<cd> band_c(B * H, 0.0), band_l(B * H, 0.0);
    std::vector<uint8_t> fitted(H, 0);  // terms the picture turned enough
    for (size_t h = 0; h < H; ++h) {
        // Columns 1, u (constant) and 1, d, u (line); their normal matrices.
        std::vector<cd> u(k.b + 1, 0.0), rot(k.b + 1, 0.0);
        std::vector<cd> g2(4, 0.0), g3(9, 0.0);
        for (size_t i = k.a; i <= k.b; ++i) {
            if (k.w[i] == 0) continue;
            const double turn = double(orders[h]) * omega * k.dd[i];
            rot[i] = std::polar(1.0, -turn);
            u[i] = std::polar(1.0, -turn - 2 * M_PI * double(orders[h]) * s.frequency * (s.position[i] - s.position[ci]));
            const cd x[3] = {1.0, k.dd[i], u[i]};
            const cd x2[2] = {1.0, u[i]};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) g3[size_t(a * 3 + b)] += k.w[i] * std::conj(x[a]) * x[b];
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b) g2[size_t(a * 2 + b)] += k.w[i] * std::conj(x2[a]) * x2[b];
        }
        // What of the picture's path a constant leaves, and a line.
        const double d2 = 1 - std::norm(g2[1]) / (k.S0 * k.S0);
        cd r2[2], r3[3];
        if (!(d2 >= p.smooth_motion_min) || !inverse_row(g2, 2, 0, r2)) continue;
        bool line = linear && inverse_row(g3, 3, 0, r3);
        if (line) {
            // What of u the constant and the line leave: one over the
            // inverse's diagonal there.
            cd last[3];
            line = inverse_row(g3, 3, 2, last) && 1 / (last[2].real() * k.S0) >= p.smooth_motion_min;
        }
        if (linear && !line) continue;
        fitted[h] = 1;
        for (size_t bb = 0; bb < B; ++bb) {
            if (band_w[bb] <= 0) continue;
            cd q[3] = {0.0, 0.0, 0.0};
            for (size_t i = k.a; i <= k.b; ++i) {
                if (k.w[i] == 0) continue;
                const cd v = rot[i] * s.data[i]->band_z[bb * H + h];
                q[0] += k.w[i] * v;
                q[1] += k.w[i] * k.dd[i] * v;
                q[2] += k.w[i] * std::conj(u[i]) * v;
            }
            band_c[bb * H + h] = r2[0] * q[0] + r2[1] * q[2];
            band_l[bb * H + h] = line ? r3[0] * q[0] + r3[1] * q[1] + r3[2] * q[2] : band_c[bb * H + h];
        }
    }
    std::vector<cd> mc, ml;
    std::vector<double> wc, wl;
    combine_bands(H, band_c, band_w, mc, wc, p);
    combine_bands(H, band_l, band_w, ml, wl, p);
    for (size_t h = 0; h < H; ++h) {
        if (!fitted[h] || !(wc[h] <= vc[h])) continue;
        zc[h] = mc[h], vc[h] = wc[h];
        zl[h] = ml[h], vl[h] = wl[h];
    }
}

}  // namespace

Smoothed smooth(const std::vector<int>& orders, const Series& s, size_t ci, double omega, const Parameters& p) {
    const size_t H = orders.size();
    Smoothed out;
    out.z.assign(H, 0.0);
    out.var.assign(H, 1e30);
    const Weights k = weights(s, ci, p, out.frames);
    const double S0 = k.S0, S1 = k.S1, S2 = k.S2;
    if (!(S0 > 0)) return out;
    const double det = S0 * S2 - S1 * S1;
    const bool linear = out.frames >= p.min_line_frames && det > 1e-9 * S0 * S2 && det > 0;
    const size_t B = s.data[ci]->band_w.size();
    // Band by band, a constant and a straight line in time.
    std::vector<cd> band_c(B * H, 0.0), band_l(B * H, 0.0);
    std::vector<double> band_w = s.data[ci]->band_w;
    std::vector<cd> rot(H);
    for (size_t i = k.a; i <= k.b; ++i) {
        if (k.w[i] == 0) continue;
        const double lc = k.w[i] / S0, ll = linear ? k.w[i] * (S2 - S1 * k.dd[i]) / det : lc;
        const TrackFrame& tf = *s.data[i];
        for (size_t h = 0; h < H; ++h) rot[h] = std::polar(1.0, -double(orders[h]) * omega * k.dd[i]);
        for (size_t bb = 0; bb < B; ++bb) {
            if (tf.band_w[bb] <= 0) {
                band_w[bb] = 0;
                continue;
            }
            for (size_t h = 0; h < H; ++h) {
                const cd v = rot[h] * tf.band_z[bb * H + h];
                band_c[bb * H + h] += lc * v;
                band_l[bb * H + h] += ll * v;
            }
        }
    }
    std::vector<cd> zc, zl;
    std::vector<double> vc, vl;
    combine_bands(H, band_c, band_w, zc, vc, p);
    combine_bands(H, band_l, band_w, zl, vl, p);
    if (p.smooth_motion) take_out_picture(orders, s, ci, omega, k, linear, band_w, zc, vc, zl, vl, p);
    // The line where the change it finds outweighs the noise it adds.
    double mse_c = 0, mse_l = 0;
    for (size_t h = 0; h < H; ++h) {
        mse_c += vc[h] + std::max(0.0, std::norm(zl[h] - zc[h]) - std::max(0.0, vl[h] - vc[h]));
        mse_l += vl[h];
    }
    if (mse_l < mse_c) {
        out.z = zl;
        out.var = vl;
    } else {
        out.z = zc;
        out.var = vc;
    }
    return out;
}

EmissionEvidence shrink_for_emission(const std::vector<int>& orders, const Smoothed& sm, double unit,
                                     double max_strength, const Parameters& p, Component& out) {
    EmissionEvidence e;
    for (size_t h = 0; h < sm.z.size(); ++h) e.snr += std::norm(sm.z[h]) / sm.var[h];
    e.need = p.emit_snr + p.emit_snr_per_term * double(sm.z.size());
    e.max_strength = max_strength;
    Component raw;
    for (size_t h = 0; h < sm.z.size(); ++h) raw.harmonics.push_back({orders[h], sm.z[h].real(), -sm.z[h].imag()});
    e.unshrunk = peak_deviation(raw, 8);
    for (size_t h = 0; h < sm.z.size(); ++h) {
        const double power = std::norm(sm.z[h]);
        const double k = power > 0 ? std::max(0.0, 1 - p.shrink * sm.var[h] / power) : 0.0;
        out.harmonics.push_back({orders[h], k * sm.z[h].real() * unit, -k * sm.z[h].imag() * unit});
    }
    return e;
}

}  // namespace stripe_model
