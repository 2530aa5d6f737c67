// STRIPE_MODEL_ALSO_AVX2: a function also built for AVX2 and chosen as the
// program loads (x86 with GCC on Linux; elsewhere the plain build). Only for
// code whose results do not depend on the vector width: integer sums, and
// double arithmetic the compiler keeps in source order (no fused
// multiply-add, no reassociation: -ffp-contract=off, no -ffast-math).
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__)) && defined(__linux__)
#define STRIPE_MODEL_ALSO_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define STRIPE_MODEL_ALSO_AVX2
#endif
