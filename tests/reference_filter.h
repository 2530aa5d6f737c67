// An independent, deliberately plain model of the filter, written from its
// description (not from the code under test): textbook loops over PixelYC
// frames, with the cosine table taken in quad precision (correctly rounded).
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/host_records.h"
#include "quad_precision.h"

namespace ref {

struct Table {
    double cosine[40][40];
    explicit Table(quad::Float pi) {
        for (int q = 0; q < 40; ++q)
            for (int r = 0; r < 40; ++r) {
                // The argument itself is the double computation the filter
                // describes; only the cosine is taken in quad precision.
                double arg = (double)(2 * r + 1);
                arg = arg * q;
                arg = arg * (double)pi;
                arg = arg / 80.0;
                cosine[q][r] = (double)quad::cos((quad::Float)arg);
            }
    }
};

inline const Table& compatible_table() {
    static const Table t(quad::parse("3.14159"));
    return t;
}
inline const Table& precise_table() {
    static const Table t(quad::parse("3.14159265358979323846264338327950288"));
    return t;
}

struct Band {
    int centre, width, threshold;
};

// Indices a band covers: `width` consecutive ones, the first at
// centre - (width - 1) / 2.
inline bool in_band(const Band& b, int q) {
    if (b.width <= 0) return false;
    const int first = b.centre - (b.width - 1) / 2;
    return q >= first && q < first + b.width;
}

inline int16_t clamp16(long long v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// How the precise mode rebuilt a block before it subtracted the removed
// part: every kept coefficient transformed back, the sum rounded once. Kept
// to bound how far the two may differ.
inline void full_inverse_precise(const double c[40], const bool removed[40], int16_t out[40]) {
    const Table& t = precise_table();
    for (int r = 0; r < 40; ++r) {
        double sum = 0.0;
        for (int q = 0; q < 40; ++q) sum = sum + (removed[q] ? 0.0 : c[q]) * t.cosine[q][r];
        out[r] = clamp16((long long)__builtin_round(sum));  // halves away from zero
    }
}

enum class Arithmetic { Compatible, Precise, PreciseFullInverse };

inline void filter_block(int16_t* y, int stride, const std::vector<Band>& bands, Arithmetic arithmetic) {
    const Table& t = arithmetic == Arithmetic::Compatible ? compatible_table() : precise_table();
    double c[40];
    bool removed[40];
    for (int q = 0; q < 40; ++q) {
        double sum = 0.0;
        for (int r = 0; r < 40; ++r) {
            const double product = (double)y[r * stride] * t.cosine[q][r];
            sum = sum + product;
        }
        c[q] = sum * ((q == 0 ? 1.0 : 2.0) / 40.0);
        removed[q] = false;
        for (const Band& b : bands) {
            const double T = (double)(b.threshold * 20);
            if (in_band(b, q) && -T < c[q] && c[q] <= T) removed[q] = true;
        }
    }
    int16_t out[40];
    if (arithmetic == Arithmetic::PreciseFullInverse) {
        full_inverse_precise(c, removed, out);
    } else if (arithmetic == Arithmetic::Precise) {
        // The input minus the removed coefficients' part, that part rounded
        // once (halves away from zero).
        for (int r = 0; r < 40; ++r) {
            double part = 0.0;
            for (int q = 0; q < 40; ++q)
                if (removed[q]) part = part + c[q] * t.cosine[q][r];
            out[r] = clamp16((long long)y[r * stride] - (long long)__builtin_round(part));
        }
    } else {
        for (int r = 0; r < 40; ++r) {
            long long v = 0;
            for (int q = 0; q < 40; ++q) {
                const double product = (removed[q] ? 0.0 : c[q]) * t.cosine[q][r];
                v = (long long)((double)v + product);
                if (v > 32767) v = 32767;
                if (v < -32768) v = -32768;
            }
            out[r] = (int16_t)v;
        }
    }
    for (int r = 0; r < 40; ++r) y[r * stride] = out[r];
}

// The whole frame, as the editor hands it over.
inline void process(PixelYC* buffer, int rows, int pitch, const std::vector<Band>& bands,
                    Arithmetic arithmetic = Arithmetic::Compatible) {
    for (int row = 0; row < rows; ++row)
        for (int x = 0; x + 40 <= pitch; x += 40)
            filter_block(&buffer[(long)row * pitch + x].y, 3, bands, arithmetic);
}

inline void process(PixelYC* buffer, int rows, int pitch, int centre, int width, int threshold) {
    process(buffer, rows, pitch, {Band{centre, width, threshold}});
}

}  // namespace ref
