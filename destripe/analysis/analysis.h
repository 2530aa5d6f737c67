// Finding the stripes: which coefficient index carries them, how wide a band
// and how faint a threshold.
//
// A stripe pattern is the same in every row, so it is in every block of a
// block column, while texture and edges come and go. The analysis takes,
// per block column, the median of every coefficient down the picture and
// transforms it back: a profile of what is common to all rows. It removes
// steps and slow changes from that profile (a running median), looks in its
// spectrum for peaks that stand above their neighbourhood, and keeps those
// that look alike in amplitude and phase in every part of the clip (bands of
// rows in groups of frames, by segments of columns, the quiet parts counting
// most): a stripe does, picture structure does not. A sinusoid fitted to
// each is the stripe estimate; cut into blocks and transformed like the
// picture, it gives the stripe part m of every coefficient.
//
// The suggested settings maximise the expected result of the filter: for
// every block, removing a coefficient c trades the stripe part (m^2) for the
// texture under it ((c - m)^2), and on a clean picture would lose that
// texture wherever it is faint enough. Those sums, per index and threshold
// step, over a sample of the blocks, pick the band and the threshold.
//
// Stripes are assumed to stand still from frame to frame, as sensor and
// scanner patterns do.
//
// Errors in analysis/: measuring and finishing cannot fail on any input;
// only memory can run out (std::bad_alloc, which main() reports), and fewer
// threads than asked for just make it slower. plot_spectrum() returns false
// with a one-line message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "destripe/analysis/profile_periods.h"
#include "destripe/io/y4m.h"
#include "filter/block_cosine_filter.h"
#include "stripe_model/stripe_model.h"

namespace destripe {

struct IndexReport {
    int index = 0;
    double rms = 0;          // RMS coefficient, 12-bit luma units
    double coherent = 0;     // RMS of the block-column means: what is coherent down the picture
    double coherence = 0;    // that share of the energy, 0 to 1
    double stripe = 0;       // RMS of the fitted stripes' coefficients
    bool striped = false;    // carries a good share of the fitted stripes
    double score = 0;        // expected gain at the suggested threshold, share of stripe energy
};

// A periodic pattern common to all rows of the clip.
struct Stripe {
    double period = 0;     // pixels
    double index = 0;      // 80 / period: the coefficient index it falls on
    double amplitude = 0;  // 12-bit luma units, up and down
    double phase = 0;      // radians at pixel 0
    double prominence = 0; // power over the median power around it
};

struct Suggestion {
    bool found = false;
    // The first band, as the plug-in's sliders take it.
    int frequency = 0, width = 0, threshold = 0;
    // Every band: one per stripe when there are several (the first is the
    // one above), each with its own threshold.
    std::vector<bcf::Band> bands;
    double expected_score = 0;  // expected share of stripe energy removed, minus collateral
};

struct Analysis {
    int64_t width = 0, height = 0;
    int bits = 8;
    uint64_t frames = 0;
    uint64_t blocks = 0;
    std::vector<IndexReport> indices;  // 0 to 39
    std::vector<Stripe> stripes;
    Suggestion suggestion;
    // What the stripe model (destripe's default) finds and would remove,
    // when the command ran it over the same frames; its decisions (every
    // candidate and track, the rule and figures that decided); a one-line
    // notice of a pattern it left for its strength alone.
    std::vector<stripe_model::StripeReport> fitted;
    bool fitted_ran = false;
    std::vector<stripe_model::Decision> decisions;
    std::string strength_notice;
    // The stripe model's tiles, when it looked for slanted stripes: the
    // median power over the tiles per bin of their 2-D spectrum
    // ([v row][u column], kTileSpectrumSide x (kTileSpectrumSide / 2 + 1),
    // FFT order), averaged over the frames; empty otherwise.
    std::vector<double> tile_spectrum;
    // How the picture is shown: turned by this many degrees (0, 90, 180,
    // 270 counter-clockwise, from the file's display matrix). Reports give
    // orientations and places as shown.
    int rotation = 0;
    // The analysed frames' places in the file, by sample index (empty: the
    // same); reports give frame numbers of the file.
    std::vector<uint64_t> frame_numbers;
    bool list_indices = false;  // the text report lists every coefficient index (--blocks)
    // The column and row means' spectra (as stored), which the plot draws.
    ProfileCurve column_spectrum, row_spectrum;
};

constexpr int kTileSpectrumSide = 64;

// What the default mode (the stripe model) would do, in a few words,
// as the report and the plot's title give it: "removes vertical stripes
// every 5.00 px (2.6 levels)" or "finds no stripe to remove".
std::string fitted_verdict(const Analysis& a);

// The fitted stripes as the viewer sees them: frame ranges in frame numbers
// of the file, orientation and region after the rotation; `width` and
// `height` become the picture's as shown.
std::vector<stripe_model::StripeReport> as_shown(const Analysis& a, int64_t& width, int64_t& height);

// A sampled block: its coefficients, where it was, and the random priority
// that decided it was kept (the blocks of lowest priority are kept).
struct StoredBlock {
    uint64_t priority = 0;
    int32_t column = 0;
    int16_t cell = 0;  // band of rows and group of frames
    float coefficients[bcf::kBlock];
};

// What one frame contributes to the analysis: measured on any thread, added
// in frame order, so that the result is the same whatever the thread count.
struct FrameMeasure {
    // Per column and index ([column * 40 + k]): the sums of the coefficients
    // over the frame's rows, then (from 40 * columns on) of their squares.
    std::vector<double> sums;
    uint64_t rows = 0;
    std::vector<StoredBlock> blocks;   // candidates for the sample
    uint64_t block_count = 0;
};

class Analyzer {
  public:
    // `kernels` computes the coefficients (every level gives the same).
    explicit Analyzer(const y4m::Layout& layout, const bcf::Kernels& kernels = best_kernels());
    static bcf::Kernels best_kernels();

