// A cosine in double-double arithmetic, rounded once to double.
//
// The platform cosines disagree in the last bit on a few of the 1600 table
// arguments (glibc on 5, MinGW's x87 `fcos` on 16), which would make the
// 32-bit plug-in, the 64-bit builds and the command line filter differently.
// This version uses only IEEE double additions, multiplications and
// divisions (no FMA: error-free products use Dekker's split), so it gives the
// same bits on every target, and ~100 bits of accuracy make those bits the
// correctly rounded cosine.
#pragma once

#include <cstdint>

namespace bcf {
namespace table_cosine_detail {

struct DD {
    double hi;
    double lo;
};

constexpr DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double err = (a - (s - bb)) + (b - bb);
    return {s, err};
}

constexpr DD fast_two_sum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr DD split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

constexpr DD two_prod(double a, double b) {
    const double p = a * b;
    const DD as = split(a);
    const DD bs = split(b);
    const double err = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, err};
}

constexpr DD add(DD a, DD b) {
    DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = fast_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return fast_two_sum(s.hi, s.lo);
}

constexpr DD neg(DD a) { return {-a.hi, -a.lo}; }

constexpr DD mul(DD a, DD b) {
    DD p = two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fast_two_sum(p.hi, p.lo);
}

constexpr DD div(DD a, double b) {
    const double q1 = a.hi / b;
    DD r = add(a, neg(two_prod(q1, b)));
    const double q2 = r.hi / b;
    r = add(r, neg(two_prod(q2, b)));
    const double q3 = r.hi / b;
    return add(fast_two_sum(q1, q2), DD{q3, 0.0});
}

// pi/2 to about 160 bits, as three doubles.
constexpr double kPiHalf1 = 0x1.921fb54442d18p+0;
constexpr double kPiHalf2 = 0x1.1a62633145c07p-54;
constexpr double kPiHalf3 = -0x1.f1976b7ed8fbcp-110;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// 1/n! as double-doubles, folded at compile time (same IEEE operations).
struct InverseFactorials {
    DD v[32];
    constexpr InverseFactorials() : v{} {
        double factorial = 1.0;  // exact while it fits in 53 bits
        DD inverse{1.0, 0.0};
        for (int n = 0; n < 32; ++n) {
            if (n > 0) {
                if (n <= 22)
                    factorial *= n;
                inverse = n <= 22 ? div(DD{1.0, 0.0}, factorial) : div(inverse, double(n));
            }
            v[n] = inverse;
        }
    }
};
constexpr InverseFactorials kInv;

// Taylor series of cos (odd = false) or sin (odd = true) for |y| <= pi/4, in
// Horner form over z = -y^2. Terms of degree 20 and up are below 2^-66 of the
// result, so they are summed in plain double; the rest in double-double.
DD series(DD y, bool odd) {
    const DD z = neg(mul(y, y));
    const int base = odd ? 1 : 0;
    double tail = kInv.v[30 + base].hi;
    for (int k = 14; k >= 10; --k) tail = tail * z.hi + kInv.v[2 * k + base].hi;
    DD p{tail, 0.0};
    for (int k = 9; k >= 0; --k) p = add(mul(p, z), kInv.v[2 * k + base]);
    return odd ? mul(p, y) : p;
}

}  // namespace table_cosine_detail

// Inline so that 32-bit builds pass no double through the x87 return
// register.
[[gnu::always_inline]] inline double correctly_rounded_cosine(double x) {
    using namespace table_cosine_detail;
    x = x < 0 ? -x : x;
    // Round to the nearest quadrant with an int32 conversion: no libm call and
    // no x87 code in 32-bit builds. Exact for |x| < 2^30, far beyond the
    // table's largest argument (about 122).
    const int32_t quadrants = static_cast<int32_t>(x * kTwoOverPi + 0.5);
    const double k = quadrants;
    // y = x - k * pi/2, exactly enough that ~100 bits survive cancellation.
    DD y = add(DD{x, 0.0}, neg(two_prod(k, kPiHalf1)));
    y = add(y, neg(two_prod(k, kPiHalf2)));
    y = add(y, DD{-k * kPiHalf3, 0.0});
    DD r;
    switch (quadrants & 3) {
        case 0: r = series(y, false); break;
        case 1: r = neg(series(y, true)); break;
        case 2: r = neg(series(y, false)); break;
        default: r = series(y, true); break;
    }
    return r.hi + r.lo;
}

}  // namespace bcf
