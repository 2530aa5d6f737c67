// The arithmetic limit of the precise block filter on this machine, for the
// kernel benchmark's "of_limit" figure.
//
// The work: the double-precision operations the precise filter must do,
// counted from the algorithm on the benchmark's own frame. For each block,
// each band coefficient is a sum of 40 products and a scale (40
// multiplications, 39 additions, 1 multiplication); a block that loses k > 0
// coefficients then needs, per sample, k products summed (k multiplications,
// k - 1 additions), one rounding and one subtraction. Conversions, compares,
// clamps, loads and stores are not counted.
//
// The rate: a pure-arithmetic loop at each level's width (independent
// additions and multiplications, half and half, as in the filter), measured
// in the same run, in double operations per second.
//
// The limit is work / rate: the time the filter would take if it did
// nothing but its arithmetic at the machine's peak.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/block_cosine_filter.h"

namespace bench {

// Double-precision operations the precise filter must do on `frame`.
inline double precise_operations(const std::vector<int16_t>& frame, int width, int rows, const bcf::Setup& setup) {
    int band = 0;
    for (int q = 0; q < bcf::kBlock; ++q) band += setup.limit[q] > 0;
    double total = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x + bcf::kBlock <= width; x += bcf::kBlock) {
            double c[bcf::kBlock];
            bcf::forward_coefficients(&frame[size_t(y) * size_t(width) + size_t(x)], 1, setup, c);
            int removed = 0;
            for (int q = 0; q < bcf::kBlock; ++q) removed += -setup.limit[q] < c[q] && c[q] <= setup.limit[q];
            total += 80.0 * band;
            if (removed > 0) total += bcf::kBlock * (2.0 * removed + 1.0);
        }
    return total;
}

#if defined(__x86_64__)

// Registers 0-6 add 0 and registers 7-13 multiply by 1, so that nothing
// grows, shrinks or goes subnormal: 14 additions and 14 multiplications a
// round on 14 independent chains, two of each in flight every cycle.
#define BCF_PAIR(add, mul, reg, a, m) \
    add " " reg "15," reg #a "," reg #a "\n" mul " " reg "14," reg #m "," reg #m "\n"
#define BCF_PAIRS(add, mul, reg)                                                                            \
    BCF_PAIR(add, mul, reg, 0, 7) BCF_PAIR(add, mul, reg, 1, 8) BCF_PAIR(add, mul, reg, 2, 9)               \
    BCF_PAIR(add, mul, reg, 3, 10) BCF_PAIR(add, mul, reg, 4, 11) BCF_PAIR(add, mul, reg, 5, 12)            \
    BCF_PAIR(add, mul, reg, 6, 13)
#define BCF_INIT(reg, i) "vmovapd " reg "14," reg #i "\n"
#define BCF_ZERO(reg, i) "vxorpd " reg #i "," reg #i "," reg #i "\n"
#define BCF_PEAK(add, mul, reg, bcast, lanes)                                                                 \
    const double one = 1.0;                                                                                  \
    asm volatile(bcast " %1," reg "14\n" BCF_ZERO(reg, 15) BCF_ZERO(reg, 0) BCF_ZERO(reg, 1)                \
                 BCF_ZERO(reg, 2) BCF_ZERO(reg, 3) BCF_ZERO(reg, 4) BCF_ZERO(reg, 5) BCF_ZERO(reg, 6)         \
                 BCF_INIT(reg, 7) BCF_INIT(reg, 8) BCF_INIT(reg, 9) BCF_INIT(reg, 10) BCF_INIT(reg, 11)       \
                 BCF_INIT(reg, 12) BCF_INIT(reg, 13)                                                          \
                 "mov %0,%%rcx\n"                                                                             \
                 "1:\n" BCF_PAIRS(add, mul, reg) BCF_PAIRS(add, mul, reg)                                     \
                 "dec %%rcx\n"                                                                                \
                 "jnz 1b\n"                                                                                   \
                 :                                                                                            \
                 : "r"(iterations), "m"(one)                                                                  \
                 : "rcx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",     \
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");                                     \
    return 28.0 * (lanes) * double(iterations)

__attribute__((target("avx512f"))) inline double peak_avx512(int64_t iterations) {
    BCF_PEAK("vaddpd", "vmulpd", "%%zmm", "vbroadcastsd", 8);
}
__attribute__((target("avx2"))) inline double peak_avx2(int64_t iterations) {
    BCF_PEAK("vaddpd", "vmulpd", "%%ymm", "vbroadcastsd", 4);
}
__attribute__((target("avx"))) inline double peak_sse2(int64_t iterations) {
    BCF_PEAK("vaddpd", "vmulpd", "%%xmm", "vmovddup", 2);
}
__attribute__((target("avx"))) inline double peak_scalar(int64_t iterations) {
    BCF_PEAK("vaddsd", "vmulsd", "%%xmm", "vmovddup", 1);
}
#undef BCF_PEAK
#undef BCF_ZERO
#undef BCF_INIT
#undef BCF_PAIRS
#undef BCF_PAIR

// Peak double operations per second at the width of kernel level `name`
// ("c", "sse2", "avx2", "avx512"), or 0 where unknown. The SSE2 and scalar
// widths are timed with their VEX forms, which run at the same rate.
inline double peak_operations_per_second(const char* name) {
    double (*loop)(int64_t) = nullptr;
    const std::string level = name;
    if (level == "c") loop = peak_scalar;
    if (level == "sse2") loop = peak_sse2;
    if (level == "avx2") loop = peak_avx2;
    if (level == "avx512") loop = peak_avx512;
    if (!loop || !__builtin_cpu_supports("avx")) return 0;
    // The best of many short rounds: a round that another process
    // interrupts counts for nothing.
    double best = 0;
    for (int round = 0; round < 200; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        const double ops = loop(50'000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (ops / seconds > best) best = ops / seconds;
    }
    return best;
}

#else

inline double peak_operations_per_second(const char*) { return 0; }

#endif

}  // namespace bench
