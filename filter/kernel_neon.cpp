// AArch64 Advanced SIMD (NEON): two doubles per vector, eight 16-bit samples
// in the sample conversion. GCC contracts a*b+c into fmla on AArch64 unless
// told not to; -ffp-contract=off (cmake/exact_float.cmake) keeps the
// multiplications and additions apart, and a test scans the library.
#include <arm_neon.h>

#include <cstring>

#include "level_kernels.h"
#include "sample_rule.h"

namespace bcf::neon {
namespace {

struct Simd {
    static constexpr int N = 2;
    using V = float64x2_t;
    static V zero() { return vdupq_n_f64(0.0); }
    static V set1(double x) { return vdupq_n_f64(x); }
    static V load(const double* p) { return vld1q_f64(p); }
    static void store(double* p, V v) { vst1q_f64(p, v); }
    static void storeu(double* p, V v) { vst1q_f64(p, v); }
    static V add(V a, V b) { return vaddq_f64(a, b); }
    static V sub(V a, V b) { return vsubq_f64(a, b); }
    static V mul(V a, V b) { return vmulq_f64(a, b); }
    // No NaN ever reaches these, where fmin/fmax and x86's minpd differ.
    static V min(V a, V b) { return vminq_f64(a, b); }
    static V max(V a, V b) { return vmaxq_f64(a, b); }
    static V trunc(V x) { return vrndq_f64(x); }
    // frinta: to nearest, halves away from zero, exactly the reference's rule.
    static V round_half_away(V x) { return vrndaq_f64(x); }
    static V abs(V x) { return vabsq_f64(x); }
    static double reduce_add(V x) { return vgetq_lane_f64(x, 0) + vgetq_lane_f64(x, 1); }
    // Lanes with -limit < c <= limit.
    static uint64x2_t faint(V c, V limit) { return vandq_u64(vcltq_f64(vnegq_f64(limit), c), vcleq_f64(c, limit)); }
    static V remove_faint(V c, V limit) {
        return vreinterpretq_f64_u64(vbicq_u64(vreinterpretq_u64_f64(c), faint(c, limit)));
    }
    static V keep_faint(V c, V limit) {
        return vreinterpretq_f64_u64(vandq_u64(vreinterpretq_u64_f64(c), faint(c, limit)));
    }
    static V load_i16(const int16_t* p) {
        int32_t two;
        std::memcpy(&two, p, 4);
        const int32x4_t wide = vmovl_s16(vreinterpret_s16_s32(vdup_n_s32(two)));
        return vcvtq_f64_s64(vmovl_s32(vget_low_s32(wide)));
    }
    // `v` holds integers in [-32768, 32767].
    static void store_i16(int16_t* dst, V v) {
        const int32x2_t i = vmovn_s64(vcvtq_s64_f64(v));
        const int16x4_t packed = vmovn_s32(vcombine_s32(i, i));
        const int32_t two = vget_lane_s32(vreinterpret_s32_s16(packed), 0);
        std::memcpy(dst, &two, 4);
    }

    // Precise mode (precise_kernel.inc): rows of 8 samples, one 128-bit lane
    // of 8 blocks' samples.
    using I = int16x8_t;
    static I load_rows(const int16_t* p) { return vld1q_s16(p); }
    static void store_rows(int16_t* p, I v) { vst1q_s16(p, v); }
    static I load_columns(const int16_t* p) { return vld1q_s16(p); }
    static void store_columns(int16_t* p, I v) { vst1q_s16(p, v); }
    static I unpack_lo16(I a, I b) { return vzip1q_s16(a, b); }
    static I unpack_hi16(I a, I b) { return vzip2q_s16(a, b); }
    static I unpack_lo32(I a, I b) {
        return vreinterpretq_s16_s32(vzip1q_s32(vreinterpretq_s32_s16(a), vreinterpretq_s32_s16(b)));
    }
    static I unpack_hi32(I a, I b) {
        return vreinterpretq_s16_s32(vzip2q_s32(vreinterpretq_s32_s16(a), vreinterpretq_s32_s16(b)));
    }
    static I unpack_lo64(I a, I b) {
        return vreinterpretq_s16_s64(vzip1q_s64(vreinterpretq_s64_s16(a), vreinterpretq_s64_s16(b)));
    }
    static I unpack_hi64(I a, I b) {
        return vreinterpretq_s16_s64(vzip2q_s64(vreinterpretq_s64_s16(a), vreinterpretq_s64_s16(b)));
    }
    static V load_column(const int16_t* p) { return load_i16(p); }
    static void store_wide_columns(int32_t*, const int16_t*) {}
    static V load_wide_column(const int32_t*) { return zero(); }
    // trunc(d[h]) in words 2 h and 2 h + 1 (fcvtzs truncates), saturated to
    // 16 bits; |d| < 2^31 where this is used.
    static I trunc_columns(const V* d) {
        const int32x4_t lo = vcombine_s32(vmovn_s64(vcvtq_s64_f64(d[0])), vmovn_s64(vcvtq_s64_f64(d[1])));
        const int32x4_t hi = vcombine_s32(vmovn_s64(vcvtq_s64_f64(d[2])), vmovn_s64(vcvtq_s64_f64(d[3])));
        return vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi));
    }
    // (t + (t >= 0)) >> 1, as the unsigned rounding average of t and its
    // sign (t >= 0: (t + 0 + 1) >> 1; t < 0: (t + 2^16 + 2^16) >> 1, which is
    // t >> 1 in 16 bits).
    static I halve_away(I t) {
        return vreinterpretq_s16_u16(vrhaddq_u16(vreinterpretq_u16_s16(t), vreinterpretq_u16_s16(vshrq_n_s16(t, 15))));
    }
    static I subs16(I a, I b) { return vqsubq_s16(a, b); }
};

// 32 vector registers: room for ten accumulators per block pair.
constexpr int kForwardGroup = 5;
constexpr int kInverseGroup = 5;
constexpr int kPair = 2;
constexpr int kPassCoefficients = 4;
constexpr bool kWideColumns = false;
constexpr bool kNaturalSubtract = false;
constexpr int kConvertBytes = 16;

#include "simd_kernel.inc"
#include "sample_convert.inc"

}  // namespace

const LevelFunctions kFunctions = {filter_plane_impl, forward_blocks_impl, samples_in, samples_out};

}  // namespace bcf::neon
