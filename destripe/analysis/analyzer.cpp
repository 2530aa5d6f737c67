#include "destripe/analysis/analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fftw3.h>


namespace destripe {

namespace {

constexpr int kK = bcf::kBlock;
constexpr int kSteps = 50;                  // the threshold slider's range
constexpr size_t kMaxStoredBlocks = 65536;  // about 12 MB of sampled blocks
constexpr int kMaxStripes = 8;
constexpr size_t kPeaksPerRound = 12;       // candidate peaks tried per stripe found
constexpr int kZeroPad = 4;                 // spectrum samples per DFT bin
// A spectral peak counts as a stripe when its power stands this far above
// the median power around it (picture structure spreads over frequencies)...
constexpr double kProminence = 4.0;
// ...and it swings at least this many 12-bit luma units (an eighth of an
// 8-bit level).
constexpr double kMinAmplitude = 2.0;
// ...and looks alike, in amplitude and phase, all over the picture.
constexpr double kConsistency = 0.6;
constexpr int kBands = 4, kSegments = 4;
constexpr int kFrameGroups = 16;  // frames are pooled into this many groups
// Lowest index searched: slower patterns are picture gradients.
constexpr double kLowestIndex = 1.75;
// An index carries the stripes when it holds this share of their energy.
constexpr double kStripedShare = 0.05;
// Below this expected net share of the stripe energy the filter is not
// worth suggesting.
constexpr double kWorthwhile = 0.05;
// Stripes are faint: no suggested threshold may reach past about 10 levels
// of 8-bit video (8 steps of 1.25 levels), where picture texture starts.
constexpr int kMostFaintStep = 8;

// The smallest threshold step that removes `c`: -20 s < c <= 20 s.
int removal_step(double c) {
    const double step = bcf::kThresholdStep;
    double s = c > 0 ? std::ceil(c / step) : std::floor(-c / step) + 1;
    return s > kSteps ? kSteps + 1 : int(s);
}

// Reorders `v`.
double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + long(mid), v.end());
    return v[mid];
}

// cos and sin of 2 pi f x for x = 0, 1, 2, ...: a unit phasor rotated step
// by step (and renormalised now and then), instead of a cos and a sin per
// sample.
class Phasor {
  public:
    explicit Phasor(double f, double start = 0) : c_(std::cos(2 * M_PI * f)), s_(std::sin(2 * M_PI * f)) {
        re_ = std::cos(2 * M_PI * f * start);
        im_ = std::sin(2 * M_PI * f * start);
    }
    double cos() const { return re_; }
    double sin() const { return im_; }
    void next() {
        const double t = re_ * c_ - im_ * s_;
        im_ = re_ * s_ + im_ * c_;
        re_ = t;
        if (++steps_ % 4096 == 0) {
            const double norm = std::hypot(re_, im_);
            re_ /= norm;
            im_ /= norm;
        }
    }

  private:
    double c_, s_, re_ = 1, im_ = 0;
    uint64_t steps_ = 0;
};

// Power of the Hann-windowed profile at frequencies j / (kZeroPad * n): the
// profile zero-padded to kZeroPad times its length, through one FFT.
std::vector<double> spectrum(const std::vector<double>& p) {
    const size_t n = p.size(), padded = kZeroPad * n;
    double* in = fftw_alloc_real(padded);
    fftw_complex* out = fftw_alloc_complex(padded / 2 + 1);
    if (!in || !out) {
        fftw_free(in);
        fftw_free(out);
        throw std::bad_alloc();
    }
    fftw_plan plan;
    {
        // FFTW's planner is not thread-safe: one lock for every planner in
        // the program, the stripe model's among them.
        std::lock_guard<std::mutex> lock(stripes::fftw_planner_lock());
        plan = fftw_plan_dft_r2c_1d(int(padded), in, out, FFTW_ESTIMATE);
    }
    for (size_t x = 0; x < padded; ++x)
        in[x] = x < n ? p[x] * (0.5 - 0.5 * std::cos(2 * M_PI * (double(x) + 0.5) / double(n))) : 0.0;
    fftw_execute(plan);
    std::vector<double> power(padded / 2 + 1);
    for (size_t j = 0; j < power.size(); ++j) power[j] = out[j][0] * out[j][0] + out[j][1] * out[j][1];
    {
        std::lock_guard<std::mutex> lock(stripes::fftw_planner_lock());
        fftw_destroy_plan(plan);
    }
    fftw_free(in);
    fftw_free(out);
    return power;
}

