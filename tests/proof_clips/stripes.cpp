/*
 * Builds synthetic stripes on floating-point frames and adds matching sensor noise. random_table
 * and fixed_pattern fill the tables that the Table and FixedPattern profiles read. stripe_profile
 * gives a pattern's value at a position, and stripe_strength scales it by region, frame window,
 * fades and ramp. add_stripes multiplies the two per sample and applies every gain stripe before
 * any additive one. add_noise adds one noise draw to both the clean and the striped frame, so the
 * noise leaves their difference unchanged.
 */
#include "stripes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "random.h"

namespace proof {

// Subtracts the mean of n uniform draws, then divides by the largest remaining deviation, so the
// peak is exactly 1. The 1e-12 floor keeps an all-equal table from dividing by zero: with n = 1,
// the single value becomes 0 / 1e-12 = 0.
std::vector<double> random_table(int n, uint64_t seed) {
    Random r(seed);
    std::vector<double> v(static_cast<size_t>(n));
    double mean = 0;
    for (double& x : v) mean += (x = r.uniform(-1, 1));
    mean /= n;
    double peak = 1e-12;
    for (double& x : v) peak = std::max(peak, std::fabs(x -= mean));
    for (double& x : v) x /= peak;
    return v;
}

// The smooth part is a first-order recursion with coefficient a = exp(-1/correlation). For
// example, correlation 10 gives a ≈ 0.905. The sqrt(1 - a*a) factor holds its variance at 1, and
// 0.6 and 0.8 mix it with independent draws to a total variance of 0.36 + 0.64 = 1.
std::vector<double> fixed_pattern(int n, double correlation, uint64_t seed) {
    Random r(seed);
    std::vector<double> v(static_cast<size_t>(n));
    const double a = std::exp(-1.0 / std::max(correlation, 1e-3));
    double smooth = 0;
    // Fifty steps are run and discarded first, so the first kept value has moved away from the
    // zero start.
    for (int i = -50; i < n; ++i) {
        smooth = a * smooth + std::sqrt(1 - a * a) * r.normal();
        const double own = r.normal();
        if (i >= 0) v[size_t(i)] = 0.6 * smooth + 0.8 * own;
    }
    zero_mean_rms(v, 1.0);
    return v;
}

std::string Stripe::describe() const {
    char b[200];
    // A Harmonics stripe with zero or one term is labelled as a plain cosine.
    const char* shape = profile == Profile::Harmonics
                            ? (terms.size() <= 1 ? "cos" : "harm")
                            : profile == Profile::Square ? "square"
                            : profile == Profile::Table  ? "table"
                            : profile == Profile::Line   ? "line"
                                                         : "fpn";
    const char* dir = normal == 0 ? "cols" : normal == 90 ? "rows" : "";
    // Only exactly 0 or 90 degrees get an axis name; any other normal prints as "at" plus the
    // rounded degrees, so 37.6 gives "at38".
    std::string where = dir[0] ? dir : "at" + std::to_string(int(std::lround(normal)));
    // A gain amplitude prints as a percentage, so 0.03 shows as "3.0%".
    if (effect == Effect::Gain)
        std::snprintf(b, sizeof b, "%s %s gain %.1f%%", where.c_str(), shape, 100 * amplitude);
    else
        std::snprintf(b, sizeof b, "%s %s a%.2g", where.c_str(), shape, amplitude);
    std::string d = b;
    // The period is left out for FixedPattern because stripe_profile never reads it for that
    // profile.
    if (profile != Profile::FixedPattern) {
        std::snprintf(b, sizeof b, " p%.3g", period);
        d += b;
    }
    if (plane) d += plane == 1 ? " U" : " V";
    if (drift != 0) {
        std::snprintf(b, sizeof b, " drift%.2g", drift);
        d += b;
    }
    if (fade_in[0] >= 0) d += " fade-in";
    if (fade_out[0] >= 0) d += " fade-out";
    if (ramp_from != 1) d += " ramp";
    if (x0 > 0 || y0 > 0 || x1 < 1 || y1 < 1) d += " region";
    if (t0 > 0 || t1 < 1) d += " frames";
    return d;
}

double stripe_profile(const Stripe& s, double x, double y, int frame) {
    // Position along the normal; the axes exactly.
    const double t = s.normal == 0 ? x : s.normal == 90 ? y
                                       : x * std::cos(s.normal * M_PI / 180) + y * std::sin(s.normal * M_PI / 180);
    // Indexed by whole pixels along the axis; a position at or past the table's end gives 0.
    if (s.profile == Profile::FixedPattern) {
        const size_t i = size_t(t);
        return i < s.table.size() ? s.table[i] : 0.0;
    }
    // Phase grows with position along the normal, plus the fixed phase, plus drift times the frame
    // index.
    const double angle = 2 * M_PI * t / s.period + s.phase + s.drift * frame;
    switch (s.profile) {
        case Profile::Harmonics: {
            if (s.terms.empty()) return std::cos(angle);
            double v = 0;
            for (const Term& k : s.terms) v += k.amplitude * std::cos(k.order * angle + k.phase);
            return v;
        }
        case Profile::Square:
            return std::cos(angle) >= 0 ? 1.0 : -1.0;
        case Profile::Table:
        case Profile::Line: {
            // Whole pixels of the period from the phase: turns of the angle.
            const double turns = angle / (2 * M_PI);
            // pos is the position within the current period, from 0 up to the period. For example,
            // with period 8, an angle of 2.5 turns gives pos 4.
            const double pos = (turns - std::floor(turns)) * s.period;
            if (s.profile == Profile::Line) return pos + 1e-9 < s.line_width ? 1.0 : 0.0;
            // The 1e-9 lets a pos that rounding left a hair under a whole pixel land on that
            // pixel. The modulo folds a pos that reaches the period back to index 0.
            const size_t i = size_t(std::floor(pos + 1e-9)) % s.table.size();
            return s.table[i];
        }
        case Profile::FixedPattern:
            break;
    }
    return 0;
}

double stripe_strength(const Stripe& s, int x, int y, int width, int height, int frame, int frames, double fps) {
    // The region and frame window are half-open: x counts from x0*width up to, but not including,
    // x1*width.
    if (x < s.x0 * width || x >= s.x1 * width || y < s.y0 * height || y >= s.y1 * height) return 0;
    if (frame < s.t0 * frames || frame >= s.t1 * frames) return 0;
    const double time = frame / fps;
    double k = s.amplitude;
    // Each fade is linear and clamped. For example, with fade_in {1, 2} at 25 fps, frame 37 is at
    // 1.48 s and gets factor 0.48.
    if (s.fade_in[0] >= 0) k *= std::clamp((time - s.fade_in[0]) / (s.fade_in[1] - s.fade_in[0]), 0.0, 1.0);
    if (s.fade_out[0] >= 0) k *= 1 - std::clamp((time - s.fade_out[0]) / (s.fade_out[1] - s.fade_out[0]), 0.0, 1.0);
    // The ramp is read at pixel centres: with ramp_from 0.5 and width 100, column 0 gets 0.5025.
    if (s.ramp_from != 1) k *= s.ramp_from + (1 - s.ramp_from) * (x + 0.5) / width;
    return k;
}

void add_stripes(FloatFrame& frame, const std::vector<Stripe>& stripes, int index, int frames, double fps) {
    // Gains go first so additive offsets are never scaled by a gain. Several gains compound by
    // multiplying, and several additives sum.
    for (int pass = 0; pass < 2; ++pass) {
        const Effect effect = pass == 0 ? Effect::Gain : Effect::Additive;
        for (const Stripe& s : stripes) {
            if (s.effect != effect) continue;
            FloatPlane& p = frame.planes[size_t(s.plane)];
            // Gain multiplies the light above black (chroma: around neutral).
            const double black = s.plane == 0 ? 16.0 : 128.0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const double k = stripe_strength(s, x, y, p.width, p.height, index, frames, fps);
                    // A zero strength outside the region or frames skips the profile evaluation
                    // entirely.
                    if (k == 0) continue;
                    const double v = k * stripe_profile(s, x, y, index);
                    float& sample = p.at(x, y);
                    sample = effect == Effect::Gain ? float(black + (sample - black) * (1 + v)) : float(sample + v);
                }
        }
    }
}

void add_noise(FloatFrame& clean, FloatFrame& striped, const Noise& noise, uint64_t seed) {
    // With no noise the generator is never created, so the frames are left exactly as they were.
    if (noise.read <= 0 && noise.shot <= 0) return;
    Random r(seed);
    for (int p = 0; p < 3; ++p) {
        FloatPlane& c = clean.planes[size_t(p)];
        FloatPlane& s = striped.planes[size_t(p)];
        // 4:2:0 chroma averages four samples' noise: half the deviation.
        const double scale = p == 0 ? 1.0 : 0.5;
        for (size_t i = 0; i < c.v.size(); ++i) {
            // Shot variance comes from the clean luma above 16; chroma gets read noise only, at
            // half the deviation. For example, read 2, shot 0.1 and a clean level of 116 give
            // sigma = sqrt(4 + 10) ≈ 3.74.
            const double above = p == 0 ? std::max(0.0, double(c.v[i]) - 16) : 0.0;
            const double sigma = scale * std::sqrt(noise.read * noise.read + noise.shot * above);
            // One draw is added to both frames, so their difference is exactly what it was before
            // the noise.
            const float n = float(sigma * r.normal());
            c.v[i] += n;
            s.v[i] += n;
        }
    }
}

}  // namespace proof
