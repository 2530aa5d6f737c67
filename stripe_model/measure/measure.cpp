// Measurement: a plane reduced to its statistics (FrameStats).
#include <algorithm>
#include <stdexcept>

#include "stripe_model/bands/bands.h"
#include "stripe_model/cues/cue.h"
#include "stripe_model/measure/motion.h"
#include "stripe_model/measure/profiles.h"
#include "stripe_model/measure/band_powers.h"

namespace stripe_model {

// The footprint counts reserved capacity, not the current sizes, so storage kept from earlier
// frames is included even when a vector is now empty. Per-axis vectors count as floats, trends and
// band_log as doubles, and band_lit and band_lit_per as one byte per element.
size_t FrameStats::bytes() const {
    size_t n = sizeof(*this);
    for (int o = 0; o < 2; ++o) {
        size_t floats = profiles[o].capacity() + cross[o].capacity() + power[o].capacity() + part_cross[o].capacity() +
                        part_power[o].capacity() + motion[o].capacity();
        for (int c = 0; c < kCues; ++c) floats += cues[o][c].capacity();
        floats += levels[o].capacity();
        n += floats * sizeof(float) + trends[o].capacity() * sizeof(double);
    }
    n += (tile_spectra.capacity() + tile_median.capacity() + band_log_per.capacity()) * sizeof(float);
    n += band_log.capacity() * sizeof(double) + band_lit.capacity() + band_lit_per.capacity();
    n += (fixed[0].capacity() + fixed[1].capacity()) * sizeof(float);
    return n;
}

namespace {

// Empties every per-axis output of orientation o. Clearing keeps each vector's capacity for the
// next frame, and it stops a disabled axis from showing an earlier frame's statistics.
void clear_axis(FrameStats& out, int o) {
    out.part_cross[o].clear();
    out.part_power[o].clear();
    for (int c = 0; c < kCueCount; ++c) out.cues[o][c].clear();
    out.profiles[o].clear();
    out.trends[o].clear();
    out.levels[o].clear();
    out.cross[o].clear();
    out.power[o].clear();
    out.motion[o].clear();
    out.fixed[o].clear();
}

// The quarters' spectra of the levelled profiles.
void part_spectra(const Layout& layout, int o, const std::vector<double>& profiles, FrameStats& out) {
    // Each part is transformed into the thread's scratch c and p, then copied into slot q of
    // part_cross and part_power, laid out as [part][bin] with pb bins each. For example, with pb =
    // 65, part 2 starts at index 130.
    const Layout::Impl& L = layout.impl();
    const AxisGeometry& pg = L.part[o];
    // Kept per thread so that a frame does not allocate them again.
    thread_local std::vector<double> c, p;
    const size_t pb = size_t(pg.bins());
    c.resize(pb);
    p.resize(pb);
    out.part_cross[o].resize(Layout::Impl::kParts * pb);
    out.part_power[o].resize(Layout::Impl::kParts * pb);
    for (int q = 0; q < Layout::Impl::kParts; ++q) {
        spectra(layout, pg, profiles.data(), size_t(L.axis[o].length), L.part_band0(o, q), L.part_band1(o, q),
                size_t(L.part_start(o, q)), L.params().max_part_transforms, c.data(), p.data());
        std::copy(c.begin(), c.end(), out.part_cross[o].begin() + long(size_t(q) * pb));
        std::copy(p.begin(), p.end(), out.part_power[o].begin() + long(size_t(q) * pb));
    }
}

// Used when the horizontal axis is off or the band test is off, so no stale band logs remain.
void clear_band_logs(FrameStats& out) {
    out.band_log.clear();
    out.band_log_per.clear();
    out.band_lit.clear();
    out.band_lit_per.clear();
}

// Each row's mean level per band, for the rolling bands.
void band_rows(const Layout::Impl& L, const AxisGeometry& g, const std::vector<uint32_t>& sums, std::vector<float>& out) {
    // The sums are laid out as [band][position]. Each is divided by the band's width in lines
    // times L.level. For example, a sum of 3200 over a 16-line band with level 4 gives 3200 / 64 =
    // 50.
    const size_t n = size_t(g.length);
    out.resize(size_t(g.bands) * n);
    for (int b = 0; b < g.bands; ++b) {
        const double scale = 1.0 / (double(g.band_start[size_t(b) + 1] - g.band_start[size_t(b)]) * L.level);
        for (size_t i = 0; i < n; ++i) out[size_t(b) * n + i] = float(double(sums[size_t(b) * n + i]) * scale);
    }
}

// Each position's mean level over the top and the bottom half of the bands,
// for the fixed pattern: as they are, edges and all (the picture moves as a
// whole, edges with it).
void half_means(const Layout::Impl& L, const AxisGeometry& g, const std::vector<uint32_t>& sums, std::vector<float>& out) {
    // With fewer than two bands there is no top and bottom half.
    if (g.bands < 2) {
        out.clear();
        return;
    }
    const size_t n = size_t(g.length);
    out.assign(2 * n, 0.0f);
    // With 5 bands, the first half is bands 0 and 1 and the second is bands 2 to 4. The scale uses
    // the combined width of each half.
    const int half = g.bands / 2;
    for (int h = 0; h < 2; ++h) {
        const int b0 = h == 0 ? 0 : half, b1 = h == 0 ? half : g.bands;
        const double scale =
            1.0 / (double(g.band_start[size_t(b1)] - g.band_start[size_t(b0)]) * L.level);
        for (size_t i = 0; i < n; ++i) {
            // The sum runs over several bands' 32-bit sums, so it is accumulated in 64 bits.
            uint64_t sum = 0;
            for (int b = b0; b < b1; ++b) sum += sums[size_t(b) * n + i];
            out[size_t(h) * n + i] = float(double(sum) * scale);
        }
    }
}

// Turns one orientation's sums into its FrameStats entries: lit levels, band logs (horizontal
// only), levelled profiles and their spectra, optional part spectra, half means and per-cue
// spectra. A disabled axis has all of these cleared instead.
void finish_axis(const Layout& layout, Orientation orientation, const AxisSums& sums, bool checks, bool parts,
                 FrameStats& out) {
    const Layout::Impl& L = layout.impl();
    const int o = int(orientation);
    const AxisGeometry& g = L.axis[o];
    if (!g.enabled) {
        if (orientation == Orientation::Horizontal) clear_band_logs(out);
        clear_axis(out, o);
        return;
    }
    // Working storage kept per thread from frame to frame: fresh pages cost
    // more than the arithmetic.
    thread_local std::vector<double> profiles, c, p, d;
    thread_local std::vector<float> rows;
    // A cell's level is its lit sum over its sample count times L.level, and 0 for a cell with no
    // samples. For example, 1200 / (100 × 4) = 3.
    out.levels[o].resize(sums.lit.size());
    for (size_t i = 0; i < sums.lit.size(); ++i)
        out.levels[o][i] = sums.lit_count[i] > 0 ? float(sums.lit[i] / (sums.lit_count[i] * L.level)) : 0.0f;
    // The rolling bands' logarithms here, frame by frame, rather than in
    // the model's sequential step; none where the band test is off.
    if (orientation == Orientation::Horizontal) {
        // A negative black level also stops sum_plane from taking lit sums.
        if (L.settings.black < 0 || L.params().band_search_every <= 0) {
            clear_band_logs(out);
        } else {
            band_rows(L, g, sums.all, rows);
            band_logs(L, rows, out);
        }
    }
    // Order matters: level_profiles takes each band's mean out of profiles in place, so the whole
    // spectra and the part spectra both see the levelled profiles.
    band_profiles(L, g, sums.all, profiles);
    level_profiles(g, sums.near_end, profiles, out.profiles[o], out.trends[o]);
    profile_spectra(layout, orientation, profiles.data(), c, p);
    out.cross[o].assign(c.begin(), c.end());
    out.power[o].assign(p.begin(), p.end());
    // Motion is emptied first and refilled only on checked frames, by the activity cue below.
    out.motion[o].clear();
    if (L.part[o].enabled && parts) {
        part_spectra(layout, o, profiles, out);
    } else {
        out.part_cross[o].clear();
        out.part_power[o].clear();
    }
    if (checks && L.params().fixed_pattern)
        half_means(L, g, sums.all, out.fixed[o]);
    else
        out.fixed[o].clear();
    // A cue's spectra keep only the power p. The activity cue's raw profile d also feeds the
    // motion spectra before it is transformed.
    for (int k = 0; k < kCueCount; ++k) {
        if (!checks) {
            out.cues[o][k].clear();
            continue;
        }
        cue(k).measure(L, g, sums, d);
        if (k == kActivityCueIndex) motion_spectra(g, d, out.motion[o]);
        profile_spectra(layout, orientation, d.data(), c, p);
        out.cues[o][k].assign(p.begin(), p.end());
    }
}

}  // namespace

// Throws when the plane's size or bit depth differs from the layout's. The cue sums are taken on
// frames that are multiples of check_every (with 4: frames 0, 4, 8 and so on) and the part spectra
// on multiples of parts_every. One pass over the plane fills both orientations' sums before either
// axis is finished.
void measure(const Layout& layout, const ConstPlane& plane, FrameStats& out, int64_t frame) {
    const Layout::Impl& L = layout.impl();
    if (plane.width != L.width || plane.height != L.height || plane.bits != L.bits)
        throw std::invalid_argument("plane does not match the layout");
    // Each thread keeps its own pair, so the sums' storage is reused from frame to frame.
    thread_local AxisSums sums[2];
    // The statistics that tell textures from stripes change slowly: some
    // frames are enough for them.
    const bool checks = frame % L.params().check_every == 0;
    const bool parts = frame % L.params().parts_every == 0;
    sum_plane(L, plane, sums, checks);
    finish_axis(layout, Orientation::Vertical, sums[0], checks, parts, out);
    finish_axis(layout, Orientation::Horizontal, sums[1], checks, parts, out);
    measure_tiles(L, plane, out);
}

}  // namespace stripe_model