// Least-squares sinusoid at frequency f: p(x) ~ a cos(2 pi f x) + b sin(2 pi f x).
void fit(const std::vector<double>& p, double f, double& a, double& b, double& residual_gain) {
    double cc = 0, ss = 0, cs = 0, pc = 0, ps = 0;
    Phasor w(f);
    for (size_t x = 0; x < p.size(); ++x, w.next()) {
        const double c = w.cos(), s = w.sin();
        cc += c * c;
        ss += s * s;
        cs += c * s;
        pc += p[x] * c;
        ps += p[x] * s;
    }
    const double det = cc * ss - cs * cs;
    a = det != 0 ? (pc * ss - ps * cs) / det : 0;
    b = det != 0 ? (ps * cc - pc * cs) / det : 0;
    residual_gain = a * pc + b * ps;  // energy the fit explains
}

// The profile minus its running median over twice a block: what is left is
// oscillation. Steps (full-height edges in the picture) and slow changes
// pass a median filter unchanged and so drop out, while any pattern that
// repeats within the window averages to its middle.
// The window is kept sorted as it slides (one value out, one in), which
// gives the same median as sorting each window afresh at a fraction of the
// cost.
std::vector<double> oscillation(const std::vector<double>& p) {
    const long n = long(p.size()), half = kK;
    std::vector<double> out(p.size()), window;
    window.reserve(size_t(2 * half + 1));
    auto insert = [&](double v) { window.insert(std::upper_bound(window.begin(), window.end(), v), v); };
    auto remove = [&](double v) { window.erase(std::lower_bound(window.begin(), window.end(), v)); };
    for (long x = 0; x < std::min(n, half); ++x) insert(p[size_t(x)]);
    for (long x = 0; x < n; ++x) {
        if (x + half < n) insert(p[size_t(x + half)]);
        if (x - half - 1 >= 0) remove(p[size_t(x - half - 1)]);
        out[size_t(x)] = p[size_t(x)] - window[window.size() / 2];
    }
    return out;
}

// Complex amplitude of frequency f in p[from, to): a sinusoid of amplitude A
// and phase phi gives about A e^(i phi).
std::complex<double> component(const std::vector<double>& p, size_t from, size_t to, double f) {
    std::complex<double> z = 0;
    Phasor w(f, double(from));
    for (size_t x = from; x < to; ++x, w.next()) z += p[x] * std::complex<double>(w.cos(), -w.sin());
    return z * (2.0 / double(to - from));
}

// How alike the pattern at frequency f is all over the clip: in every cell
// (a band of rows in a group of frames, by a segment of columns) it is
// fitted on its own, and the share of the cells' energy that their common
// mean explains is returned. 1 when every cell shows the same amplitude and
// phase, as a stripe does; about 1/cells for texture.
// Cells are weighted by how quiet their picture is near f (the inverse
// square of a robust spread of the nearest coefficient), so that busy
// texture in a few cells cannot hide a stripe that the quiet cells show.
double consistency(const std::vector<std::vector<double>>& bands, const std::vector<double>& noise, double f) {
    const int k = std::clamp(int(std::lround(2 * kK * f)), 1, kK - 1);
    std::complex<double> sum = 0;
    double energy = 0, weights = 0;
    for (size_t b = 0; b < bands.size(); ++b) {
        const std::vector<double>& band = bands[b];
        const size_t n = band.size(), seg = n / kSegments;
        for (int s = 0; s < kSegments; ++s) {
            const double spread = noise[(b * kSegments + size_t(s)) * kK + size_t(k)];
            const double w = 1.0 / std::max(spread * spread, 1.0);
            const std::complex<double> z = component(band, seg * size_t(s), seg * size_t(s + 1), f);
            sum += w * z;
            energy += w * std::norm(z);
            weights += w;
        }
    }
    return energy > 0 ? std::norm(sum) / (weights * energy) : 0;
}

