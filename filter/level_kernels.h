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

namespace bcf {
namespace sse2 { void filter_plane(const Plane& plane, const Setup& setup); }
namespace avx2 { void filter_plane(const Plane& plane, const Setup& setup); }
namespace avx512 { void filter_plane(const Plane& plane, const Setup& setup); }
}  // namespace bcf

// Each level's kernel where the build carries it, null elsewhere (a level
// that is not built has nothing to link against).
#if BCF_HAVE_SSE2
#define BCF_SSE2_KERNEL (&sse2::filter_plane)
#else
#define BCF_SSE2_KERNEL nullptr
#endif
#if BCF_HAVE_AVX2
#define BCF_AVX2_KERNEL (&avx2::filter_plane)
#else
#define BCF_AVX2_KERNEL nullptr
#endif
#if BCF_HAVE_AVX512
#define BCF_AVX512_KERNEL (&avx512::filter_plane)
#else
#define BCF_AVX512_KERNEL nullptr
#endif
