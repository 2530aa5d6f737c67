// Slanted stripes, detection and fit: plane waves in the tiles' spectra.
#include "stripe_model/oblique/waves.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <cstdlib>

#include "stripe_model/also_avx2.h"
#include "stripe_model/linalg.h"
#include "stripe_model/trace.h"

namespace stripe_model {
namespace {

constexpr int N = TileGeometry::N;
// A line's lobe (Blackman-Harris: four bins) and a bin more.
constexpr int kLobe = 5;

// Bin (kx, ky) of the half spectrum, wrapping ky and mirroring kx < 0.
bool half_bin(int kx, int ky, int& index) {
    if (kx < 0) kx = -kx, ky = -ky;
    if (kx > N / 2) return false;
    ky = ((ky % N) + N) % N;
    index = ky * TileGeometry::kBinsX + kx;
    return true;
}

int signed_ky(int row) { return row > N / 2 ? row - N : row; }

// The peak's offset from its bin along one direction (log-parabola).
double offset(double a, double b, double c) {
    if (!(a > 0 && b > 0 && c > 0)) return 0;
    const double la = std::log(a), lb = std::log(b), lc = std::log(c), den = la - 2 * lb + lc;
    return den < 0 ? std::clamp(0.5 * (la - lc) / den, -0.5, 0.5) : 0.0;
}

}  // namespace

double ring_z(const std::vector<double>& s, int kx, int ky, double count, const Parameters& p) {
    const double r = std::hypot(kx, ky);
    std::vector<double> ring;
    for (int row = 0; row < N; ++row) {
        const int jy = signed_ky(row);
        if (jy == 0) continue;
        for (int jx = 1; jx <= N / 2; ++jx) {
            const double rj = std::hypot(jx, jy);
            if (rj < r / 1.25 || rj > r * 1.25) continue;
            if (std::abs(jx - kx) <= kLobe && std::abs(jy - ky) <= kLobe) continue;
            ring.push_back(s[size_t(row * TileGeometry::kBinsX + jx)]);
        }
    }
    if (ring.size() < 12) return 0;
    const double med = median(ring);
    for (double& v : ring) v = std::fabs(v - med);
    const double mad = median(ring);
    int index = 0;
    half_bin(kx, ky, index);
    return (s[size_t(index)] - med) / (kMadToSigma * mad + p.spread_floor * p.spread_floor * count);
}

// Whether bin (kx, ky), of power c, stands above its eight neighbours;
// their powers (none outside the half spectrum) in `around`.
static bool local_peak(const std::vector<double>& s, int kx, int ky, double c, double around[3][3]) {
    bool peak = true;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int index = 0;
            around[dy + 1][dx + 1] = half_bin(kx + dx, ky + dy, index) ? s[size_t(index)] : 0.0;
            if ((dx || dy) && around[dy + 1][dx + 1] > c) peak = false;
        }
    return peak;
}

std::vector<WaveLine> detect_waves(const std::vector<double>& s, double count, const Settings& settings) {
    const Parameters& p = settings.parameters;
    std::vector<WaveLine> out;
    if (s.size() != size_t(TileGeometry::kBins) || !(count > 0)) return out;
    const double rmin = N / std::min(p.oblique_max_period, settings.max_period), rmax = N / settings.min_period;
    for (int row = 0; row < N; ++row) {
        const int ky = signed_ky(row);
        if (ky == 0) continue;
        for (int kx = 1; kx <= N / 2; ++kx) {
            const double r = std::hypot(kx, ky);
            if (r < rmin || r > rmax) continue;
            const double c = s[size_t(row * TileGeometry::kBinsX + kx)];
            if (!(std::sqrt(c / count) >= p.oblique_min_amplitude)) continue;
            double around[3][3];
            if (!local_peak(s, kx, ky, c, around)) continue;
            const double z = ring_z(s, kx, ky, count, p);
            if (z < p.oblique_detect_z) continue;
            WaveLine w;
            w.kx = kx, w.ky = ky;
            w.u = (kx + offset(around[1][0], c, around[1][2])) / N;
            w.v = (ky + offset(around[0][1], c, around[2][1])) / N;
            w.amplitude = std::sqrt(c / count);
            w.z = z;
            out.push_back(w);
        }
    }
    std::sort(out.begin(), out.end(), [](const WaveLine& a, const WaveLine& b) { return a.z > b.z; });
    return out;
}

