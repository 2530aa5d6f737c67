// Slanted stripes, measurement: a fixed set of 64 x 64 tiles of the plane,
// each windowed and transformed (a real-to-complex 2-D transform planned
// once per stream), and the tiles' median power per bin.
//
// A plane wave of frequency f = (u, v) cycles per pixel and amplitude a,
// a cos(2 pi f.(x, y) + phi), shows on the tile at origin o, at the bin k
// nearest f, as
//     Z = a e^{i (phi + 2 pi f.(o + c) - 2 pi k.c / N)} R(f - k / N)
// (c the tile's centre, R the window's response, 1 at the bin itself), so
// every tile gives the wave's amplitude and phase in the picture's own
// coordinates: a stripe is the same in every tile, a picture's texture is
// not, and moves when the picture does.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace stripe_model {

struct TileGeometry {
    static constexpr int N = 64;       // samples a side
    static constexpr int kBinsX = N / 2 + 1;  // columns of the half spectrum (u >= 0)
    static constexpr int kBins = N * kBinsX;
    bool enabled = false;
    // Tile origins (x, y), samples; blocks of 2 x 2 neighbours come in
    // fours (block b holds tiles 4b to 4b + 3) where there are blocks.
    std::vector<int64_t> ox, oy;
    std::vector<int> block;  // per tile, its block
    int blocks = 0;
    std::vector<double> window;  // N entries, Blackman-Harris
    double window_sum = 0;       // sum of the 1-D window
    void* plan = nullptr;        // fftw_plan, r2c N x N
    void* inverse = nullptr;     // fftw_plan, c2r N x N (picture motion)
    int tiles() const { return int(ox.size()); }
    // The window's 1-D response at `d` bins from its centre, 1 at 0.
    double response(double d) const;
};

// Builds the tiles of a width x height plane: none where fewer than four
// fit.
void build_tiles(TileGeometry& t, int64_t width, int64_t height, const Parameters& p);
void destroy_tiles(TileGeometry& t);

// The bin of the half spectrum at (kx, ky), kx in 0..N/2, ky in -N/2+1..N/2.
inline int bin_index(int kx, int ky) {
    return ((ky + TileGeometry::N) % TileGeometry::N) * TileGeometry::kBinsX + kx;
}

// A frequency (cycles per pixel) folded into the half spectrum: each
// component to [-1/2, 1/2), then u >= 0 (a real wave's conjugate half).
// `conj` says whether the wave's phase was negated to get there.
void fold_frequency(double& u, double& v, bool& conj);

// The tiles' spectra and median power of a plane into `out`.
void measure_tiles(const Layout::Impl& L, const ConstPlane& plane, FrameStats& out);

}  // namespace stripe_model
