// The stripe model: finds faint periodic stripes in a stream of planes
// and subtracts a fitted model of them.
//
// A stripe is an additive pattern that depends on one coordinate only: the
// column x (vertical stripes) or the row y (horizontal stripes). It is
// periodic (period 2 to 80 pixels, not necessarily whole, any shape: a
// fundamental and its harmonics), faint (a peak deviation of at most about 10
// levels of 8-bit video), and may drift in phase and strength from frame to
// frame, cover only part of the picture or only part of the clip.
//
// The work is split for a streaming pipeline with parallel workers:
//
//   measure   per frame, pure and thread-safe: reduces a plane to small
//             statistics (the mean of each column over bands of rows and of
//             each row over bands of columns, and their cross-band spectra).
//             This is most of the work.
//   Model     sequential, fed the statistics in frame order: with a bounded
//             look-ahead it detects the stripes, fits frequency and harmonics,
//             tracks and smooths phase and strength over time and switches
//             each stripe on and off in space and time. It emits one
//             FrameModel per frame, in order. Per frame it correlates each
//             stripe's basis with the band profiles once and otherwise works
//             on small per-band numbers.
//   apply     per frame, pure and thread-safe: subtracts a FrameModel from the
//             plane with one rounding per sample. An empty model leaves every
//             sample as it is.
//
// Planes hold unsigned samples: one byte for 8 bits, else uint16_t in native
// byte order (9 to 16 bits). Strengths and thresholds are expressed in 8-bit
// levels and scale by 2^(bits - 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stripe_model/parameters.h"

