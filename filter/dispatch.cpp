// Run-time choice of the kernel level: one table of levels per architecture.
// Adding a level means a row here and its kernel; callers see only indices,
// names and opaque flag bits.
#include <cstring>

#include "block_cosine_filter.h"
#include "level_kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace bcf {

namespace {

struct LevelRow {
    const char* name;
    uint32_t flags;                // CPU flags the level needs, its own and those below it
    const LevelFunctions* kernel;  // null where this build does not carry the level
};

#if defined(__i386__) || defined(__x86_64__)

enum : uint32_t {
    kSSE2 = 1u << 0,
    kAVX2 = 1u << 1,    // AVX2 with the OS saving YMM state
    kAVX512 = 1u << 2,  // AVX-512 F, BW, DQ and VL with the OS saving ZMM and opmask state
};

constexpr LevelRow kLevels[] = {
    {"c", 0, &kReferenceFunctions},
    {"sse2", kSSE2, BCF_SSE2_KERNEL},
    {"avx2", kSSE2 | kAVX2, BCF_AVX2_KERNEL},
    {"avx512", kSSE2 | kAVX2 | kAVX512, BCF_AVX512_KERNEL},
};
constexpr const char* kNames = "c, sse2, avx2 or avx512";

uint32_t detect() {
    uint32_t flags = 0;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    if (d & bit_SSE2) flags |= kSSE2;
    const bool osxsave = (c & bit_OSXSAVE) != 0;
    const bool avx = (c & bit_AVX) != 0;
    if (!osxsave || !avx) return flags;
    // The OS must save the wider registers on a context switch.
    unsigned xcr0_lo, xcr0_hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    const bool ymm_saved = (xcr0_lo & 0x6) == 0x6;    // SSE and AVX state
    const bool zmm_saved = (xcr0_lo & 0xe6) == 0xe6;  // plus opmask, ZMM0-15 upper halves, ZMM16-31
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return flags;
    if (ymm_saved && (b & bit_AVX2)) flags |= kAVX2;
    const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
    if (zmm_saved && (b & avx512) == avx512 && (flags & kAVX2)) flags |= kAVX512;
    return flags;
}

#elif defined(__aarch64__)

enum : uint32_t {
    kASIMD = 1u << 0,  // Advanced SIMD (NEON) with double lanes
};

constexpr LevelRow kLevels[] = {
    {"c", 0, &kReferenceFunctions},
    {"neon", kASIMD, BCF_NEON_KERNEL},
};
constexpr const char* kNames = "c or neon";

uint32_t detect() {
#if defined(__linux__)
    return (getauxval(AT_HWCAP) & HWCAP_ASIMD) ? uint32_t{kASIMD} : 0u;
#else
    return kASIMD;  // architecturally part of every AArch64 CPU
#endif
}

#else

constexpr LevelRow kLevels[] = {
    {"c", 0, &kReferenceFunctions},
};
constexpr const char* kNames = "c";

uint32_t detect() { return 0; }

#endif

constexpr int kCount = int(sizeof kLevels / sizeof kLevels[0]);

}  // namespace

int level_count() { return kCount; }

const char* level_name(int level) { return level >= 0 && level < kCount ? kLevels[level].name : "?"; }

int find_level(const char* name) {
    for (int i = 0; i < kCount; ++i)
        if (std::strcmp(name, kLevels[i].name) == 0) return i;
    return -1;
}

const char* level_names() { return kNames; }

bool level_built(int level) { return level >= 0 && level < kCount && kLevels[level].kernel != nullptr; }

uint32_t detect_cpu_flags() { return detect(); }

uint32_t level_flags(int level) { return level >= 0 && level < kCount ? kLevels[level].flags : 0; }

int best_level(uint32_t cpu_flags) {
    int best = kReferenceLevel;
    for (int i = 0; i < kCount; ++i)
        if (kLevels[i].kernel && (kLevels[i].flags & cpu_flags) == kLevels[i].flags) best = i;
    return best;
}

void init_kernels(Kernels& k, uint32_t cpu_flags) {
    k.level = best_level(cpu_flags);
    const LevelFunctions& f = *kLevels[k.level].kernel;
    k.filter_plane = f.filter_plane;
    k.forward_blocks = f.forward_blocks;
    k.samples_in = f.samples_in;
    k.samples_out = f.samples_out;
}

}  // namespace bcf
