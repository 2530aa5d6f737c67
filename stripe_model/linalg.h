// Small dense linear algebra and robust statistics for the model step.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace stripe_model {

// A normal distribution's standard deviation over its median absolute
// deviation: robust spreads are scaled by it.
constexpr double kMadToSigma = 1.4826;
// The median of a chi-square variable of one degree of freedom: a median of
// squared normal deviations over it estimates their variance.
constexpr double kChi2Median = 0.455;
// The mean of the smallest 90% of chi-square(1) values.
constexpr double kChi2TrimmedMean = 0.73;

// The Cholesky factor (lower triangle, in place) of a symmetric positive
// definite n x n matrix. A tiny ridge keeps nearly collinear terms solvable.
inline bool cholesky(std::vector<double>& a, int n) {
    double trace = 0;
    for (int i = 0; i < n; ++i) trace += a[size_t(i * n + i)];
    const double ridge = 1e-9 * (trace / std::max(n, 1)) + 1e-300;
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
    return true;
}

// Solves l l^T x = b in place, l from cholesky().
inline void cholesky_solve(const std::vector<double>& l, int n, double* b) {
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= l[size_t(i * n + k)] * b[k];
        b[i] = s / l[size_t(i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= l[size_t(k * n + i)] * b[k];
        b[i] = s / l[size_t(i * n + i)];
    }
}

// The median (the mean of the middle two for an even count), reordering v
// where a copy would cost (it runs for every harmonic of every period).
inline double median_in_place(std::vector<double>& v) {
    if (v.empty()) return 0;
    const size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + long(m), v.end());
    double x = v[m];
    if (v.size() % 2 == 0) x = 0.5 * (x + *std::max_element(v.begin(), v.begin() + long(m)));
    return x;
}
inline double median(std::vector<double> v) { return median_in_place(v); }

// Distance of f from the nearest whole number: the frequency a sampled
// cos(2 pi f t) shows.
inline double alias(double f) { return std::fabs(f - std::round(f)); }

}  // namespace stripe_model