std::vector<WaveLine> picture_lines(const std::vector<double>& s, double count, double z, const Parameters& p) {
    std::vector<WaveLine> out;
    if (s.size() != size_t(TileGeometry::kBins) || !(count > 0)) return out;
    for (int row = 0; row < N; ++row) {
        const int ky = signed_ky(row);
        for (int kx = 0; kx <= N / 2; ++kx) {
            if ((kx == 0 && ky <= 0) || std::hypot(kx, ky) < 1.5) continue;
            const double c = s[size_t(row * TileGeometry::kBinsX + kx)];
            if (!(std::sqrt(c / count) >= p.oblique_min_amplitude)) continue;
            double around[3][3];
            if (!local_peak(s, kx, ky, c, around)) continue;
            // On an axis the picture's edges pile up: a line there must
            // stand sharp against its neighbours along it.
            if (kx == 0 || ky == 0) {
                double flank = 0;
                int n = 0;
                for (int d = 2; d <= 3; ++d)
                    for (int sgn = -1; sgn <= 1; sgn += 2) {
                        int index = 0;
                        if (half_bin(kx == 0 ? 0 : kx + sgn * d, ky == 0 ? 0 : ky + sgn * d, index))
                            flank += s[size_t(index)], ++n;
                    }
                if (!(n > 0 && c > 4 * flank / n)) continue;
            } else if (ring_z(s, kx, ky, count, p) < z) {
                continue;
            }
            WaveLine w;
            w.kx = kx, w.ky = ky;
            w.u = (kx + offset(around[1][0], c, around[1][2])) / N;
            w.v = (ky + offset(around[0][1], c, around[2][1])) / N;
            w.amplitude = std::sqrt(c / count);
            out.push_back(w);
        }
    }
    return out;
}

namespace {

// Whether frequency a equals b or -b (the conjugate half), within `tol` bins.
bool same_line(double au, double av, double bu, double bv, double tol) {
    auto close = [&](double x, double y) {
        const double dx = (x - au) * N, dy = (y - av) * N;
        return std::fabs(dx - std::round(dx / N) * N) <= tol && std::fabs(dy - std::round(dy / N) * N) <= tol;
    };
    return close(bu, bv) || close(-bu, -bv);
}

}  // namespace

bool lattice_of(const std::vector<WaveLine>& lines, double u, double v, double amplitude, std::string& why) {
    // The candidate's own lines (its harmonics) are not the picture's.
    std::vector<const WaveLine*> others;
    for (const WaveLine& g : lines) {
        bool own = false;
        for (int k = 1; k <= 8 && !own; ++k) own = same_line(k * u, k * v, g.u, g.v, 1.0 + 0.2 * k);
        // A lattice's lines hold as much as its points between them: two
        // stripes' faint products (of rounding, of clipping) are no lattice.
        // On an axis, where the picture's edges pile up, only a strong line.
        const bool axis = g.kx == 0 || g.ky == 0;
        if (!own && g.amplitude >= (axis ? 1.5 : 0.25) * amplitude) others.push_back(&g);
    }
    char buf[200];
    const double r = std::hypot(u, v);
    for (const WaveLine* g : others) {
        const double rg = std::hypot(g->u, g->v);
        for (int m = 2; m <= 8 && rg < r; ++m)
            if (same_line(u, v, m * g->u, m * g->v, 0.75 + 0.25 * m)) {
                std::snprintf(buf, sizeof buf, "it is harmonic %d of a picture line every %.2f px at %.0f degrees", m,
                              1 / rg, std::atan2(g->v, g->u) * 180 / M_PI);
                why = buf;
                return true;
            }
    }
    // Harmonics p and q of one longer period (a brick's length: its lines
    // every 1/25 cycle, the 3rd at 8.3 px and the 4th at 6.2 px): a stripe's
    // lines are whole multiples of its fundamental, not 4/3 of another's.
    for (const WaveLine* g : others)
        for (int q = 1; q <= 8; ++q)
            for (int m = 2; m <= 4; ++m) {
                // Folded too: a fine texture's high harmonics alias, and a
                // match through the folding is still the texture's (held to
                // parallel lines, two clean clips of fine texture changed).
                if (std::gcd(q, m) != 1 || !same_line(m * u, m * v, q * g->u, q * g->v, 0.75 + 0.25 * std::max(q, m)))
                    continue;
                std::snprintf(buf, sizeof buf,
                              "it is %d/%d of a picture line every %.2f px at %.0f degrees: both harmonics of one "
                              "period of the picture",
                              q, m, 1 / std::hypot(g->u, g->v), std::atan2(g->v, g->u) * 180 / M_PI);
                why = buf;
                return true;
            }
    for (size_t i = 0; i < others.size(); ++i)
        for (size_t j = i + 1; j < others.size(); ++j) {
            const WaveLine& g = *others[i];
            const WaveLine& h = *others[j];
            for (int a = 1; a <= 2; ++a)
                for (int b = -2; b <= 2; ++b) {
                    if (b == 0 || !same_line(u, v, a * g.u + b * h.u, a * g.v + b * h.v, 1.0 + 0.2 * (a + std::abs(b))))
                        continue;
                    std::snprintf(buf, sizeof buf,
                                  "it is %d x a picture line every %.2f px at %.0f degrees %s %d x one every %.2f px at "
                                  "%.0f degrees",
                                  a, 1 / std::hypot(g.u, g.v), std::atan2(g.v, g.u) * 180 / M_PI, b > 0 ? "+" : "-",
                                  std::abs(b), 1 / std::hypot(h.u, h.v), std::atan2(h.v, h.u) * 180 / M_PI);
                    why = buf;
                    return true;
                }
        }
    return false;
}

