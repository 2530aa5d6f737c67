// Run-time choice of the kernel level.
#include <cstring>

#include "block_cosine_filter.h"
#include "level_kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace bcf {

const char* level_name(Level level) {
    switch (level) {
        case Level::C: return "c";
        case Level::SSE2: return "sse2";
        case Level::AVX2: return "avx2";
        case Level::AVX512: return "avx512";
    }
    return "?";
}

bool parse_level(const char* text, Level* out) {
    for (int i = 0; i < kLevelCount; ++i) {
        const Level l = static_cast<Level>(i);
        if (std::strcmp(text, level_name(l)) == 0) {
            *out = l;
            return true;
        }
    }
    return false;
}

uint32_t detect_cpu_flags() {
    uint32_t flags = 0;
#if defined(__i386__) || defined(__x86_64__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    if (d & bit_SSE2) flags |= kCpuSSE2;
    const bool osxsave = (c & bit_OSXSAVE) != 0;
    const bool avx = (c & bit_AVX) != 0;
    if (!osxsave || !avx) return flags;
    // The OS must save the wider registers on a context switch.
    unsigned xcr0_lo, xcr0_hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    const bool ymm_saved = (xcr0_lo & 0x6) == 0x6;             // SSE and AVX state
    const bool zmm_saved = (xcr0_lo & 0xe6) == 0xe6;           // plus opmask, ZMM0-15 hi, ZMM16-31
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return flags;
    if (ymm_saved && (b & bit_AVX2)) flags |= kCpuAVX2;
    if (zmm_saved && (b & bit_AVX512F) && (flags & kCpuAVX2)) flags |= kCpuAVX512;
#endif
    return flags;
}

Level best_level(uint32_t flags) {
    Level level = Level::C;
    (void)flags;
#if BCF_HAVE_SSE2
    if (flags & kCpuSSE2) level = Level::SSE2;
#endif
#if BCF_HAVE_AVX2
    if ((flags & kCpuSSE2) && (flags & kCpuAVX2)) level = Level::AVX2;
#endif
#if BCF_HAVE_AVX512
    if ((flags & kCpuSSE2) && (flags & kCpuAVX2) && (flags & kCpuAVX512)) level = Level::AVX512;
#endif
    return level;
}

uint32_t flags_for_level(Level level) {
    uint32_t f = 0;
    if (level >= Level::SSE2) f |= kCpuSSE2;
    if (level >= Level::AVX2) f |= kCpuAVX2;
    if (level >= Level::AVX512) f |= kCpuAVX512;
    return f;
}

void init_kernels(Kernels& k, uint32_t cpu_flags) {
    k.level = best_level(cpu_flags);
    switch (k.level) {
#if BCF_HAVE_SSE2
        case Level::SSE2: k.filter_plane = sse2::filter_plane; return;
#endif
#if BCF_HAVE_AVX2
        case Level::AVX2: k.filter_plane = avx2::filter_plane; return;
#endif
#if BCF_HAVE_AVX512
        case Level::AVX512: k.filter_plane = avx512::filter_plane; return;
#endif
        default: k.filter_plane = filter_plane_reference; return;
    }
}

}  // namespace bcf
