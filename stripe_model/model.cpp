// The sequential model step: detection, joint fits of the stripes found,
// tracking over time, switching on and off in space and time.
//
// Everything is in 8-bit levels inside; the emitted harmonics are in sample
// units.
//
// Per frame and per orientation the statistics are band profiles. A stripe
// (a track) is a frequency and a set of harmonic orders; its basis is the
// cosine and sine of each order along the profile. When a frame comes in,
// each track's basis is correlated with every cell (band x segment) of its
// profiles once ("dots"). From those, every frame gets a least-squares fit
// of all the tracks of an orientation together, band by band, with a trend
// (constant and slope) per group of cells taken out, and the bands are
// combined robustly: per track, a complex amplitude per harmonic and its
// variance from the spread over the bands. Over the window those series are
// gated on and off (two-state Viterbi), their phase drift is found, and a
// constant or straight line in time (whichever is expected to err less) is
// fitted band by band and the bands combined again: the spread of those
// time-averaged bands is the estimate's variance, whether the picture's
// leakage changes from frame to frame or stays (a still picture). The
// estimate is shrunk by that variance and emitted only where it stands well
// above it. Candidates come from the whole picture's spectra and from
// each quarter's (a stripe over a quarter is diluted fourfold in the whole
// picture's); one found in a quarter alone must stay there. Every few frames
// each track's region is found from the cells'
// gains over the window, and checked for being the same additive pattern
// everywhere: gains varying beyond what the noise explains, or by more than
// about half, mean picture. Candidates are also refused when they are
// strong (picture), part of a texture (strong lines at low harmonics or half
// the frequency that the bands do not share), different in the
// two halves of the bands (a line in the difference of the halves, which no
// stripe changes: tiles, dots, a texture whose strength follows the
// picture), or harmonics of such picture lines; and a stripe in part of the
// picture must cover a good share of it and many periods.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>

#include "stripe_model/internal.h"
#include "stripe_model/linalg.h"
#include "stripe_model/tuning.h"

namespace stripes {
namespace {

using cd = std::complex<double>;

constexpr int kChunk = 8;  // terms are stored in groups of this many

// The inverse of the symmetric 2x2 matrix [n00 n01; n01 n11] of a cell's
// level and slope; a singular one keeps the level alone.
void invert_trend(double n00, double n01, double n11, double& i00, double& i01, double& i11) {
    const double det = n00 * n11 - n01 * n01;
    if (det > 1e-12 * n00 * n11 && det > 0) {
        i00 = n11 / det, i01 = -n01 / det, i11 = n00 / det;
    } else {
        i00 = n00 > 0 ? 1.0 / n00 : 0.0, i01 = 0, i11 = 0;
    }
}

// One stripe followed through the clip.
struct Track {
    int id = 0;
    Orientation o = Orientation::Vertical;
    double f = 0;           // fundamental, cycles per pixel
    double detected_f = 0;  // as first found
    std::vector<int> orders;  // harmonic orders fitted, 1 first
    // Terms: a cosine per order, and a sine where it does not vanish at
    // every whole position.
    int terms = 0, stride = 0;
    std::vector<int> term_h;
    std::vector<uint8_t> term_sin;
    std::vector<float> basis;    // [position][stride]
    std::vector<double> gram;    // [segment][terms x terms]
    std::vector<double> gram_n;  // [segment][terms x 2]: with the constant and the trend
    // Region in cells: bands [b0, b1), segments [j0, j1).
    int b0 = 0, b1 = 0, j0 = 0, j1 = 0;
    bool region_ok = false;
    int64_t created = 0, last_seen = 0, last_emitted = -1, last_region = INT64_MIN / 2;
    int refinements = 0;
    bool picture = false;
    bool inconsistent = false;  // its gains have been found to vary like the picture's
    // Found in a quarter of the picture only: it is a stripe there or
    // nowhere (over the whole picture the whole picture's spectra would
    // have shown it).
    bool quarter = false;
    // Such a track whose best region is the whole picture: it goes, and the
    // quarters are not looked at for it again for a while.
    bool whole = false;
    // Report.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<double> strengths, drifts;
    Rect bbox{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    int harmonics_max = 1;
    int harmonics() const { return int(orders.size()); }
};

// A track's data on one frame.
struct TrackFrame {
    std::vector<float> dots;  // [band][segment][stride]
    int version = -1;         // design version the estimate below belongs to
    std::vector<cd> band_z;   // per band: amplitude per harmonic, c - i s
    std::vector<double> band_w;  // per band: its weight, 0 where not used
    std::vector<cd> z;        // amplitude per harmonic, the bands combined
    std::vector<double> var;  // E|error|^2 per harmonic
};

struct FrameRec {
    int64_t index = 0;
    FrameStats stats;
    std::map<int, TrackFrame> tracks;
};

// The joint fit of an orientation's tracks, band by band: the normal
// equations' factor and the trend reductions, for one pattern of which
// tracks cover which cells of a band.
struct BandSystem {
    struct Group {
        int j0 = 0, j1 = 0;           // segments
        std::vector<uint8_t> in_trend;  // per segment of the group: any track there
        std::vector<int> from, to;      // per track: its segments in the group
        std::vector<double> R;          // [term][2]: trend reduction
    };
    std::vector<Group> groups;
    std::vector<uint8_t> active;  // per track
    std::vector<double> chol;
    bool ok = false;
};

struct Design {
    int version = 0;
    std::vector<int> ids;     // track ids
    std::vector<int> offset;  // first term of each track
    int T = 0;
    std::vector<int> gstart;          // segment boundaries of the trend groups
    std::vector<double> nn;           // [segment][3]: sums of 1, u, u^2
    std::vector<double> joint;        // [segment][T x T]
    std::vector<double> joint_n;      // [segment][T x 2]
    std::map<std::vector<int>, BandSystem> systems;
};

struct Candidate {
    double f = 0, power = 0, z = 0;
};

struct Series {
    std::vector<int64_t> index;
    std::vector<const std::vector<cd>*> z;
    std::vector<const std::vector<double>*> var;
    std::vector<const TrackFrame*> data;
    std::vector<uint8_t> on;
};

}  // namespace

struct Model::Impl {
    const Layout& layout;
    const Layout::Impl& L;
    Tuning tune;
    std::deque<FrameRec> frames;
    int64_t pushed = 0, next_to_model = 0;
    bool finished = false;
    std::deque<FrameModel> ready;
    std::vector<Track> tracks;
    int next_track_id = 1;
    int version_counter = 0;
    Design design[2];
    // Window sums of the spectra and of the profiles.
    std::vector<double> sum_cross[2], sum_power[2], sum_profiles[2], sum_split[2], sum_activity[2], sum_fine[2];
    // Frames in the window sums, and those of them measured with the picture
    // checks (split, activity).
    double window_frames[2] = {0, 0}, checked_frames[2] = {0, 0}, part_frames[2] = {0, 0};
    std::vector<double> avg_cross[2], avg_power[2];  // spectra of the window's average profiles
    // Window sums of the quarters' spectra ([quarter][bin]), and each
    // quarter's on its own for the detection under way.
    std::vector<double> sum_part_cross[2], sum_part_power[2];
    std::vector<double> part_cross[2][Layout::Impl::kParts], part_power[2][Layout::Impl::kParts];
    // Where a candidate was found: the window's summed spectra, those of its
    // average profiles, or a quarter's (kQuarter + the quarter).
    static constexpr int kSum = 0, kAverage = 1, kQuarter = 2;
    int64_t avg_at = INT64_MIN / 2;
    struct Rejected {
        int o;
        double f;
        int64_t until;
    };
    std::vector<Rejected> rejected, quarter_rejected;
    // Drift search: a complex transform over frame offsets.
    int drift_size = 0;
    fftw_plan drift_plan = nullptr;

    explicit Impl(const Layout& l) : layout(l), L(l.impl()) {
        drift_size = 64;
        while (drift_size < 2 * (2 * L.settings.lookahead + 2)) drift_size *= 2;
        std::vector<cd> a(static_cast<size_t>(drift_size)), b(static_cast<size_t>(drift_size));
        std::lock_guard<std::mutex> hold(fftw_planner_lock());
        drift_plan = fftw_plan_dft_1d(drift_size, reinterpret_cast<fftw_complex*>(a.data()),
                                      reinterpret_cast<fftw_complex*>(b.data()), FFTW_FORWARD,
                                      FFTW_ESTIMATE | FFTW_UNALIGNED);
        if (!drift_plan) throw std::runtime_error("cannot plan a transform");
    }
    ~Impl() {
        std::lock_guard<std::mutex> hold(fftw_planner_lock());
        fftw_destroy_plan(drift_plan);
    }

    const AxisGeometry& geo(Orientation o) const { return L.axis[int(o)]; }

    FrameRec* frame(int64_t index) {
        if (frames.empty() || index < frames.front().index || index > frames.back().index) return nullptr;
        return &frames[size_t(index - frames.front().index)];
    }

    Track* track(int id) {
        for (Track& t : tracks)
            if (t.id == id) return &t;
        return nullptr;
    }

    // ---- frames in and out ---------------------------------------------------

    void push(FrameStats&& stats) {
        FrameRec rec;
        rec.index = pushed++;
        rec.stats = std::move(stats);
        for (int o = 0; o < 2; ++o) {
            const AxisGeometry& g = L.axis[o];
            if (!g.enabled) continue;
            if (rec.stats.profiles[o].size() != size_t(g.bands) * size_t(g.length) ||
                rec.stats.cross[o].size() != size_t(g.bins()))
                throw std::invalid_argument("statistics do not match the layout");
            add_sums(o, rec, 1.0);
        }
        frames.push_back(std::move(rec));
        for (Track& t : tracks) compute_dots(t, frames.back());
        while (next_to_model + L.settings.lookahead < pushed) model_frame(next_to_model++);
        trim();
    }

    void finish() {
        finished = true;
        while (next_to_model < pushed) model_frame(next_to_model++);
        trim();
    }

    void add_sums(int o, const FrameRec& r, double sign) {
        const AxisGeometry& g = L.axis[o];
        const size_t bins = size_t(g.bins());
        sum_cross[o].resize(bins, 0.0);
        sum_power[o].resize(bins, 0.0);
        for (size_t k = 0; k < bins; ++k) {
            sum_cross[o][k] += sign * r.stats.cross[o][k];
            sum_power[o][k] += sign * r.stats.power[o][k];
        }
        window_frames[o] += sign;
        if (r.stats.split[o].size() == bins) checked_frames[o] += sign;
        sum_split[o].resize(bins, 0.0);
        if (r.stats.split[o].size() == bins)
            for (size_t k = 0; k < bins; ++k) sum_split[o][k] += sign * r.stats.split[o][k];
        sum_fine[o].resize(bins, 0.0);
        if (r.stats.fine_split[o].size() == bins)
            for (size_t k = 0; k < bins; ++k) sum_fine[o][k] += sign * r.stats.fine_split[o][k];
        sum_activity[o].resize(bins, 0.0);
        if (r.stats.activity[o].size() == bins)
            for (size_t k = 0; k < bins; ++k) sum_activity[o][k] += sign * r.stats.activity[o][k];
        const size_t parts = L.part[o].enabled ? Layout::Impl::kParts * size_t(L.part[o].bins()) : 0;
        sum_part_cross[o].resize(parts, 0.0);
        sum_part_power[o].resize(parts, 0.0);
        if (parts > 0 && r.stats.part_cross[o].size() == parts && r.stats.part_power[o].size() == parts) {
            part_frames[o] += sign;
            for (size_t k = 0; k < parts; ++k) {
                sum_part_cross[o][k] += sign * r.stats.part_cross[o][k];
                sum_part_power[o][k] += sign * r.stats.part_power[o][k];
            }
        }
        const std::vector<float>& p = r.stats.profiles[o];
        sum_profiles[o].resize(p.size(), 0.0);
        for (size_t i = 0; i < p.size(); ++i) sum_profiles[o][i] += sign * double(p[i]);
    }

