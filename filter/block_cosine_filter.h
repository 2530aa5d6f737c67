// Block cosine stripe filter: the portable core shared by every front end.
//
// Each row of a plane of signed 16-bit luma samples is cut into blocks of 40
// samples. Every block goes through a 40-point cosine transform, the faint
// coefficients of a chosen band are zeroed, and the block is transformed back
// in place. Samples beyond the last whole block of a row are never touched.
//
// The default (compatible) mode reproduces the editor plug-in bit for bit:
// pi is 3.14159, and the inverse keeps a running 16-bit value that is
// truncated toward zero (and saturated) after each of the 40 terms. The
// precise mode uses full-precision pi and rounds each output once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bcf {

inline constexpr int kBlock = 40;          // samples (and coefficients) per block
inline constexpr int kThresholdStep = 20;  // luma units per threshold slider step
inline constexpr int kMaxBands = 8;

// The plug-in's three slider positions.
struct Sliders {
    int32_t frequency = 0;  // centre index of the band
    int32_t width = 0;      // number of coefficient indices in the band
    int32_t threshold = 0;  // removal threshold, in steps of kThresholdStep
};

enum class Mode : uint8_t {
    Compatible,  // the plug-in's arithmetic, bit for bit
    Precise,     // full-precision pi, one rounding per output sample
};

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

// One band of removed coefficients: `width` consecutive indices around
// `centre` (width 1 is {centre}, width 2 is {centre, centre + 1}, width 3 is
// {centre - 1 .. centre + 1}), removed when no larger than `threshold` steps.
struct Band {
    int32_t centre = 0;
    int32_t width = 0;
    int32_t threshold = 0;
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

// CPU feature levels, lowest first.
enum class Level : uint8_t { C = 0, SSE2 = 1, AVX2 = 2, AVX512 = 3 };
inline constexpr int kLevelCount = 4;
const char* level_name(Level level);
bool parse_level(const char* text, Level* out);

// Feature bits as reported by detect_cpu_flags().
enum CpuFlag : uint32_t {
    kCpuSSE2 = 1u << 0,
    kCpuAVX2 = 1u << 1,    // AVX2 with the OS saving YMM state
    kCpuAVX512 = 1u << 2,  // AVX-512 F, with the OS saving ZMM and opmask state
};
uint32_t detect_cpu_flags();
// The highest level that `flags` allows and this build carries.
Level best_level(uint32_t flags);
// The flags of a CPU that has exactly `level` and everything below it: mask
// the detected flags with these to force a lower level.
uint32_t flags_for_level(Level level);

using FilterPlaneFn = void (*)(const Plane& plane, const Setup& setup);

struct Kernels {
    FilterPlaneFn filter_plane = nullptr;
    Level level = Level::C;
};

// Fills `kernels` with the best implementation that `cpu_flags` allows. Tests
// and benchmarks pass reduced flags to force a lower level.
void init_kernels(Kernels& kernels, uint32_t cpu_flags);

// The plain scalar implementation every other level must match bit for bit.
void filter_plane_reference(const Plane& plane, const Setup& setup);

// The forward transform of one block alone, as the filter computes it
// (before any removal): for analysis.
void forward_coefficients(const int16_t* samples, ptrdiff_t sample_stride, const Setup& setup,
                          double coefficients[kBlock]);

// ---- one-call entry points -------------------------------------------------

void filter_plane(const Plane& plane, const Setup& setup, const Kernels& kernels);

// Builds the tables from the sliders, picks the kernel for this CPU and
// filters the plane. Keeps nothing between calls.
void filter_plane(const Plane& plane, const Sliders& sliders);

}  // namespace bcf