bool crowded(const std::vector<WaveLine>& lines, double u, double v, double amplitude, const Parameters& p,
             std::string& why) {
    const double r = std::hypot(u, v), reach = p.oblique_crowd_radius * r;
    int near = 0;
    double strongest = 0;
    for (const WaveLine& g : lines) {
        // Its own line (within its lobe) and its harmonics are no neighbours.
        bool own = false;
        for (int k = 1; k <= 8 && !own; ++k) own = same_line(k * u, k * v, g.u, g.v, 1.0 + 0.2 * k);
        if (own || g.amplitude < p.oblique_crowd_strength * amplitude) continue;
        const double d = std::min(std::hypot(g.u - u, g.v - v), std::hypot(g.u + u, g.v + v));
        if (d > reach) continue;
        ++near;
        strongest = std::max(strongest, g.amplitude);
    }
    if (near < p.oblique_crowd_lines) return false;
    why = printed("it stands among %d other lines of the picture within %.0f%% of its frequency (the strongest %.2f "
                  "levels against its %.2f)", near, 100 * p.oblique_crowd_radius, strongest, amplitude);
    return true;
}

TermBin term_bin(const TileGeometry& t, double u, double v, int order) {
    TermBin b;
    b.order = order;
    b.U = order * u, b.V = order * v;
    fold_frequency(b.U, b.V, b.conj);
    const int kx = int(std::lround(b.U * N)), ky = int(std::lround(b.V * N));
    half_bin(kx, ky, b.index);
    b.gain = 1.0 / (t.response(b.U * N - kx) * t.response(b.V * N - ky));
    return b;
}

cdouble tile_term(const TileGeometry& t, const std::vector<float>& spectra, int i, const TermBin& b) {
    const float* z = spectra.data() + (size_t(i) * TileGeometry::kBins + size_t(b.index)) * 2;
    const int kx = b.index % TileGeometry::kBinsX, ky = signed_ky(b.index / TileGeometry::kBinsX);
    const double c = 0.5 * (N - 1);
    double turns = b.U * (double(t.ox[size_t(i)]) + c) + b.V * (double(t.oy[size_t(i)]) + c) - double(kx + ky) * c / N;
    turns -= std::floor(turns);
    const cdouble v = cdouble(z[0], z[1]) * std::polar(b.gain, -2 * M_PI * turns);
    return b.conj ? std::conj(v) : v;
}

double tile_coherence(const TileGeometry& t, const std::vector<const std::vector<float>*>& frames, const TermBin& b) {
    const int T = t.tiles();
    double shared = 0, own = 0;
    for (const std::vector<float>* f : frames) {
        cdouble sum = 0;
        double p = 0;
        for (int i = 0; i < T; ++i) {
            const cdouble z = tile_term(t, *f, i, b);
            sum += z;
            p += std::norm(z);
        }
        shared += std::norm(sum) - p;
        own += double(T - 1) * p;
    }
    return own > 0 ? shared / own : 0.0;
}

