// Fit: every track's amplitudes on each frame, from a least-squares fit of
// all the tracks of an orientation together, band by band, with a trend
// (level and slope) per group of cells taken out, and the bands combined
// robustly.
#pragma once

#include <map>
#include <vector>

#include "stripe_model/window/window.h"

namespace stripe_model {

// The track with this id, or null.
const Track* find_track(const std::vector<Track>& tracks, int id);

// A track's terms along the profile, and their sums per cell.
void build_basis(Track& t, const AxisGeometry& g);
// The track's correlation with every cell of the frame's profiles.
void compute_dots(const Track& t, const AxisGeometry& g, FrameRec& r);

// The inverse of the symmetric 2x2 matrix [n00 n01; n01 n11] of a cell's
// level and slope; a singular one keeps the level alone.
void invert_trend(double n00, double n01, double n11, double& i00, double& i01, double& i11);

// The joint fit of an orientation's tracks, band by band: the normal
// equations' factor and the trend reductions, for one pattern of which
// tracks cover which cells of a band.
struct BandSystem {
    struct Group {
        int j0 = 0, j1 = 0;             // segments
        std::vector<uint8_t> in_trend;  // per segment of the group: any track there
        std::vector<int> from, to;      // per track: its segments in the group
        std::vector<double> R;          // [term][2]: trend reduction
    };
    std::vector<Group> groups;
    std::vector<uint8_t> active;  // per track
    std::vector<double> chol;
    bool ok = false;
};

// The joint design of an orientation's tracks, rebuilt whenever they change.
struct Design {
    int version = 0;
    std::vector<int> ids;     // track ids
    std::vector<int> offset;  // first term of each track
    int T = 0;
    std::vector<int> gstart;      // segment boundaries of the trend groups
    std::vector<double> nn;       // [segment][3]: sums of 1, u, u^2
    std::vector<double> joint;    // [segment][T x T]
    std::vector<double> joint_n;  // [segment][T x 2]
    // Black in 8-bit levels (Settings::black): gain tracks' bands are
    // divided by their level above it; negative, no gain tracks.
    double black = -1;
    std::map<std::vector<int>, BandSystem> systems;
};

// Which cells of band b each track of the design covers, and the band
// system for that pattern (made once, then cached in the design).
std::vector<int> band_key(const Design& d, const std::vector<Track>& tracks, int b);
const BandSystem& band_system(Design& d, const std::vector<Track>& tracks, const std::vector<int>& key);

void rebuild_design(Design& d, int version, int o, const AxisGeometry& g, const std::vector<Track>& tracks,
                    const Parameters& p);

// Every track's amplitudes on frame r (TrackFrame::z, var, band_z, band_w),
// unless they are up to date with the design.
void frame_estimates(Design& d, const AxisGeometry& g, const std::vector<Track>& tracks, FrameRec& r,
                     const Parameters& p);

// The mean level above black (8-bit levels) over the cells of a track's
// region on one frame (`levels` as FrameStats::levels), clipped samples
// counted as none; 0 where the frame has none.
double region_level(const AxisGeometry& g, const Track& t, const std::vector<float>& levels);

// Huber combination of per-band amplitudes ([band][harmonic], weight 0 where
// a band is not used), started from the coordinate-wise median; the variance
// per harmonic from the weighted spread.
void combine_bands(size_t H, const std::vector<cd>& band_z, const std::vector<double>& band_w, std::vector<cd>& z,
                   std::vector<double>& var, const Parameters& p);

}  // namespace stripe_model
