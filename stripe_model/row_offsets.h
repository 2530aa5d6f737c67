// A row's correction rounded to whole sample steps: -m to the nearest
// integer, halves up, exactly, for every double (NaN and values beyond the
// int32 range included, as the scalar form gives them). Each level gives
// the scalar form's result on every input; row_offsets picks the widest the
// CPU runs.
#pragma once

#include <cstdint>

// On x86 with GCC: a function also built for AVX2 and chosen as the
// program loads (sums and products of doubles give the same results at
// every vector width).
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__)) && defined(__linux__)
#define STRIPE_MODEL_ALSO_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define STRIPE_MODEL_ALSO_AVX2
#endif

namespace stripe_model {

// -m rounded to the nearest integer, halves up: the scalar form.
int32_t offset_of(double m);

void row_offsets_scalar(const double* m, int64_t n, int32_t* off);
// The vector levels; false (nothing written) where the build or the CPU
// lacks the level.
bool row_offsets_sse2(const double* m, int64_t n, int32_t* off);
bool row_offsets_avx2(const double* m, int64_t n, int32_t* off);

// The widest level the CPU runs.
void row_offsets(const double* m, int64_t n, int32_t* off);

}  // namespace stripe_model
