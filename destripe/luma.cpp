/*
 * Moves luma between the stream's storage and the int16 12-bit scale the block cosine filter works
 * on. Storage is one byte per sample, or two little-endian bytes at 9 to 16 bits. filter_luma()
 * converts a strip of rows into scratch, runs bcf::filter_plane on it and writes it back, keeping
 * low bits in precise mode above 12 bits. show_removed() saves the luma, filters it and replaces
 * the frame with the amplified difference.
 */
#include "luma.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace destripe {

// Example: an 8-bit 200 becomes 200 << 4 = 3200; a 16-bit 40000 becomes 40000 >> 4 = 2500.
int16_t to_filter_scale(uint32_t v, int bits) {
    const uint32_t top = (1u << bits) - 1;
    v = std::min(v, top);  // samples above the declared depth are invalid; keep them in range
    return int16_t(bits <= 12 ? v << (12 - bits) : v >> (bits - 12));
}

// Rounds to the nearest n-bit step: at 8 bits the shift is 4 and half is 8, so x = 100 gives (100
// + 8) >> 4 = 6, and negative results clamp to 0. Above 12 bits the value is clamped to 12 bits
// and shifted up, so the low bits come back as zero.
uint32_t from_filter_scale(int32_t x, int bits) {
    if (bits <= 12) {
        const int shift = 12 - bits;
        const int32_t half = bits < 12 ? 1 << (11 - bits) : 0;
        const int32_t v = (x + half) >> shift;  // arithmetic shift
        return uint32_t(std::clamp(v, 0, (1 << bits) - 1));
    }
    return uint32_t(std::clamp(x, 0, 4095)) << (bits - 12);
}

static_assert(std::endian::native == std::endian::little, "samples are copied as little-endian words");

namespace {

// Plain loops the compiler vectorises: one conversion per sample.
template <typename Sample>
void load(const uint8_t* src, int16_t* dst, int64_t count, int bits) {
    // At most one of up and down is nonzero, so one expression covers every depth: 10 bits shift
    // left by 2, 16 bits right by 4.
    const int up = bits <= 12 ? 12 - bits : 0, down = bits > 12 ? bits - 12 : 0;
    const uint32_t top = (1u << bits) - 1;
    for (int64_t i = 0; i < count; ++i) {
        Sample v;
        std::memcpy(&v, src + i * sizeof(Sample), sizeof(Sample));  // little endian, as the stream stores it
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
        std::memcpy(&v, dst + i * sizeof(Sample), sizeof(Sample));
        // before is the sample as the filter saw it, and only the filter's change is scaled up and
        // added. At 16 bits, v = 1000 enters as 62: a result of 62 leaves 1000, and 63 gives 1000
        // + 16 = 1016.
        const int32_t before = int32_t(std::min<uint32_t>(v, uint32_t(top)) >> shift);
        int32_t out = int32_t(v) + (int32_t(src[i]) - before) * (1 << shift);
        out = out < 0 ? 0 : (out > top ? top : out);
        const Sample o = Sample(out);
        std::memcpy(dst + i * sizeof(Sample), &o, sizeof(Sample));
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
        std::memcpy(dst + i * sizeof(Sample), &out, sizeof(Sample));
    }
}

}  // namespace

void filter_luma(uint8_t* luma, int64_t width, int64_t height, int bits, const bcf::Setup& setup,
                 const bcf::Kernels& kernels, Samples& scratch) {
    // Only columns that fill whole blocks are converted and filtered. Rows still step by the full
    // width, so the trailing samples keep their stored values.
    const int64_t blocks_width = width / bcf::kBlock * bcf::kBlock;
    if (blocks_width == 0 || height <= 0) return;
    const int bps = bits > 8 ? 2 : 1;
    // A strip of rows at a time, so that samples stay in cache between the
    // conversion, the filter and the conversion back.
    const int64_t strip = std::max<int64_t>(1, (int64_t{64} << 10) / blocks_width);
    scratch.resize(size_t(blocks_width * std::min(strip, height)));
    for (int64_t top = 0; top < height; top += strip) {
        const int64_t rows = std::min(strip, height - top);
        for (int64_t y = 0; y < rows; ++y) {
            const uint8_t* row = luma + (top + y) * width * bps;
            int16_t* dst = scratch.data() + y * blocks_width;
            bps == 2 ? load<uint16_t>(row, dst, blocks_width, bits) : load<uint8_t>(row, dst, blocks_width, bits);
        }
        bcf::Plane plane{scratch.data(), ptrdiff_t(rows), ptrdiff_t(blocks_width), 1, blocks_width};
        bcf::filter_plane(plane, setup, kernels);
        // Precise mode above 12 bits writes back only the change, so the row must still hold the
        // original samples at this point.
        const bool keep_low_bits = setup.mode == bcf::Mode::Precise && bits > 12;
        for (int64_t y = 0; y < rows; ++y) {
            uint8_t* row = luma + (top + y) * width * bps;
            const int16_t* src = scratch.data() + y * blocks_width;
            if (keep_low_bits)
                store_change<uint16_t>(src, row, blocks_width, bits);
            else if (bps == 2)
                store<uint16_t>(src, row, blocks_width, bits);
            else
                store<uint8_t>(src, row, blocks_width, bits);
        }
    }
}

}  // namespace destripe

namespace destripe {

void show_removed(uint8_t* frame, const y4m::Layout& l, const bcf::Setup& setup, const bcf::Kernels& kernels,
                  int amplify, Samples& scratch, Bytes& original) {
    const size_t luma_bytes = l.luma_bytes();
    // The luma is copied first because filter_luma() works in place and the difference needs both
    // versions.
    original.assign(frame, frame + luma_bytes);
    filter_luma(frame, l.width, l.height, l.bits, setup, kernels, scratch);
    const int bps = l.bytes_per_sample();
    // mid is mid-grey for the depth: 128 at 8 bits. With amplify 8, 3 levels removed become 128 +
    // 24 = 152, and 3 levels added become 104.
    const int32_t top = (1 << l.bits) - 1, mid = 1 << (l.bits - 1);
    const auto sample = [bps](const uint8_t* p, size_t i) {
        return bps == 1 ? int32_t(p[i]) : int32_t(p[2 * i] | p[2 * i + 1] << 8);
    };
    const auto put = [bps](uint8_t* p, size_t i, int32_t v) {
        if (bps == 1) {
            p[i] = uint8_t(v);
        } else {
            p[2 * i] = uint8_t(v);
            p[2 * i + 1] = uint8_t(v >> 8);
        }
    };
    const size_t samples = size_t(l.width * l.height);
    for (size_t i = 0; i < samples; ++i) {
        const int32_t removed = sample(original.data(), i) - sample(frame, i);
        put(frame, i, std::clamp(mid + amplify * removed, 0, top));
    }
    // Cb and Cr follow the luma and are both set to mid; whatever lies after them, such as alpha,
    // is left alone.
    const size_t chroma = size_t(l.chroma_width() * l.chroma_height()) * 2;
    for (size_t i = 0; i < chroma; ++i) put(frame + luma_bytes, i, mid);
}

}  // namespace destripe
