// Slanted stripes, measurement: the tiles and their spectra.
#include "stripe_model/oblique/tiles.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "stripe_model/also_avx2.h"
#include "stripe_model/measure/geometry.h"

namespace stripe_model {
namespace {

constexpr int N = TileGeometry::N;

// Tiles of the grid (centred on the plane): all of them, or blocks of 2 x 2
// neighbours spread evenly over it, as many as `most` allows.
void choose_tiles(TileGeometry& t, int64_t width, int64_t height, int most) {
    const int nx = int(width / N), ny = int(height / N);
    const int64_t x0 = (width - int64_t(nx) * N) / 2, y0 = (height - int64_t(ny) * N) / 2;
    auto add = [&](int i, int j, int b) {
        t.ox.push_back(x0 + int64_t(i) * N);
        t.oy.push_back(y0 + int64_t(j) * N);
        t.block.push_back(b);
    };
    if (nx * ny <= most || nx < 2 || ny < 2) {
        const int bx = (nx + 1) / 2;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) add(i, j, (j / 2) * bx + i / 2);
        t.blocks = bx * ((ny + 1) / 2);
        return;
    }
    const int want = std::max(1, most / 4);
    int by = std::clamp(int(std::lround(std::sqrt(double(want) * ny / nx))), 1, ny / 2);
    int bx = std::clamp(want / by, 1, nx / 2);
    t.blocks = bx * by;
    for (int b = 0; b < t.blocks; ++b) {
        const int ci = b % bx, cj = b / bx;
        const int i = std::clamp(int((ci + 0.5) * nx / bx) - 1, 0, nx - 2);
        const int j = std::clamp(int((cj + 0.5) * ny / by) - 1, 0, ny - 2);
        add(i, j, b), add(i + 1, j, b), add(i, j + 1, b), add(i + 1, j + 1, b);
    }
}

}  // namespace

double TileGeometry::response(double d) const {
    double re = 0;
    const double c = 0.5 * (N - 1);
    for (int n = 0; n < N; ++n) re += window[size_t(n)] * std::cos(2 * M_PI * d * (n - c) / N);
    return re / window_sum;
}

void fold_frequency(double& u, double& v, bool& conj) {
    u -= std::floor(u + 0.5);
    v -= std::floor(v + 0.5);
    conj = u < 0 || (u == 0 && v < 0);
    if (conj) u = -u, v = -v;
    // v = -1/2 and 1/2 are the same frequency: keep the one the half spectrum holds.
    if (v < -0.5 + 1e-12) v = 0.5;
}

void build_tiles(TileGeometry& t, int64_t width, int64_t height, const Parameters& p) {
    t = TileGeometry();
    if (width < 2 * N || height < 2 * N) return;
    choose_tiles(t, width, height, std::max(4, p.oblique_tiles));
    t.window.resize(N);
    t.window_sum = 0;
    for (int i = 0; i < N; ++i) {
        // Blackman-Harris (four terms): the picture's strong low frequencies
        // leak nothing beyond four bins.
        const double a = 2 * M_PI * (i + 0.5) / N;
        t.window[size_t(i)] = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        t.window_sum += t.window[size_t(i)];
    }
    std::vector<double> in(size_t(N) * N);
    std::vector<std::complex<double>> out(static_cast<size_t>(TileGeometry::kBins));
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    t.plan = fftw_plan_dft_r2c_2d(N, N, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                  FFTW_ESTIMATE | FFTW_UNALIGNED);
    t.inverse = fftw_plan_dft_c2r_2d(N, N, reinterpret_cast<fftw_complex*>(out.data()), in.data(),
                                     FFTW_ESTIMATE | FFTW_UNALIGNED);
    if (!t.plan || !t.inverse) throw std::runtime_error("cannot plan a transform");
    t.enabled = true;
}

void destroy_tiles(TileGeometry& t) {
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    if (t.plan) fftw_destroy_plan(static_cast<fftw_plan>(t.plan));
    if (t.inverse) fftw_destroy_plan(static_cast<fftw_plan>(t.inverse));
    t.plan = t.inverse = nullptr;
}