namespace {

// The phase slope between neighbouring tiles (dx, dy = N apart): the
// frequency's error, cycles per pixel, along each axis.
void neighbour_slopes(const TileGeometry& t, const std::vector<const std::vector<float>*>& frames, const TermBin& b,
                      double& eu, double& ev) {
    const int T = t.tiles();
    cdouble sx = 0, sy = 0;
    for (const std::vector<float>* f : frames) {
        std::vector<cdouble> z(static_cast<size_t>(T));
        for (int i = 0; i < T; ++i) z[size_t(i)] = tile_term(t, *f, i, b);
        for (int i = 0; i < T; ++i)
            for (int j = 0; j < T; ++j) {
                if (t.oy[size_t(j)] == t.oy[size_t(i)] && t.ox[size_t(j)] - t.ox[size_t(i)] == N)
                    sx += z[size_t(j)] * std::conj(z[size_t(i)]);
                if (t.ox[size_t(j)] == t.ox[size_t(i)] && t.oy[size_t(j)] - t.oy[size_t(i)] == N)
                    sy += z[size_t(j)] * std::conj(z[size_t(i)]);
            }
    }
    eu = std::abs(sx) > 0 ? std::arg(sx) / (2 * M_PI * N) : 0.0;
    ev = std::abs(sy) > 0 ? std::arg(sy) / (2 * M_PI * N) : 0.0;
}

// The tiles' shared power over a grid of frequency offsets around (u, v):
// the best offset.
void grid_search(const TileGeometry& t, const std::vector<const std::vector<float>*>& frames, double& u, double& v,
                 double du, double dv, int reach) {
    const int T = t.tiles();
    const TermBin b = term_bin(t, u, v, 1);
    const double c = 0.5 * (N - 1);
    std::vector<std::vector<cdouble>> base;
    for (const std::vector<float>* f : frames) {
        base.emplace_back(size_t(T));
        for (int i = 0; i < T; ++i) base.back()[size_t(i)] = tile_term(t, *f, i, b);
    }
    std::vector<cdouble> ex(static_cast<size_t>(T)), ey(static_cast<size_t>(T)), rowx(static_cast<size_t>(T));
    double best = -1;
    int bi = 0, bj = 0;
    for (int j = -reach; j <= reach; ++j) {
        for (int i = 0; i < T; ++i)
            ey[size_t(i)] = std::polar(1.0, -2 * M_PI * j * dv * (double(t.oy[size_t(i)]) + c));
        for (int k = -reach; k <= reach; ++k) {
            for (int i = 0; i < T; ++i)
                rowx[size_t(i)] = ey[size_t(i)] * std::polar(1.0, -2 * M_PI * k * du * (double(t.ox[size_t(i)]) + c));
            double power = 0;
            for (const std::vector<cdouble>& z : base) {
                cdouble s = 0;
                for (int i = 0; i < T; ++i) s += z[size_t(i)] * rowx[size_t(i)];
                power += std::norm(s);
            }
            if (power > best) best = power, bi = k, bj = j;
        }
    }
    u += bi * du, v += bj * dv;
}

}  // namespace

void refine_wave(const TileGeometry& t, const std::vector<const std::vector<float>*>& frames, double& u, double& v) {
    if (frames.empty()) return;
    for (int pass = 0; pass < 2; ++pass) {
        double eu = 0, ev = 0;
        neighbour_slopes(t, frames, term_bin(t, u, v, 1), eu, ev);
        u += eu, v += ev;
    }
    // Then over the whole spread of the tiles: a quarter of a cycle over
    // it per step, half a bin each side; then finer.
    int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
    for (int i = 0; i < t.tiles(); ++i) {
        x0 = std::min(x0, t.ox[size_t(i)]), x1 = std::max(x1, t.ox[size_t(i)] + N);
        y0 = std::min(y0, t.oy[size_t(i)]), y1 = std::max(y1, t.oy[size_t(i)] + N);
    }
    const double du = 1.0 / (4.0 * double(x1 - x0)), dv = 1.0 / (4.0 * double(y1 - y0));
    const int reach = int(std::ceil(0.25 / N / std::min(du, dv)));
    grid_search(t, frames, u, v, du, dv, std::min(reach, 40));
    grid_search(t, frames, u, v, du / 4, dv / 4, 4);
    grid_search(t, frames, u, v, du / 16, dv / 16, 4);
    bool conj = false;
    fold_frequency(u, v, conj);
}

namespace {

// re[k] + i im[k] += after[k] x conj(before[k]) over `bins` bins of re, im
// pairs, the product written out as the complex product computes it on
// finite values (each part of it exact: floats multiplied in double), so
// that whole vectors of bins go at once.
STRIPE_MODEL_ALSO_AVX2 void add_cross(double* re, double* im, const float* after, const float* before, int bins) {
    for (int k = 0; k < bins; ++k) {
        const double ar = after[2 * k], ai = after[2 * k + 1], br = before[2 * k], bi = before[2 * k + 1];
        re[k] += ar * br + ai * bi;
        im[k] += ai * br - ar * bi;
    }
}

}  // namespace

