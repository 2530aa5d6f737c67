// The sequential model step: detection, frequency and harmonic fit, tracking
// over time, gating in space and time.
//
// Everything is in 8-bit levels inside; the emitted harmonics are in sample
// units.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <deque>
#include <map>
#include <numeric>

#include "stripe_model/internal.h"
#include "stripe_model/tuning.h"

namespace stripes {
namespace {

using cd = std::complex<double>;

// Distance of f from the nearest whole number: the frequency a sampled
// cos(2 pi f t) shows.
double alias(double f) { return std::fabs(f - std::round(f)); }

// Solves the symmetric positive definite n x n system a x = b in place (b
// becomes x). A tiny ridge keeps nearly collinear terms solvable.
bool solve_spd(std::vector<double> a, double* b, int n) {
    double trace = 0;
    for (int i = 0; i < n; ++i) trace += a[size_t(i * n + i)];
    const double ridge = 1e-10 * (trace / std::max(n, 1)) + 1e-300;
    for (int i = 0; i < n; ++i) a[size_t(i * n + i)] += ridge;
    for (int j = 0; j < n; ++j) {
        double d = a[size_t(j * n + j)];
        for (int k = 0; k < j; ++k) d -= a[size_t(j * n + k)] * a[size_t(j * n + k)];
        if (!(d > 0)) return false;
        d = std::sqrt(d);
        a[size_t(j * n + j)] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = a[size_t(i * n + j)];
            for (int k = 0; k < j; ++k) s -= a[size_t(i * n + k)] * a[size_t(j * n + k)];
            a[size_t(i * n + j)] = s / d;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= a[size_t(i * n + k)] * b[k];
        b[i] = s / a[size_t(i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= a[size_t(k * n + i)] * b[k];
        b[i] = s / a[size_t(i * n + i)];
    }
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + long(m), v.end());
    double x = v[m];
    if (v.size() % 2 == 0) x = 0.5 * (x + *std::max_element(v.begin(), v.begin() + long(m)));
    return x;
}

// ---- per-track, per-frame data ---------------------------------------------

struct TrackFrame {
    std::vector<double> dots;     // [(band * segments + segment) * terms + term]
    int fitted_mask = -1;         // mask version the fits below belong to
    std::vector<double> band_fit; // [band * harmonic terms + h]
    std::vector<uint8_t> band_used;
    std::vector<double> fit;      // robust combination over bands, harmonic terms
    double var = 0;               // variance of each coefficient of `fit`
    bool valid = false;
};

struct FrameRec {
    int64_t index = 0;
    FrameStats stats;
    std::vector<double> mean_profile[2];
    std::vector<float> profile[2];  // [band][position], 8-bit levels, mean removed
    std::map<int, TrackFrame> tracks;
    bool on_decided = false;
};

// One stripe followed through the clip.
struct Track {
    int id = 0;
    Orientation o = Orientation::Vertical;
    double f = 0;                // fundamental, cycles per pixel
    double detected_f = 0;       // as first refined
    std::vector<int> orders;     // harmonic orders fitted, 1 first
    // Basis terms: 0 = constant, 1 = linear, then cos/sin pairs (a sine is
    // left out where it vanishes at every whole position).
    int terms = 0;
    std::vector<int> term_order;  // per term >= 2: index into orders
    std::vector<int> term_sine;   // per term >= 2: 0 cosine, 1 sine
    int segments = 1;
    std::vector<int64_t> seg;     // segments + 1
    std::vector<double> basis;    // [term * length + position]
    std::vector<double> gram;     // [segment][terms x terms]
    std::vector<double> poly_inv; // [segment][2x2] inverse of the constant/linear block
    std::vector<uint8_t> mask;    // [band * segments + segment]
    int mask_version = 0;
    int64_t last_detected = -1;
    bool picture = false;         // judged to be picture structure: never emitted
    std::map<uint32_t, std::vector<double>> band_gram;  // by on-segment bits
    // Report.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<double> strengths, drifts;
    Rect bbox{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    int harmonics_max = 1;
    int harmonic_terms() const { return terms - 2; }
};

}  // namespace

struct Model::Impl {
    const Layout& layout;
    const Layout::Impl& L;
    Tuning tune;
    std::deque<FrameRec> frames;
    int64_t pushed = 0;
    int64_t next_to_model = 0;
    bool finished = false;
    std::deque<FrameModel> ready;
    std::vector<Track> tracks;
    int next_track_id = 1;
    std::vector<double> scratch, scratch_profiles;
    std::vector<double> running[2];  // sum of the window's band profiles
    std::vector<double> window_power;  // per-band power behind the spectrum being searched

    explicit Impl(const Layout& l) : layout(l), L(l.impl()), tune() {}

    FrameRec* frame(int64_t index) {
        if (frames.empty() || index < frames.front().index || index > frames.back().index) return nullptr;
        return &frames[size_t(index - frames.front().index)];
    }

    void push(FrameStats&& stats) {
        FrameRec rec;
        rec.index = pushed++;
        rec.stats = std::move(stats);
        for (int o = 0; o < 2; ++o) {
            const AxisGeometry& g = L.axis[o];
            if (!g.enabled) continue;
            band_profiles(layout, Orientation(o), rec.stats, scratch);
            // Kept per band without its mean, in single precision.
            std::vector<float>& kept = rec.profile[o];
            kept.resize(scratch.size());
            const size_t len = size_t(g.length);
            for (int b = 0; b < g.bands; ++b) {
                double mean = 0;
                for (size_t i = 0; i < len; ++i) mean += scratch[size_t(b) * len + i];
                mean /= double(len);
                for (size_t i = 0; i < len; ++i) kept[size_t(b) * len + i] = float(scratch[size_t(b) * len + i] - mean);
            }
            std::vector<double>& m = rec.mean_profile[o];
            m.assign(size_t(g.length), 0.0);
            for (int b = 0; b < g.bands; ++b) {
                const double w = double(g.band_start[size_t(b) + 1] - g.band_start[size_t(b)]) / double(g.across);
                for (size_t i = 0; i < m.size(); ++i) m[i] += w * scratch[size_t(b) * m.size() + i];
            }
        }
        for (int o = 0; o < 2; ++o) {
            if (!L.axis[o].enabled) continue;
            std::vector<double>& sum = running[o];
            sum.resize(rec.profile[o].size(), 0.0);
            for (size_t i = 0; i < sum.size(); ++i) sum[i] += rec.profile[o][i];
        }
        // The sums are not needed any more.
        rec.stats.column_sums = std::vector<uint32_t>();
        rec.stats.row_sums = std::vector<uint32_t>();
        frames.push_back(std::move(rec));
        const int lookahead = L.settings.lookahead;
        while (next_to_model + lookahead < pushed) model_frame(next_to_model++);
        trim();
    }

    void finish() {
        finished = true;
        while (next_to_model < pushed) model_frame(next_to_model++);
        trim();
    }

    void trim() {
        const int64_t keep_from = next_to_model - L.settings.lookahead - 1;
        while (!frames.empty() && frames.front().index < keep_from) {
            for (int o = 0; o < 2; ++o)
                for (size_t i = 0; i < running[o].size(); ++i) running[o][i] -= frames.front().profile[o][i];
            frames.pop_front();
        }
    }

    // ---- detection ---------------------------------------------------------

    struct Candidate {
        double f = 0;
        double power = 0;
        double z = 0;
    };

    // Window sums of the cross-band and per-band spectra.
    void window_spectra(int o, std::vector<double>& cross, std::vector<double>& power) {
        const AxisGeometry& g = L.axis[o];
        cross.assign(size_t(g.bins()), 0.0);
        power.assign(size_t(g.bins()), 0.0);
        for (const FrameRec& r : frames)
            for (size_t k = 0; k < cross.size(); ++k) {
                cross[k] += r.stats.cross[o][k];
                power[k] += r.stats.power[o][k];
            }
    }

    // How far the cross-band power at bin k stands above its neighbourhood, in
    // robust standard deviations of the neighbourhood.
    double peak_z(const AxisGeometry& g, const std::vector<double>& cross, int k) {
        const int bins = g.bins();
        const int guard = int(std::ceil(2.0 * g.fft_size / double(g.length))) + 1;
        // Picture spectra fall steeply with frequency: the neighbourhood spans
        // the same ratio of frequencies on each side.
        const int reach = std::max(4 * guard, g.fft_size / 24);
        const int lo = std::max(1, std::min(k - 2 * guard, std::max(k - reach, int(k / 1.6)))),
                  hi = std::min(bins - 1, std::max(k + 2 * guard, std::min(k + reach, int(k * 1.6))));
        std::vector<double>& nb = scratch;
        nb.clear();
        for (int j = lo; j <= hi; ++j)
            if (std::abs(j - k) > guard) nb.push_back(cross[size_t(j)]);
        // Near either end the neighbourhood grows on the other side.
        for (int j = hi + 1; nb.size() < 12 && j < bins; ++j) nb.push_back(cross[size_t(j)]);
        for (int j = lo - 1; nb.size() < 12 && j >= 1; --j)
            if (std::abs(j - k) > guard) nb.push_back(cross[size_t(j)]);
        if (nb.size() < 8) return 0;
        const double med = median(nb);
        for (double& v : nb) v = std::fabs(v - med);
        const double mad = median(nb);
        // A floor on the spread: on very smooth pictures any ripple would
        // otherwise stand out.
        const double floor = tune.spread_floor * tune.spread_floor * double(frames.size());
        return (cross[size_t(k)] - med) / (1.4826 * mad + floor);
    }

    double z_at(const AxisGeometry& g, const std::vector<double>& cross, double f) {
        const double pos = alias(f) * g.fft_size;
        const int k0 = int(std::lround(pos));
        double best = -1e300;
        for (int k = std::max(1, k0 - 1); k <= std::min(g.bins() - 1, k0 + 1); ++k)
            best = std::max(best, peak_z(g, cross, k));
        return best;
    }

    double coherence_at(const AxisGeometry& g, const std::vector<double>& cross, double f) {
        const int k = int(std::lround(alias(f) * g.fft_size));
        return cross[size_t(k)] / (window_power[size_t(k)] + 1e-30);
    }

    std::vector<Candidate> detect(int o, const std::vector<double>& cross) {
        const AxisGeometry& g = L.axis[o];
        std::vector<Candidate> out;
        if (g.bands < 2 || g.length < 8) return out;
        const double T = double(frames.size());
        // A little below the longest period, so that a peak right at it is
        // still a local maximum.
        const int kmin = std::max(1, int(std::floor(g.fft_size / (1.3 * L.settings.max_period))));
        const double fmin = 1.0 / (1.04 * L.settings.max_period);
        const int kmax = std::min(g.bins() - 1, int(std::ceil(g.fft_size / L.settings.min_period)));
        for (int k = kmin; k <= kmax; ++k) {
            const double c = cross[size_t(k)];
            if (!(c > 0)) continue;
            if (k > 1 && cross[size_t(k - 1)] > c) continue;
            if (k + 1 < g.bins() && cross[size_t(k + 1)] >= c) continue;
            if (std::sqrt(c / T) < tune.min_amplitude) continue;
            const double z = peak_z(g, cross, k);
            if (z < tune.detect_z) continue;
            if (c < tune.min_coherence * window_power[size_t(k)]) continue;
            double delta = 0;
            if (k > 0 && k + 1 < g.bins()) {
                const double a = cross[size_t(k - 1)], b = c, d = cross[size_t(k + 1)];
                const double den = a - 2 * b + d;
                if (den < 0) delta = std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
            }
            if ((k + delta) / g.fft_size < fmin) continue;
            out.push_back({(k + delta) / g.fft_size, c, z});
        }
        std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.power > b.power; });
        // Sidelobes and shoulders of a stronger peak are not peaks of their own.
        std::vector<Candidate> kept;
        for (const Candidate& c : out) {
            bool near = false;
            for (const Candidate& k : kept) near |= std::fabs(c.f - k.f) < 2.5 / double(g.length);
            if (!near) kept.push_back(c);
        }
        return kept;
    }

