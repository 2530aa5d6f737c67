// Texture cue: lines at low harmonics or half the frequency.
#include "stripe_model/cues/texture_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stripe_model/detect/peaks.h"

namespace stripe_model {
namespace {

// A texture's line near frequency fr, or none.
bool line(const AxisGeometry& g, double fr, const std::vector<double>& cross, const std::vector<double>& power,
          double count, double reference, double shared, const Parameters& p, TextureLine& out) {
    // A line needs at least min_cycles periods over the profile's length; a lower frequency is
    // rejected before any bin is read.
    if (fr * double(g.length) < p.min_cycles) return false;
    const int k0 = bin_of(g, fr);
    // Tries the bin nearest fr and its two neighbours, kept within [3, bins-4] so that the k-1 and
    // k+1 reads stay in range; the first bin that passes every test gives the line.
    for (int k = std::max(3, k0 - 1); k <= std::min(g.bins() - 4, k0 + 1); ++k) {
        if (!(power[size_t(k)] >= power[size_t(k - 1)] && power[size_t(k)] >= power[size_t(k + 1)])) continue;
        const double pw = power[size_t(k)];
        if (pw < p.texture_share * reference) continue;
        // A line whose cross-band power exceeds texture_coherence times the candidate's own
        // coherence share is shared by the bands, so it is not a texture's.
        if (cross[size_t(k)] > p.texture_coherence * shared * pw) continue;
        // A sharp line, well above its surroundings.
        std::vector<double> side;
        // The flanks are the bins between lobe_bins+1 and 2*lobe_bins away on each side, just
        // outside the main lobe; bins past either end of the spectrum are skipped.
        for (int d = g.lobe_bins() + 1; d <= 2 * g.lobe_bins(); ++d) {
            if (k - d >= 1) side.push_back(power[size_t(k - d)]);
            if (k + d < g.bins()) side.push_back(power[size_t(k + d)]);
        }
        if (pw < p.texture_sharpness * median(side)) continue;
        const double z = peak_z(g, power, k, count, p);
        if (z < p.texture_z) continue;
        out.found = true;
        out.frequency = fr;
        out.share = pw / reference;
        out.z = z;
        return true;
    }
    return false;
}

}  // namespace

TextureLine texture_line(const AxisGeometry& g, double f, const std::vector<double>& cross,
                         const std::vector<double>& power, double count, const Parameters& p) {
    TextureLine out;
    // The 1e-30 floor keeps share finite when the candidate's cross-band power is zero.
    const double reference = std::max(cross[size_t(bin_of(g, f))], 1e-30);
    // A stripe over part of the picture is itself only partly shared by the
    // bands; a texture's lines are shared much less than it.
    const double shared = std::max(0.0, coherence_at(g, cross, power, f));
    // Tests harmonics from 2 up to texture_harmonics, stopping once k*f passes 0.5. For example, f
    // = 0.1 with texture_harmonics 4 tests 0.2, 0.3 and 0.4. The first harmonic that holds a line
    // returns with its order.
    for (int k = 2; k * f <= 0.5 && k <= p.texture_harmonics; ++k)
        if (line(g, alias(k * f), cross, power, count, reference, shared, p, out)) {
            out.order = k;
            return out;
        }
    // Half the frequency is tried only when no harmonic held a line; order stays 0, which
    // texture_text reads as half the frequency, and found stays false if this fails too.
    line(g, f / 2, cross, power, count, reference, shared, p, out);
    return out;
}

std::string texture_text(const TextureLine& t) {
    char buf[200];
    // 1 / frequency prints the period in pixels; for example, 0.25 cycles per pixel gives "every
    // 4.00 px".
    if (t.order > 0)
        std::snprintf(buf, sizeof buf, "a texture's line at harmonic %d (every %.2f px), %.1f deviations, %.2fx its power, "
                      "not shared by the bands", t.order, 1 / t.frequency, t.z, t.share);
    else
        std::snprintf(buf, sizeof buf, "a texture's line at half its frequency (every %.2f px), %.1f deviations, %.2fx "
                      "its power, not shared by the bands", 1 / t.frequency, t.z, t.share);
    return buf;
}

}  // namespace stripe_model
