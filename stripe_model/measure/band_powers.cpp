// Measurement: spectra of band profiles.
#include "stripe_model/measure/band_powers.h"

#include <fftw3.h>

#include <algorithm>
#include <complex>

namespace stripe_model {

void spectra(const Layout& layout, const AxisGeometry& g, const double* profiles, size_t stride, int b0, int b1,
             size_t start, int max_transforms, double* cross, double* power) {
    const size_t n = size_t(g.length), bins = size_t(g.bins());
    thread_local std::vector<double> in, pw, merged, prefix;
    thread_local std::vector<std::complex<double>> z, sum;
    in.assign(size_t(g.fft_size), 0.0);
    z.resize(bins);
    sum.assign(bins, 0.0);
    pw.assign(bins, 0.0);
    merged.resize(n);
    prefix.resize(n + 1);
    const Settings& s = layout.impl().settings;
    const size_t half = size_t(std::max(2.0, 0.75 * s.parameters.detrend_periods * s.max_period));
    // Enough transforms for the cross-band statistic, and no more.
    const int bands = b1 - b0, step = bands > max_transforms ? 2 : 1, count = bands / step;
    for (int sb = 0; sb < count; ++sb) {
        std::fill(merged.begin(), merged.end(), 0.0);
        for (int b = b0 + sb * step; b < b0 + (sb + 1) * step; ++b)
            for (size_t i = 0; i < n; ++i) merged[i] += profiles[size_t(b) * stride + start + i] / step;
        // Picture content of periods well beyond the longest stripe's is
        // taken out first (a moving average over half as much again as that
        // period), so that its main lobe does not cover the long periods.
        prefix[0] = 0;
        for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + merged[i];
        for (size_t i = 0; i < n; ++i) {
            const size_t a = i > half ? i - half : 0, b = std::min(n, i + half + 1);
            in[i] = (merged[i] - (prefix[b] - prefix[a]) / double(b - a)) * g.window[i] * g.spectrum_scale;
        }
        fftw_execute_dft_r2c(static_cast<fftw_plan>(g.plan), in.data(), reinterpret_cast<fftw_complex*>(z.data()));
        for (size_t k = 0; k < bins; ++k) {
            sum[k] += z[k];
            pw[k] += std::norm(z[k]);
        }
    }
    const double B = count;
    for (size_t k = 0; k < bins; ++k) {
        cross[k] = count > 1 ? (std::norm(sum[k]) - pw[k]) / (B * (B - 1)) : 0.0;
        power[k] = count > 0 ? pw[k] / B : 0.0;
    }
}

void profile_spectra(const Layout& layout, Orientation o, const double* profiles, std::vector<double>& cross,
                     std::vector<double>& power) {
    const AxisGeometry& g = geometry(layout, o);
    cross.resize(size_t(g.bins()));
    power.resize(size_t(g.bins()));
    spectra(layout, g, profiles, size_t(g.length), 0, g.bands, 0, layout.impl().params().max_transforms, cross.data(),
            power.data());
}

}  // namespace stripe_model
