// Time: the phase drift.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "stripe_model/time/time.h"

namespace stripe_model {

// size_ is the smallest power of two from 64 up that is at least 2 (2 lookahead + 2): lookahead 32
// needs 132, so 256.
DriftSearch::DriftSearch(int lookahead) {
    size_ = 64;
    while (size_ < 2 * (2 * lookahead + 2)) size_ *= 2;
    std::vector<cd> a(static_cast<size_t>(size_)), b(static_cast<size_t>(size_));
    // FFTW_UNALIGNED lets operator() run this plan on its own local vectors through
    // fftw_execute_dft, whose alignment the planner cannot see.
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    plan_ = fftw_plan_dft_1d(size_, reinterpret_cast<fftw_complex*>(a.data()), reinterpret_cast<fftw_complex*>(b.data()),
                             FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
    if (!plan_) throw std::runtime_error("cannot plan a transform");
}

// Destroying a plan goes through FFTW's planner too, so it takes the same lock as making one.
DriftSearch::~DriftSearch() {
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
}

// Undoes the phase a drift omega adds over d frames: term h turns by -orders[h] omega d, so order
// 2, omega 0.1 and d 3 turn by -0.6 radians.
std::vector<cd> turned(const std::vector<int>& orders, const std::vector<cd>& z, double omega, int64_t d) {
    std::vector<cd> r(z.size());
    for (size_t h = 0; h < z.size(); ++h) r[h] = z[h] * std::polar(1.0, -double(orders[h]) * omega * double(d));
    return r;
}

namespace {

// Each harmonic's weight per frame: its sum in units of its noise, so that
// every one counts by its evidence.
std::vector<std::vector<double>> drift_weights(const Series& s, size_t H) {
    // Frames that are off keep weight 0. Each term's weights are 1/var over the square root of
    // their sum, so the weighted sum's noise power, the sum of weight squared times var, comes to
    // one.
    const size_t N = s.index.size();
    std::vector<double> norm(H, 0.0);
    for (size_t h = 0; h < H; ++h)
        for (size_t i = 0; i < N; ++i)
            if (s.on[i]) norm[h] += 1.0 / std::max((*s.var[i])[h], 1e-12);
    std::vector<std::vector<double>> w(N, std::vector<double>(H));
    for (size_t i = 0; i < N; ++i)
        for (size_t h = 0; h < H && s.on[i]; ++h)
            w[i][h] = 1.0 / std::max((*s.var[i])[h], 1e-12) / std::sqrt(std::max(norm[h], 1e-300));
    return w;
}

}  // namespace

// Returns the drift in radians per frame that most raises the terms' summed coherent power about
// centre, or 0 when no rate beats none by drift_gain per term.
double DriftSearch::operator()(const std::vector<int>& orders, const Series& s, int64_t centre,
                               const Parameters& p) const {
    const size_t H = orders.size(), N = s.index.size();
    const int M = size_;
    std::vector<cd> in(static_cast<size_t>(M)), out(static_cast<size_t>(M));
    std::vector<std::vector<cd>> spectra(H);
    const std::vector<std::vector<double>> weight = drift_weights(s, H);
    const double noise = double(H);
    for (size_t h = 0; h < H; ++h) {
        std::fill(in.begin(), in.end(), 0.0);
        for (size_t i = 0; i < N; ++i) {
            if (!s.on[i]) continue;
            const int64_t d = s.index[i] - centre;
            // Offsets wrap into [0, M), since % keeps the sign: d = -3 with M = 256 goes to bin
            // 253.
            in[size_t(((d % M) + M) % M)] += weight[i][h] * (*s.z[i])[h];
        }
        fftw_execute_dft(static_cast<fftw_plan>(plan_), reinterpret_cast<fftw_complex*>(in.data()),
                         reinterpret_cast<fftw_complex*>(out.data()));
        spectra[h] = out;
    }
    auto grid_gain = [&](int m) {
        double g = 0;
        // Term k turns k times as fast as the fundamental, so its power for grid rate 2 pi m / M
        // sits in bin k m mod M.
        for (size_t h = 0; h < H; ++h) g += std::norm(spectra[h][size_t((((int64_t(orders[h]) * m) % M) + M) % M)]);
        return g;
    };
    // The same power summed directly at any rate, for checking a rate between bins.
    auto gain = [&](double omega) {
        double g = 0;
        for (size_t h = 0; h < H; ++h) {
            cd acc = 0;
            for (size_t i = 0; i < N; ++i) {
                if (!s.on[i]) continue;
                const double d = double(s.index[i] - centre);
                acc += weight[i][h] * (*s.z[i])[h] * std::polar(1.0, -double(orders[h]) * omega * d);
            }
            g += std::norm(acc);
        }
        return g;
    };
    const double g0 = grid_gain(0);
    // Bins that max_drift covers, at most M / 2: with M = 256 and max_drift 0.5 that is ceil(20.4)
    // = 21.
    const int reach = std::min(M / 2, int(std::ceil(p.max_drift / (2 * M_PI) * M)));
    int best = 0;
    double gbest = g0;
    for (int m = -reach; m <= reach; ++m) {
        if (m == 0) continue;
        const double gm = grid_gain(m);
        if (gm > gbest) {
            gbest = gm;
            best = m;
        }
    }
    if (best == 0) return 0;
    // A parabola through the best bin and its neighbours moves the peak by at most half a bin,
    // only where they curve down (den < 0).
    const double a = grid_gain(best - 1), c = grid_gain(best + 1);
    const double den = a - 2 * gbest + c;
    const double delta = den < 0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    // The transform's exponent is -2 pi i m d / M: the rate is 2 pi m / M.
    double omega = 2 * M_PI * (best + delta) / M;
    double gw = gain(omega);
    // The on-grid rate is kept where the refined one gains less.
    if (gw < gbest) {
        omega = 2 * M_PI * best / M;
        gw = gbest;
    }
    if (gw - g0 < p.drift_gain * noise) return 0;
    return omega;
}

}  // namespace stripe_model