    void trim() {
        const int64_t keep_from = next_to_model - L.settings.lookahead - 1;
        while (!frames.empty() && frames.front().index < keep_from) {
            for (int o = 0; o < 2; ++o)
                if (L.axis[o].enabled) add_sums(o, frames.front(), -1.0);
            frames.pop_front();
        }
    }

    // ---- detection -------------------------------------------------------------

    // How far the power at bin k stands above its neighbourhood, in robust
    // standard deviations of the neighbourhood.
    double peak_z(const AxisGeometry& g, const std::vector<double>& spectrum, int k, double count) const {
        const int bins = g.bins();
        const int guard = g.lobe_bins() + 1;
        // Picture spectra fall steeply with frequency: the neighbourhood spans
        // the same ratio of frequencies on each side.
        const int reach = std::max(4 * guard, g.fft_size / 24);
        const int lo = std::max(1, std::min(k - 2 * guard, std::max(k - reach, int(k / 1.6)))),
                  hi = std::min(bins - 1, std::max(k + 2 * guard, std::min(k + reach, int(k * 1.6))));
        std::vector<double> nb;
        nb.reserve(size_t(hi - lo + 1));
        for (int j = lo; j <= hi; ++j)
            if (std::abs(j - k) > guard) nb.push_back(spectrum[size_t(j)]);
        // Near either end the neighbourhood grows on the other side.
        for (int j = hi + 1; nb.size() < 12 && j < bins; ++j) nb.push_back(spectrum[size_t(j)]);
        for (int j = lo - 1; nb.size() < 12 && j >= 1; --j)
            if (std::abs(j - k) > guard) nb.push_back(spectrum[size_t(j)]);
        if (nb.size() < 8) return 0;
        const double med = median(nb);
        for (double& v : nb) v = std::fabs(v - med);
        const double mad = median(nb);
        // A floor on the spread: on very smooth pictures any ripple would
        // otherwise stand out.
        const double floor = tune.spread_floor * tune.spread_floor * count;
        return (spectrum[size_t(k)] - med) / (1.4826 * mad + floor);
    }

    int bin_of(const AxisGeometry& g, double f) const { return int(std::lround(alias(f) * g.fft_size)); }

    double z_at(const AxisGeometry& g, const std::vector<double>& spectrum, double f, double count) const {
        const int k0 = bin_of(g, f);
        double best = -1e300;
        for (int k = std::max(1, k0 - 1); k <= std::min(g.bins() - 1, k0 + 1); ++k)
            best = std::max(best, peak_z(g, spectrum, k, count));
        return best;
    }

    double coherence_at(const AxisGeometry& g, const std::vector<double>& cross, const std::vector<double>& power,
                        double f) const {
        const int k = bin_of(g, f);
        return cross[size_t(k)] / (power[size_t(k)] + 1e-30);
    }

    std::vector<Candidate> detect(const AxisGeometry& g, const std::vector<double>& cross,
                                  const std::vector<double>& power, double count) const {
        std::vector<Candidate> out;
        if (g.bands < 2 || g.length < 8) return out;
        // A little below the longest period, so that a peak right at it is
        // still a local maximum.
        const int kmin = std::max(1, int(std::floor(g.fft_size / (1.3 * L.settings.max_period))));
        const double fmin = 1.0 / (1.04 * L.settings.max_period);
        const int kmax = std::min(g.bins() - 1, int(std::ceil(g.fft_size / L.settings.min_period)));
        for (int k = kmin; k <= kmax; ++k) {
            const double c = cross[size_t(k)];
            if (!(c > 0)) continue;
            if (k > 1 && cross[size_t(k - 1)] > c) continue;
            if (k + 1 < g.bins() && cross[size_t(k + 1)] >= c) continue;
            if (std::sqrt(c / count) < tune.min_amplitude) continue;
            if (c < tune.min_coherence * power[size_t(k)]) continue;
            const double z = peak_z(g, cross, k, count);
            if (z < tune.detect_z) continue;
            // The peak's position between bins, from the logarithms of the
            // three powers (exact for a Gaussian-shaped peak).
            double delta = 0;
            if (k > 0 && k + 1 < g.bins() && cross[size_t(k - 1)] > 0 && cross[size_t(k + 1)] > 0) {
                const double a = std::log(cross[size_t(k - 1)]), b = std::log(c), d = std::log(cross[size_t(k + 1)]);
                const double den = a - 2 * b + d;
                if (den < 0) delta = std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
            } else if (k > 0 && k + 1 < g.bins()) {
                const double a = cross[size_t(k - 1)], d = cross[size_t(k + 1)];
                const double den = a - 2 * c + d;
                if (den < 0) delta = std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
            }
            const double f = (k + delta) / g.fft_size;
            if (f < fmin) continue;
            out.push_back({std::min(f, 0.5), c, z});
        }
        std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.power > b.power; });
        // Sidelobes and shoulders of a stronger peak are not peaks of their own.
        std::vector<Candidate> kept;
        for (const Candidate& c : out) {
            bool near = false;
            for (const Candidate& k : kept) near |= std::fabs(c.f - k.f) < (g.lobe + 0.5) / double(g.length);
            if (!near) kept.push_back(c);
        }
        return kept;
    }

    // The track a frequency belongs to: its fundamental or one of its
    // harmonics.
    Track* owner(int o, double f) {
        const double tol = 1.0 / double(L.axis[o].length);
        for (Track& t : tracks) {
            if (int(t.o) != o) continue;
            for (int k : t.orders)
                if (std::fabs(alias(k * t.f) - f) < tol) return &t;
        }
        return nullptr;
    }

    bool is_rejected(int o, double f, int64_t now) const {
        const double tol = 1.5 / double(L.axis[o].length);
        for (const Rejected& r : rejected)
            if (r.o == o && r.until >= now && std::fabs(r.f - f) < tol) return true;
        return picture_harmonic(o, f, now);
    }
    // The harmonics of a line far stronger than any stripe, or of one that
    // differs within the bands, are the same regular picture (a fractal, a
    // grid of bars, tiles) as it.
    bool picture_harmonic(int o, double f, int64_t now) const {
        for (const Rejected& r : strong)
            if (r.o == o && r.until >= now)
                for (int k = 1; k <= 64 && k * r.f <= 0.5 + 1.0 / double(L.axis[o].length); ++k) {
                    // The allowance grows with the order; once it nears the
                    // line's own spacing every frequency would be a harmonic.
                    const double allowance = (0.5 + 0.1 * k) / double(L.axis[o].length);
                    if (k > 1 && allowance > r.f / 8) break;
                    if (std::fabs(alias(k * r.f) - f) < allowance) return true;
                }
        return false;
    }
    std::vector<Rejected> strong;

    void reject(int o, double f, int64_t now) {
        rejected.push_back({o, f, now + 2 * L.settings.lookahead + 2});
    }

    // ---- frequency ---------------------------------------------------------------

    // Profiles to refine frequencies on: the window's average (a stripe that
    // stands still adds up there) or a sample of its frames (one that
    // drifts), Hann-weighted, each band's mean removed.
    std::vector<std::vector<double>> refine_data(int o, bool average) const {
        const AxisGeometry& g = L.axis[o];
        const size_t n = size_t(g.length);
        std::vector<std::vector<double>> sets;
        auto add = [&](auto value) {
            std::vector<double> p(size_t(g.bands) * n);
            for (int b = 0; b < g.bands; ++b) {
                double mean = 0;
                for (size_t x = 0; x < n; ++x) mean += value(size_t(b) * n + x);
                mean /= double(n);
                for (size_t x = 0; x < n; ++x) p[size_t(b) * n + x] = (value(size_t(b) * n + x) - mean) * g.window[x];
            }
            sets.push_back(std::move(p));
        };
        if (average) {
            const double count = double(frames.size());
            add([&](size_t i) { return sum_profiles[o][i] / count; });
        } else {
            const size_t step = std::max<size_t>(1, frames.size() / 8);
            for (size_t fi = 0; fi < frames.size(); fi += step) {
                const std::vector<float>& prof = frames[fi].stats.profiles[o];
                add([&](size_t i) { return double(prof[i]); });
            }
        }
        return sets;
    }

    // What the bands share at the frequencies k f, summed over the orders.
    double coherent_power(int o, const std::vector<std::vector<double>>& sets, double f,
                          const std::vector<int>& orders) const {
        const AxisGeometry& g = L.axis[o];
        const size_t n = size_t(g.length);
        double total = 0;
        std::vector<cd> rot(n);
        for (int k : orders) {
            const double w = 2 * M_PI * alias(k * f);
            for (size_t x = 0; x < n; ++x) rot[x] = std::polar(1.0, -w * double(x));
            for (const std::vector<double>& p : sets) {
                cd sum = 0;
                double own = 0;
                for (int b = 0; b < g.bands; ++b) {
                    const double* q = p.data() + size_t(b) * n;
                    double re = 0, im = 0;
                    for (size_t x = 0; x < n; ++x) {
                        re += q[x] * rot[x].real();
                        im += q[x] * rot[x].imag();
                    }
                    sum += cd(re, im);
                    own += re * re + im * im;
                }
                total += std::norm(sum) - own;
            }
        }
        return total;
    }

    // The frequency that maximises the shared power within a bin of the
    // detected one, with the strongest few harmonics weighing in.
    double refine_frequency(int o, double f0, const std::vector<int>& orders, bool average) const {
        const AxisGeometry& g = L.axis[o];
        const std::vector<std::vector<double>> sets = refine_data(o, average);
        const double step = 1.0 / g.fft_size;
        double a = f0 - step, b = f0 + step;
        const double r = 0.5 * (std::sqrt(5.0) - 1);
        double x1 = b - r * (b - a), x2 = a + r * (b - a);
        double f1 = coherent_power(o, sets, x1, orders), f2 = coherent_power(o, sets, x2, orders);
        for (int it = 0; it < 20; ++it) {
            if (f1 > f2) {
                b = x2;
                x2 = x1;
                f2 = f1;
                x1 = b - r * (b - a);
                f1 = coherent_power(o, sets, x1, orders);
            } else {
                a = x1;
                x1 = x2;
                f1 = f2;
                x2 = a + r * (b - a);
                f2 = coherent_power(o, sets, x2, orders);
            }
        }
        return std::clamp(0.5 * (a + b), 1e-6, 0.5);
    }

    // ---- tracks --------------------------------------------------------------------

