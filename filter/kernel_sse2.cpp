// SSE2: two doubles per vector, eight 16-bit samples in the sample
// conversion. The baseline of every x86-64 CPU and the only level of the
// 32-bit plug-in.
#include <emmintrin.h>

#include <cstring>

#include "level_kernels.h"
#include "sample_rule.h"

namespace bcf::sse2 {
namespace {

struct Simd {
    static constexpr int N = 2;
    using V = __m128d;
    static V zero() { return _mm_setzero_pd(); }
    static V set1(double x) { return _mm_set1_pd(x); }
    static V load(const double* p) { return _mm_load_pd(p); }
    static void store(double* p, V v) { _mm_store_pd(p, v); }
    static void storeu(double* p, V v) { _mm_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V min(V a, V b) { return _mm_min_pd(a, b); }
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    // Exact for |x| < 2^31; every value here stays far below that.
    static V trunc(V x) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V abs(V x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
    static double reduce_add(V x) { return _mm_cvtsd_f64(x) + _mm_cvtsd_f64(_mm_unpackhi_pd(x, x)); }
    // Lanes with -limit < c <= limit.
    static V faint(V c, V limit) {
        const V neg_limit = _mm_xor_pd(limit, _mm_set1_pd(-0.0));
        return _mm_and_pd(_mm_cmplt_pd(neg_limit, c), _mm_cmple_pd(c, limit));
    }
    static V remove_faint(V c, V limit) { return _mm_andnot_pd(faint(c, limit), c); }
    static V keep_faint(V c, V limit) { return _mm_and_pd(faint(c, limit), c); }
    static V load_i16(const int16_t* p) {
        int32_t two;
        std::memcpy(&two, p, 4);
        const __m128i v = _mm_cvtsi32_si128(two);
        return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    }
    static V round_half_away(V x) {
        const V t = trunc(x);
        const V f = _mm_sub_pd(x, t);  // exact
        const V one = _mm_set1_pd(1.0);
        const V up = _mm_and_pd(_mm_cmpge_pd(f, _mm_set1_pd(0.5)), one);
        const V down = _mm_and_pd(_mm_cmple_pd(f, _mm_set1_pd(-0.5)), one);
        return _mm_sub_pd(_mm_add_pd(t, up), down);
    }
    // `v` holds integers in [-32768, 32767].
    static void store_i16(int16_t* dst, V v) {
        const __m128i i = _mm_cvttpd_epi32(v);
        const int32_t packed = _mm_cvtsi128_si32(_mm_packs_epi32(i, i));
        std::memcpy(dst, &packed, 4);
    }

    // Precise mode (precise_kernel.inc): rows of 8 samples, one 128-bit lane
    // of 8 blocks' samples.
    using I = __m128i;
    static I load_rows(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store_rows(int16_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static I load_columns(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store_columns(int16_t* p, I v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static I unpack_lo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
    static I unpack_hi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }
    static I unpack_lo32(I a, I b) { return _mm_unpacklo_epi32(a, b); }
    static I unpack_hi32(I a, I b) { return _mm_unpackhi_epi32(a, b); }
    static I unpack_lo64(I a, I b) { return _mm_unpacklo_epi64(a, b); }
    static I unpack_hi64(I a, I b) { return _mm_unpackhi_epi64(a, b); }
    static V load_column(const int16_t* p) { return load_i16(p); }
    static void store_wide_columns(int32_t*, const int16_t*) {}
    static V load_wide_column(const int32_t*) { return zero(); }
    // trunc(d[h]) in words 2 h and 2 h + 1, saturated to 16 bits.
    static I trunc_columns(const V* d) {
        const __m128i lo = _mm_unpacklo_epi64(_mm_cvttpd_epi32(d[0]), _mm_cvttpd_epi32(d[1]));
        const __m128i hi = _mm_unpacklo_epi64(_mm_cvttpd_epi32(d[2]), _mm_cvttpd_epi32(d[3]));
        return _mm_packs_epi32(lo, hi);
    }
    // (t + (t >= 0)) >> 1, as the unsigned average of t and its sign
    // (t >= 0: (t + 0 + 1) >> 1; t < 0: (t + 2^16 + 2^16) >> 1, which is t >> 1
    // in 16 bits).
    static I halve_away(I t) { return _mm_avg_epu16(t, _mm_srai_epi16(t, 15)); }
    static I subs16(I a, I b) { return _mm_subs_epi16(a, b); }
};

constexpr int kForwardGroup = 5;
constexpr int kInverseGroup = 5;
// Two blocks side by side hide latency where 16 vector registers hold both;
// with the 8 of 32-bit x86 they would spill to the stack (dll_kernel_bench).
constexpr int kPair = BCF_VECTOR_REGISTERS >= 16 ? 2 : 1;
constexpr int kPassCoefficients = BCF_VECTOR_REGISTERS >= 16 ? 2 : 1;
constexpr bool kWideColumns = false;
constexpr bool kNaturalSubtract = false;
constexpr int kConvertBytes = 16;

#include "simd_kernel.inc"
#include "sample_convert.inc"

}  // namespace

const LevelFunctions kFunctions = {filter_plane_impl, forward_blocks_impl, samples_in, samples_out};

}  // namespace bcf::sse2