    // Sum over the window of the cross-band power at f (and its harmonics):
    // what every band shares there, without each band's own picture power.
    double coherent_power(int o, double f, const std::vector<int>& orders) {
        const AxisGeometry& g = L.axis[o];
        const size_t n = size_t(g.length);
        double total = 0;
        std::vector<cd> rot_table(n);
        for (int k : orders) {
            const double w = 2 * M_PI * alias(k * f);
            for (size_t i = 0; i < n; ++i) rot_table[i] = std::polar(g.window[i], -w * double(i));
            // A dozen frames spread over the window are plenty.
            const size_t stride = std::max<size_t>(1, frames.size() / 12);
            for (size_t fi = 0; fi < frames.size(); fi += stride) {
                const FrameRec& r = frames[fi];
                cd sum = 0;
                double own = 0;
                for (int b = 0; b < g.bands; ++b) {
                    const float* p = r.profile[o].data() + size_t(b) * n;
                    cd acc = 0;
                    for (size_t i = 0; i < n; ++i) acc += double(p[i]) * rot_table[i];
                    sum += acc;
                    own += std::norm(acc);
                }
                total += g.bands > 1 ? std::norm(sum) - own : own;
            }
        }
        return total;
    }

    double refine_frequency(int o, double f0, const std::vector<int>& orders) {
        const AxisGeometry& g = L.axis[o];
        const double step = 1.0 / g.fft_size;
        double a = f0 - step, b = f0 + step;
        const double r = 0.5 * (std::sqrt(5.0) - 1);
        double x1 = b - r * (b - a), x2 = a + r * (b - a);
        double f1 = coherent_power(o, x1, orders), f2 = coherent_power(o, x2, orders);
        for (int it = 0; it < 22; ++it) {
            if (f1 > f2) {
                b = x2;
                x2 = x1;
                f2 = f1;
                x1 = b - r * (b - a);
                f1 = coherent_power(o, x1, orders);
            } else {
                a = x1;
                x1 = x2;
                f1 = f2;
                x2 = a + r * (b - a);
                f2 = coherent_power(o, x2, orders);
            }
        }
        return std::clamp(0.5 * (a + b), 1e-6, 0.5);
    }