namespace stripe_model {

// Vertical: a function of the column x, the same down every column.
// Horizontal: a function of the row y, the same along every row.
// Oblique: a function of u x + v y (a plane wave), straight stripes at any
// other angle.
enum class Orientation : uint8_t { Vertical, Horizontal, Oblique };

// Which orientations are looked for: rows and columns (Both), one of them,
// or rows, columns and every angle between (Any, the default).
enum class Axes : uint8_t { Both, Vertical, Horizontal, Any };

struct Settings {
    Axes axes = Axes::Any;
    // Frames after the current one that the model sees before it emits the
    // current one's model. It also keeps as many frames before it. Memory:
    // about 2 x lookahead frames of statistics (see FrameStats::bytes()).
    int lookahead = 32;
    // A periodic pattern whose peak deviation exceeds this (8-bit levels)
    // anywhere is picture, not stripe.
    double max_strength = 10.0;
    // Periods looked for, in pixels.
    double min_period = 2.0;
    double max_period = 80.0;
    // Black, in 8-bit levels: a gain stripe multiplies the picture above it
    // (16 for limited-range video, the usual; 0 for full range). Negative:
    // no stripe multiplies this plane (chroma, centred on neutral), and only
    // additive stripes are looked for.
    double black = 16.0;
    // The model's thresholds (parameters.h); tests change them, users do not.
    Parameters parameters;
};

// The settings for a chroma plane: the same, but nothing multiplies it above
// black (chroma is centred on neutral), so only additive stripes are looked
// for.
inline Settings chroma_settings(Settings s) {
    s.black = -1;
    return s;
}

// Read-only plane of unsigned samples.
struct ConstPlane {
    const void* data = nullptr;  // uint8_t for bits == 8, else uint16_t
    int64_t width = 0, height = 0;
    ptrdiff_t stride = 0;  // in samples, from one row to the next
    int bits = 8;          // 8 to 16
};

// Writable plane, same conventions.
struct Plane {
    void* data = nullptr;
    int64_t width = 0, height = 0;
    ptrdiff_t stride = 0;
    int bits = 8;
    operator ConstPlane() const { return {data, width, height, stride, bits}; }
};

// Everything that depends on the plane's size and the settings alone: band
// geometry and transform plans. Built once per stream (not thread-safe to
// build, but safe to share read-only between any number of threads).
class Layout {
  public:
    // Throws std::invalid_argument for sizes below 1 or bits outside 8..16.
    Layout(int64_t width, int64_t height, int bits, const Settings& settings = {});
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    int64_t width() const;
    int64_t height() const;
    int bits() const;
    const Settings& settings() const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// The per-frame statistics measure() produces, for Model::push(). Their
// contents are the library's own business; movable and reusable as a buffer.
struct FrameStats {
    // Per orientation: the band profiles ([band][position], 8-bit levels,
    // edges of the picture taken out, each band's mean removed), their sums
    // and first moments per cell ([band][segment][2]), and their cross-band
    // and per-band spectra.
    std::vector<float> profiles[2];
    std::vector<double> trends[2];
    // Per orientation: each cell's mean level above black in 8-bit levels
    // ([band][segment]), samples near either end of the range counted as
    // none: what a gain stripe multiplies and clipping does not hide. Empty
    // where the plane has no black (Settings::black < 0).
    std::vector<float> levels[2];
    std::vector<float> cross[2], power[2];
    // Per orientation and texture cue (cues/cue.h: the difference between
    // the halves of each band, the activity along the stripes' direction,
    // the difference between alternate groups of lines, none of which a
    // stripe changes): the power spectrum of the cue's band profiles,
    // averaged over the bands. Empty on frames the cues are not taken on.
    static constexpr int kCues = 3;
    std::vector<float> cues[2][kCues];
    // Per orientation: the cross-band and per-band spectra of each quarter
    // of the picture ([quarter][bin]), where there are quarters.
    std::vector<float> part_cross[2], part_power[2];
    // Per orientation: the windowed spectra of a few groups of the activity
    // profiles (measure/motion.h), for the picture's motion from one checked
    // frame to the next; empty on the others. The model lets go of them
    // once the next checked frame is in.
    std::vector<float> motion[2];
    // Slanted stripes (Axes::Any): the windowed 2-D spectra of a fixed set
    // of tiles of the plane ([tile][row][column of the half spectrum], as
    // re, im pairs; a cosine of amplitude A on a bin shows |Z| = A, 8-bit
    // levels), and per bin the tiles' median power.
    std::vector<float> tile_spectra, tile_median;
    // Rolling bands (bands/bands.h): the logarithm of the mean level above
    // black (8-bit levels) of each block of rows, over the whole width
    // ([block]) and per group of bands of columns ([group][block]), and
    // whether each is lit enough, and not clipped, for its logarithm to mean
    // anything (1 or 0). Empty where the plane has no black.
    std::vector<double> band_log;
    std::vector<float> band_log_per;
    std::vector<uint8_t> band_lit, band_lit_per;
    // Fixed pattern (fixed/fixed_pattern.h): per orientation, each
    // position's mean level over the top and the bottom half of the bands
    // ([half][position], 8-bit levels), as they are; on the frames the cues
    // are taken on only.
    std::vector<float> fixed[2];
    size_t bytes() const;
};

// Reduces a plane to its statistics. Pure and thread-safe. The plane's size
// and bits must match the layout's. `frame` is the plane's index in the clip:
// the statistics that tell textures from stripes (split, activity) are taken
// on every fourth frame only, the quarters' spectra on every other.
void measure(const Layout& layout, const ConstPlane& plane, FrameStats& out, int64_t frame = 0);

// A rectangle of the plane, [x0, x1) x [y0, y1).
struct Rect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One term of a stripe: amplitude_c * cos(2 pi k f t) + amplitude_s * sin(2 pi k f t),
// t the column (vertical) or row (horizontal), in sample units.
struct Harmonic {
    int order = 1;  // k
    double c = 0, s = 0;
};

// How a stripe acts on the picture.
enum class Effect : uint8_t {
    Additive,  // adds its pattern p: in = clean + p
    Gain,      // multiplies the picture above black: in = black + (clean - black) (1 + p)
};

// How a stripe's strength changes across the picture (stronger on one
// side, weaker towards a corner): its pattern is multiplied by
//   e(u, v) = 1 + x1 u + x2 (u^2 - 1/3) + y1 v + y2 (v^2 - 1/3),
// u = (2 x + 1) / width - 1 and v = (2 y + 1) / height - 1 running from -1
// to 1 over the picture (e = 1 on average over it), taken as 0 where it
// falls below 0. A gain stripe's relative pattern is multiplied the same way.
// All zero (flat): the same strength everywhere.
struct Envelope {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool flat() const { return x1 == 0 && x2 == 0 && y1 == 0 && y2 == 0; }
    double at(double u, double v) const {
        const double e = 1 + x1 * u + x2 * (u * u - 1.0 / 3) + y1 * v + y2 * (v * v - 1.0 / 3);
        return e > 0 ? e : 0.0;
    }
};

// One stripe as it is subtracted from one frame.
struct Component {
    Orientation orientation = Orientation::Vertical;
    double frequency = 0;  // of the fundamental, cycles per pixel (Oblique: along x)
    // Oblique only: the fundamental's cycles per pixel along y. The terms'
    // t is then u x + v y with u = frequency, v = frequency_y (so that
    // 2 pi k f t above reads 2 pi k (u x + v y)).
    double frequency_y = 0;
    // Additive: amplitudes in sample units. Gain: relative (0.03 is 3% of
    // the picture above black).
    std::vector<Harmonic> harmonics;
    Effect effect = Effect::Additive;
    double black = 0;  // gain: the level it multiplies above, in sample units
    std::vector<Rect> region;  // where it is subtracted (disjoint rectangles)
    int track = 0;             // which stripe of the clip this is
    // Rows and columns only (oblique components are flat).
    Envelope envelope;
    // A fixed pattern (additive, rows or columns): its value at every
    // position along the profile, in sample units. When not empty it is the
    // pattern, and frequency and harmonics are not used.
    std::vector<double> table;
};

// Everything apply() needs for one frame. Self-contained and copyable.
struct FrameModel {
    int64_t frame = -1;
    int bits = 8;
    std::vector<Component> components;
    bool empty() const { return components.empty(); }
};

// Per stripe over the clip so far: for reports.
struct StripeReport {
    Orientation orientation = Orientation::Vertical;
    double period = 0;        // pixels (Oblique: along the stripes' normal)
    // The stripes' normal from the x axis, degrees, positive towards +y
    // (down the picture): 0 for vertical stripes, 90 for horizontal ones,
    // anything in (-90, 90] for oblique ones.
    double angle = 0;
    int harmonics = 1;        // terms fitted, the fundamental included
    Effect effect = Effect::Additive;  // as on most of the frames it is in
    // Median peak deviation over the frames it is in: 8-bit levels
    // (additive), percent of the picture above black (gain).
    double strength = 0;
    double drift = 0;         // radians per frame of the fundamental's phase, median
    // A rolling band of light flicker (bands/bands.h): a horizontal gain
    // whose phase rolls by `drift` every frame.
    bool rolling = false;
    // A fixed pattern: offsets of each column (or row) of their own, not
    // periodic (period 0; strength: RMS in 8-bit levels).
    bool fixed = false;
    Rect region;              // bounding box of where it was subtracted
    // Its strength across the picture, as its region last said (flat: the
    // same everywhere).
    Envelope envelope;
    std::vector<std::pair<int64_t, int64_t>> frames;  // inclusive ranges of frames it is in
};

// One decision of the model, for a trace: a candidate refused or made a
// track, a track's region judged, a track's estimate emitted or held. The
// same decision on many frames is one entry.
struct Decision {
    int64_t first_frame = 0, last_frame = 0;  // the frames it was taken on
    int64_t times = 1;
    Orientation orientation = Orientation::Vertical;
    double period = 0;  // pixels
    double angle = 0;   // degrees, as StripeReport::angle
    int track = 0;      // the track it concerns; 0 for a candidate refused
    std::string stage;  // "candidate", "region", "envelope", "energy" or "emission"
    bool accepted = false;
    std::string rule;     // the rule that decided ("accepted" when none refused)
    std::string figures;  // the figures that decided it, in words (the last time)
    // A candidate refused for its strength: its strength in levels, and
    // whether every other rule would have taken it as a stripe (and it is
    // within Parameters::notice_ceiling of the strongest stripe).
    double strength = 0;
    bool strength_alone = false;
};

// The sequential step. Feed the statistics of frames 0, 1, 2, ... with push(),
// call finish() after the last one, and take the models out with next() in
// frame order: after push() of frame n, the models of frames up to
// n - lookahead are ready; after finish(), all of them.
class Model {
  public:
    explicit Model(const Layout& layout);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void push(FrameStats&& stats);
    void finish();
    // Moves the next frame's model into `out`; false when none is ready.
    bool next(FrameModel& out);

