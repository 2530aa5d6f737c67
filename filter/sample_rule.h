// One stored sample to the filter's scale and back: the rule described in
// block_cosine_filter.h ("planes of unsigned samples"), one sample at a time.
// The vectorised conversions use it for the samples after their last whole
// vector.
#pragma once

#include <cstdint>

namespace bcf::sample_rule {

inline int16_t in(uint32_t v, int bits) {
    const uint32_t top = (1u << bits) - 1;
    if (v > top) v = top;  // samples above the declared depth are invalid; keep them in range
    return int16_t(bits <= 12 ? v << (12 - bits) : v >> (bits - 12));
}

inline uint32_t out(int32_t x, int bits) {
    if (bits <= 12) {
        const int32_t half = bits < 12 ? 1 << (11 - bits) : 0;
        const int32_t v = (x + half) >> (12 - bits);  // arithmetic shift
        const int32_t top = (1 << bits) - 1;
        return uint32_t(v < 0 ? 0 : (v > top ? top : v));
    }
    return uint32_t(x < 0 ? 0 : (x > 4095 ? 4095 : x)) << (bits - 12);
}

// Precise mode above 12 bits: the filter's change, scaled up, on top of the
// sample as it was (`v`), so that its low bits survive.
inline uint32_t out_keeping_low_bits(int32_t x, uint32_t v, int bits) {
    const int shift = bits - 12;
    const int32_t top = (1 << bits) - 1;
    const int32_t before = int32_t((v < uint32_t(top) ? v : uint32_t(top)) >> shift);
    const int32_t o = int32_t(v) + (x - before) * (1 << shift);
    return uint32_t(o < 0 ? 0 : (o > top ? top : o));
}

}  // namespace bcf::sample_rule
