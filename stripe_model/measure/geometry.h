// Measurement: the geometry of the bands and cells, and the transform plans,
// built once per stream from the plane's size and the settings.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "stripe_model/linalg.h"
#include "stripe_model/oblique/tiles.h"
#include "stripe_model/stripe_model.h"

namespace stripe_model {

// The geometry of one orientation. The profile runs along `length` samples
// (columns for vertical stripes, rows for horizontal ones); the bands cut the
// other direction (`across`) into `bands` ranges, and the segments cut the
// profile into cells.
struct AxisGeometry {
    bool enabled = false;
    int64_t length = 0, across = 0;
    int bands = 0;
    std::vector<int64_t> band_start;  // bands + 1 entries
    int segments = 0;
    std::vector<int64_t> seg;  // segments + 1 entries
    // Detection spectra: a windowed transform of each band profile,
    // zero-padded to fft_size. The window's main lobe spans `lobe` bins of
    // the profile's own length on each side.
    int fft_size = 0;
    std::vector<double> window;  // length entries
    double spectrum_scale = 0;   // a sinusoid of amplitude A on a bin shows |Z| = A
    void* plan = nullptr;        // fftw_plan, r2c of fft_size
    double lobe = 4;
    int bins() const { return fft_size / 2 + 1; }
    // The main lobe's half-width in bins of the transform.
    int lobe_bins() const { return int(std::ceil(lobe * fft_size / double(length))); }
    // The trend basis along the profile, u(x) = (x - (length - 1) / 2) / length.
    double trend(int64_t x) const { return (double(x) - 0.5 * double(length - 1)) / double(length); }
};

struct Layout::Impl {
    int64_t width = 0, height = 0;
    int bits = 8;
    Settings settings;
    const Parameters& params() const { return settings.parameters; }
    double level = 1;  // sample units per 8-bit level
    AxisGeometry axis[2];  // indexed by Orientation
    // Per orientation, the quarters of the picture (half the bands, half the
    // profile) have spectra of their own, so that a stripe over a part of
    // the picture stands out as clearly as one over the whole: their
    // geometry (half the length) and where each quarter's profile starts.
    AxisGeometry part[2];
    static constexpr int kParts = 4;
    int64_t part_start(int o, int q) const { return q % 2 == 0 ? 0 : axis[o].length - part[o].length; }
    int part_band0(int o, int q) const { return q < 2 ? 0 : axis[o].bands / 2; }
    int part_band1(int o, int q) const { return q < 2 ? axis[o].bands / 2 : axis[o].bands; }
    // Slanted stripes (Axes::Any): the tiles.
    TileGeometry tiles;
    ~Impl();
};

// The transform's bin nearest the frequency a sampled cos(2 pi f t) shows.
inline int bin_of(const AxisGeometry& g, double f) { return int(std::lround(alias(f) * g.fft_size)); }

inline const AxisGeometry& geometry(const Layout& layout, Orientation o) {
    return layout.impl().axis[int(o)];
}

}  // namespace stripe_model