// Finds the periodic patterns in a stripe profile, strongest first. `bands`
// holds the same profile measured in separate cells of the clip.
std::vector<Stripe> find_stripes(const std::vector<double>& whole, std::vector<std::vector<double>> bands,
                                 const std::vector<double>& noise) {
    std::vector<Stripe> found;
    if (bands.empty() || whole.size() < 2 * kK) return found;
    const size_t n = whole.size();
    for (std::vector<double>& b : bands) b = oscillation(b);
    std::vector<double> p = oscillation(whole);
    const double per_bin = 1.0 / double(kZeroPad * n);  // cycles per pixel
    for (int round = 0; round < kMaxStripes; ++round) {
        const std::vector<double> power = spectrum(p);
        const long bins = long(power.size());
        const long guard = 3 * kZeroPad, reach = 24 * kZeroPad;
        // Local maxima that stand out from their surroundings, best first.
        std::vector<std::pair<double, long>> peaks;
        for (long j = 1; j + 1 < bins; ++j) {
            const double index = double(j) * per_bin * 2 * kK;
            if (index < kLowestIndex || index > kK) continue;
            if (power[size_t(j)] < power[size_t(j - 1)] || power[size_t(j)] < power[size_t(j + 1)]) continue;
            std::vector<double> around;
            for (long d = -reach; d <= reach; ++d)
                if (std::labs(d) > guard && j + d > 0 && j + d < bins) around.push_back(power[size_t(j + d)]);
            const double floor = median(around);
            const double ratio = floor > 0 ? power[size_t(j)] / floor : 0;
            if (ratio >= kProminence) peaks.emplace_back(ratio, j);
        }
        std::sort(peaks.rbegin(), peaks.rend());
        // The strongest few: on a very wide picture chance alone makes
        // hundreds of local maxima, and each costs a pass over the profile.
        if (peaks.size() > kPeaksPerRound) peaks.resize(kPeaksPerRound);
        bool accepted = false;
        for (const auto& [ratio, j] : peaks) {
            // Refine the frequency within a DFT bin either side, coarse to
            // fine: nine fits a quarter bin apart, then a sixteenth around
            // the best of them, then a sixty-fourth.
            double best_f = double(j) * per_bin, best_gain = -1, a = 0, b = 0;
            double centre = double(j), spacing = kZeroPad / 4.0;
            for (int level = 0; level < 3; ++level, spacing /= 4) {
                const double around = centre;
                for (int step = -4; step <= 4; ++step) {
                    const double bin = around + step * spacing;
                    double fa, fb, gain;
                    fit(p, bin * per_bin, fa, fb, gain);
                    if (gain > best_gain) {
                        best_gain = gain;
                        best_f = bin * per_bin;
                        centre = bin;
                        a = fa;
                        b = fb;
                    }
                }
            }
            const double amplitude = std::hypot(a, b);
            const double alike = consistency(bands, noise, best_f);
            if (amplitude < kMinAmplitude || alike < kConsistency) continue;
            Stripe s;
            s.period = 1.0 / best_f;
            s.index = 2 * kK * best_f;
            s.amplitude = amplitude;
            s.phase = std::atan2(-b, a);
            s.prominence = ratio;
            found.push_back(s);
            const auto remove = [&](std::vector<double>& v) {
                Phasor w(best_f);
                for (size_t x = 0; x < n; ++x, w.next()) v[x] -= a * w.cos() + b * w.sin();
            };
            remove(p);
            for (std::vector<double>& band : bands) remove(band);
            accepted = true;
            break;
        }
        if (!accepted) break;
    }
    return found;
}

}  // namespace

Analyzer::Analyzer(const y4m::Layout& layout, const bcf::Kernels& kernels)
    : layout_(layout), kernels_(kernels), columns_(layout.width / kK) {
    bcf::build_setup(setup_, bcf::Sliders{});
}

bcf::Kernels Analyzer::best_kernels() {
    bcf::Kernels k;
    bcf::init_kernels(k, bcf::detect_cpu_flags());
    return k;
}

