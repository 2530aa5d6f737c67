// Measurement: bands, cells and transform plans for a plane's size.
#include "stripe_model/measure/geometry.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <complex>
#include <mutex>
#include <stdexcept>

namespace stripe_model {

std::mutex& fftw_planner_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

// Bands hold about this many lines, and there are at most kMaxBands of them.
constexpr int64_t kBandLines = 16;
constexpr int64_t kMaxBands = 32;
// Cells along the profile hold at least this many samples, and there are at
// most kMaxSegments of them.
constexpr int64_t kCellSamples = 24;
constexpr int64_t kMaxSegments = 16;

// The smallest 2^a 3^b 5^c at or above n.
int smooth_size(int64_t n) {
    int64_t best = INT64_MAX;
    for (int64_t a = 1; a < 2 * n + 2; a *= 2)
        for (int64_t b = a; b < 2 * n + 2; b *= 3)
            for (int64_t c = b; c < 2 * n + 2; c *= 5)
                if (c >= n) best = std::min(best, c);
    return int(best);
}

// Bands of about 16 lines each, a multiple of four of them (at most 32) so
// that the halves and quarters of the picture are band boundaries; one or two
// for tiny planes.
int band_count(int64_t across) {
    if (across < kBandLines) return 1;
    if (across < 3 * kBandLines) return 2;
    return int(std::clamp<int64_t>(4 * ((across + 2 * kBandLines) / (4 * kBandLines)), 4, kMaxBands));
}

// Cells along the profile of at least 24 samples, a multiple of four of them
// (at most 16) where there is room.
int segment_count(int64_t length) {
    const int64_t j = std::clamp<int64_t>(length / kCellSamples, 1, kMaxSegments);
    return int(j >= 4 ? j - j % 4 : j);
}

void build_axis(AxisGeometry& g, int64_t length, int64_t across, double lobe) {
    g.enabled = true;
    g.length = length;
    g.across = across;
    g.lobe = lobe;
    g.bands = int(std::min<int64_t>(band_count(across), across));
    g.band_start.resize(size_t(g.bands) + 1);
    for (int b = 0; b <= g.bands; ++b) g.band_start[size_t(b)] = across * b / g.bands;
    g.segments = segment_count(length);
    g.seg.resize(size_t(g.segments) + 1);
    for (int j = 0; j <= g.segments; ++j) g.seg[size_t(j)] = length * j / g.segments;
    g.fft_size = smooth_size(std::max<int64_t>(2 * length, 16));
    g.window.resize(size_t(length));
    double sum = 0;
    for (int64_t i = 0; i < length; ++i) {
        // Blackman-Harris (four terms): picture content far stronger at low
        // frequencies leaks less than a stripe's level into the rest.
        const double a = 2 * M_PI * (double(i) + 0.5) / double(length);
        g.window[size_t(i)] = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        sum += g.window[size_t(i)];
    }
    g.spectrum_scale = 2.0 / sum;
    std::vector<double> in(size_t(g.fft_size));
    std::vector<std::complex<double>> out(size_t(g.bins()));
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    g.plan = fftw_plan_dft_r2c_1d(g.fft_size, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                  FFTW_ESTIMATE | FFTW_UNALIGNED);
    if (!g.plan) throw std::runtime_error("cannot plan a transform");
}

}  // namespace

Layout::Impl::~Impl() {
    destroy_tiles(tiles);
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    for (AxisGeometry& g : axis)
        if (g.plan) fftw_destroy_plan(static_cast<fftw_plan>(g.plan));
    for (AxisGeometry& g : part)
        if (g.plan) fftw_destroy_plan(static_cast<fftw_plan>(g.plan));
}

Layout::Layout(int64_t width, int64_t height, int bits, const Settings& settings) : impl_(new Impl) {
    if (width < 1 || height < 1) throw std::invalid_argument("plane size must be at least 1x1");
    if (bits < 8 || bits > 16) throw std::invalid_argument("bits must be 8 to 16");
    if (width > 65536 || height > 65536) throw std::invalid_argument("plane larger than 65536 samples a side");
    if (!(settings.min_period >= 2 && settings.max_period >= settings.min_period && settings.lookahead >= 0 &&
          settings.max_strength > 0))
        throw std::invalid_argument("bad stripe model settings");
    Impl& L = *impl_;
    L.width = width;
    L.height = height;
    L.bits = bits;
    L.settings = settings;
    L.level = std::ldexp(1.0, bits - 8);
    const double lobe = settings.parameters.lobe;
    if (settings.axes != Axes::Horizontal) build_axis(L.axis[int(Orientation::Vertical)], width, height, lobe);
    if (settings.axes != Axes::Vertical) build_axis(L.axis[int(Orientation::Horizontal)], height, width, lobe);
    for (int o = 0; o < 2; ++o) {
        const AxisGeometry& g = L.axis[o];
        // Quarters hold four periods of the longest stripe the model looks
        // for in them (32 pixels), and four bands.
        if (g.enabled && g.bands >= 8 && g.length / 2 >= 128) build_axis(L.part[o], g.length / 2, g.across, lobe);
    }
    if (settings.axes == Axes::Any) build_tiles(L.tiles, width, height, settings.parameters);
}

Layout::~Layout() = default;
int64_t Layout::width() const { return impl_->width; }
int64_t Layout::height() const { return impl_->height; }
int Layout::bits() const { return impl_->bits; }
const Settings& Layout::settings() const { return impl_->settings; }

}  // namespace stripe_model