    // ---- tracks ------------------------------------------------------------

    void build_basis(Track& t) {
        const AxisGeometry& g = L.axis[int(t.o)];
        const int64_t n = g.length;
        t.term_order.assign(2, -1);
        t.term_sine.assign(2, 0);
        for (size_t h = 0; h < t.orders.size(); ++h) {
            t.term_order.push_back(int(h));
            t.term_sine.push_back(0);
            // Near half a cycle per pixel the sine is nearly zero at every
            // whole position: it cannot be told from nothing.
            const double nu = alias(t.orders[h] * t.f);
            if ((0.5 - nu) * 2 * M_PI * double(n) > 0.5) {
                t.term_order.push_back(int(h));
                t.term_sine.push_back(1);
            }
        }
        t.terms = int(t.term_order.size());
        t.basis.assign(size_t(t.terms) * size_t(n), 0.0);
        for (int64_t i = 0; i < n; ++i) {
            t.basis[size_t(i)] = 1.0;
            t.basis[size_t(n + i)] = 2.0 * (double(i) - 0.5 * double(n - 1)) / double(n);
        }
        for (int m = 2; m < t.terms; ++m) {
            const int k = t.orders[size_t(t.term_order[size_t(m)])];
            for (int64_t i = 0; i < n; ++i) {
                const double turns = double(k) * t.f * double(i);
                const double a = 2 * M_PI * (turns - std::floor(turns));
                t.basis[size_t(m) * size_t(n) + size_t(i)] = t.term_sine[size_t(m)] ? std::sin(a) : std::cos(a);
            }
        }
        const double period = 1.0 / t.f;
        const double target = std::max(2.0 * period, tune.min_segment);
        int J = int(std::clamp<double>(std::round(double(n) / target), 1, tune.max_segments));
        if (J > 1) J -= J % 2;
        t.segments = J;
        t.seg.resize(size_t(J) + 1);
        for (int j = 0; j <= J; ++j) t.seg[size_t(j)] = n * j / J;
        const int T = t.terms;
        t.gram.assign(size_t(J) * size_t(T * T), 0.0);
        t.poly_inv.assign(size_t(J) * 4, 0.0);
        for (int j = 0; j < J; ++j) {
            double* G = t.gram.data() + size_t(j) * size_t(T * T);
            for (int a = 0; a < T; ++a)
                for (int b = a; b < T; ++b) {
                    double s = 0;
                    const double* pa = t.basis.data() + size_t(a) * size_t(n);
                    const double* pb = t.basis.data() + size_t(b) * size_t(n);
                    for (int64_t i = t.seg[size_t(j)]; i < t.seg[size_t(j) + 1]; ++i) s += pa[i] * pb[i];
                    G[a * T + b] = G[b * T + a] = s;
                }
            const double det = G[0] * G[T + 1] - G[1] * G[T];
            double* P = t.poly_inv.data() + size_t(j) * 4;
            if (std::fabs(det) > 1e-12 * (G[0] * G[T + 1] + 1e-300)) {
                P[0] = G[T + 1] / det;
                P[1] = -G[1] / det;
                P[2] = -G[T] / det;
                P[3] = G[0] / det;
            } else if (G[0] > 0) {
                P[0] = 1.0 / G[0];
            }
        }
        const int B = g.bands;
        t.mask.assign(size_t(B) * size_t(J), 1);
        ++t.mask_version;
        t.band_gram.clear();
    }

    // New frequency: new basis, and every frame's fits of the track redone.
    void rebuild(Track& t) {
        const std::vector<uint8_t> mask = t.mask;
        build_basis(t);
        if (mask.size() == t.mask.size()) t.mask = mask;
        ++t.mask_version;
        for (FrameRec& r : frames) r.tracks.erase(t.id);
    }

    // The track a candidate belongs to: its fundamental or one of its fitted
    // harmonics.
    Track* owner(int o, double f) {
        const double tol = 1.5 / double(L.axis[o].length);
        for (Track& t : tracks) {
            if (int(t.o) != o) continue;
            for (int k : t.orders)
                if (std::fabs(alias(k * t.f) - f) < tol) return &t;
        }
        return nullptr;
    }

    void new_track(int o, const Candidate& c, const std::vector<double>& cross) {
        const AxisGeometry& g = L.axis[o];
        Track t;
        t.id = next_track_id++;
        t.o = Orientation(o);
        double f = refine_frequency(o, c.f, {1});
        // A peak can be a harmonic of a fainter fundamental below it: the
        // lowest clear one is the fundamental.
        const double peak = coherent_power(o, f, {1});
        for (int m = 6; m >= 2; --m) {
            const double sub = f / m;
            if (sub < 1.0 / L.settings.max_period * 0.98) continue;
            if (z_at(g, cross, sub) >= tune.detect_z && coherence_at(g, cross, sub) >= tune.harmonic_coherence &&
                coherent_power(o, sub, {1}) >= tune.subharmonic_share * peak) {
                f = refine_frequency(o, sub, {1, m});
                break;
            }
        }
        t.orders = {1};
        // Terms closer than the spectral resolution cannot be told apart.
        const double tol = 3.0 / double(g.length);
        const int top = int(std::min(64.0, std::floor(1.0 / f)));
        for (int k = 2; k <= top && int(t.orders.size()) < tune.max_harmonics; ++k) {
            const double nu = alias(k * f);
            if (nu < tol) continue;
            bool dup = false;
            for (int j : t.orders) dup |= std::fabs(alias(j * f) - nu) < tol;
            if (dup) continue;
            if (z_at(g, cross, nu) >= tune.harmonic_z && coherence_at(g, cross, nu) >= tune.harmonic_coherence)
                t.orders.push_back(k);
        }
        if (t.orders.size() > 1) f = refine_frequency(o, f, t.orders);
        if (f < 1.0 / (1.04 * L.settings.max_period) || f > 1.0 / L.settings.min_period + 1e-9) return;
        t.f = f;
        t.detected_f = f;
        build_basis(t);
        tracks.push_back(std::move(t));
    }