    // Measures frame `index` (its luma plane) on the calling thread. Blocks
    // whose priority is not below `cutoff` cannot enter the sample and are
    // left out (any cutoff at least the current one gives the same result).
    // `out` keeps its storage for the next frame.
    void measure(const bcf::SamplePlane& luma, uint64_t index, uint64_t cutoff, FrameMeasure& out) const;
    // Adds a frame's measure; frames must come in index order.
    void add(const FrameMeasure& measure);
    // The priority a block must stay under to be kept now.
    uint64_t cutoff() const;

    // `threads` share the final step's per-cell work.
    Analysis finish(int threads = 1) const;

  private:
    struct Profiles {
        std::vector<double> whole;               // the whole clip
        std::vector<std::vector<double>> cells;  // per cell that has blocks
        std::vector<double> noise;               // per cell, column segment and index
    };
    void index_statistics(Analysis& a) const;
    Profiles stripe_profiles(const std::vector<StoredBlock>& sample, int threads) const;
    double stripe_coefficients(Analysis& a, std::vector<double>& m) const;
    void suggest(Analysis& a, const std::vector<double>& m, double stripe_energy,
                 const std::vector<StoredBlock>& sample) const;

    y4m::Layout layout_;
    bcf::Kernels kernels_;
    int64_t columns_;
    bcf::Setup setup_;
    // Running sums, allocated with the first frame (so that a header alone
    // costs nothing): [(k * columns + column) * 3].
    std::vector<double> sums_;
    uint64_t rows_ = 0;
    // A bounded, uniform sample of every block seen: the blocks of lowest
    // priority (up to twice as many as are used, pruned now and then), and
    // the priority no block above which can be among them.
    mutable std::vector<StoredBlock> stored_;
    uint64_t cutoff_ = UINT64_MAX;
    uint64_t seen_ = 0;
    uint64_t frames_ = 0;
};

// The block filter's outcome in a few words, as the report and the plot give it:
// "suggested --frequency F --width W --threshold T", "stripes found, but
// filtering them would cost more picture than stripe" or "no stripes found".
std::string verdict(const Analysis& a);

// `verbose`: the stripe model's decisions too.
std::string report_text(const Analysis& a, bool verbose = false);
std::string report_json(const Analysis& a);

// The spectrum as a PNG (through Cairo) into the file `path`. False with
// the reason on failure (the caller names the file).
bool plot_spectrum(const Analysis& a, const std::string& path, std::string& error);

}  // namespace destripe
