// Measurement: the picture's motion along a profile.
#include "stripe_model/measure/motion.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace stripe_model {

// The bands are split into up to kMotionGroups contiguous groups. Each group's profiles are
// averaged per position, the mean is taken out, the result is windowed, and it is transformed with
// the axis's plan. The output is empty when there are no bands or the profiles do not match the
// geometry.
void motion_spectra(const AxisGeometry& g, const std::vector<double>& profiles, std::vector<float>& out) {
    const size_t n = size_t(g.length), bins = size_t(g.bins());
    const int groups = std::min(kMotionGroups, g.bands);
    out.clear();
    if (groups < 1 || profiles.size() != size_t(g.bands) * n) return;
    thread_local std::vector<double> in;
    thread_local std::vector<std::complex<double>> z;
    // Only the first n entries are written per group, so the rest of the fft_size buffer stays
    // zero padding.
    in.assign(size_t(g.fft_size), 0.0);
    z.resize(bins);
    out.resize(size_t(groups) * bins * 2);
    for (int q = 0; q < groups; ++q) {
        // The split uses integer division: 10 bands in 4 groups give [0,2), [2,5), [5,7) and
        // [7,10).
        const int b0 = g.bands * q / groups, b1 = g.bands * (q + 1) / groups;
        double mean = 0;
        for (size_t i = 0; i < n; ++i) {
            double s = 0;
            for (int b = b0; b < b1; ++b) s += profiles[size_t(b) * n + i];
            in[i] = s / double(b1 - b0);
            mean += in[i];
        }
        mean /= double(n);
        for (size_t i = 0; i < n; ++i) in[i] = (in[i] - mean) * g.window[i];
        fftw_execute_dft_r2c(static_cast<fftw_plan>(g.plan), in.data(), reinterpret_cast<fftw_complex*>(z.data()));
        float* o = out.data() + size_t(q) * bins * 2;
        for (size_t k = 0; k < bins; ++k) {
            o[2 * k] = float(z[k].real());
            o[2 * k + 1] = float(z[k].imag());
        }
    }
}

// For each bin, later times the conjugate of earlier is summed over the groups, so the product's
// phase carries the shift. On mismatched sizes, or sizes that are not a whole number of groups,
// the bins stay empty, but frames is still recorded.
MotionCross motion_cross(const AxisGeometry& g, const std::vector<float>& earlier, const std::vector<float>& later,
                         int frames) {
    MotionCross c;
    c.frames = frames;
    const size_t bins = size_t(g.bins());
    if (earlier.empty() || earlier.size() != later.size() || earlier.size() % (2 * bins) != 0) return c;
    const size_t groups = earlier.size() / (2 * bins);
    c.bins.assign(bins, 0.0f);
    for (size_t q = 0; q < groups; ++q) {
        const float* a = earlier.data() + q * bins * 2;
        const float* b = later.data() + q * bins * 2;
        for (size_t k = 0; k < bins; ++k)
            c.bins[k] += std::complex<float>(b[2 * k], b[2 * k + 1]) * std::complex<float>(a[2 * k], -a[2 * k + 1]);
    }
    return c;
}

// A disabled axis leaves the plan null, and find then returns an unknown Shift. The FFTW planner
// is not thread-safe, hence the lock. The vectors exist only for planning, and FFTW_UNALIGNED lets
// find run the plan on its own buffers.
ShiftFinder::ShiftFinder(const AxisGeometry& g) : g_(g) {
    if (!g.enabled) return;
    std::vector<std::complex<double>> in(size_t(g.bins()));
    std::vector<double> out(size_t(g.fft_size));
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    plan_ = fftw_plan_dft_c2r_1d(g.fft_size, reinterpret_cast<fftw_complex*>(in.data()), out.data(),
                                 FFTW_ESTIMATE | FFTW_UNALIGNED);
    if (!plan_) throw std::runtime_error("cannot plan a transform");
}

ShiftFinder::~ShiftFinder() {
    if (!plan_) return;
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
}

