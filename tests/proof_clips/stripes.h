// Stripes as they arise, written down on their own (not with the model's
// code): a pattern along one direction of the sensor, added to the light or
// multiplying it, fixed to the sensor while the picture moves, in floating
// point before anything is rounded or clipped.
#pragma once

#include <string>
#include <vector>

#include "clip.h"

namespace proof {

enum class Effect {
    Additive,  // levels added (offsets of columns, interference)
    Gain,      // the picture above black multiplied by 1 + pattern (sensor gain, light through a grille, flicker)
};

enum class Profile {
    Harmonics,     // sum of cosines of the listed orders
    Square,        // +1 / -1 halves
    Table,         // one value per whole pixel of a whole-pixel period (any shape)
    Line,          // `line_width` pixels at 1 every period, 0 elsewhere
    FixedPattern,  // one value per column or row of the plane, not periodic
};

struct Term {
    int order = 1;
    double amplitude = 1, phase = 0;
};

struct Stripe {
    Effect effect = Effect::Additive;
    Profile profile = Profile::Harmonics;
    int plane = 0;        // 0 luma, 1 and 2 chroma (the plane's own coordinates)
    double normal = 0;    // degrees: 0 varies along x (vertical stripes), 90 along y (horizontal ones)
    double period = 8;    // pixels along the normal
    double amplitude = 2; // additive: 8-bit levels times the profile; gain: relative (0.03 is 3%)
    double phase = 0;     // radians
    double drift = 0;     // radians per frame (rolling, drifting)
    std::vector<Term> terms;             // Harmonics; none: a cosine of peak 1
    std::vector<double> table;           // Table (per phase) and FixedPattern (per column or row)
    double line_width = 1;               // Line
    // Strength over time: a linear fade in from fade_in[0] to fade_in[1]
    // seconds, out from fade_out[0] to fade_out[1]; none where negative.
    double fade_in[2] = {-1, -1}, fade_out[2] = {-1, -1};
    // Strength across the picture: from `ramp_from` times at the left edge to
    // 1 at the right edge (1: constant).
    double ramp_from = 1;
    // Where and when, as fractions of the picture and of the clip.
    double x0 = 0, y0 = 0, x1 = 1, y1 = 1, t0 = 0, t1 = 1;
    std::string describe() const;
};

// Sensor noise: Gaussian read noise of `read` levels plus shot noise whose
// variance is `shot` times the level above black.
struct Noise {
    double read = 0, shot = 0;
};

// A zero-mean table of `n` random values scaled to peak 1 (an offset pattern).
std::vector<double> random_table(int n, uint64_t seed);
// Non-periodic offsets per column or row, smooth over `correlation` pixels
// mixed with independent ones, RMS 1 (fixed-pattern noise).
std::vector<double> fixed_pattern(int n, double correlation, uint64_t seed);

// The pattern's value (before strength) at plane position (x, y) on frame f.
double stripe_profile(const Stripe& s, double x, double y, int frame);
// Its strength there: amplitude, fades, ramp, region and frames.
double stripe_strength(const Stripe& s, int x, int y, int width, int height, int frame, int frames, double fps);

// Applies the stripes to one frame of the scene (in place, 8-bit levels),
// gains first, then the additive ones.
void add_stripes(FloatFrame& frame, const std::vector<Stripe>& stripes, int index, int frames, double fps);

// Adds the same draw of sensor noise (its shot part from the clean light) to
// the clean and the striped frame; luma only.
void add_noise(FloatFrame& clean, FloatFrame& striped, const Noise& noise, uint64_t seed);

}  // namespace proof