    void build_basis(Track& t) {
        const AxisGeometry& g = geo(t.o);
        const int64_t n = g.length;
        t.term_h.clear();
        t.term_sin.clear();
        for (size_t h = 0; h < t.orders.size(); ++h) {
            t.term_h.push_back(int(h));
            t.term_sin.push_back(0);
            // Near half a cycle per pixel the sine is nearly zero at every
            // whole position: it cannot be told from nothing.
            const double nu = alias(t.orders[h] * t.f);
            if ((0.5 - nu) * 2 * M_PI * double(n) > 0.5) {
                t.term_h.push_back(int(h));
                t.term_sin.push_back(1);
            }
        }
        t.terms = int(t.term_h.size());
        t.stride = (t.terms + kChunk - 1) / kChunk * kChunk;
        t.basis.assign(size_t(n) * size_t(t.stride), 0.0f);
        for (int m = 0; m < t.terms; ++m) {
            const int k = t.orders[size_t(t.term_h[size_t(m)])];
            for (int64_t x = 0; x < n; ++x) {
                const double turns = double(k) * t.f * double(x);
                const double a = 2 * M_PI * (turns - std::floor(turns));
                t.basis[size_t(x) * size_t(t.stride) + size_t(m)] = float(t.term_sin[size_t(m)] ? std::sin(a) : std::cos(a));
            }
        }
        const int J = g.segments, T = t.terms;
        t.gram.assign(size_t(J) * size_t(T * T), 0.0);
        t.gram_n.assign(size_t(J) * size_t(T * 2), 0.0);
        for (int j = 0; j < J; ++j) {
            double* G = t.gram.data() + size_t(j) * size_t(T * T);
            double* N = t.gram_n.data() + size_t(j) * size_t(T * 2);
            for (int64_t x = g.seg[size_t(j)]; x < g.seg[size_t(j) + 1]; ++x) {
                const float* phi = t.basis.data() + size_t(x) * size_t(t.stride);
                const double u = g.trend(x);
                for (int a = 0; a < T; ++a) {
                    N[a * 2] += phi[a];
                    N[a * 2 + 1] += double(phi[a]) * u;
                    for (int b = a; b < T; ++b) G[a * T + b] += double(phi[a]) * double(phi[b]);
                }
            }
            for (int a = 0; a < T; ++a)
                for (int b = 0; b < a; ++b) G[a * T + b] = G[b * T + a];
        }
    }

    // The track's correlation with every cell of the frame's profiles.
    void compute_dots(const Track& t, FrameRec& r) const {
        const AxisGeometry& g = geo(t.o);
        const size_t n = size_t(g.length), S = size_t(t.stride);
        const int J = g.segments;
        TrackFrame& tf = r.tracks[t.id];
        tf.dots.assign(size_t(g.bands) * size_t(J) * S, 0.0f);
        tf.version = -1;
        const float* prof = r.stats.profiles[int(t.o)].data();
        for (int b = 0; b < g.bands; ++b) {
            const float* p = prof + size_t(b) * n;
            for (int j = 0; j < J; ++j) {
                float* out = tf.dots.data() + (size_t(b) * size_t(J) + size_t(j)) * S;
                const int64_t x0 = g.seg[size_t(j)], x1 = g.seg[size_t(j) + 1];
                for (size_t m0 = 0; m0 < S; m0 += kChunk) {
                    float acc[kChunk] = {};
                    for (int64_t x = x0; x < x1; ++x) {
                        const float v = p[x];
                        const float* phi = t.basis.data() + size_t(x) * S + m0;
                        for (int m = 0; m < kChunk; ++m) acc[m] += v * phi[m];
                    }
                    for (int m = 0; m < kChunk; ++m) out[m0 + size_t(m)] = acc[m];
                }
            }
        }
    }

    void recompute_dots(const Track& t) {
        for (FrameRec& r : frames) compute_dots(t, r);
    }

    // The joint design of an orientation's tracks: to be rebuilt whenever
    // they change.
    void rebuild_design(int o) {
        Design& d = design[o];
        const AxisGeometry& g = L.axis[o];
        d = Design();
        d.version = ++version_counter;
        double longest = 2;
        for (const Track& t : tracks) {
            if (int(t.o) != o) continue;
            d.offset.push_back(d.T);
            d.ids.push_back(t.id);
            d.T += t.terms;
            longest = std::max(longest, 1.0 / t.f);
        }
        if (!g.enabled) return;
        const int J = g.segments;
        // Trend groups: whole cells, at least group_periods periods of the
        // longest stripe long.
        const double cell = double(g.length) / J;
        const int size = std::clamp(int(std::ceil(tune.group_periods * longest / cell - 1e-9)), 1, J);
        const int G = std::max(1, J / size);
        d.gstart.resize(size_t(G) + 1);
        for (int k = 0; k <= G; ++k) d.gstart[size_t(k)] = J * k / G;
        d.nn.assign(size_t(J) * 3, 0.0);
        for (int j = 0; j < J; ++j)
            for (int64_t x = g.seg[size_t(j)]; x < g.seg[size_t(j) + 1]; ++x) {
                const double u = g.trend(x);
                d.nn[size_t(j) * 3] += 1;
                d.nn[size_t(j) * 3 + 1] += u;
                d.nn[size_t(j) * 3 + 2] += u * u;
            }
        const int T = d.T;
        d.joint.assign(size_t(J) * size_t(T * T), 0.0);
        d.joint_n.assign(size_t(J) * size_t(T * 2), 0.0);
        for (size_t a = 0; a < d.ids.size(); ++a) {
            const Track& ta = *track(d.ids[a]);
            for (size_t b = a; b < d.ids.size(); ++b) {
                const Track& tb = *track(d.ids[b]);
                for (int j = 0; j < J; ++j) {
                    double* G2 = d.joint.data() + size_t(j) * size_t(T * T);
                    if (a == b) {
                        const double* own = ta.gram.data() + size_t(j) * size_t(ta.terms * ta.terms);
                        for (int s = 0; s < ta.terms; ++s)
                            for (int u = 0; u < ta.terms; ++u)
                                G2[(d.offset[a] + s) * T + d.offset[a] + u] = own[s * ta.terms + u];
                        continue;
                    }
                    for (int64_t x = g.seg[size_t(j)]; x < g.seg[size_t(j) + 1]; ++x) {
                        const float* pa = ta.basis.data() + size_t(x) * size_t(ta.stride);
                        const float* pb = tb.basis.data() + size_t(x) * size_t(tb.stride);
                        for (int s = 0; s < ta.terms; ++s)
                            for (int u = 0; u < tb.terms; ++u)
                                G2[(d.offset[a] + s) * T + d.offset[b] + u] += double(pa[s]) * double(pb[u]);
                    }
                    for (int s = 0; s < ta.terms; ++s)
                        for (int u = 0; u < tb.terms; ++u)
                            G2[(d.offset[b] + u) * T + d.offset[a] + s] = G2[(d.offset[a] + s) * T + d.offset[b] + u];
                }
            }
            for (int j = 0; j < J; ++j)
                for (int s = 0; s < ta.terms; ++s)
                    for (int c = 0; c < 2; ++c)
                        d.joint_n[size_t(j) * size_t(T * 2) + size_t((d.offset[a] + s) * 2 + c)] =
                            ta.gram_n[size_t(j) * size_t(ta.terms * 2) + size_t(s * 2 + c)];
        }
    }

    std::vector<int> band_key(const Design& d, int b) {
        std::vector<int> key(d.ids.size() * 2, 0);
        for (size_t a = 0; a < d.ids.size(); ++a) {
            const Track& t = *track(d.ids[a]);
            if (b >= t.b0 && b < t.b1 && t.j1 > t.j0) {
                key[a * 2] = t.j0;
                key[a * 2 + 1] = t.j1;
            }
        }
        return key;
    }

    const BandSystem& band_system(Design& d, const std::vector<int>& key) {
        auto it = d.systems.find(key);
        if (it != d.systems.end()) return it->second;
        BandSystem sys;
        const int T = d.T, K = int(d.ids.size());
        sys.active.assign(size_t(K), 0);
        for (int a = 0; a < K; ++a) sys.active[size_t(a)] = key[size_t(a) * 2 + 1] > key[size_t(a) * 2];
        std::vector<double> A(size_t(T * T), 0.0);
        for (size_t gi = 0; gi + 1 < d.gstart.size(); ++gi) {
            BandSystem::Group grp;
            grp.j0 = d.gstart[gi];
            grp.j1 = d.gstart[gi + 1];
            grp.in_trend.assign(size_t(grp.j1 - grp.j0), 0);
            grp.from.assign(size_t(K), 0);
            grp.to.assign(size_t(K), 0);
            bool any = false;
            for (int a = 0; a < K; ++a) {
                const int f = std::max(grp.j0, key[size_t(a) * 2]), t = std::min(grp.j1, key[size_t(a) * 2 + 1]);
                if (t <= f) continue;
                grp.from[size_t(a)] = f;
                grp.to[size_t(a)] = t;
                for (int j = f; j < t; ++j) grp.in_trend[size_t(j - grp.j0)] = 1;
                any = true;
            }
            if (!any) continue;
            double n00 = 0, n01 = 0, n11 = 0;
            for (int j = grp.j0; j < grp.j1; ++j)
                if (grp.in_trend[size_t(j - grp.j0)]) {
                    n00 += d.nn[size_t(j) * 3];
                    n01 += d.nn[size_t(j) * 3 + 1];
                    n11 += d.nn[size_t(j) * 3 + 2];
                }
            double i00, i01, i11;
            invert_trend(n00, n01, n11, i00, i01, i11);
            // Sums over the cells where each term's track is: with the trend,
            // and between terms.
            std::vector<double> Hn(size_t(T * 2), 0.0), Hh(size_t(T * T), 0.0);
            for (int a = 0; a < K; ++a) {
                for (int j = grp.from[size_t(a)]; j < grp.to[size_t(a)]; ++j)
                    for (int s = d.offset[size_t(a)]; s < d.offset[size_t(a)] + track(d.ids[size_t(a)])->terms; ++s) {
                        Hn[size_t(s * 2)] += d.joint_n[size_t(j) * size_t(T * 2) + size_t(s * 2)];
                        Hn[size_t(s * 2 + 1)] += d.joint_n[size_t(j) * size_t(T * 2) + size_t(s * 2 + 1)];
                    }
                for (int c = 0; c < K; ++c) {
                    const int f = std::max(grp.from[size_t(a)], grp.from[size_t(c)]),
                              t = std::min(grp.to[size_t(a)], grp.to[size_t(c)]);
                    for (int j = f; j < t; ++j) {
                        const double* G2 = d.joint.data() + size_t(j) * size_t(T * T);
                        for (int s = d.offset[size_t(a)]; s < d.offset[size_t(a)] + track(d.ids[size_t(a)])->terms; ++s)
                            for (int u = d.offset[size_t(c)]; u < d.offset[size_t(c)] + track(d.ids[size_t(c)])->terms;
                                 ++u)
                                Hh[size_t(s * T + u)] += G2[s * T + u];
                    }
                }
            }
            grp.R.assign(size_t(T * 2), 0.0);
            for (int s = 0; s < T; ++s) {
                grp.R[size_t(s * 2)] = Hn[size_t(s * 2)] * i00 + Hn[size_t(s * 2 + 1)] * i01;
                grp.R[size_t(s * 2 + 1)] = Hn[size_t(s * 2)] * i01 + Hn[size_t(s * 2 + 1)] * i11;
            }
            for (int s = 0; s < T; ++s)
                for (int u = 0; u < T; ++u)
                    A[size_t(s * T + u)] += Hh[size_t(s * T + u)] - grp.R[size_t(s * 2)] * Hn[size_t(u * 2)] -
                                           grp.R[size_t(s * 2 + 1)] * Hn[size_t(u * 2 + 1)];
            sys.groups.push_back(std::move(grp));
        }
        for (int a = 0; a < K; ++a)
            if (!sys.active[size_t(a)])
                for (int s = d.offset[size_t(a)]; s < d.offset[size_t(a)] + track(d.ids[size_t(a)])->terms; ++s)
                    A[size_t(s * T + s)] = 1;
        sys.ok = cholesky(A, T);
        sys.chol = std::move(A);
        return d.systems.emplace(key, std::move(sys)).first->second;
    }

