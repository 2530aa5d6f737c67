// AVX2: four doubles per vector, sixteen 16-bit samples in the sample
// conversion. Compiled with -mavx2 -mno-fma in this translation unit only;
// reached only when the CPU and OS support it.
#include <immintrin.h>

#include <cstring>

#include "level_kernels.h"
#include "sample_rule.h"

namespace bcf::avx2 {
namespace {

struct Simd {
    static constexpr int N = 4;
    using V = __m256d;
    static V zero() { return _mm256_setzero_pd(); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V load(const double* p) { return _mm256_load_pd(p); }
    static void store(double* p, V v) { _mm256_store_pd(p, v); }
    static void storeu(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V trunc(V x) { return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V abs(V x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
    static double reduce_add(V x) {
        const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(x), _mm256_extractf128_pd(x, 1));
        return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
    }
    // Lanes with -limit < c <= limit.
    static V faint(V c, V limit) {
        const V neg_limit = _mm256_xor_pd(limit, _mm256_set1_pd(-0.0));
        return _mm256_and_pd(_mm256_cmp_pd(neg_limit, c, _CMP_LT_OQ), _mm256_cmp_pd(c, limit, _CMP_LE_OQ));
    }
    static V remove_faint(V c, V limit) { return _mm256_andnot_pd(faint(c, limit), c); }
    static V keep_faint(V c, V limit) { return _mm256_and_pd(faint(c, limit), c); }
    static V load_i16(const int16_t* p) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(v));
    }
    static V round_half_away(V x) {
        const V t = trunc(x);
        const V f = _mm256_sub_pd(x, t);  // exact
        const V one = _mm256_set1_pd(1.0);
        const V up = _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(0.5), _CMP_GE_OQ), one);
        const V down = _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one);
        return _mm256_sub_pd(_mm256_add_pd(t, up), down);
    }
    static void store_i16(int16_t* dst, V v) {
        const __m128i i = _mm256_cvttpd_epi32(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(i, i));
    }

    // Precise mode (precise_kernel.inc): rows of 16 samples, two 128-bit
    // lanes of 8 blocks' samples.
    using I = __m256i;
    static I load_rows(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store_rows(int16_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static I load_columns(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store_columns(int16_t* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static I unpack_lo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
    static I unpack_hi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }
    static I unpack_lo32(I a, I b) { return _mm256_unpacklo_epi32(a, b); }
    static I unpack_hi32(I a, I b) { return _mm256_unpackhi_epi32(a, b); }
    static I unpack_lo64(I a, I b) { return _mm256_unpacklo_epi64(a, b); }
    static I unpack_hi64(I a, I b) { return _mm256_unpackhi_epi64(a, b); }
    // Four 16-bit samples as doubles, exactly: 2^52 + 32768 + x built in the
    // bits, less 2^52 + 32768 (one subtraction where a conversion takes two
    // of the adder's slots).
    static V load_column(const int16_t* p) {
        const __m256i wide = _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        const __m256i bits = _mm256_xor_si256(wide, _mm256_set1_epi64x(0x4330000000008000));
        return _mm256_sub_pd(_mm256_castsi256_pd(bits), _mm256_set1_pd(4503599627403264.0));
    }
    // The columns just stored at `columns`, widened from memory (a load
    // and a widening each, where widening the upper lane from the register
    // would take an extraction more).
    static void store_wide_columns(int32_t* p, const int16_t* columns) {
        const __m128i* c = reinterpret_cast<const __m128i*>(columns);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), _mm256_cvtepi16_epi32(_mm_load_si128(c)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(p + 8), _mm256_cvtepi16_epi32(_mm_load_si128(c + 1)));
    }
    static V load_wide_column(const int32_t* p) {
        return _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // trunc(d[2 l + h]) in lane l, words 4 h to 4 h + 3, saturated to 16 bits.
    static I trunc_columns(const V* d) {
        const __m128i lo = _mm_packs_epi32(_mm256_cvttpd_epi32(d[0]), _mm256_cvttpd_epi32(d[1]));
        const __m128i hi = _mm_packs_epi32(_mm256_cvttpd_epi32(d[2]), _mm256_cvttpd_epi32(d[3]));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    // (t + (t >= 0)) >> 1, as the unsigned average of t and its sign
    // (t >= 0: (t + 0 + 1) >> 1; t < 0: (t + 2^16 + 2^16) >> 1, which is t >> 1
    // in 16 bits).
    static I halve_away(I t) { return _mm256_avg_epu16(t, _mm256_srai_epi16(t, 15)); }
    static I subs16(I a, I b) { return _mm256_subs_epi16(a, b); }
    // samples - halve_away(trunc(d)), in the samples' own order.
    static void finish16(const V* d, int16_t* samples) {
        __m256i* p = reinterpret_cast<__m256i*>(samples);
        const I t = trunc_columns(d);  // 16 samples in order
        _mm256_storeu_si256(p, _mm256_subs_epi16(_mm256_loadu_si256(p), halve_away(t)));
    }
    static void finish8(const V* d, int16_t* samples) {
        __m128i* p = reinterpret_cast<__m128i*>(samples);
        const __m128i t = _mm_packs_epi32(_mm256_cvttpd_epi32(d[0]), _mm256_cvttpd_epi32(d[1]));
        const __m128i r = _mm_avg_epu16(t, _mm_srai_epi16(t, 15));
        _mm_storeu_si128(p, _mm_subs_epi16(_mm_loadu_si128(p), r));
    }
};

constexpr int kForwardGroup = 5;
constexpr int kInverseGroup = 5;
// Two blocks side by side hide latency where 16 vector registers hold both;
// with the 8 of 32-bit x86 they would spill to the stack (dll_kernel_bench).
constexpr int kPair = BCF_VECTOR_REGISTERS >= 16 ? 2 : 1;
constexpr int kPassCoefficients = BCF_VECTOR_REGISTERS >= 16 ? 2 : 1;
constexpr bool kWideColumns = true;
constexpr bool kNaturalSubtract = true;
constexpr int kConvertBytes = 32;

#include "simd_kernel.inc"
#include "sample_convert.inc"

}  // namespace

const LevelFunctions kFunctions = {filter_plane_impl, forward_blocks_impl, samples_in, samples_out};

}  // namespace bcf::avx2
