// A row's correction rounded to whole sample steps: -m to the nearest
// integer, halves up, exactly. Every level gives the scalar form's result
// on every input (values beyond the int32 range and NaN go through the
// scalar form itself); row_offsets picks the widest the CPU runs.
#pragma once

#include <cstdint>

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