    // Every track's amplitudes on one frame, from a joint fit per band and a
    // robust combination over the bands.
    void frame_estimates(int o, FrameRec& r) {
        Design& d = design[o];
        if (d.ids.empty()) return;
        bool stale = false;
        for (int id : d.ids) stale |= r.tracks[id].version != d.version;
        if (!stale) return;
        const AxisGeometry& g = L.axis[o];
        const int B = g.bands, J = g.segments, T = d.T, K = int(d.ids.size());
        std::vector<double> theta(size_t(B) * size_t(T), 0.0);
        std::vector<uint8_t> used(size_t(B) * size_t(K), 0);
        std::vector<double> weight(size_t(B) * size_t(K), 0.0);
        std::vector<const TrackFrame*> tf(static_cast<size_t>(K));
        for (int a = 0; a < K; ++a) tf[size_t(a)] = &r.tracks[d.ids[size_t(a)]];
        const std::vector<double>& trends = r.stats.trends[o];
        std::vector<double> rhs(static_cast<size_t>(T)), dh(static_cast<size_t>(T));
        for (int b = 0; b < B; ++b) {
            const std::vector<int> key = band_key(d, b);
            const BandSystem& sys = band_system(d, key);
            if (!sys.ok) continue;
            bool any = false;
            for (int a = 0; a < K; ++a) any |= sys.active[size_t(a)] != 0;
            if (!any) continue;
            std::fill(rhs.begin(), rhs.end(), 0.0);
            for (const BandSystem::Group& grp : sys.groups) {
                double dn0 = 0, dn1 = 0;
                for (int j = grp.j0; j < grp.j1; ++j)
                    if (grp.in_trend[size_t(j - grp.j0)]) {
                        dn0 += trends[(size_t(b) * size_t(J) + size_t(j)) * 2];
                        dn1 += trends[(size_t(b) * size_t(J) + size_t(j)) * 2 + 1];
                    }
                std::fill(dh.begin(), dh.end(), 0.0);
                for (int a = 0; a < K; ++a) {
                    const Track& t = *track(d.ids[size_t(a)]);
                    for (int j = grp.from[size_t(a)]; j < grp.to[size_t(a)]; ++j) {
                        const float* dots = tf[size_t(a)]->dots.data() + (size_t(b) * size_t(J) + size_t(j)) * size_t(t.stride);
                        for (int s = 0; s < t.terms; ++s) dh[size_t(d.offset[size_t(a)] + s)] += dots[s];
                    }
                }
                for (int s = 0; s < T; ++s)
                    rhs[size_t(s)] += dh[size_t(s)] - grp.R[size_t(s * 2)] * dn0 - grp.R[size_t(s * 2 + 1)] * dn1;
            }
            cholesky_solve(sys.chol, T, rhs.data());
            std::copy(rhs.begin(), rhs.end(), theta.begin() + long(size_t(b) * size_t(T)));
            const double height = double(g.band_start[size_t(b) + 1] - g.band_start[size_t(b)]);
            for (int a = 0; a < K; ++a) {
                if (!sys.active[size_t(a)]) continue;
                const Track& t = *track(d.ids[size_t(a)]);
                used[size_t(b) * size_t(K) + size_t(a)] = 1;
                weight[size_t(b) * size_t(K) + size_t(a)] =
                    height * double(g.seg[size_t(t.j1)] - g.seg[size_t(t.j0)]);
            }
        }
        for (int a = 0; a < K; ++a) {
            const Track& t = *track(d.ids[size_t(a)]);
            TrackFrame& out = r.tracks[t.id];
            const size_t H = t.orders.size();
            out.band_z.assign(size_t(B) * H, 0.0);
            out.band_w.assign(size_t(B), 0.0);
            for (int b = 0; b < B; ++b) {
                if (!used[size_t(b) * size_t(K) + size_t(a)]) continue;
                out.band_w[size_t(b)] = weight[size_t(b) * size_t(K) + size_t(a)];
                for (int m = 0; m < t.terms; ++m) {
                    const double v = theta[size_t(b) * size_t(T) + size_t(d.offset[size_t(a)] + m)];
                    cd& zb = out.band_z[size_t(b) * H + size_t(t.term_h[size_t(m)])];
                    zb += t.term_sin[size_t(m)] ? cd(0, -v) : cd(v, 0);
                }
            }
            combine_bands(H, out.band_z, out.band_w, out.z, out.var);
            out.version = d.version;
        }
    }

    // Huber combination of per-band amplitudes ([band][harmonic], weight 0
    // where a band is not used), started from the coordinate-wise median; the
    // variance per harmonic from the weighted spread.
    void combine_bands(size_t H, const std::vector<cd>& band_z, const std::vector<double>& band_w, std::vector<cd>& z,
                       std::vector<double>& var) const {
        std::vector<size_t> bands;
        for (size_t b = 0; b < band_w.size(); ++b)
            if (band_w[b] > 0) bands.push_back(b);
        z.assign(H, 0.0);
        var.assign(H, 1e30);
        if (bands.empty()) return;
        auto at = [&](size_t b, size_t h) { return band_z[b * H + h]; };
        std::vector<double> re, im;
        for (size_t h = 0; h < H; ++h) {
            re.clear();
            im.clear();
            for (size_t b : bands) {
                re.push_back(at(b, h).real());
                im.push_back(at(b, h).imag());
            }
            z[h] = cd(median(re), median(im));
        }
        if (bands.size() < 2) return;
        std::vector<double> w(bands.size(), 1.0), dist(bands.size());
        for (int it = 0; it < 6; ++it) {
            for (size_t u = 0; u < bands.size(); ++u) {
                double s2 = 0;
                for (size_t h = 0; h < H; ++h) s2 += std::norm(at(bands[u], h) - z[h]);
                dist[u] = std::sqrt(s2);
            }
            const double scale = 1.4826 * median(dist) + 1e-12;
            const double c = tune.huber * scale;
            double sw = 0;
            std::vector<cd> acc(H, 0.0);
            for (size_t u = 0; u < bands.size(); ++u) {
                w[u] = band_w[bands[u]] * (dist[u] > c ? c / dist[u] : 1.0);
                sw += w[u];
                for (size_t h = 0; h < H; ++h) acc[h] += w[u] * at(bands[u], h);
            }
            for (size_t h = 0; h < H; ++h) z[h] = acc[h] / sw;
        }
        double sw = 0;
        for (double v : w) sw += v;
        const double m = double(bands.size());
        for (size_t h = 0; h < H; ++h) {
            double num = 0;
            for (size_t u = 0; u < bands.size(); ++u) num += w[u] * w[u] * std::norm(at(bands[u], h) - z[h]);
            var[h] = std::max(num / (sw * sw) * m / (m - 1), 1e-12);
        }
    }

    // Texture: strong periodic structure that the bands do not share, at a
    // low harmonic of the frequency or at half of it, makes a
    // regular picture (bricks, tiles, fences) whose shared component this
    // would be.
    bool texture(const AxisGeometry& g, double f, const std::vector<double>& cross, const std::vector<double>& power,
                 double count) const {
        const double reference = std::max(cross[size_t(bin_of(g, f))], 1e-30);
        // A stripe over part of the picture is itself only partly shared by
        // the bands; a texture's lines are shared much less than it.
        const double shared = std::max(0.0, coherence_at(g, cross, power, f));
        auto line = [&](double fr) {
            if (fr * double(g.length) < 3) return false;
            const int k0 = bin_of(g, fr);
            for (int k = std::max(3, k0 - 1); k <= std::min(g.bins() - 4, k0 + 1); ++k) {
                if (!(power[size_t(k)] >= power[size_t(k - 1)] && power[size_t(k)] >= power[size_t(k + 1)])) continue;
                const double p = power[size_t(k)];
                if (p < tune.texture_share * reference) continue;
                if (cross[size_t(k)] > 0.25 * shared * p) continue;
                // A sharp line, well above its surroundings.
                std::vector<double> side;
                for (int d = g.lobe_bins() + 1; d <= 2 * g.lobe_bins(); ++d) {
                    if (k - d >= 1) side.push_back(power[size_t(k - d)]);
                    if (k + d < g.bins()) side.push_back(power[size_t(k + d)]);
                }
                if (p < 4 * median(side)) continue;
                const double z = peak_z(g, power, k, count);
                if (z < tune.texture_z) continue;
                return true;
            }
            return false;
        };
        // Low harmonics and half the frequency (bricks laid in offset rows)
        // only: at long periods the harmonics and thirds or quarters of the
        // frequency cover so much of the spectrum that some strong line of
        // any photograph falls on one of them.
        for (int k = 2; k * f <= 0.5 && k <= tune.texture_harmonics; ++k)
            if (line(alias(k * f))) return true;
        return line(f / 2);
    }

    // A line at the stripe's terms in the difference between the halves of
    // the bands or between their alternate groups of lines, or in the
    // activity along the stripes' direction, none of which any stripe
    // changes: the pattern there differs from line to line (tiles, dots,
    // arcs, a texture whose strength follows the picture), so it is the
    // picture's.
    bool split_picture(int o, double f, const std::vector<int>& orders) const {
        const AxisGeometry& g = L.axis[o];
        const std::vector<double>& sp = sum_split[o];
        const std::vector<double>& pw = sum_power[o];
        if (sp.size() != size_t(g.bins()) || pw.size() != sp.size() || !(checked_frames[o] > 0.5)) return false;
        // The checks' sums hold only some of the window's frames: the
        // stripe's power is compared over as many.
        const double checked_share = checked_frames[o] / std::max(1.0, window_frames[o]);
        const int guard = g.lobe_bins() + 1;
        // A line's power above its neighbourhood's median, and that
        // neighbourhood's robust spread.
        auto line = [&](const std::vector<double>& v, double fr, double& excess, double& spread) {
            const int k0 = bin_of(g, fr);
            double peak = 0;
            for (int k = std::max(1, k0 - 1); k <= std::min(g.bins() - 1, k0 + 1); ++k) peak = std::max(peak, v[size_t(k)]);
            const int reach = std::max(4 * guard, g.fft_size / 24);
            std::vector<double> nb;
            for (int k = std::max(1, k0 - reach); k <= std::min(g.bins() - 1, k0 + reach); ++k)
                if (std::abs(k - k0) > guard) nb.push_back(v[size_t(k)]);
            excess = spread = 0;
            if (nb.size() < 8) return;
            const double med = median(nb);
            for (double& x : nb) x = std::fabs(x - med);
            spread = 1.4826 * median(nb) + 1e-30;
            excess = peak - med;
        };
        for (int k : orders) {
            // The fundamental and second harmonic: higher terms of a faint
            // stripe are too weak to compare.
            if (k > 2) continue;
            const double fr = alias(k * f);
            if (fr * double(g.length) < 3) continue;
            double es, ss, ep, sp2;
            line(pw, fr, ep, sp2);
            ep *= checked_share;
            line(sp, fr, es, ss);
            // A clear line well above the stripe's, or a sharp one nearly as
            // strong.
            if (ep > 0 && es > tune.split_z * ss && es > tune.split_share * tune.split_share * ep) return true;
            if (ep > 0 && es > tune.sharp_split_z * ss && es > tune.sharp_split_share * tune.sharp_split_share * ep)
                return true;
            // The same for the activity along the stripes' direction: the
            // pattern's strength changes from line to line (dots, tiles).
            // Only at short periods: at long ones the picture's own activity
            // rises too steeply for a line to stand out reliably.
            double ea, sa;
            line(sum_activity[o], fr, ea, sa);
            if (fr >= tune.activity_min_frequency && ep > 0 && ea > tune.activity_z * sa &&
                ea > tune.activity_share * tune.activity_share * ep)
                return true;
            // The difference between alternate groups of lines: the pattern
            // changes across a band (tiles, arcs), as a stripe never does.
            double ef, sf;
            line(sum_fine[o], fr, ef, sf);
            if (ep > 0 && ef > tune.split_z * sf && ef > tune.split_share * tune.split_share * ep) return true;
            // A line in either difference far beyond anything chance makes,
            // however small beside the pattern: a texture lit unevenly
            // (ribbed wood under a spotlight) is nearly additive but not
            // quite, and a stripe that strong would leave no such line.
            if (ep > 0 && (es > tune.certain_split_z * ss || ef > tune.certain_split_z * sf)) return true;
        }
        return false;
    }