    // Moves the storage of a frame's statistics that the model no longer
    // needs into `out`, for the next measure() (its contents are
    // overwritten there); false when it has none to spare.
    bool recycle(FrameStats& out);

    // Frames pushed whose models have not been taken yet.
    int64_t pending() const;
    // What has been found so far (complete after finish() and every next()).
    std::vector<StripeReport> report() const;
    // Every decision so far, in the order first taken.
    std::vector<Decision> decisions() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Subtracts the model from `in` into `out` (which may be the same memory):
// out = clamp(in - m, 0, 2^bits - 1) with m the model's value at the sample,
// rounded once (halves up). Where gain components cover the sample, their
// product G = (1 + g1)(1 + g2)... is divided out of what is above black as
// well: out = clamp(black + (in - m - black) / G), rounded once. Samples at either end of the range (0 and
// 2^bits - 1) stay as they are: a stripe there may have been clipped, and
// what the sample was before cannot be told. Samples the model does not cover
// are copied; an empty model copies the plane unchanged. Pure and
// thread-safe.
void apply(const FrameModel& model, const ConstPlane& in, const Plane& out);

// What apply() takes away, for viewing: out = clamp(mid + amplify * (in -
// apply(in)), 0, 2^bits - 1), mid = 2^(bits - 1). `out` may be `in`.
void render_removed(const FrameModel& model, const ConstPlane& in, const Plane& out, int amplify);

// FFTW's planner is not thread-safe: this library makes and destroys its
// plans under this lock, and any other user of FFTW in the process must do
// the same.
std::mutex& fftw_planner_lock();

// "vertical", "horizontal" or "slanted".
const char* orientation_name(Orientation o);

// Peak deviation of a component's pattern in 8-bit levels (additive), or
// relative (gain: 0.03 is 3%).
double peak_deviation(const Component& component, int bits);

// A stripe's kind and strength in words: "vertical", "1.9 levels" for an
// additive stripe; "vertical gain", "1.8% of the picture" for a gain one;
// "horizontal rolling gain" for a rolling band; "1.2 levels RMS" for a fixed
// pattern.
std::string kind_text(const StripeReport& stripe, const char* orientation);
std::string strength_text(const StripeReport& stripe);
// "stripes every 6.67 px", or "fixed pattern" for offsets that do not repeat.
std::string pattern_text(const StripeReport& stripe);

// One line per stripe: orientation, period, strength, drift, where and when.
std::string describe(const std::vector<StripeReport>& stripes, int64_t width, int64_t height);
// The same as a JSON array.
std::string describe_json(const std::vector<StripeReport>& stripes);

// One line per decision: stage, orientation, period, verdict, rule, figures.
std::string describe_decisions(const std::vector<Decision>& decisions);
std::string describe_decisions_json(const std::vector<Decision>& decisions);
// A one-line notice of the strongest periodic pattern left as picture for
// its strength alone, naming the --max-strength that would take it as a
// stripe; empty when there is none. `max_strength` is the setting in force.
std::string strength_notice(const std::vector<Decision>& decisions, double max_strength);

}  // namespace stripe_model