    // ---- per-frame fits ------------------------------------------------------

    TrackFrame& frame_data(Track& t, FrameRec& r) {
        TrackFrame& tf = r.tracks[t.id];
        if (tf.valid) return tf;
        const AxisGeometry& g = L.axis[int(t.o)];
        const size_t n = size_t(g.length);
        const int B = g.bands, J = t.segments, T = t.terms;
        tf.dots.assign(size_t(B) * size_t(J) * size_t(T), 0.0);
        for (int b = 0; b < B; ++b) {
            const float* p = r.profile[int(t.o)].data() + size_t(b) * n;
            for (int j = 0; j < J; ++j) {
                double* d = tf.dots.data() + (size_t(b) * size_t(J) + size_t(j)) * size_t(T);
                for (int m = 0; m < T; ++m) {
                    const double* phi = t.basis.data() + size_t(m) * n;
                    double s = 0;
                    for (int64_t i = t.seg[size_t(j)]; i < t.seg[size_t(j) + 1]; ++i) s += phi[i] * double(p[i]);
                    d[m] = s;
                }
            }
        }
        tf.valid = true;
        tf.fitted_mask = -1;
        return tf;
    }

    const std::vector<double>& band_gram(Track& t, uint32_t bits) {
        auto it = t.band_gram.find(bits);
        if (it != t.band_gram.end()) return it->second;
        const int T = t.terms;
        std::vector<double> G(size_t(T * T), 0.0);
        for (int j = 0; j < t.segments; ++j)
            if (bits >> j & 1)
                for (int e = 0; e < T * T; ++e) G[size_t(e)] += t.gram[size_t(j) * size_t(T * T) + size_t(e)];
        return t.band_gram.emplace(bits, std::move(G)).first->second;
    }

    uint32_t mask_bits(const Track& t, int b) const {
        uint32_t bits = 0;
        for (int j = 0; j < t.segments; ++j)
            if (t.mask[size_t(b) * size_t(t.segments) + size_t(j)]) bits |= 1u << j;
        return bits;
    }

    // Fits the harmonic terms to each band over its cells in the mask, and
    // combines the bands robustly.
    void fit_frame(Track& t, TrackFrame& tf) {
        if (tf.fitted_mask == t.mask_version) return;
        const AxisGeometry& g = L.axis[int(t.o)];
        const int B = g.bands, J = t.segments, T = t.terms, Hn = t.harmonic_terms();
        tf.band_fit.assign(size_t(B) * size_t(Hn), 0.0);
        tf.band_used.assign(size_t(B), 0);
        std::vector<double> rhs(static_cast<size_t>(T));
        std::vector<double> weight(size_t(B), 0.0);
        for (int b = 0; b < B; ++b) {
            const uint32_t bits = mask_bits(t, b);
            if (!bits) continue;
            int64_t count = 0;
            std::fill(rhs.begin(), rhs.end(), 0.0);
            for (int j = 0; j < J; ++j)
                if (bits >> j & 1) {
                    count += t.seg[size_t(j) + 1] - t.seg[size_t(j)];
                    const double* d = tf.dots.data() + (size_t(b) * size_t(J) + size_t(j)) * size_t(T);
                    for (int m = 0; m < T; ++m) rhs[size_t(m)] += d[m];
                }
            if (count < 4) continue;
            if (!solve_spd(band_gram(t, bits), rhs.data(), T)) continue;
            for (int h = 0; h < Hn; ++h) tf.band_fit[size_t(b) * size_t(Hn) + size_t(h)] = rhs[size_t(h) + 2];
            tf.band_used[size_t(b)] = 1;
            weight[size_t(b)] = double(count) * double(g.band_start[size_t(b) + 1] - g.band_start[size_t(b)]);
        }
        // Huber combination over bands, started from the coordinate-wise median.
        tf.fit.assign(size_t(Hn), 0.0);
        std::vector<int> used;
        for (int b = 0; b < B; ++b)
            if (tf.band_used[size_t(b)]) used.push_back(b);
        tf.var = 1e30;
        if (used.empty()) return;
        std::vector<double> col;
        for (int h = 0; h < Hn; ++h) {
            col.clear();
            for (int b : used) col.push_back(tf.band_fit[size_t(b) * size_t(Hn) + size_t(h)]);
            tf.fit[size_t(h)] = median(col);
        }
        if (used.size() < 2) return;
        std::vector<double> dist(used.size()), w(used.size());
        double scale = 0;
        for (int it = 0; it < 6; ++it) {
            for (size_t u = 0; u < used.size(); ++u) {
                double s = 0;
                for (int h = 0; h < Hn; ++h) {
                    const double d = tf.band_fit[size_t(used[u]) * size_t(Hn) + size_t(h)] - tf.fit[size_t(h)];
                    s += d * d;
                }
                dist[u] = std::sqrt(s);
            }
            scale = 1.4826 * median(dist) + 1e-9;
            const double c = tune.huber * scale;
            double sw = 0;
            std::vector<double> acc(size_t(Hn), 0.0);
            for (size_t u = 0; u < used.size(); ++u) {
                w[u] = weight[size_t(used[u])] * (dist[u] > c ? c / dist[u] : 1.0);
                sw += w[u];
                for (int h = 0; h < Hn; ++h) acc[size_t(h)] += w[u] * tf.band_fit[size_t(used[u]) * size_t(Hn) + size_t(h)];
            }
            for (int h = 0; h < Hn; ++h) tf.fit[size_t(h)] = acc[size_t(h)] / sw;
        }
        double num = 0, sw = 0;
        for (size_t u = 0; u < used.size(); ++u) {
            double s = 0;
            for (int h = 0; h < Hn; ++h) {
                const double d = tf.band_fit[size_t(used[u]) * size_t(Hn) + size_t(h)] - tf.fit[size_t(h)];
                s += d * d;
            }
            num += w[u] * w[u] * s / Hn;
            sw += w[u];
        }
        const double n_eff = double(used.size());
        tf.var = std::max(num / (sw * sw) * n_eff / std::max(1.0, n_eff - 1), 1e-12);
        tf.fitted_mask = t.mask_version;
    }

    // ---- time --------------------------------------------------------------