bool picture_shift(const TileGeometry& t, const std::vector<TermBin>& leave_out, const std::vector<float>& before,
                   const std::vector<float>& after, double& dx, double& dy) {
    constexpr int B = TileGeometry::kBins;
    const int T = t.tiles();
    if (before.size() != size_t(T) * B * 2 || after.size() != before.size()) return false;
    thread_local std::vector<cdouble> r;
    thread_local std::vector<double> surface, re, im;
    re.assign(size_t(B), 0.0);
    im.assign(size_t(B), 0.0);
    surface.resize(size_t(N) * N);
    for (int i = 0; i < T; ++i)
        add_cross(re.data(), im.data(), after.data() + size_t(i) * B * 2, before.data() + size_t(i) * B * 2, B);
    r.resize(size_t(B));
    for (int k = 0; k < B; ++k) r[size_t(k)] = cdouble(re[size_t(k)], im[size_t(k)]);
    std::vector<char> used(size_t(B), 1);
    for (const TermBin& b : leave_out) {
        const int ex = b.index % TileGeometry::kBinsX, ey = b.index / TileGeometry::kBinsX;
        for (int dy = -kLobe + 1; dy < kLobe; ++dy)
            for (int dx = -kLobe + 1; dx < kLobe; ++dx) {
                // The bin and, across the column of u = 0, its mirror image.
                const int kx = ex + dx, ky = ey + dy;
                if (kx >= 0 && kx < TileGeometry::kBinsX) used[size_t(bin_index(kx, ky % N))] = 0;
                if (-kx >= 0 && -kx < TileGeometry::kBinsX) used[size_t(bin_index(-kx, (-ky) % N))] = 0;
            }
    }
    for (size_t k = 0; k < r.size(); ++k) {
        const double m = std::abs(r[k]);
        r[k] = m > 1e-12 && used[k] ? r[k] / m : 0.0;
    }
    r[0] = 0;
    fftw_execute_dft_c2r(static_cast<fftw_plan>(t.inverse), reinterpret_cast<fftw_complex*>(r.data()), surface.data());
    auto at = [&](int x, int y) { return surface[size_t(((y % N) + N) % N) * N + size_t(((x % N) + N) % N)]; };
    int bx = 0, by = 0;
    double best = -1e300;
    for (int y = -N / 4; y <= N / 4; ++y)
        for (int x = -N / 4; x <= N / 4; ++x)
            if (at(x, y) > best) best = at(x, y), bx = x, by = y;
    if (!(best > 0.05 * double(N) * N)) return false;
    // The fraction of a sample from the phase slope of the cross power at
    // low frequencies (where it cannot wrap): a peak's parabola is biased
    // by up to a tenth of a sample, which the phase of a short period
    // would accumulate over the window. Not within the window's main lobe
    // (4 bins) of zero: there the tile's mean, which stays where the
    // window is, outweighs the picture and pulls the shift towards none.
    double a00 = 0, a01 = 0, a11 = 0, b0 = 0, b1 = 0;
    for (int row = 0; row < N; ++row) {
        const int ky = row > N / 2 ? row - N : row;
        for (int kx = 0; kx <= 8; ++kx) {
            if (std::abs(ky) > 8 || (kx == 0 && ky <= 0) || std::max(kx, std::abs(ky)) < 4 ||
                !used[size_t(row * TileGeometry::kBinsX + kx)])
                continue;
            cdouble c = 0;
            for (int i = 0; i < T; ++i) {
                const float* a = after.data() + (size_t(i) * B + size_t(row * TileGeometry::kBinsX + kx)) * 2;
                const float* b = before.data() + (size_t(i) * B + size_t(row * TileGeometry::kBinsX + kx)) * 2;
                c += cdouble(a[0], a[1]) * cdouble(b[0], -b[1]);
            }
            // Take out the whole samples found; what is left is -2 pi k.d / N.
            c *= std::polar(1.0, 2 * M_PI * (kx * bx + ky * by) / double(N));
            const double w = std::abs(c), ph = std::arg(c);
            const double gx = -2 * M_PI * kx / N, gy = -2 * M_PI * ky / N;
            a00 += w * gx * gx, a01 += w * gx * gy, a11 += w * gy * gy;
            b0 += w * gx * ph, b1 += w * gy * ph;
        }
    }
    const double det = a00 * a11 - a01 * a01;
    if (!(det > 0)) return false;
    dx = bx + std::clamp((a11 * b0 - a01 * b1) / det, -1.0, 1.0);
    dy = by + std::clamp((a00 * b1 - a01 * b0) / det, -1.0, 1.0);
    return true;
}

}  // namespace stripe_model