std::vector<double> ShiftFinder::weights(const std::vector<double>& combs, const Parameters& p) const {
    const int bins = g_.bins();
    std::vector<double> w(size_t(bins), 1.0);
    // Below a few cycles over the profile, the window's edges decide.
    const int low = int(std::ceil(p.motion_min_cycles * g_.fft_size / double(g_.length)));
    for (int k = 0; k < std::min(low, bins); ++k) w[size_t(k)] = 0;
    const int notch = int(std::ceil(p.motion_notch * g_.fft_size / double(g_.length)));
    for (double f : combs) {
        if (!(f > 0)) continue;
        const int orders = int(std::min(256.0, std::ceil(1.0 / f)));
        for (int m = 1; m <= orders; ++m) {
            const int k0 = bin_of(g_, m * f);
            for (int k = std::max(0, k0 - notch); k <= std::min(bins - 1, k0 + notch); ++k) w[size_t(k)] = 0;
        }
    }
    return w;
}

// Each weighted bin is divided by its magnitude to the power motion_whitening; bins with zero
// weight or zero magnitude stay zero. Fewer than motion_min_bins used bins gives an unknown Shift.
// The inverse transform gives the correlation at whole lags, which is then refined by
// golden-section search.
Shift ShiftFinder::find(const MotionCross& c, const std::vector<double>& w, const Parameters& p) const {
    Shift out;
    const int N = g_.fft_size, bins = g_.bins();
    if (!plan_ || c.bins.size() != size_t(bins) || w.size() != size_t(bins)) return out;
    std::vector<std::complex<double>> x(static_cast<size_t>(bins));
    double total = 0;
    int used = 0;
    for (int k = 0; k < bins; ++k) {
        const std::complex<double> v(c.bins[size_t(k)].real(), c.bins[size_t(k)].imag());
        const double a = std::abs(v);
        if (!(w[size_t(k)] > 0) || !(a > 0)) continue;
        x[size_t(k)] = w[size_t(k)] * v / std::pow(a, p.motion_whitening);
        total += std::abs(x[size_t(k)]);
        ++used;
    }
    if (used < p.motion_min_bins || !(total > 0)) return out;
    std::vector<double> r(static_cast<size_t>(N));
    // A complex-to-real transform overwrites its input.
    std::vector<std::complex<double>> scratch = x;
    fftw_execute_dft_c2r(static_cast<fftw_plan>(plan_), reinterpret_cast<fftw_complex*>(scratch.data()), r.data());
    // The lag search stays within a quarter of the profile's length, whatever motion_reach allows.
    const int reach = int(std::min<double>(p.motion_reach, double(g_.length) / 4));
    int best = 0;
    for (int m = -reach; m <= reach; ++m)
        if (r[size_t((m + N) % N)] > r[size_t((best + N) % N)]) best = m;
    // The correlation at any lag, continuously, normalised to 1 for a pure
    // shift.
    auto rho = [&](double d) {
        double s = 0;
        const std::complex<double> step = std::polar(1.0, 2 * M_PI * d / N);
        std::complex<double> e = step;
        // Bin 0 is left out. A shift of s gives each x_k the phase −2πks/N, so this term peaks at
        // d = s.
        for (int k = 1; k < bins; ++k, e *= step) s += (x[size_t(k)] * e).real();
        return s / total;
    };
    double lo = best - 1.0, hi = best + 1.0;
    // Each step keeps the interior point with the larger correlation and shrinks the interval by
    // phi (about 0.618). Thirty steps narrow the 2-pixel bracket to about 1e-6 pixels.
    const double phi = 0.5 * (std::sqrt(5.0) - 1);
    double a = hi - phi * (hi - lo), b = lo + phi * (hi - lo), fa = rho(a), fb = rho(b);
    for (int i = 0; i < 30; ++i) {
        if (fa > fb) {
            hi = b, b = a, fb = fa;
            a = hi - phi * (hi - lo), fa = rho(a);
        } else {
            lo = a, a = b, fa = fb;
            b = lo + phi * (hi - lo), fb = rho(b);
        }
    }
    out.pixels = 0.5 * (lo + hi);
    out.peak = rho(out.pixels);
    out.known = out.peak >= p.motion_min_peak;
    return out;
}

}  // namespace stripe_model
