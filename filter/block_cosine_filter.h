// Block cosine stripe filter: the portable core shared by every front end.
//
// Each row of a plane of signed 16-bit luma samples is cut into blocks of 40
// samples. Every block goes through a 40-point cosine transform, and the
// faint coefficients of a chosen band are removed. Samples beyond the last
// whole block of a row are never touched.
//
// The default (compatible) mode reproduces the editor plug-in bit for bit:
// pi is 3.14159, the kept coefficients are transformed back, and the inverse
// keeps a running 16-bit value that is truncated toward zero (and saturated)
// after each of the 40 terms.
//
// The precise mode uses full-precision pi and subtracts the removed part from
// the input, rounded once: with c[q] the forward coefficients (as in the
// compatible mode) and R the indices removed in the block,
//   d[r]   = sum over q in R, ascending, of c[q] * basis[q][r]   (double)
//   out[r] = clamp(in[r] - round_half_away(d[r]), -32768, 32767)
// so a block with nothing removed comes back exactly as it was, and only the
// band's coefficients need computing.
//
// Video planes of unsigned 8- to 16-bit samples go through filter_samples(),
// which maps them to the filter's 12-bit scale and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter_settings.h"

namespace bcf {


// A strided plane of signed 16-bit samples. Strides are in samples, so the
// luma of interleaved Y/Cb/Cr pixels is a plane with sample_stride 3.
struct Plane {
    int16_t* samples = nullptr;   // sample 0 of row 0
    ptrdiff_t rows = 0;           // rows <= 0: nothing is done
    ptrdiff_t row_stride = 0;     // samples from the start of one row to the next
    ptrdiff_t sample_stride = 1;  // samples from one sample to the next in a row
    int64_t width = 0;            // samples per row that are cut into blocks
};

// Everything a kernel needs for one call, built fresh per call (no state is
// kept between calls). Kept to what a 40-sample block uses: about 26 KB, so it
// fits comfortably on a host thread's stack.
struct Setup {
    alignas(64) double basis[kBlock][kBlock];    // basis[q][r]: coefficient q at sample r
    alignas(64) double basis_t[kBlock][kBlock];  // basis_t[r][q] == basis[q][r]
    alignas(64) double scale[kBlock];            // 1/40 for q == 0, 2/40 otherwise
    // A coefficient c of index q is removed when -limit[q] < c <= limit[q].
    // Indices in no band hold -1, for which that can never hold.
    alignas(64) double limit[kBlock];
    Mode mode = Mode::Compatible;
};

// Builds the cosine tables and the removal limits. With several bands a
// coefficient is removed when it lies in any band and within that band's
// threshold.
void build_setup(Setup& setup, const Band* bands, int band_count, Mode mode = Mode::Compatible);
void build_setup(Setup& setup, const Sliders& sliders, Mode mode = Mode::Compatible);

// The cosine used for the transform tables. It returns the correctly rounded
// cosine for every argument the tables use and is computed with plain double
// operations only, so every build (glibc, MinGW, 32 or 64 bits) gets the same
// table bit for bit; platform cosines differ in the last bit on a few of them.
// Meant for |x| < 2^30.
double table_cosine(double x);

// ---- kernels ---------------------------------------------------------------
//
// Kernels come in levels of the architecture this library was built for,
// lowest first. Level 0 is the portable scalar reference and exists
// everywhere; the others (for example sse2, avx2 and avx512 on x86) depend on
// the architecture and on what the build carries. Callers know levels only
// by index and name, and CPU flags only as the opaque bits that
// detect_cpu_flags() reports and level_flags() asks for.

inline constexpr int kReferenceLevel = 0;

int level_count();                  // levels this architecture defines
const char* level_name(int level);  // "c", "sse2", ...; "?" for no such level
int find_level(const char* name);   // the level of that name, or -1
const char* level_names();          // every name, for messages: "c, sse2, avx2 or avx512"
bool level_built(int level);        // whether this build carries the level's kernel

// This CPU's features, in the bits level_flags() uses (the OS must save
// the registers a level needs for its bit to be set).
uint32_t detect_cpu_flags();
// The flags a CPU needs for `level`: a CPU with exactly these runs that
// level and nothing above it, so masking the detected flags with them forces
// a lower level.
uint32_t level_flags(int level);
// The highest level that `cpu_flags` allows and this build carries.
int best_level(uint32_t cpu_flags);

using FilterPlaneFn = void (*)(const Plane& plane, const Setup& setup);
// The forward coefficients of `count` consecutive blocks of contiguous
// samples, block b's in coefficients[kBlock * b] on: for each block exactly
// what forward_coefficients() gives (for analysis).
using ForwardBlocksFn = void (*)(const int16_t* samples, ptrdiff_t count, const Setup& setup,
                                 double* coefficients);
// `count` stored samples of `bits` bits (see "planes of unsigned samples"
// below) to the filter's scale, and back. With `keep_low_bits` (precise mode
// above 12 bits) `dst` must hold the samples as they were read.
using SamplesInFn = void (*)(const uint8_t* src, int16_t* dst, int64_t count, int bits);
using SamplesOutFn = void (*)(const int16_t* src, uint8_t* dst, int64_t count, int bits, bool keep_low_bits);

struct Kernels {
    FilterPlaneFn filter_plane = nullptr;
    ForwardBlocksFn forward_blocks = nullptr;
    SamplesInFn samples_in = nullptr;
    SamplesOutFn samples_out = nullptr;
    int level = kReferenceLevel;
};

// Fills `kernels` with the best implementation that `cpu_flags` allows. Tests
// and benchmarks pass reduced flags to force a lower level.
void init_kernels(Kernels& kernels, uint32_t cpu_flags);

// The plain scalar implementations every other level must match bit for bit.
void filter_plane_reference(const Plane& plane, const Setup& setup);
void forward_blocks_reference(const int16_t* samples, ptrdiff_t count, const Setup& setup, double* coefficients);
void samples_in_reference(const uint8_t* src, int16_t* dst, int64_t count, int bits);
void samples_out_reference(const int16_t* src, uint8_t* dst, int64_t count, int bits, bool keep_low_bits);

// The forward transform of one block alone, as the filter computes it
// (before any removal): for analysis.
void forward_coefficients(const int16_t* samples, ptrdiff_t sample_stride, const Setup& setup,
                          double coefficients[kBlock]);

// ---- one-call entry points -------------------------------------------------

void filter_plane(const Plane& plane, const Setup& setup, const Kernels& kernels);

// Builds the tables from the sliders, picks the kernel for this CPU and
// filters the plane. Keeps nothing between calls.
void filter_plane(const Plane& plane, const Sliders& sliders);

// ---- planes of unsigned samples ----------------------------------------------
//
// Video stores samples unsigned: 8 bits in a byte, 9 to 16 bits in two bytes,
// little endian. The filter works at 12-bit scale, so that the threshold
// means the same luma step at every depth: an n-bit sample v enters as
// v << (12 - n) for n <= 12 and v >> (n - 12) above (values above the depth
// count as the top value); a filtered value x leaves as
// clamp((x + h) >> (12 - n), 0, 2^n - 1), h being half a step (1 << (11 - n),
// 0 for n = 12), or above 12 bits as clamp(x, 0, 4095) << (n - 12).
// In precise mode a sample deeper than 12 bits keeps its low bits instead:
// it leaves as clamp(v + ((x - in) << (n - 12)), 0, 2^n - 1), so that a block
// with nothing removed comes back exactly as it was.

inline constexpr int kMinSampleBits = 8, kMaxSampleBits = 16;

struct SamplePlane {
    uint8_t* data = nullptr;   // sample 0 of row 0
    int64_t width = 0;         // samples per row
    int64_t rows = 0;
    ptrdiff_t row_stride = 0;  // bytes from the start of one row to the next
    int bits = 8;              // 8 to 16
};

inline int bytes_per_sample(int bits) { return bits > 8 ? 2 : 1; }

// Sample x of a row of `bits`-bit samples, as stored.
inline uint32_t read_sample(const uint8_t* row, int64_t x, int bits) {
    return bits > 8 ? uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8 : row[x];
}
inline void write_sample(uint8_t* row, int64_t x, int bits, uint32_t v) {
    if (bits > 8) {
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
    } else {
        row[x] = uint8_t(v);
    }
}

int16_t to_filter_scale(uint32_t v, int bits);
uint32_t from_filter_scale(int32_t x, int bits);

// Filters the whole 40-sample blocks of every row in place; samples outside
// them are not touched. `scratch` (optional) is reused between calls to save
// an allocation per call.
void filter_samples(const SamplePlane& plane, const Setup& setup, const Kernels& kernels,
                    std::vector<int16_t>* scratch = nullptr);

}  // namespace bcf
