#include "block_cosine_filter.h"

#include "table_cosine.h"

namespace bcf {

namespace {

// The plug-in's pi; the filter's output depends on this exact value.
constexpr double kCompatiblePi = 3.14159;
constexpr double kPrecisePi = 3.14159265358979323846;

}  // namespace

void build_setup(Setup& s, const Band* bands, int band_count, Mode mode) {
    const double pi = mode == Mode::Compatible ? kCompatiblePi : kPrecisePi;
    for (int q = 0; q < kBlock; ++q) {
        for (int r = 0; r < kBlock; ++r) {
            // Evaluated in this order: (2r + 1), times q, times pi, over 80.
            const double c = correctly_rounded_cosine(static_cast<double>(2 * r + 1) * q * pi / (2 * kBlock));
            s.basis[q][r] = c;
            s.basis_t[r][q] = c;
        }
    }
    for (int q = 0; q < kBlock; ++q) {
        s.scale[q] = (q == 0 ? 1.0 : 2.0) / kBlock;
        s.limit[q] = -1.0;
    }
    for (int i = 0; i < band_count; ++i) {
        const Band& b = bands[i];
        // 64-bit so that any int32 slider value is well defined.
        const int64_t low = int64_t{b.centre} - (int64_t{b.width} + 1) / 2;
        const int64_t high = int64_t{b.centre} + int64_t{b.width} / 2;
        // An int32 times 20 is exact in double: the integer product, converted.
        const double limit = static_cast<double>(b.threshold) * kThresholdStep;
        for (int q = 0; q < kBlock; ++q)
            if (low < q && q <= high && limit > s.limit[q]) s.limit[q] = limit;
    }
    s.mode = mode;
}

double table_cosine(double x) { return correctly_rounded_cosine(x); }

void build_setup(Setup& s, const Sliders& sliders, Mode mode) {
    const Band band{sliders.frequency, sliders.width, sliders.threshold};
    build_setup(s, &band, 1, mode);
}

void filter_plane(const Plane& plane, const Setup& setup, const Kernels& kernels) {
    if (plane.rows <= 0 || plane.width < kBlock) return;
    kernels.filter_plane(plane, setup);
}

void filter_plane(const Plane& plane, const Sliders& sliders) {
    if (plane.rows <= 0 || plane.width < kBlock) return;
    Setup setup;
    build_setup(setup, sliders);
    Kernels kernels;
    init_kernels(kernels, detect_cpu_flags());
    kernels.filter_plane(plane, setup);
}

}  // namespace bcf
