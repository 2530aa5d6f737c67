#include "destripe/analysis/stripe_search.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

#include <fftw3.h>

namespace destripe {

namespace {

constexpr int kK = bcf::kBlock;
constexpr int kMaxStripes = 8;
constexpr size_t kPeaksPerRound = 12;       // candidate peaks tried per stripe found
constexpr int kZeroPad = 4;                 // spectrum samples per DFT bin
// A spectral peak counts as a stripe when its power stands this far above
// the median power around it (picture structure spreads over frequencies)...
constexpr double kProminence = 4.0;
// ...and it swings at least this many 12-bit luma units (an eighth of an
// 8-bit level).
constexpr double kMinAmplitude = 2.0;
// ...and looks alike, in amplitude and phase, all over the picture.
constexpr double kConsistency = 0.6;
// Lowest index searched: slower patterns are picture gradients.
constexpr double kLowestIndex = 1.75;

// cos and sin of 2 pi f x for x = 0, 1, 2, ...: a unit phasor rotated step
// by step (and renormalised now and then), instead of a cos and a sin per
// sample.
class Phasor {
  public:
    explicit Phasor(double f, double start = 0) : c_(std::cos(2 * M_PI * f)), s_(std::sin(2 * M_PI * f)) {
        re_ = std::cos(2 * M_PI * f * start);
        im_ = std::sin(2 * M_PI * f * start);
    }
    double cos() const { return re_; }
    double sin() const { return im_; }
    void next() {
        const double t = re_ * c_ - im_ * s_;
        im_ = re_ * s_ + im_ * c_;
        re_ = t;
        if (++steps_ % 4096 == 0) {
            const double norm = std::hypot(re_, im_);
            re_ /= norm;
            im_ /= norm;
        }
    }

  private:
    double c_, s_, re_ = 1, im_ = 0;
    uint64_t steps_ = 0;
};

// Power of the Hann-windowed profile at frequencies j / (kZeroPad * n): the
// profile zero-padded to kZeroPad times its length, through one FFT.
std::vector<double> spectrum(const std::vector<double>& p) {
    const size_t n = p.size(), padded = kZeroPad * n;
    double* in = fftw_alloc_real(padded);
    fftw_complex* out = fftw_alloc_complex(padded / 2 + 1);
    if (!in || !out) {
        fftw_free(in);
        fftw_free(out);
        throw std::bad_alloc();
    }
    fftw_plan plan;
    {
        // FFTW's planner is not thread-safe: one lock for every planner in
        // the program, the stripe model's among them.
        std::lock_guard<std::mutex> lock(stripe_model::fftw_planner_lock());
        plan = fftw_plan_dft_r2c_1d(int(padded), in, out, FFTW_ESTIMATE);
    }
    for (size_t x = 0; x < padded; ++x)
        in[x] = x < n ? p[x] * (0.5 - 0.5 * std::cos(2 * M_PI * (double(x) + 0.5) / double(n))) : 0.0;
    fftw_execute(plan);
    std::vector<double> power(padded / 2 + 1);
    for (size_t j = 0; j < power.size(); ++j) power[j] = out[j][0] * out[j][0] + out[j][1] * out[j][1];
    {
        std::lock_guard<std::mutex> lock(stripe_model::fftw_planner_lock());
        fftw_destroy_plan(plan);
    }
    fftw_free(in);
    fftw_free(out);
    return power;
}

// Least-squares sinusoid at frequency f: p(x) ~ a cos(2 pi f x) + b sin(2 pi f x).
void fit(const std::vector<double>& p, double f, double& a, double& b, double& residual_gain) {
    double cc = 0, ss = 0, cs = 0, pc = 0, ps = 0;
    Phasor w(f);
    for (size_t x = 0; x < p.size(); ++x, w.next()) {
        const double c = w.cos(), s = w.sin();
        cc += c * c;
        ss += s * s;
        cs += c * s;
        pc += p[x] * c;
        ps += p[x] * s;
    }
    const double det = cc * ss - cs * cs;
    a = det != 0 ? (pc * ss - ps * cs) / det : 0;
    b = det != 0 ? (ps * cc - pc * cs) / det : 0;
    residual_gain = a * pc + b * ps;  // energy the fit explains
}

// The profile minus its running median over twice a block: what is left is
// oscillation. Steps (full-height edges in the picture) and slow changes
// pass a median filter unchanged and so drop out, while any pattern that
// repeats within the window averages to its middle.
// The window is kept sorted as it slides (one value out, one in), which
// gives the same median as sorting each window afresh at a fraction of the
// cost.
std::vector<double> oscillation(const std::vector<double>& p) {
    const long n = long(p.size()), half = kK;
    std::vector<double> out(p.size()), window;
    window.reserve(size_t(2 * half + 1));
    auto insert = [&](double v) { window.insert(std::upper_bound(window.begin(), window.end(), v), v); };
    auto remove = [&](double v) { window.erase(std::lower_bound(window.begin(), window.end(), v)); };
    for (long x = 0; x < std::min(n, half); ++x) insert(p[size_t(x)]);
    for (long x = 0; x < n; ++x) {
        if (x + half < n) insert(p[size_t(x + half)]);
        if (x - half - 1 >= 0) remove(p[size_t(x - half - 1)]);
        out[size_t(x)] = p[size_t(x)] - window[window.size() / 2];
    }
    return out;
}

// Complex amplitude of frequency f in p[from, to): a sinusoid of amplitude A
// and phase phi gives about A e^(i phi).
std::complex<double> component(const std::vector<double>& p, size_t from, size_t to, double f) {
    std::complex<double> z = 0;
    Phasor w(f, double(from));
    for (size_t x = from; x < to; ++x, w.next()) z += p[x] * std::complex<double>(w.cos(), -w.sin());
    return z * (2.0 / double(to - from));
}

// How alike the pattern at frequency f is all over the clip: in every cell
// (a band of rows in a group of frames, by a segment of columns) it is
// fitted on its own, and the share of the cells' energy that their common
// mean explains is returned. 1 when every cell shows the same amplitude and
// phase, as a stripe does; about 1/cells for texture.
// Cells are weighted by how quiet their picture is near f (the inverse
// square of a robust spread of the nearest coefficient), so that busy
// texture in a few cells cannot hide a stripe that the quiet cells show.
double consistency(const std::vector<std::vector<double>>& bands, const std::vector<double>& noise, double f) {
    const int k = std::clamp(int(std::lround(2 * kK * f)), 1, kK - 1);
    std::complex<double> sum = 0;
    double energy = 0, weights = 0;
    for (size_t b = 0; b < bands.size(); ++b) {
        const std::vector<double>& band = bands[b];
        const size_t n = band.size(), seg = n / kSegments;
        for (int s = 0; s < kSegments; ++s) {
            const double spread = noise[(b * kSegments + size_t(s)) * kK + size_t(k)];
            const double w = 1.0 / std::max(spread * spread, 1.0);
            const std::complex<double> z = component(band, seg * size_t(s), seg * size_t(s + 1), f);
            sum += w * z;
            energy += w * std::norm(z);
            weights += w;
        }
    }
    return energy > 0 ? std::norm(sum) / (weights * energy) : 0;
}

}  // namespace

double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + long(mid), v.end());
    return v[mid];
}