    // Complex amplitude per harmonic from the fitted terms: c - i s, so that
    // c cos a + s sin a = Re(z e^{ia}).
    static std::vector<cd> complex_of(const Track& t, const std::vector<double>& fit) {
        std::vector<cd> z(t.orders.size(), 0.0);
        for (int m = 2; m < t.terms; ++m) {
            const size_t h = size_t(t.term_order[size_t(m)]);
            if (t.term_sine[size_t(m)])
                z[h] += cd(0, -fit[size_t(m - 2)]);
            else
                z[h] += fit[size_t(m - 2)];
        }
        return z;
    }

    static std::vector<double> terms_of(const Track& t, const std::vector<cd>& z) {
        std::vector<double> fit(size_t(t.harmonic_terms()), 0.0);
        for (int m = 2; m < t.terms; ++m) {
            const size_t h = size_t(t.term_order[size_t(m)]);
            fit[size_t(m - 2)] = t.term_sine[size_t(m)] ? -z[h].imag() : z[h].real();
        }
        return fit;
    }

    struct Series {
        std::vector<int64_t> index;
        std::vector<std::vector<cd>> z;
        std::vector<double> var;
        std::vector<uint8_t> on;
    };

    // Local linear fit in time around `centre` of the drift-compensated
    // amplitudes, over the frames in [lo, hi] that are on. Returns the
    // estimate and its variance per coefficient.
    std::vector<cd> smooth(const Track& t, const Series& s, size_t centre, double omega, double halfwidth,
                           int64_t lo, int64_t hi, double* variance, bool use_on = true) {
        const size_t H = t.orders.size();
        double S0 = 0, S1 = 0, S2 = 0;
        std::vector<cd> T0(H, 0.0), T1(H, 0.0);
        const int64_t c = s.index[centre];
        struct Term {
            double w, d, var;
        };
        std::vector<Term> used;
        std::vector<size_t> which;
        for (size_t i = 0; i < s.index.size(); ++i) {
            if (s.index[i] < lo || s.index[i] > hi) continue;
            if (use_on && !s.on[i]) continue;
            const double d = double(s.index[i] - c);
            const double u = std::fabs(d) / (halfwidth + 1);
            if (u >= 1) continue;
            const double k = std::pow(1 - u * u * u, 3);
            const double w = k / s.var[i];
            S0 += w;
            S1 += w * d;
            S2 += w * d * d;
            for (size_t h = 0; h < H; ++h) {
                const cd y = s.z[i][h] * std::polar(1.0, -double(t.orders[h]) * omega * d);
                T0[h] += w * y;
                T1[h] += w * d * y;
            }
            used.push_back({w, d, s.var[i]});
        }
        std::vector<cd> out(H, 0.0);
        *variance = 1e30;
        if (S0 <= 0) return out;
        const double det = S0 * S2 - S1 * S1;
        const bool linear = used.size() >= 3 && det > 1e-9 * S0 * S2 && det > 0;
        double v = 0;
        for (const Term& u : used) {
            const double l = linear ? u.w * (S2 - S1 * u.d) / det : u.w / S0;
            v += l * l * u.var;
        }
        for (size_t h = 0; h < H; ++h) out[h] = linear ? (S2 * T0[h] - S1 * T1[h]) / det : T0[h] / S0;
        *variance = v;
        return out;
    }

    // Phase drift per frame of the fundamental: the rate that makes the
    // amplitudes add up best, kept at zero unless it clearly does better.
    double drift(const Track& t, const Series& s, size_t centre, double halfwidth) {
        const size_t H = t.orders.size();
        const int64_t c = s.index[centre];
        auto gain = [&](double omega) {
            double g = 0;
            for (size_t h = 0; h < H; ++h) {
                cd acc = 0;
                for (size_t i = 0; i < s.index.size(); ++i) {
                    if (!s.on[i]) continue;
                    const double d = double(s.index[i] - c);
                    if (std::fabs(d) > halfwidth) continue;
                    acc += s.z[i][h] / s.var[i] * std::polar(1.0, -double(t.orders[h]) * omega * d);
                }
                g += std::norm(acc);
            }
            return g;
        };
        double noise = 0;
        for (size_t i = 0; i < s.index.size(); ++i)
            if (s.on[i] && std::fabs(double(s.index[i] - c)) <= halfwidth) noise += 1.0 / s.var[i];
        noise *= 2.0 * double(H);
        const double g0 = gain(0);
        double best = 0, gbest = g0;
        const int steps = 360;
        // The grid through phasor recurrences: one turn of each frame's
        // term in `steps` steps, no trigonometry per grid point.
        std::vector<cd> sums(size_t(steps) * H, 0.0);
        for (size_t i = 0; i < s.index.size(); ++i) {
            if (!s.on[i]) continue;
            const double d = double(s.index[i] - c);
            if (std::fabs(d) > halfwidth) continue;
            for (size_t h = 0; h < H; ++h) {
                const double turn = -double(t.orders[h]) * d;
                cd ph = std::polar(1.0, -turn * M_PI);  // at omega = -pi
                const cd step = std::polar(1.0, turn * 2 * M_PI / steps);
                const cd v = s.z[i][h] / s.var[i];
                for (int k = 0; k < steps; ++k) {
                    sums[size_t(k) * H + h] += v * ph;
                    ph *= step;
                }
            }
        }
        for (int k = 0; k < steps; ++k) {
            double g = 0;
            for (size_t h = 0; h < H; ++h) g += std::norm(sums[size_t(k) * H + h]);
            const int i = k - steps / 2;
            if (i != 0 && g > gbest) {
                gbest = g;
                best = 2 * M_PI * i / steps;
            }
        }
        if (best == 0) return 0;
        // Golden refinement within a grid step.
        double a = best - 2 * M_PI / steps, b = best + 2 * M_PI / steps;
        for (int it = 0; it < 20; ++it) {
            const double m1 = a + (b - a) * 0.382, m2 = a + (b - a) * 0.618;
            if (gain(m1) > gain(m2))
                b = m2;
            else
                a = m1;
        }
        const double omega = 0.5 * (a + b);
        if (gain(omega) - g0 < tune.drift_gain * noise) return 0;
        return omega;
    }

    // ---- the model of one frame ----------------------------------------------

