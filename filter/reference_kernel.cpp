// The plain scalar filter: the definition every vectorised level must match.
#include "level_kernels.h"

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

inline int32_t round_half_away(double x) {
    const int32_t t = static_cast<int32_t>(x);  // toward zero
    const double frac = x - t;                  // exact
    if (frac >= 0.5) return t + 1;
    if (frac <= -0.5) return t - 1;
    return t;
}

// Precise mode: the input minus the removed part, rounded once. Only the
// coefficients that can be removed are computed. |d| stays below
// 40 * 65536 (each coefficient is at most 2 * 32768), so it fits an int32.
void filter_precise(int16_t* in, const Setup& s) {
    double removed[kBlock];
    int removed_index[kBlock];
    int count = 0;
    for (int q = 0; q < kBlock; ++q) {
        if (!(s.limit[q] > 0)) continue;  // never removable
        double sum = 0.0;
        for (int r = 0; r < kBlock; ++r) sum = sum + in[r] * s.basis[q][r];
        const double c = sum * s.scale[q];
        if (-s.limit[q] < c && c <= s.limit[q]) {
            removed[count] = c;
            removed_index[count++] = q;
        }
    }
    if (count == 0) return;
    for (int r = 0; r < kBlock; ++r) {
        double d = 0.0;
        for (int i = 0; i < count; ++i) d = d + removed[i] * s.basis[removed_index[i]][r];
        in[r] = saturate16(in[r] - round_half_away(d));
    }
}

}  // namespace

void forward_coefficients(const int16_t* samples, ptrdiff_t sample_stride, const Setup& setup,
                          double coefficients[kBlock]) {
    transform(samples, sample_stride, setup, coefficients);
}

void forward_blocks_reference(const int16_t* samples, ptrdiff_t count, const Setup& setup, double* coefficients) {
    for (ptrdiff_t b = 0; b < count; ++b) transform(samples + b * kBlock, 1, setup, coefficients + b * kBlock);
}

void filter_plane_reference(const Plane& p, const Setup& s) {
    const int64_t blocks = p.width / kBlock;
    for (ptrdiff_t y = 0; y < p.rows; ++y) {
        int16_t* row = p.samples + y * p.row_stride;
        for (int64_t b = 0; b < blocks; ++b) {
            int16_t* block = row + b * kBlock * p.sample_stride;
            int16_t in[kBlock];
            for (int r = 0; r < kBlock; ++r) in[r] = block[r * p.sample_stride];
            if (s.mode == Mode::Precise) {
                filter_precise(in, s);
            } else {
                double coef[kBlock];
                forward(in, s, coef);
                inverse_compatible(coef, s, in);
            }
            for (int r = 0; r < kBlock; ++r) block[r * p.sample_stride] = in[r];
        }
    }
}

const LevelFunctions kReferenceFunctions = {filter_plane_reference, forward_blocks_reference, samples_in_reference,
                                            samples_out_reference};

}  // namespace bcf