    // The evidence for a frequency in the window's two spectra: the larger
    // robust z of the two, where the bands share enough of the power.
    double evidence(int o, double f, double count, int quarter = -1) const {
        const AxisGeometry& g = L.axis[o];
        double z = -1e300;
        if (quarter >= 0) {
            // A stripe found in a quarter shows its harmonics there.
            const AxisGeometry& pg = L.part[o];
            const std::vector<double>& qc = part_cross[o][size_t(quarter)];
            const std::vector<double>& qp = part_power[o][size_t(quarter)];
            if (coherence_at(pg, qc, qp, f) >= tune.harmonic_coherence) z = std::max(z, z_at(pg, qc, f, part_frames[o]));
        }
        if (coherence_at(g, sum_cross[o], sum_power[o], f) >= tune.harmonic_coherence)
            z = std::max(z, z_at(g, sum_cross[o], f, count));
        if (!avg_cross[o].empty() && coherence_at(g, avg_cross[o], avg_power[o], f) >= tune.harmonic_coherence)
            z = std::max(z, z_at(g, avg_cross[o], f, count));
        return z;
    }

    // Harmonic orders of f with evidence of their own, other stripes' terms
    // left to them.
    std::vector<int> select_orders(int o, double f, double count, int64_t now, int quarter = -1) const {
        const AxisGeometry& g = L.axis[o];
        std::vector<int> orders = {1};
        // Terms closer than the window's main lobe cannot be told apart.
        const double tol = (g.lobe + 1) / double(g.length);
        // Sampled, the harmonics of a short period fold back below half a
        // cycle per pixel.
        for (int k = 2; k <= 32 && int(orders.size()) < tune.max_harmonics; ++k) {
            const double nu = alias(k * f);
            if (nu < tol) continue;
            bool dup = false;
            for (int j : orders) dup |= std::fabs(alias(j * f) - nu) < tol;
            for (const Track& other : tracks)
                if (int(other.o) == o)
                    for (int j : other.orders) dup |= std::fabs(alias(j * other.f) - nu) < tol;
            if (dup || picture_harmonic(o, nu, now)) continue;
            // A term far beyond the others is another line (a second stripe,
            // or picture) that happens to fall near a high harmonic. (Near
            // half a cycle per pixel the orders fold back at once, and every
            // term is kept for the checks to see.)
            if (f < 0.25 && k - orders.back() > tune.max_order_gap) break;
            if (evidence(o, nu, count, quarter) >= tune.harmonic_z) orders.push_back(k);
        }
        return orders;
    }

    // `source`: the spectra the candidate was found in (kSum, kAverage, or
    // kQuarter plus the quarter).
    void new_track(int o, const Candidate& c, int source, double count, int64_t now) {
        const AxisGeometry& g = L.axis[o];
        const bool average = source == kAverage, quarter = source >= kQuarter;
        const std::vector<double>& cross = average ? avg_cross[o] : sum_cross[o];
        const std::vector<double>& power = average ? avg_power[o] : sum_power[o];
        // A stripe over a quarter is checked for texture against that quarter.
        const AxisGeometry& tg = quarter ? L.part[o] : g;
        const std::vector<double>& tcross = quarter ? part_cross[o][size_t(source - kQuarter)] : cross;
        const std::vector<double>& tpower = quarter ? part_power[o][size_t(source - kQuarter)] : power;
        double f = c.f;
        if (is_rejected(o, f, now) || owner(o, f)) return;
        if (f < 1.0 / (1.02 * L.settings.max_period) || f > 0.5 + 1e-12 || f > 1.0 / L.settings.min_period + 1e-9) {
            reject(o, c.f, now);
            return;
        }
        const double tcount = quarter ? part_frames[o] : count;
        // Picture: the frequency found, the refined one and its harmonics are
        // refused for a while.
        auto refuse = [&] {
            for (int k = 1; k * f <= 0.5; ++k) reject(o, alias(k * f), now);
            reject(o, c.f, now);
        };
        if (texture(tg, f, tcross, tpower, tcount) || (f != c.f && texture(tg, c.f, tcross, tpower, tcount))) {
            refuse();
            return;
        }
        // The frequency from the strongest few terms together.
        const int q = quarter ? source - kQuarter : -1;
        std::vector<int> orders = select_orders(o, f, count, now, q);
        {
            std::vector<std::pair<double, int>> strongest;
            for (int k : orders) strongest.push_back({-cross[size_t(bin_of(g, k * f))], k});
            std::sort(strongest.begin(), strongest.end());
            std::vector<int> use;
            for (size_t i = 0; i < strongest.size() && i < 4; ++i) use.push_back(strongest[i].second);
            if (f < 0.45) f = refine_frequency(o, f, use, average);
        }
        orders = select_orders(o, f, count, now, q);
        if (split_picture(o, f, orders)) {
            refuse();
            strong.push_back({o, f, now + 2 * L.settings.lookahead + 2});
            return;
        }
        Track t;
        t.id = next_track_id++;
        t.o = Orientation(o);
        t.f = f;
        t.detected_f = f;
        t.quarter = quarter;
        t.created = now;
        t.last_seen = now;
        t.orders = orders;
        t.b0 = 0;
        t.b1 = g.bands;
        t.j0 = 0;
        t.j1 = g.segments;
        build_basis(t);
        tracks.push_back(std::move(t));
        recompute_dots(tracks.back());
        rebuild_design(o);
    }

