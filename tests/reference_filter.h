// An independent, deliberately plain model of the filter, written from its
// description (not from the code under test): textbook loops over PixelYC
// frames, with the cosine table taken from libquadmath (correctly rounded).
#pragma once

#include <quadmath.h>

#include <cstdint>
#include <vector>

#include "plugin/host_records.h"

namespace ref {

struct Table {
    double cosine[40][40];
    explicit Table(__float128 pi) {
        for (int q = 0; q < 40; ++q)
            for (int r = 0; r < 40; ++r) {
                // The argument itself is the double computation the filter
                // describes; only the cosine is taken in quad precision.
                double arg = (double)(2 * r + 1);
                arg = arg * q;
                arg = arg * (double)pi;
                arg = arg / 80.0;
                cosine[q][r] = (double)cosq((__float128)arg);
            }
    }
};

inline const Table& compatible_table() {
    static const Table t(strtoflt128("3.14159", nullptr));
    return t;
}
inline const Table& precise_table() {
    static const Table t(strtoflt128("3.14159265358979323846264338327950288", nullptr));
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

inline void filter_block(int16_t* y, int stride, const std::vector<Band>& bands, bool precise) {
    const Table& t = precise ? precise_table() : compatible_table();
    double c[40];
    for (int q = 0; q < 40; ++q) {
        double sum = 0.0;
        for (int r = 0; r < 40; ++r) {
            const double product = (double)y[r * stride] * t.cosine[q][r];
            sum = sum + product;
        }
        c[q] = sum * ((q == 0 ? 1.0 : 2.0) / 40.0);
        for (const Band& b : bands) {
            const double T = (double)(b.threshold * 20);
            if (in_band(b, q) && -T < c[q] && c[q] <= T) c[q] = 0.0;
        }
    }
    int16_t out[40];
    for (int r = 0; r < 40; ++r) {
        if (precise) {
            double sum = 0.0;
            for (int q = 0; q < 40; ++q) sum = sum + c[q] * t.cosine[q][r];
            long long v = (long long)__builtin_round(sum);  // halves away from zero
            out[r] = (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        } else {
            long long v = 0;
            for (int q = 0; q < 40; ++q) {
                const double product = c[q] * t.cosine[q][r];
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
                    bool precise = false) {
    for (int row = 0; row < rows; ++row)
        for (int x = 0; x + 40 <= pitch; x += 40)
            filter_block(&buffer[(long)row * pitch + x].y, 3, bands, precise);
}

inline void process(PixelYC* buffer, int rows, int pitch, int centre, int width, int threshold) {
    process(buffer, rows, pitch, {Band{centre, width, threshold}});
}

}  // namespace ref
