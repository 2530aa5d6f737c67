// SSE2: two doubles per vector. The baseline of every x86-64 CPU and the
// only level of the 32-bit plug-in.
#include <emmintrin.h>

#include <cstring>

#include "level_kernels.h"

namespace bcf::sse2 {
namespace {

struct Simd {
    static constexpr int N = 2;
    using V = __m128d;
    static V zero() { return _mm_setzero_pd(); }
    static V set1(double x) { return _mm_set1_pd(x); }
    static V load(const double* p) { return _mm_load_pd(p); }
    static void store(double* p, V v) { _mm_store_pd(p, v); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V min(V a, V b) { return _mm_min_pd(a, b); }
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    // Exact for |x| < 2^31; every value here stays far below that.
    static V trunc(V x) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)); }
    static V remove_faint(V c, V limit) {
        const V neg_limit = _mm_xor_pd(limit, _mm_set1_pd(-0.0));
        const V faint = _mm_and_pd(_mm_cmplt_pd(neg_limit, c), _mm_cmple_pd(c, limit));
        return _mm_andnot_pd(faint, c);
    }
    static double sum_abs(V c) {
        const V a = _mm_andnot_pd(_mm_set1_pd(-0.0), c);
        return _mm_cvtsd_f64(a) + _mm_cvtsd_f64(_mm_unpackhi_pd(a, a));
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
};

constexpr int kForwardGroup = 5;
constexpr int kInverseGroup = 5;
// Two blocks side by side hide latency where 16 vector registers hold both;
// with the 8 of 32-bit x86 they would spill to the stack (dll_kernel_bench).
constexpr int kPair = BCF_VECTOR_REGISTERS >= 16 ? 2 : 1;

#include "simd_kernel.inc"

}  // namespace

void filter_plane(const Plane& plane, const Setup& setup) { filter_plane_impl(plane, setup); }

}  // namespace bcf::sse2
