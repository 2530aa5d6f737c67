// A row's correction rounded to whole sample steps, scalar and on vectors.
#include "stripe_model/row_offsets.h"

#include <cmath>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define STRIPE_MODEL_X86 1
#include <immintrin.h>
#endif

namespace stripe_model {
namespace {

// Well inside the int32 range the floor is the truncated integer, or one
// below it for a negative non-integer: exact, and free of branches.
constexpr double kSmall = 0x1p30;

inline int32_t offset_of_small(double m) {
    const double u = -m;
    const int32_t t = int32_t(u);  // toward zero
    const int32_t below = double(t) > u ? 1 : 0;
    return t - below + (u - (double(t) - double(below)) >= 0.5 ? 1 : 0);
}

}  // namespace

int32_t offset_of(double m) {
    const double u = -m;
    const double f = std::floor(u);
    return int32_t(f) + (u - f >= 0.5 ? 1 : 0);
}

void row_offsets_scalar(const double* m, int64_t n, int32_t* off) {
    for (int64_t x = 0; x < n; ++x) off[x] = std::fabs(m[x]) < kSmall ? offset_of_small(m[x]) : offset_of(m[x]);
}

#if defined(STRIPE_MODEL_X86)

// The same operations as offset_of_small, on two doubles; a pair with a
// value outside the small range (or NaN) goes through offset_of.
bool row_offsets_sse2(const double* m, int64_t n, int32_t* off) {
    const __m128d sign = _mm_set1_pd(-0.0), range = _mm_set1_pd(kSmall), one = _mm_set1_pd(1.0),
                  half = _mm_set1_pd(0.5);
    int64_t x = 0;
    for (; x + 2 <= n; x += 2) {
        const __m128d v = _mm_loadu_pd(m + x);
        if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, v), range)) != 3) {
            off[x] = offset_of(m[x]);
            off[x + 1] = offset_of(m[x + 1]);
            continue;
        }
        const __m128d u = _mm_xor_pd(v, sign);
        const __m128i t = _mm_cvttpd_epi32(u);
        const __m128d f = _mm_cvtepi32_pd(t);
        const __m128d below = _mm_cmpgt_pd(f, u);  // all ones where the floor is one lower
        const __m128d up = _mm_cmpge_pd(_mm_sub_pd(u, _mm_sub_pd(f, _mm_and_pd(below, one))), half);
        // The 64-bit masks' low halves as 32-bit -1/0: t + below - up.
        const __m128i below_i = _mm_shuffle_epi32(_mm_castpd_si128(below), _MM_SHUFFLE(3, 3, 2, 0));
        const __m128i up_i = _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(off + x), _mm_sub_epi32(_mm_add_epi32(t, below_i), up_i));
    }
    row_offsets_scalar(m + x, n - x, off + x);
    return true;
}

// Four doubles a step, the floor taken directly (exact at any size); the
// rounded value is whole and inside the int32 range, so converting it is
// exact too.
__attribute__((target("avx2"))) static void avx2_kernel(const double* m, int64_t n, int32_t* off) {
    const __m256d sign = _mm256_set1_pd(-0.0), range = _mm256_set1_pd(kSmall), one = _mm256_set1_pd(1.0),
                  half = _mm256_set1_pd(0.5);
    int64_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m256d v = _mm256_loadu_pd(m + x);
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, v), range, _CMP_LT_OQ)) != 15) {
            for (int k = 0; k < 4; ++k) off[x + k] = offset_of(m[x + k]);
            continue;
        }
        const __m256d u = _mm256_xor_pd(v, sign);
        const __m256d f = _mm256_floor_pd(u);
        const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(u, f), half, _CMP_GE_OQ), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(off + x), _mm256_cvttpd_epi32(_mm256_add_pd(f, up)));
    }
    row_offsets_scalar(m + x, n - x, off + x);
}

bool row_offsets_avx2(const double* m, int64_t n, int32_t* off) {
    if (!__builtin_cpu_supports("avx2")) return false;
    avx2_kernel(m, n, off);
    return true;
}

#else

bool row_offsets_sse2(const double*, int64_t, int32_t*) { return false; }
bool row_offsets_avx2(const double*, int64_t, int32_t*) { return false; }

#endif

void row_offsets(const double* m, int64_t n, int32_t* off) {
    if (row_offsets_avx2(m, n, off) || row_offsets_sse2(m, n, off)) return;
    row_offsets_scalar(m, n, off);
}

}  // namespace stripe_model
