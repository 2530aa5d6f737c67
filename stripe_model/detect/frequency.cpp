// Detection: a candidate's frequency refined.
#include <algorithm>
#include <cmath>

#include "stripe_model/detect/detect.h"

namespace stripe_model {
namespace {

// Frames of the window to refine a moving stripe's frequency on: spread
// evenly over the window, unless such a sample misses the candidate (a
// stripe that starts or ends within the window, seen in a few frames at one
// end of it): then spread evenly over the frames that show it. Refined on
// frames without it, the frequency would follow the picture, and the track's
// gains, beating against the stripe along the profile, would make it
// picture for good.
std::vector<size_t> sample_frames(const Layout::Impl& L, const Window& w, int o, double f0) {
    const Parameters& p = L.params();
    std::vector<size_t> pick;
    const size_t step = std::max<size_t>(1, w.frames.size() / size_t(p.refine_frames));
    for (size_t fi = 0; fi < w.frames.size(); fi += step) pick.push_back(fi);
    // Each frame's shared power at the candidate's bin.
    const int k = bin_of(L.axis[o], f0);
    std::vector<double> e(w.frames.size());
    double mean = 0, sampled = 0;
    for (size_t fi = 0; fi < w.frames.size(); ++fi) {
        e[fi] = std::max(0.0, double(w.frames[fi].stats.cross[o][size_t(k)]));
        mean += e[fi];
    }
    mean /= double(w.frames.size());
    for (size_t fi : pick) sampled += e[fi];
    if (sampled / double(pick.size()) >= p.refine_sample_share * mean) return pick;
    std::vector<size_t> showing;
    for (size_t fi = 0; fi < w.frames.size(); ++fi)
        if (e[fi] >= mean) showing.push_back(fi);
    pick.clear();
    const size_t every = std::max<size_t>(1, showing.size() / size_t(p.refine_frames));
    for (size_t i = 0; i < showing.size(); i += every) pick.push_back(showing[i]);
    return pick;
}

// Profiles to refine frequencies on: the window's average (a stripe that
// stands still adds up there) or a sample of its frames (one that drifts),
// window-weighted, each band's mean removed.
std::vector<std::vector<double>> refine_data(const Layout::Impl& L, const Window& w, int o, double f0, bool average) {
    const AxisGeometry& g = L.axis[o];
    const size_t n = size_t(g.length);
    std::vector<std::vector<double>> sets;
    auto add = [&](auto value) {
        std::vector<double> p(size_t(g.bands) * n);
        for (int b = 0; b < g.bands; ++b) {
            double mean = 0;
            for (size_t x = 0; x < n; ++x) mean += value(size_t(b) * n + x);
            mean /= double(n);
            for (size_t x = 0; x < n; ++x) p[size_t(b) * n + x] = (value(size_t(b) * n + x) - mean) * g.window[x];
        }
        sets.push_back(std::move(p));
    };
    if (average) {
        const double count = w.count();
        add([&](size_t i) { return w.sum_profiles[o][i] / count; });
    } else {
        for (size_t fi : sample_frames(L, w, o, f0)) {
            const std::vector<float>& prof = w.frames[fi].stats.profiles[o];
            add([&](size_t i) { return double(prof[i]); });
        }
    }
    return sets;
}

// What the bands share at the frequencies k f, summed over the orders.
double coherent_power(const AxisGeometry& g, const std::vector<std::vector<double>>& sets, double f,
                      const std::vector<int>& orders) {
    const size_t n = size_t(g.length);
    double total = 0;
    std::vector<cd> rot(n);
    for (int k : orders) {
        const double w = 2 * M_PI * alias(k * f);
        for (size_t x = 0; x < n; ++x) rot[x] = std::polar(1.0, -w * double(x));
        for (const std::vector<double>& p : sets) {
            cd sum = 0;
            double own = 0;
            for (int b = 0; b < g.bands; ++b) {
                const double* q = p.data() + size_t(b) * n;
                double re = 0, im = 0;
                for (size_t x = 0; x < n; ++x) {
                    re += q[x] * rot[x].real();
                    im += q[x] * rot[x].imag();
                }
                sum += cd(re, im);
                own += re * re + im * im;
            }
            total += std::norm(sum) - own;
        }
    }
    return total;
}

}  // namespace

double refine_frequency(const Layout::Impl& L, const Window& w, int o, double f0, const std::vector<int>& orders,
                        bool average) {
    const AxisGeometry& g = L.axis[o];
    const std::vector<std::vector<double>> sets = refine_data(L, w, o, f0, average);
    const double step = 1.0 / g.fft_size;
    double a = f0 - step, b = f0 + step;
    // Golden-section search.
    const double r = 0.5 * (std::sqrt(5.0) - 1);
    double x1 = b - r * (b - a), x2 = a + r * (b - a);
    double f1 = coherent_power(g, sets, x1, orders), f2 = coherent_power(g, sets, x2, orders);
    for (int it = 0; it < L.params().refine_iterations; ++it) {
        if (f1 > f2) {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - r * (b - a);
            f1 = coherent_power(g, sets, x1, orders);
        } else {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + r * (b - a);
            f2 = coherent_power(g, sets, x2, orders);
        }
    }
    return std::clamp(0.5 * (a + b), 1e-6, 0.5);
}

}  // namespace stripe_model