namespace {

// The tiles' median power per bin: a sorting network run on eight bins at
// once, each comparison a min and a max of whole vectors, in place of a
// selection per bin with a branch per comparison. Powers are finite and not
// negative, so which of two equal values goes where does not matter: the
// median is the same value as any selection's.
constexpr int kLanes = 8;
static_assert(TileGeometry::kBins % kLanes == 0, "bins come in whole groups of lanes");

// Slots of the network: the tiles, padded to a power of two.
int sorting_slots(int tiles) {
    int p = 1;
    while (p < tiles) p *= 2;
    return p;
}

// Batcher's odd-even merge sort of `n` (a power of two) slots as its pairs.
void merge_network(int n, std::vector<std::pair<int, int>>& pairs) {
    pairs.clear();
    for (int p = 1; p < n; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < std::min(k, n - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) pairs.push_back({i + j, i + j + k});
}

// `column` holds groups of kLanes bins, each [slot][lane]; the value at
// sorted position `at` of each bin into out[bin].
STRIPE_MODEL_ALSO_AVX2 void sorted_medians(float* column, int bins, int slots, int at, float* out) {
    thread_local std::vector<std::pair<int, int>> pairs;
    thread_local int built = 0;
    if (built != slots) merge_network(slots, pairs), built = slots;
    for (int k = 0; k < bins; k += kLanes) {
        float* g = column + size_t(k) * size_t(slots);
        for (const auto& [a, b] : pairs) {
            float* x = g + size_t(a) * kLanes;
            float* y = g + size_t(b) * kLanes;
            for (int l = 0; l < kLanes; ++l) {
                const float lo = y[l] < x[l] ? y[l] : x[l];
                const float hi = y[l] < x[l] ? x[l] : y[l];
                x[l] = lo;
                y[l] = hi;
            }
        }
        for (int l = 0; l < kLanes; ++l) out[k + l] = g[size_t(at) * kLanes + size_t(l)];
    }
}

// One tile's transform (re, im pairs) scaled to levels and stored as
// floats, and its power per bin into the column of its slot (`column` at
// the tile's slot of the first group of lanes; groups `slots` slots apart).
STRIPE_MODEL_ALSO_AVX2 void store_tile(const double* __restrict z, double scale, float* __restrict s,
                                       float* __restrict column, int slots) {
    for (int g = 0; g < TileGeometry::kBins; g += kLanes) {
        float* c = column + size_t(g) * size_t(slots);
        for (int l = 0; l < kLanes; ++l) {
            const int k = g + l;
            const float re = float(z[2 * k] * scale), im = float(z[2 * k + 1] * scale);
            s[2 * k] = re;
            s[2 * k + 1] = im;
            c[l] = re * re + im * im;
        }
    }
}

template <typename Sample>
void load_tile(const ConstPlane& plane, int64_t ox, int64_t oy, double level, const std::vector<double>& w,
               double* in) {
    // Summed as integers: exact (at most 2^28 for 16-bit samples), so the
    // same double as a sum of doubles, without its chain of additions.
    uint64_t total = 0;
    for (int y = 0; y < N; ++y) {
        const Sample* row = static_cast<const Sample*>(plane.data) + (oy + y) * plane.stride + ox;
        uint32_t part = 0;
        for (int x = 0; x < N; ++x) part += row[x];
        total += part;
    }
    const double mean = double(total) / (double(N) * N);
    for (int y = 0; y < N; ++y) {
        const Sample* row = static_cast<const Sample*>(plane.data) + (oy + y) * plane.stride + ox;
        const double wy = w[size_t(y)] / level;
        for (int x = 0; x < N; ++x) in[y * N + x] = (double(row[x]) - mean) * wy * w[size_t(x)];
    }
}

}  // namespace

void measure_tiles(const Layout::Impl& L, const ConstPlane& plane, FrameStats& out) {
    const TileGeometry& t = L.tiles;
    if (!t.enabled) {
        out.tile_spectra.clear();
        out.tile_median.clear();
        return;
    }
    const int T = t.tiles();
    constexpr int B = TileGeometry::kBins;
    thread_local std::vector<double> in;
    thread_local std::vector<std::complex<double>> z;
    thread_local std::vector<float> column;  // the tiles' power, as sorted_medians() takes it
    const int P = sorting_slots(T);
    in.resize(size_t(N) * N);
    z.resize(size_t(B));
    out.tile_spectra.resize(size_t(T) * B * 2);
    out.tile_median.resize(size_t(B));
    // A cosine of amplitude A on a bin: |Z| = A.
    const double scale = 2.0 / (t.window_sum * t.window_sum);
    column.resize(size_t(P) * B);
    // Slots beyond the tiles sort last, below the median.
    for (int k = 0; k < B; k += kLanes)
        for (int i = T; i < P; ++i)
            for (int l = 0; l < kLanes; ++l)
                column[(size_t(k) * P + size_t(i) * kLanes) + size_t(l)] = std::numeric_limits<float>::infinity();
    for (int i = 0; i < T; ++i) {
        if (L.bits == 8)
            load_tile<uint8_t>(plane, t.ox[size_t(i)], t.oy[size_t(i)], L.level, t.window, in.data());
        else
            load_tile<uint16_t>(plane, t.ox[size_t(i)], t.oy[size_t(i)], L.level, t.window, in.data());
        fftw_execute_dft_r2c(static_cast<fftw_plan>(t.plan), in.data(), reinterpret_cast<fftw_complex*>(z.data()));
        store_tile(reinterpret_cast<const double*>(z.data()), scale, out.tile_spectra.data() + size_t(i) * B * 2,
                   column.data() + size_t(i) * kLanes, P);
    }
    sorted_medians(column.data(), B, P, T / 2, out.tile_median.data());
}

}  // namespace stripe_model
