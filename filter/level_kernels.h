// Per-level kernels. Each lives in its own translation unit, compiled with
// that level's instruction set only, in a namespace of its own so that no
// inline helper built for a wider level can be picked by a narrower one.
#pragma once

#include "block_cosine_filter.h"

#ifndef BCF_HAVE_SSE2
#define BCF_HAVE_SSE2 0
#endif
#ifndef BCF_HAVE_AVX2
#define BCF_HAVE_AVX2 0
#endif
#ifndef BCF_HAVE_AVX512
#define BCF_HAVE_AVX512 0
#endif
#ifndef BCF_HAVE_NEON
#define BCF_HAVE_NEON 0
#endif

// Vector registers the kernels may keep values in: 16 on x86-64, 8 on
// 32-bit x86. A benchmark sets 8 on x86-64 (with the upper eight reserved)
// to time the 32-bit plug-in's kernels on a 64-bit machine.
#ifndef BCF_VECTOR_REGISTERS
#if defined(__x86_64__)
#define BCF_VECTOR_REGISTERS 16
#else
#define BCF_VECTOR_REGISTERS 8
#endif
#endif

namespace bcf {

// Everything one level provides.
struct LevelFunctions {
    FilterPlaneFn filter_plane;
    ForwardBlocksFn forward_blocks;
    SamplesInFn samples_in;
    SamplesOutFn samples_out;
};

extern const LevelFunctions kReferenceFunctions;
namespace sse2 { extern const LevelFunctions kFunctions; }
namespace avx2 { extern const LevelFunctions kFunctions; }
namespace avx512 { extern const LevelFunctions kFunctions; }
namespace neon { extern const LevelFunctions kFunctions; }
}  // namespace bcf

// Each level's functions where the build carries it, null elsewhere (a level
// that is not built has nothing to link against).
#if BCF_HAVE_SSE2
#define BCF_SSE2_KERNEL (&sse2::kFunctions)
#else
#define BCF_SSE2_KERNEL nullptr
#endif
#if BCF_HAVE_AVX2
#define BCF_AVX2_KERNEL (&avx2::kFunctions)
#else
#define BCF_AVX2_KERNEL nullptr
#endif
#if BCF_HAVE_AVX512
#define BCF_AVX512_KERNEL (&avx512::kFunctions)
#else
#define BCF_AVX512_KERNEL nullptr
#endif
#if BCF_HAVE_NEON
#define BCF_NEON_KERNEL (&neon::kFunctions)
#else
#define BCF_NEON_KERNEL nullptr
#endif