    void model_frame(int64_t t_index) {
        FrameModel out;
        out.frame = t_index;
        out.bits = L.bits;
        std::vector<double> cross, power;
        for (int o = 0; o < 2; ++o) {
            if (!L.axis[o].enabled) continue;
            window_spectra(o, cross, power);
            window_power = power;
            std::vector<Candidate> found = detect(o, cross);
            // The spectra of the window's average: a stripe that stands still
            // adds up there while a moving picture averages away.
            {
                std::vector<double> mean(running[o].size());
                for (size_t i = 0; i < mean.size(); ++i) mean[i] = running[o][i] / double(frames.size());
                std::vector<double> c2, p2;
                profile_spectra(layout, Orientation(o), mean.data(), c2, p2);
                for (double& v : c2) v *= double(frames.size());
                for (double& v : p2) v *= double(frames.size());
                const std::vector<double> keep_power = window_power;
                window_power = p2;
                for (const Candidate& c : detect(o, c2)) {
                    bool known = false;
                    for (const Candidate& k : found) known |= std::fabs(k.f - c.f) < 2.5 / double(L.axis[o].length);
                    if (!known) found.push_back(c);
                }
                window_power = keep_power;
            }
            for (const Candidate& c : found) {
                Track* t = owner(o, c.f);
                if (!t) {
                    const size_t before = tracks.size();
                    new_track(o, c, cross);
                    if (tracks.size() == before) continue;
                    t = &tracks.back();
                }
                t->last_detected = t_index;
            }
        }
        for (Track& t : tracks) {
            if (t.last_detected != t_index || t.picture) continue;
            Component c;
            if (fit_track(t, t_index, c)) out.components.push_back(std::move(c));
        }
        // Tracks that have not been seen for a whole window are gone.
        tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                    [&](const Track& t) {
                                        return t.last_detected < t_index - 2 * L.settings.lookahead - 2 &&
                                               t.ranges.empty();
                                    }),
                     tracks.end());
        ready.push_back(std::move(out));
    }

    Series series(Track& t) {
        Series s;
        for (FrameRec& r : frames) {
            TrackFrame& tf = frame_data(t, r);
            fit_frame(t, tf);
            s.index.push_back(r.index);
            s.z.push_back(complex_of(t, tf.fit));
            s.var.push_back(tf.var);
            s.on.push_back(1);
        }
        return s;
    }

    // On/off per frame: two states, a cost per switch.
    void gate_time(const Track& t, Series& s) {
        const size_t n = s.index.size();
        std::vector<double> llr(n);
        const double half = std::max(2.0, tune.gate_halfwidth);
        for (size_t i = 0; i < n; ++i) {
            double v;
            const std::vector<cd> pred = smooth(t, s, i, 0, half, INT64_MIN, INT64_MAX, &v, false);
            double dot = 0, pp = 0;
            for (size_t h = 0; h < pred.size(); ++h) {
                dot += (s.z[i][h] * std::conj(pred[h])).real();
                pp += std::norm(pred[h]);
            }
            llr[i] = (2 * dot - pp) / (2 * s.var[i]);
        }
        // Viterbi.
        const double penalty = tune.switch_penalty;
        std::vector<double> score_off(n), score_on(n);
        std::vector<uint8_t> from_off_on(n), from_on_on(n);  // back pointers: previous state for each state
        double off = 0, on = 0;
        std::vector<uint8_t> back_off(n), back_on(n);
        for (size_t i = 0; i < n; ++i) {
            const double no = std::max(off, on - penalty), yes = std::max(on, off - penalty) + llr[i];
            back_off[i] = off >= on - penalty ? 0 : 1;
            back_on[i] = on >= off - penalty ? 1 : 0;
            off = no;
            on = yes;
        }
        uint8_t state = on > off ? 1 : 0;
        for (size_t i = n; i-- > 0;) {
            s.on[i] = state;
            state = state ? back_on[i] : back_off[i];
        }
    }

    bool fit_track(Track& t, int64_t t_index, Component& out) {
        Series s = series(t);
        size_t centre = 0;
        while (s.index[centre] != t_index) ++centre;
        gate_time(t, s);
        const double halfwidth = std::max(1, L.settings.lookahead);
        double omega = drift(t, s, centre, std::min(halfwidth, tune.drift_halfwidth));
        // Spatial mask from the frames that are on.
        if (!update_mask(t, s, omega)) {
            return false;
        }
        s = series(t);
        gate_time(t, s);
        omega = drift(t, s, centre, std::min(halfwidth, tune.drift_halfwidth));
        if (!s.on[centre]) return false;
        // The on-segment around the frame.
        size_t a = centre, b = centre;
        while (a > 0 && s.on[a - 1]) --a;
        while (b + 1 < s.index.size() && s.on[b + 1]) ++b;
        double var;
        const std::vector<cd> z = smooth(t, s, centre, omega, halfwidth, s.index[a], s.index[b], &var);
        double energy = 0;
        for (const cd& v : z) energy += std::norm(v);
        const double chi = energy / var;
        if (chi < tune.emit_chi2 + 2.0 * double(z.size())) return false;
        out.orientation = t.o;
        out.frequency = t.f;
        out.track = t.id;
        for (size_t h = 0; h < z.size(); ++h) {
            Harmonic hm;
            hm.order = t.orders[h];
            hm.c = z[h].real() * L.level;
            hm.s = -z[h].imag() * L.level;
            out.harmonics.push_back(hm);
        }
        const double peak = peak_deviation(out, L.bits);
        if (peak > L.settings.max_strength) {
            t.picture = true;
            return false;
        }
        if (peak < tune.min_amplitude) return false;
        out.region = regions(t);
        if (out.region.empty()) return false;
        record(t, t_index, peak, omega, out.region);
        return true;
    }

    // Per cell, over the frames that are on: the gain of the cell's data on
    // each frame's fitted pattern (in phase) and on the pattern a quarter turn
    // on (quadrature), with the weight (pattern energy) behind each.
    struct Cells {
        std::vector<double> a_num, a_den, q_num, q_den;
    };

    Cells cell_gains(Track& t, const Series& s, double omega) {
        const AxisGeometry& g = L.axis[int(t.o)];
        const int B = g.bands, J = t.segments, T = t.terms;
        Cells c;
        const size_t n = size_t(B) * size_t(J);
        c.a_num.assign(n, 0.0);
        c.a_den.assign(n, 0.0);
        c.q_num.assign(n, 0.0);
        c.q_den.assign(n, 0.0);
        std::vector<double> u(static_cast<size_t>(T));
        for (size_t i = 0; i < s.index.size(); ++i) {
            if (!s.on[i]) continue;
            double v;
            std::vector<cd> zi = smooth(t, s, i, omega, tune.gate_halfwidth, INT64_MIN, INT64_MAX, &v);
            FrameRec* r = frame(s.index[i]);
            const TrackFrame& tf = r->tracks[t.id];
            for (int quad = 0; quad < 2; ++quad) {
                if (quad)
                    for (cd& z : zi) z *= cd(0, -1);
                const std::vector<double> theta = terms_of(t, zi);
                std::vector<double>& num = quad ? c.q_num : c.a_num;
                std::vector<double>& den = quad ? c.q_den : c.a_den;
                for (int j = 0; j < J; ++j) {
                    const double* G = t.gram.data() + size_t(j) * size_t(T * T);
                    const double* P = t.poly_inv.data() + size_t(j) * 4;
                    for (int m = 0; m < T; ++m) {
                        double acc = 0;
                        for (int h = 2; h < T; ++h) acc += G[m * T + h] * theta[size_t(h - 2)];
                        u[size_t(m)] = acc;
                    }
                    double ss = 0;
                    for (int h = 2; h < T; ++h) ss += theta[size_t(h - 2)] * u[size_t(h)];
                    const double ps0 = P[0] * u[0] + P[1] * u[1], ps1 = P[2] * u[0] + P[3] * u[1];
                    const double ss_perp = ss - (u[0] * ps0 + u[1] * ps1);
                    for (int b = 0; b < B; ++b) {
                        const double* d = tf.dots.data() + (size_t(b) * size_t(J) + size_t(j)) * size_t(T);
                        double sp = 0;
                        for (int h = 2; h < T; ++h) sp += theta[size_t(h - 2)] * d[h];
                        num[size_t(b) * size_t(J) + size_t(j)] += sp - (d[0] * ps0 + d[1] * ps1);
                        den[size_t(b) * size_t(J) + size_t(j)] += ss_perp;
                    }
                }
            }
        }
        return c;
    }

    // Where the stripe is: the whole picture, or the rectangle of cells that
    // explains the gains clearly better; and whether the pattern is the same
    // additive pattern all over it. Returns false when it is not (picture
    // structure) or when nothing is there.
    bool update_mask(Track& t, Series& s, double omega) {
        const AxisGeometry& g = L.axis[int(t.o)];
        const int B = g.bands, J = t.segments;
        const size_t n = size_t(B) * size_t(J);
        int refinements = 0;
        for (int pass = 0; pass < 3; ++pass) {
            const Cells c = cell_gains(t, s, omega);
            // Noise per unit weight, from the quadrature gains (or, where the
            // pattern has no quadrature, from the in-phase ones).
            std::vector<double> q2;
            for (size_t i = 0; i < n; ++i)
                if (c.q_den[i] > 1e-9 * (c.a_den[i] + 1e-300)) q2.push_back(c.q_num[i] * c.q_num[i] / c.q_den[i]);
            const bool quadrature = q2.size() >= n / 2 && q2.size() >= 4;
            if (!quadrature) {
                q2.clear();
                std::vector<double> a;
                for (size_t i = 0; i < n; ++i)
                    if (c.a_den[i] > 0) a.push_back(c.a_num[i] / c.a_den[i]);
                const double m = median(a);
                for (size_t i = 0; i < n; ++i)
                    if (c.a_den[i] > 0) q2.push_back((c.a_num[i] / c.a_den[i] - m) * (c.a_num[i] / c.a_den[i] - m) * c.a_den[i]);
            }
            if (q2.size() < 4) return false;
            const double noise = median(q2) / 0.455 + 1e-30;
            // Prefix sums of the in-phase numerators and weights.
            const int Jp = J + 1;
            std::vector<double> pn(size_t(B + 1) * size_t(Jp), 0.0), pd(pn.size(), 0.0);
            for (int b = 0; b < B; ++b)
                for (int j = 0; j < J; ++j) {
                    const size_t i = size_t(b) * size_t(J) + size_t(j);
                    const size_t o = size_t(b + 1) * size_t(Jp) + size_t(j + 1);
                    pn[o] = c.a_num[i] + pn[o - 1] + pn[o - size_t(Jp)] - pn[o - size_t(Jp) - 1];
                    pd[o] = c.a_den[i] + pd[o - 1] + pd[o - size_t(Jp)] - pd[o - size_t(Jp) - 1];
                }
            auto sum = [&](const std::vector<double>& p, int b0, int b1, int j0, int j1) {
                return p[size_t(b1) * size_t(Jp) + size_t(j1)] - p[size_t(b0) * size_t(Jp) + size_t(j1)] -
                       p[size_t(b1) * size_t(Jp) + size_t(j0)] + p[size_t(b0) * size_t(Jp) + size_t(j0)];
            };
            // Log-likelihood of "the stripe is in this rectangle" against "it is
            // nowhere", in noise units, with the best common gain.
            auto fit = [&](int b0, int b1, int j0, int j1) {
                const double num = sum(pn, b0, b1, j0, j1), den = sum(pd, b0, b1, j0, j1);
                return num > 0 && den > 0 ? num * num / den / (2 * noise) : 0.0;
            };
            const double whole = fit(0, B, 0, J);
            int rect[4] = {0, B, 0, J};
            double best = whole + tune.region_penalty;
            for (int b0 = 0; b0 < B; ++b0)
                for (int b1 = b0 + 1; b1 <= B; ++b1)
                    for (int j0 = 0; j0 < J; ++j0)
                        for (int j1 = j0 + 1; j1 <= J; ++j1) {
                            // A region is at least a sixteenth of the picture.
                            if (16 * (b1 - b0) * (j1 - j0) < B * J || (b1 - b0) * (j1 - j0) < 4 ||
                                (b1 - b0 == B && j1 - j0 == J))
                                continue;
                            const double v = fit(b0, b1, j0, j1);
                            if (v > best) {
                                best = v;
                                rect[0] = b0, rect[1] = b1, rect[2] = j0, rect[3] = j1;
                            }
                        }
            // The phase of the pattern along the profile, segment by segment:
            // a slope is a frequency error, corrected before anything else.
            if (quadrature && refinements < 3 && rect[3] - rect[2] >= 2) {
                double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
                for (int j = rect[2]; j < rect[3]; ++j) {
                    double an = 0, ad = 0, qn = 0, qd = 0;
                    for (int b = rect[0]; b < rect[1]; ++b) {
                        const size_t i = size_t(b) * size_t(J) + size_t(j);
                        an += c.a_num[i], ad += c.a_den[i], qn += c.q_num[i], qd += c.q_den[i];
                    }
                    if (!(ad > 0) || !(qd > 0)) continue;
                    const double a = an / ad, q = qn / qd;
                    const double w = ad * (a * a + q * q) / noise;  // precision of the angle
                    const double phase = std::atan2(-q, a);
                    const double x = 0.5 * double(t.seg[size_t(j)] + t.seg[size_t(j) + 1]);
                    sw += w, sx += w * x, sy += w * phase, sxx += w * x * x, sxy += w * x * phase;
                }
                const double det = sw * sxx - sx * sx;
                if (det > 0) {
                    const double slope = (sw * sxy - sx * sy) / det;  // radians per pixel
                    const double se = std::sqrt(sw / det);
                    const double span = double(t.seg[size_t(rect[3])] - t.seg[size_t(rect[2])]);
                    const double moved = t.f + slope / (2 * M_PI) - t.detected_f;
                    if (std::fabs(slope) * span > 0.03 && std::fabs(slope) > 3 * se &&
                        std::fabs(moved) < 0.4 / double(g.length)) {
                        t.f += slope / (2 * M_PI);
                        ++refinements;
                        rebuild(t);
                        const std::vector<uint8_t> on = s.on;
                        s = series(t);
                        s.on = on;
                        --pass;
                        continue;
                    }
                }
            }
            const double strength = fit(rect[0], rect[1], rect[2], rect[3]);
            std::vector<uint8_t> mask(n, 0);
            for (int b = rect[0]; b < rect[1]; ++b)
                for (int j = rect[2]; j < rect[3]; ++j) mask[size_t(b) * size_t(J) + size_t(j)] = 1;
            // Consistency over groups of cells inside the rectangle: the gain
            // must not vary beyond what the noise explains.
            const int gb = std::max(1, (rect[1] - rect[0]) / 4), gj = std::max(1, (rect[3] - rect[2]) / 4);
            // Robust measures (picture detail makes a few groups stray far),
            // with the noise of the groups themselves from their quadrature
            // gains: picture leakage is correlated between neighbouring cells.
            std::vector<double> ga, gw, gq2;
            for (int b = rect[0]; b < rect[1]; b += gb)
                for (int j = rect[2]; j < rect[3]; j += gj) {
                    const int b1 = std::min(b + gb, rect[1]), j1 = std::min(j + gj, rect[3]);
                    const double an = sum(pn, b, b1, j, j1), ad = sum(pd, b, b1, j, j1);
                    if (!(ad > 0)) continue;
                    double qn = 0, qd = 0;
                    for (int bb = b; bb < b1; ++bb)
                        for (int jj = j; jj < j1; ++jj) {
                            qn += c.q_num[size_t(bb) * size_t(J) + size_t(jj)];
                            qd += c.q_den[size_t(bb) * size_t(J) + size_t(jj)];
                        }
                    ga.push_back(an / ad);
                    gw.push_back(ad);
                    if (quadrature && qd > 0) gq2.push_back(qn * qn / qd);
                }
            const int groups = int(ga.size());
            const double centre = median(ga);
            const double group_noise = gq2.size() >= 3 ? median(gq2) / 0.455 + 1e-30 : noise;
            std::vector<double> dev, z2;
            for (size_t i = 0; i < ga.size(); ++i) {
                dev.push_back(std::fabs(ga[i] / centre - 1));
                z2.push_back((ga[i] - centre) * (ga[i] - centre) * gw[i] / group_noise);
            }
            const double spread = 1.4826 * median(dev);
            const double chi = median(z2) / 0.455;
            if (strength < tune.min_region_ll) return false;
            // A pattern that cannot be checked over several groups is not taken.
            if (groups < 3) return false;
            if (quadrature && chi > tune.max_chi && spread > tune.max_spread) return false;
            // Far beyond the noise, even a moderate spread is picture.
            if (quadrature && chi > 8 * tune.max_chi && spread > 0.3 * tune.max_spread) return false;
            if (mask == t.mask) return true;
            t.mask = mask;
            ++t.mask_version;
            // Refit the frames over the new mask, keeping the time gate.
            const std::vector<uint8_t> on = s.on;
            s = series(t);
            s.on = on;
        }
        return true;
    }

    std::vector<Rect> regions(const Track& t) const {
        const AxisGeometry& g = L.axis[int(t.o)];
        const int B = g.bands, J = t.segments;
        // Runs of on-segments per band, merged with the band below when equal.
        std::vector<Rect> rects;  // in (along, across) coordinates: x = along
        for (int b = 0; b < B; ++b) {
            for (int j = 0; j < J;) {
                if (!t.mask[size_t(b) * size_t(J) + size_t(j)]) {
                    ++j;
                    continue;
                }
                int e = j;
                while (e < J && t.mask[size_t(b) * size_t(J) + size_t(e)]) ++e;
                Rect r{t.seg[size_t(j)], g.band_start[size_t(b)], t.seg[size_t(e)], g.band_start[size_t(b) + 1]};
                bool merged = false;
                for (Rect& q : rects)
                    if (q.x0 == r.x0 && q.x1 == r.x1 && q.y1 == r.y0) {
                        q.y1 = r.y1;
                        merged = true;
                        break;
                    }
                if (!merged) rects.push_back(r);
                j = e;
            }
        }
        if (t.o == Orientation::Horizontal)
            for (Rect& r : rects) r = Rect{r.y0, r.x0, r.y1, r.x1};
        return rects;
    }

    void record(Track& t, int64_t index, double peak, double omega, const std::vector<Rect>& region) {
        if (!t.ranges.empty() && t.ranges.back().second == index - 1)
            t.ranges.back().second = index;
        else
            t.ranges.push_back({index, index});
        t.strengths.push_back(peak);
        t.drifts.push_back(omega);
        for (const Rect& r : region) {
            t.bbox.x0 = std::min(t.bbox.x0, r.x0);
            t.bbox.y0 = std::min(t.bbox.y0, r.y0);
            t.bbox.x1 = std::max(t.bbox.x1, r.x1);
            t.bbox.y1 = std::max(t.bbox.y1, r.y1);
        }
        t.harmonics_max = std::max(t.harmonics_max, int(t.orders.size()));
    }
};

Model::Model(const Layout& layout) : impl_(new Impl(layout)) {}
Model::~Model() = default;

void Model::push(FrameStats&& stats) {
    if (impl_->finished) throw std::logic_error("push after finish");
    impl_->push(std::move(stats));
}

void Model::finish() { impl_->finish(); }

bool Model::next(FrameModel& out) {
    if (impl_->ready.empty()) return false;
    out = std::move(impl_->ready.front());
    impl_->ready.pop_front();
    return true;
}

int64_t Model::pending() const { return impl_->pushed - (impl_->next_to_model - int64_t(impl_->ready.size())); }

std::vector<StripeReport> Model::report() const {
    std::vector<StripeReport> out;
    for (const Track& t : impl_->tracks) {
        if (t.ranges.empty()) continue;
        StripeReport r;
        r.orientation = t.o;
        r.period = 1.0 / t.f;
        r.harmonics = t.harmonics_max;
        r.strength = median(t.strengths);
        r.drift = median(t.drifts);
        r.region = t.bbox;
        r.frames = t.ranges;
        out.push_back(r);
    }
    return out;
}

}  // namespace stripes
