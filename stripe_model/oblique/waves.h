// Slanted stripes, detection and fit: plane waves in the tiles' spectra.
//
//   detect    lines of the window's median tile power (what most tiles
//             share, whatever a few textured tiles hold) that stand out of
//             their ring of equal frequency;
//   refine    the frequency that makes the tiles' estimates agree in phase
//             over the whole picture (neighbouring tiles first: within a
//             bin; then all of them: a fraction of a cycle over the picture);
//   terms     each tile's estimate of a term (amplitude and phase in the
//             picture's coordinates) from its nearest bin;
//   motion    the picture's own shift from frame to frame (phase
//             correlation of the tiles), which a pattern fixed to the
//             picture follows and a stripe does not.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "stripe_model/oblique/tiles.h"

namespace stripe_model {

using cdouble = std::complex<double>;

// A candidate line: its frequency (cycles per pixel, in the half
// spectrum), bin, amplitude (levels) and z against its ring.
struct WaveLine {
    double u = 0, v = 0;
    int kx = 0, ky = 0;
    double amplitude = 0, z = 0;
};

// The z of bin (kx, ky) of a summed spectrum against the bins of about
// the same frequency (a ring), its own lobe left out.
double ring_z(const std::vector<double>& spectrum, int kx, int ky, double count, const Parameters& p);

// The lines of the window's summed median tile power, strongest first.
std::vector<WaveLine> detect_waves(const std::vector<double>& median_sum, double count, const Settings& s);

// Every line of a summed spectrum (any frequency, the axes included where
// a line stands sharp along them) whose z against its ring reaches `z`:
// the picture's lattice, for lattice_of().
std::vector<WaveLine> picture_lines(const std::vector<double>& sum, double count, double z, const Parameters& p);

// Whether (u, v) is a point of a picture's lattice: a harmonic of a
// longer line, a harmonic of the same longer period as another line (q/m
// of it), or the sum or difference of two other lines (a weave, tiles,
// bricks: a stripe's lines are its own harmonics only, and two stripes
// add no line at their sum; the lines must hold at least half the
// candidate's `amplitude`). `why` names them.
bool lattice_of(const std::vector<WaveLine>& lines, double u, double v, double amplitude, std::string& why);

// Whether (u, v) stands among other lines of the picture: at least
// Parameters::oblique_crowd_lines lines (not its own harmonics) within
// oblique_crowd_radius of its frequency, each at least
// oblique_crowd_strength of its `amplitude`. A stripe is one line (with its
// harmonics) on a picture's spread of power; a still texture's lattice
// (bricks, tiles, a weave) holds many lines close together, fainter lattice
// points among stronger ones. `why` names them.
bool crowded(const std::vector<WaveLine>& lines, double u, double v, double amplitude, const Parameters& p,
             std::string& why);

// One term of a wave as the tiles see it: the folded frequency, its bin,
// and what turns a tile's bin into the term's amplitude.
struct TermBin {
    int order = 1;
    double U = 0, V = 0;  // folded k f, cycles per pixel
    bool conj = false;    // folding negated the term
    int index = 0;        // bin_index
    double gain = 1;      // 1 / the window's response at the frequency's offset from the bin
};
TermBin term_bin(const TileGeometry& t, double u, double v, int order);

// z = c - i s of the term (8-bit levels, the picture's coordinates) as tile
// `i` of a frame's spectra sees it.
cdouble tile_term(const TileGeometry& t, const std::vector<float>& spectra, int i, const TermBin& b);

// How much of their power the tiles' estimates share over the frames
// (sampled): 1 when every tile sees the same, 0 for unrelated estimates.
double tile_coherence(const TileGeometry& t, const std::vector<const std::vector<float>*>& frames, const TermBin& b);

// The frequency near (u, v) (within half a bin) that makes the tiles'
// estimates agree best over the frames given.
void refine_wave(const TileGeometry& t, const std::vector<const std::vector<float>*>& frames, double& u, double& v);

// The picture's shift (samples) from the frame of `before` to that of
// `after`, the bins within the window's main lobe of `leave_out`'s left
// out (a stripe on a flat picture would otherwise pass for its motion);
// false when it cannot be told.
bool picture_shift(const TileGeometry& t, const std::vector<TermBin>& leave_out, const std::vector<float>& before,
                   const std::vector<float>& after, double& dx, double& dy);

}  // namespace stripe_model
