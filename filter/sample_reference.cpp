// The scalar conversion of samples to the filter's 12-bit scale and back:
// the rule every level's conversion must match.
#include <algorithm>
#include <bit>
#include <cstring>

#include "block_cosine_filter.h"
#include "sample_rule.h"

namespace bcf {

int16_t to_filter_scale(uint32_t v, int bits) { return sample_rule::in(v, bits); }

uint32_t from_filter_scale(int32_t x, int bits) { return sample_rule::out(x, bits); }

static_assert(std::endian::native == std::endian::little, "samples are copied as little-endian words");

namespace {

// The reference conversions: plain loops, one conversion per sample, that
// the compiler vectorises as well as it can.
template <typename Sample>
void load(const uint8_t* src, int16_t* dst, int64_t count, int bits) {
    const int up = bits <= 12 ? 12 - bits : 0, down = bits > 12 ? bits - 12 : 0;
    const uint32_t top = (1u << bits) - 1;
    for (int64_t i = 0; i < count; ++i) {
        Sample v;
        std::memcpy(&v, src + i * int64_t(sizeof(Sample)), sizeof(Sample));  // little endian, as stored
        const uint32_t s = std::min<uint32_t>(v, top);
        dst[i] = int16_t((s << up) >> down);
    }
}

// Precise mode above 12 bits: the filter's change, scaled up, on top of the
// sample as it was (still in `dst`), so that low bits survive.
template <typename Sample>
void store_change(const int16_t* src, uint8_t* dst, int64_t count, int bits) {
    const int shift = bits - 12;
    const int32_t top = (1 << bits) - 1;
    for (int64_t i = 0; i < count; ++i) {
        Sample v;
        std::memcpy(&v, dst + i * int64_t(sizeof(Sample)), sizeof(Sample));
        const int32_t before = int32_t(std::min<uint32_t>(v, uint32_t(top)) >> shift);
        int32_t out = int32_t(v) + (int32_t(src[i]) - before) * (1 << shift);
        out = out < 0 ? 0 : (out > top ? top : out);
        const Sample o = Sample(out);
        std::memcpy(dst + i * int64_t(sizeof(Sample)), &o, sizeof(Sample));
    }
}

template <typename Sample>
void store(const int16_t* src, uint8_t* dst, int64_t count, int bits) {
    const int down = bits <= 12 ? 12 - bits : 0, up = bits > 12 ? bits - 12 : 0;
    const int32_t half = bits < 12 ? 1 << (11 - bits) : 0;
    const int32_t top = bits <= 12 ? (1 << bits) - 1 : 4095;
    for (int64_t i = 0; i < count; ++i) {
        int32_t v = (int32_t(src[i]) + half) >> down;
        v = v < 0 ? 0 : (v > top ? top : v);
        const Sample out = Sample(uint32_t(v) << up);
        std::memcpy(dst + i * int64_t(sizeof(Sample)), &out, sizeof(Sample));
    }
}

}  // namespace

void samples_in_reference(const uint8_t* src, int16_t* dst, int64_t count, int bits) {
    bits > 8 ? load<uint16_t>(src, dst, count, bits) : load<uint8_t>(src, dst, count, bits);
}

void samples_out_reference(const int16_t* src, uint8_t* dst, int64_t count, int bits, bool keep_low_bits) {
    if (keep_low_bits && bits > 12)
        store_change<uint16_t>(src, dst, count, bits);
    else if (bits > 8)
        store<uint16_t>(src, dst, count, bits);
    else
        store<uint8_t>(src, dst, count, bits);
}

}  // namespace bcf