std::vector<Stripe> find_stripes(const std::vector<double>& whole, std::vector<std::vector<double>> bands,
                                 const std::vector<double>& noise) {
    std::vector<Stripe> found;
    if (bands.empty() || whole.size() < 2 * kK) return found;
    const size_t n = whole.size();
    for (std::vector<double>& b : bands) b = oscillation(b);
    std::vector<double> p = oscillation(whole);
    const double per_bin = 1.0 / double(kZeroPad * n);  // cycles per pixel
    for (int round = 0; round < kMaxStripes; ++round) {
        const std::vector<double> power = spectrum(p);
        const long bins = long(power.size());
        const long guard = 3 * kZeroPad, reach = 24 * kZeroPad;
        // Local maxima that stand out from their surroundings, best first.
        std::vector<std::pair<double, long>> peaks;
        for (long j = 1; j + 1 < bins; ++j) {
            const double index = double(j) * per_bin * 2 * kK;
            if (index < kLowestIndex || index > kK) continue;
            if (power[size_t(j)] < power[size_t(j - 1)] || power[size_t(j)] < power[size_t(j + 1)]) continue;
            std::vector<double> around;
            for (long d = -reach; d <= reach; ++d)
                if (std::labs(d) > guard && j + d > 0 && j + d < bins) around.push_back(power[size_t(j + d)]);
            const double floor = median(around);
            const double ratio = floor > 0 ? power[size_t(j)] / floor : 0;
            if (ratio >= kProminence) peaks.emplace_back(ratio, j);
        }
        std::sort(peaks.rbegin(), peaks.rend());
        // The strongest few: on a very wide picture chance alone makes
        // hundreds of local maxima, and each costs a pass over the profile.
        if (peaks.size() > kPeaksPerRound) peaks.resize(kPeaksPerRound);
        bool accepted = false;
        for (const auto& [ratio, j] : peaks) {
            // Refine the frequency within a DFT bin either side, coarse to
            // fine: nine fits a quarter bin apart, then a sixteenth around
            // the best of them, then a sixty-fourth.
            double best_f = double(j) * per_bin, best_gain = -1, a = 0, b = 0;
            double centre = double(j), spacing = kZeroPad / 4.0;
            for (int level = 0; level < 3; ++level, spacing /= 4) {
                const double around = centre;
                for (int step = -4; step <= 4; ++step) {
                    const double bin = around + step * spacing;
                    double fa, fb, gain;
                    fit(p, bin * per_bin, fa, fb, gain);
                    if (gain > best_gain) {
                        best_gain = gain;
                        best_f = bin * per_bin;
                        centre = bin;
                        a = fa;
                        b = fb;
                    }
                }
            }
            const double amplitude = std::hypot(a, b);
            const double alike = consistency(bands, noise, best_f);
            if (amplitude < kMinAmplitude || alike < kConsistency) continue;
            Stripe s;
            s.period = 1.0 / best_f;
            s.index = 2 * kK * best_f;
            s.amplitude = amplitude;
            s.phase = std::atan2(-b, a);
            s.prominence = ratio;
            found.push_back(s);
            const auto remove = [&](std::vector<double>& v) {
                Phasor w(best_f);
                for (size_t x = 0; x < n; ++x, w.next()) v[x] -= a * w.cos() + b * w.sin();
            };
            remove(p);
            for (std::vector<double>& band : bands) remove(band);
            accepted = true;
            break;
        }
        if (!accepted) break;
    }
    return found;
}

}  // namespace destripe
