// Subtracting a frame's model from the plane, and viewing what went.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "stripe_model/also_avx2.h"
#include "stripe_model/row_offsets.h"
#include "stripe_model/stripe_model.h"

namespace stripe_model {
namespace {

// The pattern of one component at every position along its profile.
std::vector<double> pattern(const Component& c, int64_t length) {
    std::vector<double> p(size_t(length), 0.0);
    if (!c.table.empty()) {
        std::copy_n(c.table.begin(), std::min(c.table.size(), p.size()), p.begin());
        return p;
    }
    for (const Harmonic& h : c.harmonics) {
        for (int64_t t = 0; t < length; ++t) {
            // The angle is reduced to a whole turn first, so that it stays
            // exact far along the profile.
            const double turns = double(h.order) * c.frequency * double(t);
            const double a = 2 * M_PI * (turns - std::floor(turns));
            p[size_t(t)] += h.c * std::cos(a) + h.s * std::sin(a);
        }
    }
    return p;
}

// e^{i a} with a = 2 pi x turns, reduced to a whole turn first.
std::complex<double> turn(double turns) { return std::polar(1.0, 2 * M_PI * (turns - std::floor(turns))); }

// e^{i 2 pi k u x} along a row, its real and imaginary parts apart, so
// that a row's terms take whole vectors of samples at once.
struct Along {
    std::vector<double> re, im;
};

struct Prepared {
    std::vector<std::vector<double>> profiles;  // per component (rows and columns)
    // Oblique components: per harmonic, e^{i 2 pi k u x} along the row.
    std::vector<std::vector<Along>> along;
};

// An oblique component's terms along a row: c cos(a) + s sin(a) with a =
// 2 pi k (u x + v y) is Re((c - i s) e^{i 2 pi k v y} e^{i 2 pi k u x}).
std::vector<Along> wave_rows(const Component& c, int64_t width) {
    std::vector<Along> out;
    for (const Harmonic& h : c.harmonics) {
        Along& a = out.emplace_back();
        a.re.resize(size_t(width));
        a.im.resize(size_t(width));
        for (int64_t x = 0; x < width; ++x) {
            const std::complex<double> e = turn(double(h.order) * c.frequency * double(x));
            a.re[size_t(x)] = e.real();
            a.im[size_t(x)] = e.imag();
        }
    }
    return out;
}

// The real part of a e, term by term as the complex product has it: each
// sample's sum is the same whatever the vector width.
STRIPE_MODEL_ALSO_AVX2 void add_term(double ar, double ai, const double* __restrict re, const double* __restrict im,
                                     int64_t x0, int64_t x1, double* __restrict m) {
    for (int64_t x = x0; x < x1; ++x) m[x] += ar * re[x] - ai * im[x];
}

void add_wave(const Component& c, const std::vector<Along>& along, int64_t y, int64_t x0, int64_t x1,
              std::vector<double>& m) {
    for (size_t k = 0; k < c.harmonics.size(); ++k) {
        const Harmonic& h = c.harmonics[k];
        const std::complex<double> a = std::complex<double>(h.c, -h.s) * turn(double(h.order) * c.frequency_y * double(y));
        add_term(a.real(), a.imag(), along[k].re.data(), along[k].im.data(), x0, x1, m.data());
    }
}

// A row or column component whose strength changes across the picture,
// over [x0, x1) of row y: its pattern times the envelope, added to `to` or
// multiplied into it as (1 + g).
void enveloped(const Component& c, const std::vector<double>& p, int64_t width, int64_t height, int64_t y,
               int64_t x0, int64_t x1, bool multiplies, std::vector<double>& to) {
    const double v = double(2 * y + 1) / double(height) - 1;
    for (int64_t x = x0; x < x1; ++x) {
        const double u = double(2 * x + 1) / double(width) - 1;
        const double g = (c.orientation == Orientation::Vertical ? p[size_t(x)] : p[size_t(y)]) * c.envelope.at(u, v);
        if (multiplies)
            to[size_t(x)] *= 1 + g;
        else
            to[size_t(x)] += g;
    }
}

// The model along row y: the additive components' sum in `m`, and the gain
// components' product of (1 + g) in `gains` (left at 1 where none covers).
// Returns whether any component covers the row; `gain` says whether a gain
// component does.
STRIPE_MODEL_ALSO_AVX2 bool row_model(const FrameModel& model, const Prepared& prep, int64_t width, int64_t height,
                                      int64_t y, std::vector<double>& m, std::vector<double>& gains, bool& gain) {
    bool any = false;
    gain = false;
    std::fill(m.begin(), m.end(), 0.0);
    for (size_t ci = 0; ci < model.components.size(); ++ci) {
        const Component& c = model.components[ci];
        const std::vector<double>& p = prep.profiles[ci];
        const bool multiplies = c.effect == Effect::Gain && c.orientation != Orientation::Oblique;
        for (const Rect& r : c.region) {
            if (y < r.y0 || y >= r.y1) continue;
            const int64_t x0 = std::max<int64_t>(r.x0, 0), x1 = std::min(r.x1, width);
            if (x0 >= x1) continue;
            any = true;
            if (multiplies && !gain) {
                std::fill(gains.begin(), gains.end(), 1.0);
                gain = true;
            }
            std::vector<double>& to = multiplies ? gains : m;
            if (c.orientation == Orientation::Oblique) {
                add_wave(c, prep.along[ci], y, x0, x1, m);  // slanted stripes are additive only
            } else if (!c.envelope.flat()) {
                enveloped(c, p, width, height, y, x0, x1, multiplies, to);
            } else if (c.orientation == Orientation::Vertical) {
                if (multiplies)
                    for (int64_t x = x0; x < x1; ++x) to[size_t(x)] *= 1 + p[size_t(x)];
                else
                    for (int64_t x = x0; x < x1; ++x) to[size_t(x)] += p[size_t(x)];
            } else {
                const double v = p[size_t(y)];
                if (multiplies)
                    for (int64_t x = x0; x < x1; ++x) to[size_t(x)] *= 1 + v;
                else
                    for (int64_t x = x0; x < x1; ++x) to[size_t(x)] += v;
            }
        }
    }
    return any;
}

// 8-bit offsets as 16-bit ones (none beyond +-255 changes a sample): a
// slanted stripe's offsets change from row to row, so this runs on every row.
STRIPE_MODEL_ALSO_AVX2 void narrow_offsets(const int32_t* __restrict offsets, int64_t n, int16_t* __restrict out) {
    for (int64_t x = 0; x < n; ++x) out[x] = int16_t(std::clamp(offsets[x], -255, 255));
}

// The level gain components multiply above (sample units): the first one's.
double black_of(const FrameModel& model) {
    for (const Component& c : model.components)
        if (c.effect == Effect::Gain) return c.black;
    return 0;
}

// Whether row y's offsets equal row y - 1's: only vertical components, and
// the same rectangles cover both rows.
bool same_as_previous(const FrameModel& model, int64_t y) {
    if (y == 0) return false;
    for (const Component& c : model.components)
        for (const Rect& r : c.region) {
            const bool in_now = y >= r.y0 && y < r.y1, in_before = y - 1 >= r.y0 && y - 1 < r.y1;
            if (in_now != in_before) return false;
            if (in_now && (c.orientation != Orientation::Vertical || c.envelope.y1 != 0 || c.envelope.y2 != 0))
                return false;
        }
    return true;
}

// One sample corrected where a gain covers it: the additive part taken
// away, the gain divided out of what is above black, rounded once (halves
// up) and clipped to the range.
inline int32_t divided(int32_t in, double m, double gain, double black, int32_t top) {
    // A product at or below nothing (only a damaged saved model gives one)
    // cannot be divided out: the sample stays.
    if (!(gain > 0) || !std::isfinite(m)) return in;
    const double v = black + (double(in) - m - black) / gain;
    const double r = std::floor(v + 0.5);
    return r < 0 ? 0 : r > double(top) ? top : int32_t(r);
}

template <typename Sample>
void run(const FrameModel& model, const ConstPlane& in, const Plane& out, bool removed, int amplify) {
    const int64_t W = in.width, H = in.height;
    const int32_t top = int32_t((1u << in.bits) - 1), mid = int32_t(1u << (in.bits - 1));
    Prepared prep;
    for (const Component& c : model.components) {
        const bool wave = c.orientation == Orientation::Oblique;
        prep.profiles.push_back(wave ? std::vector<double>() : pattern(c, c.orientation == Orientation::Vertical ? W : H));
        prep.along.push_back(wave ? wave_rows(c, W) : std::vector<Along>());
    }
    const double black = black_of(model);
    std::vector<double> m(static_cast<size_t>(W)), gains(static_cast<size_t>(W), 1.0);
    std::vector<int32_t> offsets(size_t(W), 0);
    std::vector<int16_t> narrow(size_t(W), 0);
    bool covered = false, gain = false;
    for (int64_t y = 0; y < H; ++y) {
        if (!same_as_previous(model, y)) {
            covered = row_model(model, prep, W, H, y, m, gains, gain);
            if (covered && !gain) {
                row_offsets(m.data(), W, offsets.data());
                narrow_offsets(offsets.data(), W, narrow.data());
            }
        }
        const Sample* src = static_cast<const Sample*>(in.data) + y * in.stride;
        Sample* dst = static_cast<Sample*>(out.data) + y * out.stride;
        if (!covered) {
            if (!removed) {
                if (src != dst) std::memmove(dst, src, size_t(W) * sizeof(Sample));
            } else {
                for (int64_t x = 0; x < W; ++x) dst[x] = Sample(mid);
            }
            continue;
        }
        // A sample at either end of the range may hold a stripe that was
        // clipped there (a highlight, a crushed black): what it was before
        // cannot be told, so it stays.
        if (gain) {
            for (int64_t x = 0; x < W; ++x) {
                const int32_t v = int32_t(src[x]);
                const int32_t corrected =
                    v == 0 || v == top ? v : divided(v, m[size_t(x)], gains[size_t(x)], black, top);
                dst[x] = Sample(removed ? std::clamp<int64_t>(int64_t(mid) + int64_t(amplify) * (v - corrected), 0, top)
                                        : corrected);
            }
            continue;
        }
        if (!removed) {
            if constexpr (sizeof(Sample) == 1) {
                // Offsets are small: 16-bit arithmetic, many samples a step.
                const int16_t* off = narrow.data();
                for (int64_t x = 0; x < W; ++x) {
                    const int16_t in = int16_t(src[x]);
                    int16_t v = int16_t(in + off[x]);
                    v = v < 0 ? int16_t(0) : v;
                    v = v > 255 ? int16_t(255) : v;
                    const bool end = (in == 0) | (in == 255);
                    dst[x] = Sample(end ? in : v);
                }
            } else {
                const int32_t* off = offsets.data();
                for (int64_t x = 0; x < W; ++x) {
                    const int32_t in = int32_t(src[x]);
                    int32_t v = in + off[x];
                    v = v < 0 ? 0 : v;
                    v = v > top ? top : v;
                    const bool end = (in == 0) | (in == top);
                    dst[x] = Sample(end ? in : v);
                }
            }
        } else {
            for (int64_t x = 0; x < W; ++x) {
                const int32_t v = int32_t(src[x]);
                const int32_t corrected = v != 0 && v != top ? std::clamp(v + offsets[size_t(x)], 0, top) : v;
                const int64_t shown = int64_t(mid) + int64_t(amplify) * (v - corrected);
                dst[x] = Sample(std::clamp<int64_t>(shown, 0, top));
            }
        }
    }
}

void check(const ConstPlane& in, const Plane& out) {
    if (in.width != out.width || in.height != out.height || in.bits != out.bits || in.bits < 8 || in.bits > 16)
        throw std::invalid_argument("apply: planes differ in size or depth");
}

}  // namespace

void apply(const FrameModel& model, const ConstPlane& in, const Plane& out) {
    check(in, out);
    if (in.bits == 8)
        run<uint8_t>(model, in, out, false, 0);
    else
        run<uint16_t>(model, in, out, false, 0);
}

void render_removed(const FrameModel& model, const ConstPlane& in, const Plane& out, int amplify) {
    check(in, out);
    if (in.bits == 8)
        run<uint8_t>(model, in, out, true, amplify);
    else
        run<uint16_t>(model, in, out, true, amplify);
}

double peak_deviation(const Component& c, int bits) {
    double peak = 0;
    if (!c.table.empty()) {
        for (double v : c.table) peak = std::max(peak, std::fabs(v));
        return c.effect == Effect::Gain ? peak : std::ldexp(peak, 8 - bits);
    }
    constexpr int kSteps = 720;
    for (int i = 0; i < kSteps; ++i) {
        const double a = 2 * M_PI * i / kSteps;
        double v = 0;
        for (const Harmonic& h : c.harmonics) v += h.c * std::cos(h.order * a) + h.s * std::sin(h.order * a);
        peak = std::max(peak, std::fabs(v));
    }
    return c.effect == Effect::Gain ? peak : std::ldexp(peak, 8 - bits);
}

}  // namespace stripe_model
