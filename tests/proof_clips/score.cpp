/*
 * Scores a filter by three energies: striped minus clean (the stripe), output minus clean (what is
 * left), and output minus striped (the change). The first two are also measured on column and row
 * means. The removed figure is 1 − left/stripe, so 1 means the stripe is gone, 0 means nothing
 * changed, and a negative value means the output is further from clean than its input was. RMS
 * figures are given in 8-bit code units.
 */
#include "score.h"

#include <cmath>
#include <stdexcept>

namespace proof {

namespace {

// Energy of the column-mean and row-mean pictures of a - b: each column's
// mean difference counts for every sample of the column, likewise rows.
double means_energy(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int width, int height) {
    // Each column sum `c` becomes a mean `c/height`, which is then counted once per sample, giving
    // c²/height. For example, in a 2×2 plane where every difference is 1, the columns give 2 + 2
    // and the rows give 2 + 2, so the energy is 8.
    std::vector<double> col(size_t(width), 0.0), row(size_t(height), 0.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = double(a[size_t(y) * size_t(width) + size_t(x)]) - b[size_t(y) * size_t(width) + size_t(x)];
            col[size_t(x)] += d;
            row[size_t(y)] += d;
        }
    double e = 0;
    for (double c : col) e += (c / height) * (c / height) * height;
    for (double r : row) e += (r / width) * (r / width) * width;
    return e;
}

double energy(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - b[i];
        e += d * d;
    }
    return e;
}

}  // namespace

Score score(const Clip& clean, const Clip& striped, const Clip& out, int planes) {
    if (clean.frames.size() != striped.frames.size() || out.frames.size() != striped.frames.size())
        throw std::invalid_argument("clips of different lengths");
    double stripe = 0, left = 0, stripe_means = 0, left_means = 0, change = 0, samples = 0;
    bool identical = true;
    for (size_t f = 0; f < clean.frames.size(); ++f)
        for (int p = 0; p < planes; ++p) {
            const auto& c = clean.frames[f][size_t(p)];
            const auto& s = striped.frames[f][size_t(p)];
            const auto& o = out.frames[f][size_t(p)];
            const int w = clean.plane_width(p), h = clean.plane_height(p);
            stripe += energy(s, c);
            left += energy(o, c);
            stripe_means += means_energy(s, c, w, h);
            left_means += means_energy(o, c, w, h);
            change += energy(o, s);
            samples += double(c.size());
            // Sameness compares only the planes that are scored, and the output is compared with
            // the striped clip, not the clean one.
            identical = identical && o == s;
        }
    // For a 10-bit clip `unit` is 4, so an RMS of 4 codes is reported as 1.0.
    const double unit = double(1 << (clean.bits - 8));
    Score r;
    r.stripe_rms = std::sqrt(stripe / samples) / unit;
    r.stripe_means_rms = std::sqrt(stripe_means / samples) / unit;
    // When the stripe RMS is below kVoid the ratio becomes NaN, because a stripe mostly lost to
    // rounding gives a meaningless ratio. This also avoids dividing by zero when the striped clip
    // equals the clean one.
    r.removed = r.stripe_rms >= kVoid ? 1 - left / stripe : std::nan("");
    r.removed_means = r.stripe_means_rms >= kVoid ? 1 - left_means / stripe_means : std::nan("");
    r.change_rms = std::sqrt(change / samples) / unit;
    r.identical = identical;
    return r;
}

}  // namespace proof