namespace {

// A block's sampling priority: a hash of where it is, so that the sample is
// the same whichever thread measured it.
uint64_t priority(uint64_t frame, int64_t y, int64_t column) {
    uint64_t z = (frame * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full) ^ (uint64_t(column) + 0x5eed);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool lower_priority(const StoredBlock& a, const StoredBlock& b) { return a.priority < b.priority; }

}  // namespace

FrameMeasure Analyzer::measure(const bcf::SamplePlane& luma, uint64_t index, uint64_t cutoff) const {
    FrameMeasure m;
    measure(luma, index, cutoff, m);
    return m;
}

void Analyzer::measure(const bcf::SamplePlane& luma, uint64_t index, uint64_t cutoff, FrameMeasure& m) const {
    m.blocks.clear();
    m.block_count = 0;
    if (columns_ == 0) {
        m.sums.clear();
        return;
    }
    // About the share of the blocks that will pass the cutoff, and some.
    const double share = cutoff == UINT64_MAX ? 1.0 : double(cutoff) / 18446744073709551616.0;
    m.blocks.reserve(size_t(double(columns_ * luma.rows) * std::min(1.0, share * 1.1)) + 16);
    const int64_t width = columns_ * kK;
    m.sums.assign(size_t(2 * width), 0.0);  // keeps the capacity of a reused measure
    double* sum = m.sums.data();
    double* squares = m.sums.data() + width;
    m.rows = uint64_t(std::max<int64_t>(luma.rows, 0));
    std::vector<int16_t> row(static_cast<size_t>(width));
    std::vector<double> coefficients(static_cast<size_t>(width));
    for (int64_t y = 0; y < luma.rows; ++y) {
        const uint8_t* src = luma.data + y * luma.row_stride;
        const int16_t cell = int16_t(int64_t(index % kFrameGroups) * kBands + y * kBands / luma.rows);
        // The row at the filter's scale, and every block's coefficients at once.
        kernels_.samples_in(src, row.data(), width, luma.bits);
        kernels_.forward_blocks(row.data(), columns_, setup_, coefficients.data());
        // Sums per column and index, in the coefficients' own order.
        for (int64_t i = 0; i < width; ++i) {
            const double c = coefficients[size_t(i)];
            sum[i] += c;
            squares[i] += c * c;
        }
        for (int64_t col = 0; col < columns_; ++col) {
            const double* coef = &coefficients[size_t(col * kK)];
            ++m.block_count;
            const uint64_t p = priority(index, y, col);
            if (p >= cutoff) continue;
            StoredBlock b;
            b.priority = p;
            b.column = int32_t(col);
            b.cell = cell;
            for (int k = 0; k < kK; ++k) b.coefficients[k] = float(coef[k]);
            m.blocks.push_back(b);
        }
    }
}

uint64_t Analyzer::cutoff() const { return cutoff_; }

namespace {

// Keeps the `keep` blocks of lowest priority (in no particular order).
void keep_lowest(std::vector<StoredBlock>& blocks, size_t keep) {
    if (blocks.size() <= keep) return;
    std::nth_element(blocks.begin(), blocks.begin() + long(keep) - 1, blocks.end(), lower_priority);
    blocks.resize(keep);
}

}  // namespace

void Analyzer::add(const FrameMeasure& m) {
    ++frames_;
    if (columns_ == 0) return;
    if (sums_.empty()) sums_.assign(m.sums.size(), 0.0);
    for (size_t i = 0; i < m.sums.size(); ++i) sums_[i] += m.sums[i];
    rows_ += m.rows;
    seen_ += m.block_count;
    // Candidates gather until there are twice as many as are kept; then the
    // lowest half stays, and its highest priority becomes the cutoff (no
    // block above it can be among the lowest of all): linear time overall.
    if (stored_.capacity() < 2 * kMaxStoredBlocks) stored_.reserve(2 * kMaxStoredBlocks + m.blocks.size());
    for (const StoredBlock& b : m.blocks)
        if (b.priority < cutoff_) stored_.push_back(b);
    if (stored_.size() >= 2 * kMaxStoredBlocks) {
        keep_lowest(stored_, kMaxStoredBlocks);
        cutoff_ = std::max_element(stored_.begin(), stored_.end(), lower_priority)->priority;
    }
}

void Analyzer::add_frame(const uint8_t* luma) {
    bcf::SamplePlane plane;
    plane.data = const_cast<uint8_t*>(luma);
    plane.width = layout_.width;
    plane.rows = layout_.height;
    plane.row_stride = ptrdiff_t(layout_.width * layout_.bytes_per_sample());
    plane.bits = layout_.bits;
    FrameMeasure m;
    measure(plane, frames_, cutoff(), m);
    add(m);
}

// Per index: RMS, and the part coherent down each block column.
void Analyzer::index_statistics(Analysis& a) const {
    for (int k = 0; k < kK; ++k) {
        IndexReport& r = a.indices[size_t(k)];
        double n = 0, energy = 0, coherent = 0;
        for (int64_t col = 0; col < columns_; ++col) {
            const size_t i = size_t(col * kK + k);
            const double count = double(rows_);
            const double m = sums_[i] / count;
            n += count;
            energy += sums_[size_t(columns_ * kK) + i];
            coherent += count * m * m;
        }
        r.rms = std::sqrt(energy / n);
        r.coherent = std::sqrt(coherent / n);
        r.coherence = energy > 0 ? coherent / energy : 0;
    }
}

// Stripe profiles: per block column, the median of every coefficient down
// the picture (texture and edges come and go, a stripe is in every block),
// transformed back into pixels. Once for the whole clip and once per cell (a
// band of rows in a group of frames), from the stored blocks; with each
// cell's robust spread per column segment and index.
Analyzer::Profiles Analyzer::stripe_profiles(const std::vector<StoredBlock>& sample, int threads) const {
    const size_t width = size_t(columns_ * kK);
    const std::vector<StoredBlock>& stored_ = sample;
    const size_t stored = stored_.size();
    const int cells = kFrameGroups * kBands;
    std::vector<std::vector<uint32_t>> members(size_t((cells + 1) * columns_));
    for (size_t i = 0; i < stored; ++i) {
        members[size_t(stored_[i].cell * columns_ + stored_[i].column)].push_back(uint32_t(i));
        members[size_t(cells * columns_ + stored_[i].column)].push_back(uint32_t(i));
    }
    // Each cell (and the whole clip, last) on its own: cells are shared out
    // among the threads and put together in order afterwards.
    struct Cell {
        bool used = false;
        std::vector<double> profile, noise;
    };
    std::vector<Cell> results(size_t(cells + 1));
    auto one_cell = [&](int cell, std::vector<double>& values) {
        Cell& out = results[size_t(cell)];
        if (cell < cells && members[size_t(cell * columns_)].empty()) return;
        out.used = true;
        if (cell < cells) {
            for (int seg = 0; seg < kSegments; ++seg)
                for (int k = 0; k < kK; ++k) {
                    values.clear();
                    for (int64_t col = 0; col < columns_; ++col)
                        if (col * kK * kSegments / int64_t(width) == seg)
                            for (uint32_t i : members[size_t(cell * columns_ + col)])
                                values.push_back(std::fabs(stored_[i].coefficients[k]));
                    out.noise.push_back(median(values));
                }
        }
        out.profile.assign(width, 0.0);
        for (int64_t col = 0; col < columns_; ++col) {
            const std::vector<uint32_t>& in = members[size_t(cell * columns_ + col)];
            if (in.empty()) continue;
            for (int k = 0; k < kK; ++k) {
                values.clear();
                for (uint32_t i : in) values.push_back(stored_[i].coefficients[k]);
                const double m = median(values);
                for (int r = 0; r < kK; ++r) out.profile[size_t(col * kK + r)] += m * setup_.basis[k][r];
            }
        }
    };
    std::atomic<int> next{0};
    auto work = [&] {
        std::vector<double> values;
        for (int cell; (cell = next.fetch_add(1)) <= cells;) one_cell(cell, values);
    };
    std::vector<std::thread> helpers;
    try {
        for (int t = 1; t < std::min(threads, cells + 1); ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are do it all.
    }
    work();
    for (std::thread& t : helpers) t.join();
    Profiles out;
    for (int cell = 0; cell < cells; ++cell) {
        Cell& c = results[size_t(cell)];
        if (!c.used) continue;
        out.noise.insert(out.noise.end(), c.noise.begin(), c.noise.end());
        out.cells.push_back(std::move(c.profile));
    }
    out.whole = std::move(results[size_t(cells)].profile);
    return out;
}

// The fitted stripes, cut into blocks and transformed like the picture: the
// stripe part of every coefficient ([col * kK + k]). Marks the indices that
// carry a good share of it and returns the stripe energy of one row of blocks.
double Analyzer::stripe_coefficients(Analysis& a, std::vector<double>& m) const {
    const size_t width = size_t(columns_ * kK);
    std::vector<double> stripe(width, 0.0);
    for (const Stripe& st : a.stripes)
        for (size_t x = 0; x < stripe.size(); ++x)
            stripe[x] += st.amplitude * std::cos(2 * M_PI * double(x) / st.period + st.phase);
    m.assign(size_t(kK * columns_), 0.0);
    double per_row = 0;
    std::vector<double> index_energy(kK, 0.0);
    for (int64_t col = 0; col < columns_; ++col)
        for (int k = 0; k < kK; ++k) {
            double sum = 0;
            for (int r = 0; r < kK; ++r) sum += stripe[size_t(col * kK + r)] * setup_.basis[k][r];
            const double c = k == 0 ? 0.0 : sum * setup_.scale[k];
            m[size_t(col * kK + k)] = c;
            index_energy[size_t(k)] += c * c;
            per_row += c * c;
        }
    for (int k = 0; k < kK; ++k) {
        IndexReport& r = a.indices[size_t(k)];
        r.stripe = std::sqrt(index_energy[size_t(k)] / double(columns_));
        r.striped = per_row > 0 && index_energy[size_t(k)] >= kStripedShare * per_row;
    }
    return per_row;
}

// Expected gain of removing each index at each threshold step, from the
// stored blocks (the stripe part goes, the texture under it is lost, and on
// a clean picture the faint texture would go too); then the band and
// threshold, among the sliders' own choices, that gain the most.
void Analyzer::suggest(Analysis& a, const std::vector<double>& m, double stripe_energy,
                       const std::vector<StoredBlock>& sample) const {
    const std::vector<StoredBlock>& stored_ = sample;
    const size_t stored = stored_.size();
    std::vector<double> net(size_t(kK * (kSteps + 2)), 0.0);
    for (size_t i = 0; i < stored; ++i) {
        const int64_t col = stored_[i].column;
        for (int k = 1; k < kK; ++k) {
            const double mk = m[size_t(col * kK + k)];
            const double c = stored_[i].coefficients[k];
            const double t = c - mk;
            net[size_t(k * (kSteps + 2) + removal_step(c))] += mk * mk - t * t;
            net[size_t(k * (kSteps + 2) + removal_step(t))] -= t * t;
        }
    }
    const double per_block = double(seen_) / double(stored);
    for (int k = 0; k < kK; ++k)
        for (int s = 1; s <= kSteps + 1; ++s) net[size_t(k * (kSteps + 2) + s)] += net[size_t(k * (kSteps + 2) + s - 1)];
    const auto gain = [&](int k, int s) { return net[size_t(k * (kSteps + 2) + s)] * per_block; };

    // Bands one at a time, best first: each must take in a striped index no
    // band has yet and remove a worthwhile share of the stripe energy on its
    // own; no index is in two bands.
    Suggestion& sug = a.suggestion;
    std::vector<bool> taken(kK, false), covered(kK, false);
    double total_gain = 0;
    while (int(sug.bands.size()) < bcf::kMaxBands) {
        double best = 0;
        bcf::Band band;
        int band_first = 0;
        for (int s = 1; s <= kMostFaintStep; ++s)
            for (int width = 1; width <= 10; ++width)
                for (int first = 1; first + width - 1 < kK; ++first) {
                    double total = 0;
                    bool new_stripe = false, overlaps = false;
                    for (int k = first; k < first + width; ++k) {
                        total += gain(k, s);
                        new_stripe |= a.indices[size_t(k)].striped && !covered[size_t(k)];
                        overlaps |= taken[size_t(k)];
                    }
                    if (new_stripe && !overlaps && total > best) {
                        best = total;
                        band = {first + (width - 1) / 2, width, s};
                        band_first = first;
                    }
                }
        if (stripe_energy <= 0 || best / stripe_energy < kWorthwhile) break;
        for (int k = band_first; k < band_first + band.width; ++k) taken[size_t(k)] = covered[size_t(k)] = true;
        sug.bands.push_back(band);
        total_gain += best;
        for (int k = band_first; k < band_first + band.width; ++k)
            a.indices[size_t(k)].score = gain(k, band.threshold) / stripe_energy;
    }
    if (!sug.bands.empty()) {
        sug.found = true;
        sug.frequency = sug.bands[0].centre;
        sug.width = sug.bands[0].width;
        sug.threshold = sug.bands[0].threshold;
        sug.expected_score = total_gain / stripe_energy;
    }
}

Analysis Analyzer::finish(int threads) const {
    Analysis a;
    a.width = layout_.width;
    a.height = layout_.height;
    a.bits = layout_.bits;
    a.frames = frames_;
    a.blocks = seen_;
    a.indices.resize(kK);
    for (int k = 0; k < kK; ++k) a.indices[size_t(k)].index = k;
    if (columns_ == 0 || seen_ == 0) return a;

    index_statistics(a);
    // The sample: the blocks of lowest priority, at most kMaxStoredBlocks
    // (pruning keeps them; only blocks that could never be used go).
    keep_lowest(stored_, kMaxStoredBlocks);
    const std::vector<StoredBlock>& sample = stored_;
    Profiles profiles = stripe_profiles(sample, threads);
    a.stripes = find_stripes(profiles.whole, std::move(profiles.cells), profiles.noise);
    std::vector<double> m;
    const double per_row = stripe_coefficients(a, m);
    if (a.stripes.empty()) return a;
    suggest(a, m, per_row * double(seen_) / double(columns_), sample);
    return a;
}

namespace {

double steps(double units) { return units / bcf::kThresholdStep; }

// One band: the slider options; several: one --band each.
std::string settings(const Suggestion& s) {
    if (s.bands.size() <= 1)
        return "--frequency " + std::to_string(s.frequency) + " --width " + std::to_string(s.width) + " --threshold " +
               std::to_string(s.threshold);
    std::string out;
    for (const bcf::Band& b : s.bands)
        out += (out.empty() ? "--band " : " --band ") + std::to_string(b.centre) + ":" + std::to_string(b.width) + ":" +
               std::to_string(b.threshold);
    return out;
}

std::string command(const Suggestion& s) { return "destripe " + settings(s); }

}  // namespace

std::string report_text(const Analysis& a) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%llu frame(s) of %lldx%lld, %llu blocks of 40 pixels\n"
                  "amplitudes in threshold steps (20 luma units at 12-bit scale, 1.25 levels of 8-bit video)\n\n",
                  (unsigned long long)a.frames, (long long)a.width, (long long)a.height,
                  (unsigned long long)a.blocks);
    out += line;
    for (const Stripe& st : a.stripes) {
        std::snprintf(line, sizeof line,
                      "periodic pattern: every %.2f pixels (index %.2f), %.2f steps up and down, %.0fx above "
                      "its surroundings\n",
                      st.period, st.index, steps(st.amplitude), st.prominence);
        out += line;
    }
    if (!a.stripes.empty()) out += "\n";
    out += "index  period    rms  coherent  coherence  stripe\n";
    for (const IndexReport& r : a.indices) {
        const std::string period = r.index == 0 ? "     -" : [&] {
            char p[16];
            std::snprintf(p, sizeof p, "%5.1fpx", 80.0 / r.index);
            return std::string(p);
        }();
        std::snprintf(line, sizeof line, "%5d %s %6.2f  %8.2f  %9.3f  %6.2f%s\n", r.index, period.c_str(),
                      steps(r.rms), steps(r.coherent), r.coherence, steps(r.stripe), r.striped ? "  <- stripes" : "");
        out += line;
    }
    out += "\n";
    if (a.suggestion.found) {
        std::snprintf(line, sizeof line, "%.0f%%", 100 * a.suggestion.expected_score);
        out += "Stripes found. Suggested block filter settings:\n  " + command(a.suggestion) + "\nexpected: about " +
               line + " of the stripe energy removed, net of the picture detail lost\n";
    } else {
        out += a.stripes.empty()
                   ? "No stripes found: nothing periodic is common to all rows beyond the picture's own structure.\n"
                   : "Stripes found, but filtering them would cost more picture than stripe: no settings "
                     "suggested.\n";
    }
    if (a.fitted_ran) {
        out += "\nWhat destripe --auto (the default) would remove:\n";
        out += a.fitted.empty() ? "  nothing: no faint periodic stripe found\n"
                                : stripes::describe(a.fitted, a.width, a.height);
        for (const stripes::StripeReport& r : a.fitted)
            if (r.orientation == stripes::Orientation::Horizontal) {
                out += "horizontal pattern present: the block filter works along rows and cannot remove it; "
                       "--auto can\n";
                break;
            }
    }
    return out;
}

