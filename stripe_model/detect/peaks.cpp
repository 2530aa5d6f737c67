// Detection: robust peak heights.
#include "stripe_model/detect/peaks.h"

#include <algorithm>
#include <cmath>

namespace stripe_model {

double peak_z(const AxisGeometry& g, const std::vector<double>& spectrum, int k, double count, const Parameters& p) {
    const int bins = g.bins();
    const int guard = g.lobe_bins() + 1;
    // Picture spectra fall steeply with frequency: the neighbourhood spans
    // the same ratio of frequencies on each side.
    const int reach = std::max(4 * guard, g.fft_size / p.neighbourhood_share);
    const int lo = std::max(1, std::min(k - 2 * guard, std::max(k - reach, int(k / p.neighbourhood_ratio)))),
              hi = std::min(bins - 1, std::max(k + 2 * guard, std::min(k + reach, int(k * p.neighbourhood_ratio))));
    std::vector<double> nb;
    nb.reserve(size_t(hi - lo + 1));
    for (int j = lo; j <= hi; ++j)
        if (std::abs(j - k) > guard) nb.push_back(spectrum[size_t(j)]);
    // Near either end the neighbourhood grows on the other side.
    const size_t grown = size_t(p.grown_neighbours);
    for (int j = hi + 1; nb.size() < grown && j < bins; ++j) nb.push_back(spectrum[size_t(j)]);
    for (int j = lo - 1; nb.size() < grown && j >= 1; --j)
        if (std::abs(j - k) > guard) nb.push_back(spectrum[size_t(j)]);
    if (nb.size() < size_t(p.min_neighbours)) return 0;
    const double med = median(nb);
    for (double& v : nb) v = std::fabs(v - med);
    const double mad = median(nb);
    // A floor on the spread: on very smooth pictures any ripple would
    // otherwise stand out.
    const double floor = p.spread_floor * p.spread_floor * count;
    return (spectrum[size_t(k)] - med) / (kMadToSigma * mad + floor);
}

double z_at(const AxisGeometry& g, const std::vector<double>& spectrum, double f, double count, const Parameters& p) {
    const int k0 = bin_of(g, f);
    double best = -1e300;
    for (int k = std::max(1, k0 - 1); k <= std::min(g.bins() - 1, k0 + 1); ++k)
        best = std::max(best, peak_z(g, spectrum, k, count, p));
    return best;
}

}  // namespace stripe_model
