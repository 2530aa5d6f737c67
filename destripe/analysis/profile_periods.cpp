/*
 * Turns luma planes into per-frame column-mean and row-mean profiles and keeps their power spectra
 * summed over frames, so that a stripe shows as one steady peak while picture content spreads out.
 * measure only reads a plane and fills a Profiles, so it touches no shared state; add then feeds
 * both profiles through accumulate, which windows, transforms and adds power per bin into columns_
 * and rows_ and counts the frame. curve turns the sums into mean amplitudes in 8-bit levels by
 * period, and strongest_peak scans both curves for the bin that rises most above its neighbours;
 * both give empty results until add has run.
 */
#include "destripe/analysis/profile_periods.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "filter/block_cosine_filter.h"
#include "stripe_model/stripe_model.h"

namespace destripe {

ProfileSpectrum::ProfileSpectrum(int64_t width, int64_t height) : width_(width), height_(height) {}

// A stripe is the same in every row (or column): every fourth row's
// samples give the column means, every fourth column's the row means, at
// half the cost of reading the whole plane.
void ProfileSpectrum::measure(const PlaneView& luma, Profiles& out) {
    // With a step of 4, a 1920-wide row contributes its samples at x = 0, 4, ..., 1916 (n = 480)
    // to its row mean, and a 1080-row plane gives 270 sampled rows to each column mean.
    constexpr int64_t kStep = 4;
    out.bits = luma.bits;
    out.columns.assign(size_t(luma.width), 0.0);
    out.rows.assign(size_t(luma.rows), 0.0);
    int64_t sampled_rows = 0;
    for (int64_t y = 0; y < luma.rows; ++y) {
        const uint8_t* row = luma.data + y * luma.row_stride;
        if (y % kStep == 0) {
            ++sampled_rows;
            for (int64_t x = 0; x < luma.width; ++x) out.columns[size_t(x)] += bcf::read_sample(row, x, luma.bits);
        }
        double sum = 0;
        int64_t n = 0;
        for (int64_t x = 0; x < luma.width; x += kStep, ++n) sum += bcf::read_sample(row, x, luma.bits);
        // The max with 1 keeps a zero-width plane from dividing by zero; its row mean is then 0.
        out.rows[size_t(y)] = sum / double(std::max<int64_t>(1, n));
    }
    for (double& c : out.columns) c /= double(std::max<int64_t>(1, sampled_rows));
}

// The profile's power per frequency bin, Hann-windowed around its mean,
// scaled so that a sinusoid of amplitude A gives A^2 at its bin.
void ProfileSpectrum::accumulate(const std::vector<double>& profile, std::vector<double>& power) {
    const size_t n = profile.size();
    // Profiles shorter than 4 samples add nothing, so their power vector keeps whatever it held.
    if (n < 4) return;
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan;
    {
        // Planning and destroying plans go through the lock the stripe model also uses, so
        // profiles from several threads do not plan at once.
        std::lock_guard<std::mutex> lock(stripe_model::fftw_planner_lock());
        plan = fftw_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
    }
    double mean = 0;
    for (double v : profile) mean += v;
    mean /= double(n);
    // Subtracting the mean first keeps the DC level from leaking through the window into the
    // low-frequency bins.
    for (size_t i = 0; i < n; ++i) in[i] = (profile[i] - mean) * 0.5 * (1 - std::cos(2 * M_PI * double(i) / double(n)));
    fftw_execute(plan);
    // Only the first call grows the vector and zero-fills it; later calls leave the existing sums
    // untouched and add to them.
    power.resize(n / 2 + 1, 0.0);
    for (size_t k = 0; k <= n / 2; ++k) {
        // A sinusoid of amplitude A gives about A*n/4 at its bin (half from the one-sided
        // transform, half again from the Hann window's mean of 0.5), so 4/n brings it back to A.
        const double amplitude = 4 * std::hypot(out[k][0], out[k][1]) / double(n);
        power[k] += amplitude * amplitude;
    }
    {
        std::lock_guard<std::mutex> lock(stripe_model::fftw_planner_lock());
        fftw_destroy_plan(plan);
    }
    fftw_free(in);
    fftw_free(out);
}

void ProfileSpectrum::add(const Profiles& profiles) {
    bits_ = profiles.bits;
    accumulate(profiles.columns, columns_);
    accumulate(profiles.rows, rows_);
    ++frames_;
}

ProfileCurve ProfileSpectrum::curve(const std::vector<double>& power, int64_t size) const {
    ProfileCurve c;
    if (frames_ == 0 || size < 4) return c;
    // For 10-bit input the scale is 2^-2 = 0.25, so 400 units reads as 100 levels.
    const double scale = std::ldexp(1.0, 8 - bits_);  // to 8-bit levels
    for (size_t k = 1; k < power.size(); ++k) {
        // Bin k of a profile of size samples has period size/k: for a width of 1920, k = 24 gives
        // 80 px and k = 960 gives 2 px, so the kept periods fall as k rises.
        const double period = double(size) / double(k);
        if (period > 80 || period < 2) continue;
        c.period.push_back(period);
        // The square root of the mean power over frames is an rms amplitude across frames.
        c.level.push_back(std::sqrt(power[k] / double(frames_)) * scale);
    }
    return c;
}

}  // namespace destripe

namespace destripe {

ProfileSpectrum::Peak ProfileSpectrum::strongest_peak() const {
    Peak best;
    for (const bool vertical : {true, false}) {
        const ProfileCurve c = vertical ? this->vertical() : horizontal();
        const size_t n = c.level.size();
        for (size_t i = 0; i < n; ++i) {
            std::vector<double> around;
            for (size_t j = 0; j < n; ++j) {
                const double ratio = c.period[j] / c.period[i];
                // Neighbours are bins whose period lies within about a third either side, leaving
                // out bin i itself and its two adjacent bins, which a peak's own window spreads
                // into.
                if ((j + 2 <= i || j >= i + 2) && ratio > 0.75 && ratio < 1.33) around.push_back(c.level[j] * c.level[j]);
            }
            // Needing six neighbours means the long-period end, where bins are sparse, never
            // yields a peak.
            if (around.size() < 6) continue;
            std::nth_element(around.begin(), around.begin() + long(around.size() / 2), around.end());
            const double median = std::max(around[around.size() / 2], 1e-12);
            const double prominence = c.level[i] * c.level[i] / median;
            // Since best starts with prominence 0, the first bin with any positive prominence sets
            // found, and a later bin replaces it only by being strictly higher.
            if (prominence > best.prominence) best = {true, vertical, c.period[i], c.level[i], prominence};
        }
    }
    return best;
}

}  // namespace destripe