std::string verdict(const Analysis& a) {
    if (a.suggestion.found) return "suggested " + settings(a.suggestion);
    return a.stripes.empty() ? "no stripes found" : "stripes found, but filtering them would cost more picture than stripe";
}

std::string report_json(const Analysis& a) {
    std::string out;
    char line[320];
    std::snprintf(line, sizeof line, "{\n  \"frames\": %llu,\n  \"width\": %lld,\n  \"height\": %lld,\n  \"bits\": %d,\n"
                  "  \"blocks\": %llu,\n  \"indices\": [\n",
                  (unsigned long long)a.frames, (long long)a.width, (long long)a.height, a.bits,
                  (unsigned long long)a.blocks);
    out += line;
    for (size_t i = 0; i < a.indices.size(); ++i) {
        const IndexReport& r = a.indices[i];
        std::snprintf(line, sizeof line,
                      "    {\"index\": %d, \"period_px\": %s, \"rms_steps\": %.4f, \"coherent_steps\": %.4f, "
                      "\"coherence\": %.5f, \"stripe_steps\": %.4f, \"striped\": %s}%s\n",
                      r.index, r.index == 0 ? "null" : std::to_string(80.0 / r.index).c_str(), steps(r.rms),
                      steps(r.coherent), r.coherence, steps(r.stripe), r.striped ? "true" : "false",
                      i + 1 < a.indices.size() ? "," : "");
        out += line;
    }
    out += "  ],\n  \"stripes\": [";
    for (size_t i = 0; i < a.stripes.size(); ++i) {
        const Stripe& st = a.stripes[i];
        std::snprintf(line, sizeof line,
                      "%s\n    {\"period_px\": %.4f, \"index\": %.4f, \"amplitude_steps\": %.4f, \"phase\": %.4f, "
                      "\"prominence\": %.1f}",
                      i ? "," : "", st.period, st.index, steps(st.amplitude), st.phase, st.prominence);
        out += line;
    }
    out += a.stripes.empty() ? "],\n" : "\n  ],\n";
    const Suggestion& s = a.suggestion;
    if (s.found) {
        std::string bands;
        for (const bcf::Band& b : s.bands)
            bands += (bands.empty() ? "" : ", ") + std::string("{\"centre\": ") + std::to_string(b.centre) +
                     ", \"width\": " + std::to_string(b.width) + ", \"threshold\": " + std::to_string(b.threshold) + "}";
        char score[32];
        std::snprintf(score, sizeof score, "%.4f", s.expected_score);
        out += "  \"suggestion\": {\"found\": true, \"frequency\": " + std::to_string(s.frequency) +
               ", \"width\": " + std::to_string(s.width) + ", \"threshold\": " + std::to_string(s.threshold) +
               ", \"bands\": [" + bands + "], \"expected_score\": " + score + ", \"command\": \"" + command(s) +
               "\"},\n";
    } else {
        out += "  \"suggestion\": {\"found\": false},\n";
    }
    out += "  \"fitted\": " + stripes::describe_json(a.fitted) + "\n}\n";
    return out;
}

}  // namespace destripe
