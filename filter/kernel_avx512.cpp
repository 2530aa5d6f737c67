// AVX-512 (F, BW, DQ and VL): eight doubles per vector. Compiled with
// -mavx512f -mavx512bw -mavx512dq -mavx512vl in this translation unit only;
// reached only when the CPU and OS support it.
#include <immintrin.h>

#include <cstring>

#include "level_kernels.h"
#include "sample_rule.h"

namespace bcf::avx512 {
namespace {

struct Simd {
    static constexpr int N = 8;
    using V = __m512d;
    static V zero() { return _mm512_setzero_pd(); }
    static V set1(double x) { return _mm512_set1_pd(x); }
    static V load(const double* p) { return _mm512_load_pd(p); }
    static void store(double* p, V v) { _mm512_store_pd(p, v); }
    static void storeu(double* p, V v) { _mm512_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V min(V a, V b) { return _mm512_min_pd(a, b); }
    static V max(V a, V b) { return _mm512_max_pd(a, b); }
    static V trunc(V x) { return _mm512_roundscale_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V abs(V x) { return _mm512_abs_pd(x); }
    static double reduce_add(V x) { return _mm512_reduce_add_pd(x); }
    // Lanes with -limit < c <= limit.
    static __mmask8 faint(V c, V limit) {
        const V neg_limit = _mm512_sub_pd(_mm512_setzero_pd(), limit);  // exact negation (limit is never -0)
        return _mm512_cmp_pd_mask(neg_limit, c, _CMP_LT_OQ) & _mm512_cmp_pd_mask(c, limit, _CMP_LE_OQ);
    }
    static V remove_faint(V c, V limit) { return _mm512_maskz_mov_pd(static_cast<__mmask8>(~faint(c, limit)), c); }
    static V keep_faint(V c, V limit) { return _mm512_maskz_mov_pd(faint(c, limit), c); }
    static V load_i16(const int16_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(v));
    }
    static V round_half_away(V x) {
        const V t = trunc(x);
        const V f = _mm512_sub_pd(x, t);  // exact
        const V one = _mm512_set1_pd(1.0);
        V r = _mm512_mask_add_pd(t, _mm512_cmp_pd_mask(f, _mm512_set1_pd(0.5), _CMP_GE_OQ), t, one);
        return _mm512_mask_sub_pd(r, _mm512_cmp_pd_mask(f, _mm512_set1_pd(-0.5), _CMP_LE_OQ), r, one);
    }
    static void store_i16(int16_t* dst, V v) {
        const __m256i i = _mm512_cvttpd_epi32(v);
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), packed);
    }

    // Precise mode (precise_kernel.inc): rows of 32 samples, four 128-bit
    // lanes of 8 blocks' samples.
    using I = __m512i;
    static I load_rows(const int16_t* p) { return _mm512_loadu_si512(p); }
    static void store_rows(int16_t* p, I v) { _mm512_storeu_si512(p, v); }
    static I load_columns(const int16_t* p) { return _mm512_load_si512(p); }
    static void store_columns(int16_t* p, I v) { _mm512_store_si512(p, v); }
    static I unpack_lo16(I a, I b) { return _mm512_unpacklo_epi16(a, b); }
    static I unpack_hi16(I a, I b) { return _mm512_unpackhi_epi16(a, b); }
    static I unpack_lo32(I a, I b) { return _mm512_unpacklo_epi32(a, b); }
    static I unpack_hi32(I a, I b) { return _mm512_unpackhi_epi32(a, b); }
    static I unpack_lo64(I a, I b) { return _mm512_unpacklo_epi64(a, b); }
    static I unpack_hi64(I a, I b) { return _mm512_unpackhi_epi64(a, b); }
    // Eight 16-bit samples as doubles, through 64-bit integers (two
    // operations, where through 32 bits the conversion costs more).
    static V load_column(const int16_t* p) {
        return _mm512_cvtepi64_pd(_mm512_cvtepi16_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(p))));
    }
    static void store_wide_columns(int32_t* p, const int16_t* columns) {
        const __m256i* c = reinterpret_cast<const __m256i*>(columns);
        _mm512_store_si512(p, _mm512_cvtepi16_epi32(_mm256_load_si256(c)));
        _mm512_store_si512(p + 16, _mm512_cvtepi16_epi32(_mm256_load_si256(c + 1)));
    }
    static V load_wide_column(const int32_t* p) {
        return _mm512_cvtepi32_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
    }
    // trunc(d[l]) in lane l, the values fitting 16 bits where this is used.
    // Converting to 64 bits costs the adder less than to 32; the low words of
    // two conversions are then gathered by one two-source word permute.
    static I trunc_columns(const V* d) {
        const I low_words = _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0);
        const I t01 = _mm512_permutex2var_epi16(_mm512_cvttpd_epi64(d[0]), low_words, _mm512_cvttpd_epi64(d[1]));
        const I t23 = _mm512_permutex2var_epi16(_mm512_cvttpd_epi64(d[2]), low_words, _mm512_cvttpd_epi64(d[3]));
        return _mm512_inserti64x4(t01, _mm512_castsi512_si256(t23), 1);
    }
    // (t + (t >= 0)) >> 1, as the unsigned average of t and its sign
    // (t >= 0: (t + 0 + 1) >> 1; t < 0: (t + 2^16 + 2^16) >> 1, which is t >> 1
    // in 16 bits).
    static I halve_away(I t) { return _mm512_avg_epu16(t, _mm512_srai_epi16(t, 15)); }
    static I subs16(I a, I b) { return _mm512_subs_epi16(a, b); }
};

constexpr int kForwardGroup = 5;
constexpr int kInverseGroup = 5;
constexpr int kPair = 2;
constexpr int kPassCoefficients = 4;
constexpr bool kWideColumns = false;
constexpr bool kNaturalSubtract = false;
// AVX-512 F has no 16-bit lane operations (those are BW): the sample
// conversion uses AVX2 vectors here.
constexpr int kConvertBytes = 32;

#include "simd_kernel.inc"
#include "sample_convert.inc"

}  // namespace

const LevelFunctions kFunctions = {filter_plane_impl, forward_blocks_impl, samples_in, samples_out};

}  // namespace bcf::avx512