    void drop_track(int id) {
        for (FrameRec& r : frames) r.tracks.erase(id);
        const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == id; });
        if (it == tracks.end()) return;
        const int o = int(it->o);
        // Its report stays.
        if (!it->ranges.empty()) retired.push_back(*it);
        tracks.erase(it);
        rebuild_design(o);
    }
    std::vector<Track> retired;

    // ---- time ----------------------------------------------------------------------

    Series series(const Track& t) {
        Series s;
        frame_estimates_all(int(t.o));
        for (FrameRec& r : frames) {
            const TrackFrame& tf = r.tracks[t.id];
            s.index.push_back(r.index);
            s.z.push_back(&tf.z);
            s.var.push_back(&tf.var);
            s.data.push_back(&tf);
            s.on.push_back(1);
        }
        return s;
    }

    void frame_estimates_all(int o) {
        for (FrameRec& r : frames) frame_estimates(o, r);
    }

    // Phase drift per frame of the fundamental: the rate that makes the
    // amplitudes add up best, kept at zero unless it clearly does better.
    double drift(const Track& t, const Series& s, int64_t centre) {
        const size_t H = t.orders.size(), N = s.index.size();
        const int M = drift_size;
        std::vector<cd> in(static_cast<size_t>(M)), out(static_cast<size_t>(M));
        std::vector<std::vector<cd>> spectra(H);
        // Each harmonic's sum in units of its noise, so that every one counts
        // by its evidence.
        std::vector<double> norm(H, 0.0);
        for (size_t h = 0; h < H; ++h)
            for (size_t i = 0; i < N; ++i)
                if (s.on[i]) norm[h] += 1.0 / std::max((*s.var[i])[h], 1e-12);
        auto weight = [&](size_t i, size_t h) {
            return 1.0 / std::max((*s.var[i])[h], 1e-12) / std::sqrt(std::max(norm[h], 1e-300));
        };
        const double noise = double(H);
        for (size_t h = 0; h < H; ++h) {
            std::fill(in.begin(), in.end(), 0.0);
            for (size_t i = 0; i < N; ++i) {
                if (!s.on[i]) continue;
                const int64_t d = s.index[i] - centre;
                in[size_t(((d % M) + M) % M)] += weight(i, h) * (*s.z[i])[h];
            }
            fftw_execute_dft(drift_plan, reinterpret_cast<fftw_complex*>(in.data()),
                             reinterpret_cast<fftw_complex*>(out.data()));
            spectra[h] = out;
        }
        auto grid_gain = [&](int m) {
            double g = 0;
            for (size_t h = 0; h < H; ++h) {
                const int k = t.orders[h];
                g += std::norm(spectra[h][size_t((((int64_t(k) * m) % M) + M) % M)]);
            }
            return g;
        };
        auto gain = [&](double omega) {
            double g = 0;
            for (size_t h = 0; h < H; ++h) {
                cd acc = 0;
                for (size_t i = 0; i < N; ++i) {
                    if (!s.on[i]) continue;
                    const double d = double(s.index[i] - centre);
                    acc += weight(i, h) * (*s.z[i])[h] * std::polar(1.0, -double(t.orders[h]) * omega * d);
                }
                g += std::norm(acc);
            }
            return g;
        };
        const double g0 = grid_gain(0);
        const int reach = std::min(M / 2, int(std::ceil(tune.max_drift / (2 * M_PI) * M)));
        int best = 0;
        double gbest = g0;
        for (int m = -reach; m <= reach; ++m) {
            if (m == 0) continue;
            const double gm = grid_gain(m);
            if (gm > gbest) {
                gbest = gm;
                best = m;
            }
        }
        if (best == 0) return 0;
        const double a = grid_gain(best - 1), c = grid_gain(best + 1);
        const double den = a - 2 * gbest + c;
        const double delta = den < 0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
        // The transform's exponent is -2 pi i m d / M: the rate is 2 pi m / M.
        double omega = 2 * M_PI * (best + delta) / M;
        double gw = gain(omega);
        if (gw < gbest) {
            omega = 2 * M_PI * best / M;
            gw = gbest;
        }
        if (gw - g0 < tune.drift_gain * noise) return 0;
        return omega;
    }

    // Amplitudes turned back to the frame `centre` by the drift.
    static std::vector<cd> turned(const Track& t, const std::vector<cd>& z, double omega, int64_t d) {
        std::vector<cd> r(z.size());
        for (size_t h = 0; h < z.size(); ++h) r[h] = z[h] * std::polar(1.0, -double(t.orders[h]) * omega * double(d));
        return r;
    }

    // On/off per frame: two states, a cost per switch. The evidence of a
    // frame is its fit against the stripe's amplitude where it is on (a
    // straight line in time through the drift-compensated amplitudes of the
    // frames found on), refined a few times.
    void gate(const Track& t, Series& s, double omega, int64_t centre) {
        const size_t N = s.index.size(), H = t.orders.size();
        std::vector<std::vector<cd>> r(N);
        std::vector<double> w(N);
        for (size_t i = 0; i < N; ++i) {
            r[i] = turned(t, *s.z[i], omega, s.index[i] - centre);
            double v = 0;
            for (double x : *s.var[i]) v += x;
            w[i] = 1.0 / std::max(v, 1e-12);
        }
        std::fill(s.on.begin(), s.on.end(), 1);
        std::vector<double> llr(N, 0.0);
        std::vector<uint8_t> back_off(N), back_on(N);
        for (int pass = 0; pass < 3; ++pass) {
            double S0 = 0, S1 = 0, S2 = 0;
            std::vector<cd> T0(H, 0.0), T1(H, 0.0);
            for (size_t i = 0; i < N; ++i) {
                if (!s.on[i]) continue;
                const double d = double(s.index[i] - centre);
                S0 += w[i], S1 += w[i] * d, S2 += w[i] * d * d;
                for (size_t k = 0; k < H; ++k) {
                    T0[k] += w[i] * r[i][k];
                    T1[k] += w[i] * d * r[i][k];
                }
            }
            if (!(S0 > 0)) {
                std::fill(s.on.begin(), s.on.end(), 0);
                return;
            }
            const double det = S0 * S2 - S1 * S1;
            const bool linear = det > 1e-9 * S0 * S2 && det > 0;
            std::vector<cd> a(H), b(H, 0.0);
            for (size_t k = 0; k < H; ++k) {
                a[k] = linear ? (S2 * T0[k] - S1 * T1[k]) / det : T0[k] / S0;
                if (linear) b[k] = (S0 * T1[k] - S1 * T0[k]) / det;
            }
            for (size_t i = 0; i < N; ++i) {
                const double d = double(s.index[i] - centre);
                double l = 0;
                for (size_t k = 0; k < H; ++k) {
                    const cd q = a[k] + b[k] * d;
                    l += (2 * (r[i][k] * std::conj(q)).real() - std::norm(q)) / (2 * std::max((*s.var[i])[k], 1e-12));
                }
                llr[i] = l;
            }
            const double penalty = tune.switch_penalty;
            double off = 0, on = 0;
            for (size_t i = 0; i < N; ++i) {
                const double no = std::max(off, on - penalty), yes = std::max(on, off - penalty) + llr[i];
                back_off[i] = off >= on - penalty ? 0 : 1;
                back_on[i] = on >= off - penalty ? 1 : 0;
                off = no;
                on = yes;
            }
            uint8_t state = on > off ? 1 : 0;
            std::vector<uint8_t> was = s.on;
            for (size_t i = N; i-- > 0;) {
                s.on[i] = state;
                state = state ? back_on[i] : back_off[i];
            }
            if (s.on == was) break;
        }
    }

    struct Smoothed {
        std::vector<cd> z;
        std::vector<double> var;
        int frames = 0;
    };

    // Local linear fit in time at `centre` of the drift-compensated
    // amplitudes, over the frames of the on-run around it, band by band; the
    // bands' fits are then combined, and their spread is the estimate's
    // variance whatever part of the picture's leakage stays from frame to
    // frame.
    Smoothed smooth(const Track& t, const Series& s, size_t ci, double omega) {
        const size_t N = s.index.size(), H = t.orders.size();
        Smoothed out;
        out.z.assign(H, 0.0);
        out.var.assign(H, 1e30);
        size_t a = ci, b = ci;
        while (a > 0 && s.on[a - 1]) --a;
        while (b + 1 < N && s.on[b + 1]) ++b;
        const int64_t centre = s.index[ci];
        const double hw = tune.smooth_halfwidth + 1.0;
        double S0 = 0, S1 = 0, S2 = 0;
        std::vector<double> w(N, 0.0), dd(N, 0.0);
        for (size_t i = a; i <= b; ++i) {
            const double d = double(s.index[i] - centre);
            const double u = std::fabs(d) / hw;
            if (u >= 1) continue;
            double v = 0;
            for (double x : *s.var[i]) v += x;
            w[i] = std::pow(1 - u * u * u, 3) / std::max(v, 1e-12);
            dd[i] = d;
            S0 += w[i];
            S1 += w[i] * d;
            S2 += w[i] * d * d;
            ++out.frames;
        }
        if (!(S0 > 0)) return out;
        const double det = S0 * S2 - S1 * S1;
        const bool linear = out.frames >= 4 && det > 1e-9 * S0 * S2 && det > 0;
        const size_t B = s.data[ci]->band_w.size();
        // Band by band, a constant and a straight line in time.
        std::vector<cd> band_c(B * H, 0.0), band_l(B * H, 0.0);
        std::vector<double> band_w = s.data[ci]->band_w;
        std::vector<cd> rot(H);
        for (size_t i = a; i <= b; ++i) {
            if (w[i] == 0) continue;
            const double lc = w[i] / S0, ll = linear ? w[i] * (S2 - S1 * dd[i]) / det : lc;
            const TrackFrame& tf = *s.data[i];
            for (size_t h = 0; h < H; ++h) rot[h] = std::polar(1.0, -double(t.orders[h]) * omega * dd[i]);
            for (size_t bb = 0; bb < B; ++bb) {
                if (tf.band_w[bb] <= 0) {
                    band_w[bb] = 0;
                    continue;
                }
                for (size_t h = 0; h < H; ++h) {
                    const cd v = rot[h] * tf.band_z[bb * H + h];
                    band_c[bb * H + h] += lc * v;
                    band_l[bb * H + h] += ll * v;
                }
            }
        }
        std::vector<cd> zc, zl;
        std::vector<double> vc, vl;
        combine_bands(H, band_c, band_w, zc, vc);
        combine_bands(H, band_l, band_w, zl, vl);
        // The line where the change it finds outweighs the noise it adds.
        double mse_c = 0, mse_l = 0;
        for (size_t h = 0; h < H; ++h) {
            mse_c += vc[h] + std::max(0.0, std::norm(zl[h] - zc[h]) - std::max(0.0, vl[h] - vc[h]));
            mse_l += vl[h];
        }
        if (mse_l < mse_c) {
            out.z = zl;
            out.var = vl;
        } else {
            out.z = zc;
            out.var = vc;
        }
        return out;
    }

    // ---- space ------------------------------------------------------------------

    // Where the stripe is: the whole picture or the rectangle of cells that
    // explains the gains clearly better, and whether the pattern is the same
    // additive pattern all over it.
    bool update_region(Track& t, const Series& s, double omega, int64_t centre, const std::vector<cd>& pattern) {
        const int o = int(t.o);
        const AxisGeometry& g = L.axis[o];
        const Design& d = design[o];
        const int B = g.bands, J = g.segments, G = int(d.gstart.size()) - 1, T = t.terms;
        const size_t H = t.orders.size();
        // The pattern as terms, in phase and a quarter turn on.
        std::vector<double> th(static_cast<size_t>(T)), tq(static_cast<size_t>(T));
        for (int m = 0; m < T; ++m) {
            const cd z = pattern[size_t(t.term_h[size_t(m)])], q = pattern[size_t(t.term_h[size_t(m)])] * cd(0, -1);
            th[size_t(m)] = t.term_sin[size_t(m)] ? -z.imag() : z.real();
            tq[size_t(m)] = t.term_sin[size_t(m)] ? -q.imag() : q.real();
        }
        // Per group of segments: the track's own trend reduction and reduced Gram.
        std::vector<double> R(size_t(G) * size_t(T) * 2), Gr(size_t(G) * size_t(T * T));
        std::vector<double> den_a(static_cast<size_t>(G)), den_q(static_cast<size_t>(G));
        for (int k = 0; k < G; ++k) {
            double n00 = 0, n01 = 0, n11 = 0;
            std::vector<double> Hn(size_t(T * 2), 0.0), Hh(size_t(T * T), 0.0);
            for (int j = d.gstart[size_t(k)]; j < d.gstart[size_t(k) + 1]; ++j) {
                n00 += d.nn[size_t(j) * 3];
                n01 += d.nn[size_t(j) * 3 + 1];
                n11 += d.nn[size_t(j) * 3 + 2];
                for (int e = 0; e < T * 2; ++e) Hn[size_t(e)] += t.gram_n[size_t(j) * size_t(T * 2) + size_t(e)];
                for (int e = 0; e < T * T; ++e) Hh[size_t(e)] += t.gram[size_t(j) * size_t(T * T) + size_t(e)];
            }
            double i00, i01, i11;
            invert_trend(n00, n01, n11, i00, i01, i11);
            double* Rk = R.data() + size_t(k) * size_t(T) * 2;
            for (int m = 0; m < T; ++m) {
                Rk[m * 2] = Hn[size_t(m * 2)] * i00 + Hn[size_t(m * 2 + 1)] * i01;
                Rk[m * 2 + 1] = Hn[size_t(m * 2)] * i01 + Hn[size_t(m * 2 + 1)] * i11;
            }
            double* Gk = Gr.data() + size_t(k) * size_t(T * T);
            for (int m = 0; m < T; ++m)
                for (int u = 0; u < T; ++u)
                    Gk[m * T + u] = Hh[size_t(m * T + u)] - Rk[m * 2] * Hn[size_t(u * 2)] - Rk[m * 2 + 1] * Hn[size_t(u * 2 + 1)];
            double qa = 0, qq = 0;
            for (int m = 0; m < T; ++m)
                for (int u = 0; u < T; ++u) {
                    qa += th[size_t(m)] * Gk[m * T + u] * th[size_t(u)];
                    qq += tq[size_t(m)] * Gk[m * T + u] * tq[size_t(u)];
                }
            den_a[size_t(k)] = qa;
            den_q[size_t(k)] = qq;
        }
        // Gains of every cell group over the on-frames, turned back by the drift.
        const size_t U = size_t(B) * size_t(G);
        std::vector<double> a_num(U, 0.0), a_den(U, 0.0), q_num(U, 0.0), q_den(U, 0.0);
        std::vector<double> dh(static_cast<size_t>(T));
        std::vector<cd> c(H);
        int on_frames = 0;
        for (size_t i = 0; i < s.index.size(); ++i) {
            if (!s.on[i]) continue;
            ++on_frames;
            const FrameRec& r = *frame(s.index[i]);
            const TrackFrame& tf = r.tracks.at(t.id);
            const std::vector<double>& trends = r.stats.trends[o];
            std::vector<cd> rot(H);
            for (size_t h = 0; h < H; ++h)
                rot[h] = std::polar(1.0, -double(t.orders[h]) * omega * double(s.index[i] - centre));
            for (int b = 0; b < B; ++b)
                for (int k = 0; k < G; ++k) {
                    std::fill(dh.begin(), dh.end(), 0.0);
                    double dn0 = 0, dn1 = 0;
                    for (int j = d.gstart[size_t(k)]; j < d.gstart[size_t(k) + 1]; ++j) {
                        const float* dots = tf.dots.data() + (size_t(b) * size_t(J) + size_t(j)) * size_t(t.stride);
                        for (int m = 0; m < T; ++m) dh[size_t(m)] += dots[m];
                        dn0 += trends[(size_t(b) * size_t(J) + size_t(j)) * 2];
                        dn1 += trends[(size_t(b) * size_t(J) + size_t(j)) * 2 + 1];
                    }
                    const double* Rk = R.data() + size_t(k) * size_t(T) * 2;
                    for (int m = 0; m < T; ++m) dh[size_t(m)] -= Rk[m * 2] * dn0 + Rk[m * 2 + 1] * dn1;
                    if (omega != 0) {
                        // Turn each harmonic's pair of terms as a complex number.
                        std::fill(c.begin(), c.end(), 0.0);
                        for (int m = 0; m < T; ++m) {
                            const size_t h = size_t(t.term_h[size_t(m)]);
                            if (t.term_sin[size_t(m)])
                                c[h] += cd(0, -dh[size_t(m)]);
                            else
                                c[h] += dh[size_t(m)];
                        }
                        for (size_t h = 0; h < H; ++h) c[h] *= rot[h];
                        for (int m = 0; m < T; ++m) {
                            const size_t h = size_t(t.term_h[size_t(m)]);
                            dh[size_t(m)] = t.term_sin[size_t(m)] ? -c[h].imag() : c[h].real();
                        }
                    }
                    double an = 0, qn = 0;
                    for (int m = 0; m < T; ++m) {
                        an += th[size_t(m)] * dh[size_t(m)];
                        qn += tq[size_t(m)] * dh[size_t(m)];
                    }
                    const size_t u = size_t(b) * size_t(G) + size_t(k);
                    a_num[u] += an;
                    q_num[u] += qn;
                    a_den[u] += den_a[size_t(k)];
                    q_den[u] += den_q[size_t(k)];
                }
        }
        if (on_frames == 0) return false;
        // Noise per unit weight, from the quadrature gains (or, where the
        // pattern has no quadrature, from the in-phase ones).
        std::vector<double> q2;
        for (size_t i = 0; i < U; ++i)
            if (q_den[i] > 1e-9 * (a_den[i] + 1e-300)) q2.push_back(q_num[i] * q_num[i] / q_den[i]);
        const bool quadrature = q2.size() >= U / 2 && q2.size() >= 4;
        if (!quadrature) {
            q2.clear();
            std::vector<double> av;
            for (size_t i = 0; i < U; ++i)
                if (a_den[i] > 0) av.push_back(a_num[i] / a_den[i]);
            const double m = median(av);
            for (size_t i = 0; i < U; ++i)
                if (a_den[i] > 0) q2.push_back((a_num[i] / a_den[i] - m) * (a_num[i] / a_den[i] - m) * a_den[i]);
        }
        if (q2.size() < 4) return false;
        const double noise = median(q2) / 0.455 + 1e-30;
        // The noise the consistency is judged by: how much the gains differ
        // from band to band over the same stretch of the profile (the spread
        // the estimate's own variance comes from), a tenth of the largest
        // differences left out.
        double band_noise = noise;
        {
            std::vector<double> e2;
            for (int k = 0; k < G; ++k) {
                double sa = 0, sd = 0, sq = 0, sqd = 0;
                int n = 0;
                for (int b = 0; b < B; ++b) {
                    const size_t u = size_t(b) * size_t(G) + size_t(k);
                    if (!(a_den[u] > 0)) continue;
                    sa += a_num[u], sd += a_den[u], sq += q_num[u], sqd += q_den[u];
                    ++n;
                }
                if (n < 3) continue;
                const double ma = sa / sd, mq = sqd > 0 ? sq / sqd : 0.0;
                const double c = double(n) / double(n - 1);
                for (int b = 0; b < B; ++b) {
                    const size_t u = size_t(b) * size_t(G) + size_t(k);
                    if (!(a_den[u] > 0)) continue;
                    const double da = a_num[u] / a_den[u] - ma;
                    e2.push_back(c * da * da * a_den[u]);
                    if (quadrature && q_den[u] > 0) {
                        const double dq = q_num[u] / q_den[u] - mq;
                        e2.push_back(c * dq * dq * q_den[u]);
                    }
                }
            }
            if (e2.size() >= 8) {
                std::sort(e2.begin(), e2.end());
                const size_t keep = e2.size() - e2.size() / 10;
                double acc = 0;
                for (size_t i = 0; i < keep; ++i) acc += e2[i];
                // The mean of the smallest 90% of chi-square(1) values is 0.73.
                band_noise = acc / double(keep) / 0.73 + 1e-30;
            }
        }
        const int Gp = G + 1;
        std::vector<double> pn(size_t(B + 1) * size_t(Gp), 0.0), pd(pn.size(), 0.0);
        for (int b = 0; b < B; ++b)
            for (int k = 0; k < G; ++k) {
                const size_t i = size_t(b) * size_t(G) + size_t(k);
                const size_t o2 = size_t(b + 1) * size_t(Gp) + size_t(k + 1);
                pn[o2] = a_num[i] + pn[o2 - 1] + pn[o2 - size_t(Gp)] - pn[o2 - size_t(Gp) - 1];
                pd[o2] = a_den[i] + pd[o2 - 1] + pd[o2 - size_t(Gp)] - pd[o2 - size_t(Gp) - 1];
            }
        auto sum = [&](const std::vector<double>& p, int b0, int b1, int k0, int k1) {
            return p[size_t(b1) * size_t(Gp) + size_t(k1)] - p[size_t(b0) * size_t(Gp) + size_t(k1)] -
                   p[size_t(b1) * size_t(Gp) + size_t(k0)] + p[size_t(b0) * size_t(Gp) + size_t(k0)];
        };
        // Log-likelihood of "the stripe is in this rectangle" against "it is
        // nowhere", in noise units, with the best common gain.
        auto fit = [&](int b0, int b1, int k0, int k1) {
            const double num = sum(pn, b0, b1, k0, k1), den = sum(pd, b0, b1, k0, k1);
            return num > 0 && den > 0 ? num * num / den / (2 * noise) : 0.0;
        };
        // A part of the picture must be a good share of it and hold many
        // periods along the profile: a few periods over a small patch are as
        // likely an object's detail (bars, a face, a row of dots).
        const double period = 1.0 / t.f;
        auto long_enough = [&](int k0, int k1) {
            return double(g.seg[size_t(d.gstart[size_t(k1)])] - g.seg[size_t(d.gstart[size_t(k0)])]) >=
                   tune.region_periods * period;
        };
        const double whole = fit(0, B, 0, G);
        int rect[4] = {0, B, 0, G};
        // A part of the picture must explain clearly more than the whole: a
        // stripe over the whole picture shows a little more in some parts
        // than in others, the picture's leakage varying.
        double best = tune.region_gain * whole + tune.region_penalty;
        for (int b0 = 0; b0 < B; ++b0)
            for (int b1 = b0 + 1; b1 <= B; ++b1)
                for (int k0 = 0; k0 < G; ++k0)
                    for (int k1 = k0 + 1; k1 <= G; ++k1) {
                        // A region is at least an eighth of the picture and
                        // a quarter of its bands.
                        if (8 * (b1 - b0) * (k1 - k0) < B * G || 4 * (b1 - b0) < B || (b1 - b0) * (k1 - k0) < 4 ||
                            (b1 - b0 == B && k1 - k0 == G) || !long_enough(k0, k1))
                            continue;
                        const double v = fit(b0, b1, k0, k1);
                        if (v > best) {
                            best = v;
                            rect[0] = b0, rect[1] = b1, rect[2] = k0, rect[3] = k1;
                        }
                    }
        const double strength = fit(rect[0], rect[1], rect[2], rect[3]);
        // Consistency over groups of units inside the rectangle: the gain
        // must not vary beyond what the bands' spread explains. Robust
        // measures: picture detail makes a few groups stray far.
        const int gb = std::max(1, (rect[1] - rect[0]) / 4), gk = std::max(1, (rect[3] - rect[2]) / 4);
        std::vector<double> ga, gw, gq2;
        for (int b = rect[0]; b < rect[1]; b += gb)
            for (int k = rect[2]; k < rect[3]; k += gk) {
                const int b1 = std::min(b + gb, rect[1]), k1 = std::min(k + gk, rect[3]);
                const double an = sum(pn, b, b1, k, k1), ad = sum(pd, b, b1, k, k1);
                if (!(ad > 0)) continue;
                double qn = 0, qd = 0;
                for (int bb = b; bb < b1; ++bb)
                    for (int kk = k; kk < k1; ++kk) {
                        qn += q_num[size_t(bb) * size_t(G) + size_t(kk)];
                        qd += q_den[size_t(bb) * size_t(G) + size_t(kk)];
                    }
                ga.push_back(an / ad);
                gw.push_back(ad);
                if (quadrature && qd > 0) gq2.push_back(qn * qn / qd);
            }
        // The groups' own noise from their quadrature gains: picture leakage
        // is correlated between neighbouring cells.
        const double group_noise = gq2.size() >= 3 ? median(gq2) / 0.455 + 1e-30 : noise;
        const int groups = int(ga.size());
        const double centre_gain = median(ga);
        std::vector<double> dev, z2;
        for (size_t i = 0; i < ga.size(); ++i) {
            dev.push_back(std::fabs(ga[i] / centre_gain - 1));
            z2.push_back((ga[i] - centre_gain) * (ga[i] - centre_gain) * gw[i] / band_noise);
        }
        const double spread = 1.4826 * median(dev);
        const double chi = median(z2) / 0.455;
        const double chi_q = chi * band_noise / group_noise;
        bool ok = true;
        if (quadrature && chi_q > tune.max_chi && spread > tune.max_spread) ok = false;
        // Far beyond the noise, even a moderate spread is picture.
        if (quadrature && chi_q > 8 * tune.max_chi && spread > 0.3 * tune.max_spread) ok = false;
        // A gain that varies by half over the picture, where the bands agree
        // closely, is picture structure.
        if (chi > tune.max_chi && spread > 2.7 * tune.max_spread) ok = false;
        // And one that varies by more than that, beyond what the noise
        // explains, is no one pattern at all.
        if (spread > 4 * tune.max_spread && std::max(chi, chi_q) > 1.5) ok = false;
        // A gain varying by nearly half from group to group, well beyond
        // what the groups' own quadrature noise explains, is a texture's
        // (tiles whose strength follows the arcs across them).
        if (quadrature && spread > 3 * tune.max_spread && chi_q > tune.max_chi_q_wide) ok = false;
        // In part of the picture the pattern must be about equally strong
        // over the part's own cells, whatever the noise: a picture's detail
        // confined to a patch is not.
        const bool partial = rect[0] > 0 || rect[1] < B || rect[2] > 0 || rect[3] < G;
        if (partial && spread > tune.max_region_spread) ok = false;
        // Once found inconsistent, a track stays picture: its gains hovering
        // about the limits must not switch it on now and then.
        if (!ok) t.inconsistent = true;
        if (t.quarter && !partial) t.whole = true;
        ok = !t.inconsistent && !t.whole && strength >= tune.min_region_ll && groups >= 3;
        const int nb0 = rect[0], nb1 = rect[1], nj0 = d.gstart[size_t(rect[2])], nj1 = d.gstart[size_t(rect[3])];
        if (nb0 != t.b0 || nb1 != t.b1 || nj0 != t.j0 || nj1 != t.j1) {
            t.b0 = nb0, t.b1 = nb1, t.j0 = nj0, t.j1 = nj1;
            rebuild_design(o);
        }
        return ok;
    }

    std::vector<Rect> regions(const Track& t) const {
        const AxisGeometry& g = geo(t.o);
        Rect r{g.seg[size_t(t.j0)], g.band_start[size_t(t.b0)], g.seg[size_t(t.j1)], g.band_start[size_t(t.b1)]};
        if (t.o == Orientation::Horizontal) r = Rect{r.y0, r.x0, r.y1, r.x1};
        return {r};
    }

    // ---- the model of one frame --------------------------------------------------

    void run_detection(int64_t now) {
        const double count = double(frames.size());
        // The searches on the window's average and on the quarters run every
        // few frames only.
        const bool slow_round = now - avg_at >= tune.average_every || now == 0;
        for (int o = 0; o < 2; ++o) {
            const AxisGeometry& g = L.axis[o];
            if (!g.enabled || g.bands < 2) continue;
            std::vector<Candidate> found = detect(g, sum_cross[o], sum_power[o], count);
            std::vector<int> source(found.size(), kSum);
            // The spectra of the window's average: a stripe that stands still
            // adds up there while a moving picture averages away.
            if (slow_round) {
                std::vector<double> mean(sum_profiles[o].size());
                for (size_t i = 0; i < mean.size(); ++i) mean[i] = sum_profiles[o][i] / count;
                profile_spectra(layout, Orientation(o), mean.data(), avg_cross[o], avg_power[o]);
                for (double& v : avg_cross[o]) v *= count;
                for (double& v : avg_power[o]) v *= count;
                for (const Candidate& c : detect(g, avg_cross[o], avg_power[o], count)) {
                    bool known = false;
                    for (const Candidate& k : found) known |= std::fabs(k.f - c.f) < (g.lobe + 0.5) / double(g.length);
                    if (!known) {
                        found.push_back(c);
                        source.push_back(kAverage);
                    }
                }
            }
            // Each quarter of the picture on its own: a stripe over one of
            // them is diluted fourfold in the whole picture's spectra.
            // (On the average spectra's schedule: the quarters' spectra
            // change as slowly, and the sequential step stays short.)
            const AxisGeometry& pg = L.part[o];
            if (slow_round && pg.enabled && part_frames[o] > 0.5 &&
                sum_part_cross[o].size() == Layout::Impl::kParts * size_t(pg.bins())) {
                const size_t pb = size_t(pg.bins());
                for (int q = 0; q < Layout::Impl::kParts; ++q) {
                    std::vector<double>& qc = part_cross[o][size_t(q)];
                    std::vector<double>& qp = part_power[o][size_t(q)];
                    qc.assign(sum_part_cross[o].begin() + long(q * pb), sum_part_cross[o].begin() + long((q + 1) * pb));
                    qp.assign(sum_part_power[o].begin() + long(q * pb), sum_part_power[o].begin() + long((q + 1) * pb));
                    for (const Candidate& c : detect(pg, qc, qp, part_frames[o])) {
                        // Long periods in a quarter are mostly the picture's
                        // own shapes, and a track of a long period coarsens
                        // every other track's trend fit.
                        if (c.f * tune.quarter_max_period < 1 || c.z < tune.quarter_detect_z) continue;
                        bool known = false;
                        for (const Rejected& r : quarter_rejected)
                            known |= r.o == o && std::fabs(r.f - c.f) < (pg.lobe + 0.5) / double(pg.length);
                        for (const Candidate& k : found) known |= std::fabs(k.f - c.f) < (pg.lobe + 0.5) / double(pg.length);
                        if (!known) {
                            found.push_back(c);
                            source.push_back(kQuarter + q);
                        }
                    }
                }
            }
            // A line much clearer than a stronger one whose low harmonic it
            // would be is its own (a stripe at a third of the period of bars):
            // it goes first, or the stronger line's track would take it in.
            const double lobe = (g.lobe + 1) / double(g.length);
            for (size_t i = 0; i < found.size(); ++i)
                for (size_t j = i + 1; j < found.size(); ++j) {
                    const double k = std::round(found[j].f / found[i].f);
                    if (k >= 2 && k <= 4 && std::fabs(found[j].f - k * found[i].f) < lobe &&
                        found[j].z > tune.own_line_z_ratio * found[i].z) {
                        std::rotate(found.begin() + long(i), found.begin() + long(j), found.begin() + long(j) + 1);
                        std::rotate(source.begin() + long(i), source.begin() + long(j), source.begin() + long(j) + 1);
                    }
                }
            for (size_t i = 0; i < found.size(); ++i) {
                const Candidate& c = found[i];
                if (Track* t = owner(o, c.f)) {
                    t->last_seen = now;
                    continue;
                }
                if (is_rejected(o, c.f, now)) continue;
                // Far stronger than a stripe: picture.
                if (std::sqrt(c.power / (source[i] >= kQuarter ? part_frames[o] : count)) > L.settings.max_strength) {
                    reject(o, c.f, now);
                    strong.push_back({o, c.f, now + 2 * L.settings.lookahead + 2});
                    continue;
                }
                new_track(o, c, source[i], count, now);
            }
        }
        if (slow_round) avg_at = now;
    }

    void model_frame(int64_t now) {
        auto expired = [&](const Rejected& r) { return r.until < now; };
        rejected.erase(std::remove_if(rejected.begin(), rejected.end(), expired), rejected.end());
        strong.erase(std::remove_if(strong.begin(), strong.end(), expired), strong.end());
        quarter_rejected.erase(std::remove_if(quarter_rejected.begin(), quarter_rejected.end(), expired),
                               quarter_rejected.end());
        FrameModel out;
        out.frame = now;
        out.bits = L.bits;
        run_detection(now);
        for (size_t ti = 0; ti < tracks.size(); ++ti) {
            Track& t = tracks[ti];
            if (t.picture) continue;
            Component c;
            if (fit_track(t, now, c)) out.components.push_back(std::move(c));
        }
        // Tracks neither seen nor emitted for a whole window are gone.
        std::vector<int> gone;
        for (const Track& t : tracks)
            if (std::max(t.last_seen, t.last_emitted) < now - 2 * L.settings.lookahead - 2 || t.picture || t.whole)
                gone.push_back(t.id);
        for (int id : gone) {
            const Track& t = *track(id);
            if (t.whole) quarter_rejected.push_back({int(t.o), t.detected_f, now + 2 * L.settings.lookahead + 2});
            if (t.picture)
                for (int k : t.orders) reject(int(t.o), alias(k * t.f), now);
            drop_track(id);
        }
        ready.push_back(std::move(out));
    }

    bool fit_track(Track& t, int64_t now, Component& out) {
        Series s = series(t);
        size_t ci = 0;
        while (s.index[ci] != now) ++ci;
        double omega = drift(t, s, now);
        gate(t, s, omega, now);
        omega = drift(t, s, now);
        if (now - t.last_region >= tune.region_every || t.last_region < t.created) {
            // The pattern where the stripe is on nearest to this frame (it may
            // start or end within the window), turned to this frame.
            size_t near = ci;
            for (size_t d = 0; d < s.index.size(); ++d) {
                if (ci >= d && s.on[ci - d]) {
                    near = ci - d;
                    break;
                }
                if (ci + d < s.index.size() && s.on[ci + d]) {
                    near = ci + d;
                    break;
                }
            }
            std::vector<cd> pattern;
            if (s.on[near]) {
                pattern = turned(t, smooth(t, s, near, omega).z, omega, s.index[near] - now);
            } else {
                Series all = s;
                std::fill(all.on.begin(), all.on.end(), 1);
                pattern = smooth(t, all, ci, omega).z;
            }
            t.region_ok = update_region(t, s, omega, now, pattern);
            t.last_region = now;
            if (!track(t.id)) return false;
            s = series(t);
            omega = drift(t, s, now);
            gate(t, s, omega, now);
            omega = drift(t, s, now);
        }
        if (!t.region_ok || !s.on[ci]) return false;
        const Smoothed sm = smooth(t, s, ci, omega);
        double snr = 0;
        for (size_t h = 0; h < sm.z.size(); ++h) snr += std::norm(sm.z[h]) / sm.var[h];
        const double need = tune.emit_snr + tune.emit_snr_per_term * double(sm.z.size());
        if (snr < need) return false;
        out.orientation = t.o;
        out.frequency = t.f;
        out.track = t.id;
        double unshrunk = 0;
        {
            Component raw;
            for (size_t h = 0; h < sm.z.size(); ++h) raw.harmonics.push_back({t.orders[h], sm.z[h].real(), -sm.z[h].imag()});
            unshrunk = peak_deviation(raw, 8);
        }
        if (unshrunk > L.settings.max_strength) {
            t.picture = true;
            return false;
        }
        for (size_t h = 0; h < sm.z.size(); ++h) {
            const double p = std::norm(sm.z[h]);
            const double k = p > 0 ? std::max(0.0, 1 - tune.shrink * sm.var[h] / p) : 0.0;
            Harmonic hm;
            hm.order = t.orders[h];
            hm.c = k * sm.z[h].real() * L.level;
            hm.s = -k * sm.z[h].imag() * L.level;
            out.harmonics.push_back(hm);
        }
        const double peak = peak_deviation(out, L.bits);
        if (peak < tune.min_amplitude) return false;
        out.region = regions(t);
        record(t, now, peak, omega, out.region);
        t.last_emitted = now;
        return true;
    }

    void record(Track& t, int64_t index, double peak, double omega, const std::vector<Rect>& region) {
        if (!t.ranges.empty() && t.ranges.back().second == index - 1)
            t.ranges.back().second = index;
        else
            t.ranges.push_back({index, index});
        t.strengths.push_back(peak);
        t.drifts.push_back(omega);
        for (const Rect& r : region) {
            t.bbox.x0 = std::min(t.bbox.x0, r.x0);
            t.bbox.y0 = std::min(t.bbox.y0, r.y0);
            t.bbox.x1 = std::max(t.bbox.x1, r.x1);
            t.bbox.y1 = std::max(t.bbox.y1, r.y1);
        }
        t.harmonics_max = std::max(t.harmonics_max, t.harmonics());
    }
};

Model::Model(const Layout& layout) : impl_(new Impl(layout)) {}
Model::~Model() = default;

void Model::push(FrameStats&& stats) {
    if (impl_->finished) throw std::logic_error("push after finish");
    impl_->push(std::move(stats));
}

void Model::finish() { impl_->finish(); }

bool Model::next(FrameModel& out) {
    if (impl_->ready.empty()) return false;
    out = std::move(impl_->ready.front());
    impl_->ready.pop_front();
    return true;
}

int64_t Model::pending() const { return impl_->pushed - (impl_->next_to_model - int64_t(impl_->ready.size())); }

std::vector<StripeReport> Model::report() const {
    std::vector<StripeReport> out;
    auto add = [&](const Track& t) {
        if (t.ranges.empty()) return;
        StripeReport r;
        r.orientation = t.o;
        r.period = 1.0 / t.f;
        r.harmonics = t.harmonics_max;
        r.strength = median(t.strengths);
        r.drift = median(t.drifts);
        r.region = t.bbox;
        r.frames = t.ranges;
        out.push_back(r);
    };
    for (const Track& t : impl_->retired) add(t);
    for (const Track& t : impl_->tracks) add(t);
    return out;
}

}  // namespace stripes
