// Quad precision for reference values: a cosine good to about 113 bits, so
// that rounding it to double gives the correctly rounded cosine. GCC's
// libquadmath where it exists (x86); elsewhere long double where it is IEEE
// binary128 (AArch64 Linux), with the C library's cosine for it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <quadmath.h>

namespace quad {
using Float = __float128;
inline Float cos(Float x) { return cosq(x); }
inline Float parse(const char* text) { return strtoflt128(text, nullptr); }
}  // namespace quad

#elif defined(__LDBL_MANT_DIG__) && __LDBL_MANT_DIG__ == 113
#include <cmath>
#include <cstdlib>

namespace quad {
using Float = long double;
inline Float cos(Float x) { return cosl(x); }
inline Float parse(const char* text) { return strtold(text, nullptr); }
}  // namespace quad

#else
#error "no quad-precision type on this target"
#endif
