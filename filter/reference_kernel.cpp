// The plain scalar filter: the definition every vectorised level must match.
#include "block_cosine_filter.h"

namespace bcf {
namespace {

inline int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

void transform(const int16_t* in, ptrdiff_t stride, const Setup& s, double* coef) {
    for (int q = 0; q < kBlock; ++q) {
        double sum = 0.0;
        for (int r = 0; r < kBlock; ++r) sum = sum + in[r * stride] * s.basis[q][r];
        coef[q] = sum * s.scale[q];
    }
}

void forward(const int16_t* in, const Setup& s, double* coef) {
    transform(in, 1, s, coef);
    for (int q = 0; q < kBlock; ++q)
        if (-s.limit[q] < coef[q] && coef[q] <= s.limit[q]) coef[q] = 0.0;
}

// The running value is a 16-bit integer: each term is added in double,
// truncated toward zero and saturated. |running value + term| stays far
// below 2^31, so an int32 conversion truncates exactly like a 64-bit one.
void inverse_compatible(const double* coef, const Setup& s, int16_t* out) {
    for (int r = 0; r < kBlock; ++r) {
        int16_t v = 0;
        for (int q = 0; q < kBlock; ++q)
            v = saturate16(static_cast<int32_t>(v + coef[q] * s.basis[q][r]));
        out[r] = v;
    }
}

// One double sum per sample, rounded once to nearest with halves away from zero.
void inverse_precise(const double* coef, const Setup& s, int16_t* out) {
    for (int r = 0; r < kBlock; ++r) {
        double sum = 0.0;
        for (int q = 0; q < kBlock; ++q) sum = sum + coef[q] * s.basis[q][r];
        if (sum >= 32767.0) {
            out[r] = 32767;
        } else if (sum <= -32768.0) {
            out[r] = -32768;
        } else {
            const int32_t t = static_cast<int32_t>(sum);  // toward zero
            const double frac = sum - t;                  // exact
            int32_t rounded = t;
            if (frac >= 0.5) rounded = t + 1;
            if (frac <= -0.5) rounded = t - 1;
            out[r] = saturate16(rounded);
        }
    }
}

}  // namespace

void forward_coefficients(const int16_t* samples, ptrdiff_t sample_stride, const Setup& setup,
                          double coefficients[kBlock]) {
    transform(samples, sample_stride, setup, coefficients);
}

void filter_plane_reference(const Plane& p, const Setup& s) {
    const int64_t blocks = p.width / kBlock;
    for (ptrdiff_t y = 0; y < p.rows; ++y) {
        int16_t* row = p.samples + y * p.row_stride;
        for (int64_t b = 0; b < blocks; ++b) {
            int16_t* block = row + b * kBlock * p.sample_stride;
            int16_t in[kBlock];
            int16_t out[kBlock];
            double coef[kBlock];
            for (int r = 0; r < kBlock; ++r) in[r] = block[r * p.sample_stride];
            forward(in, s, coef);
            if (s.mode == Mode::Precise)
                inverse_precise(coef, s, out);
            else
                inverse_compatible(coef, s, out);
            for (int r = 0; r < kBlock; ++r) block[r * p.sample_stride] = out[r];
        }
    }
}

}  // namespace bcf
