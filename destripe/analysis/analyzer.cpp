#include "destripe/analysis/analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "destripe/analysis/stripe_search.h"

namespace destripe {

namespace {

constexpr int kK = bcf::kBlock;
constexpr int kSteps = 50;                  // the threshold slider's range
constexpr size_t kMaxStoredBlocks = 65536;  // about 12 MB of sampled blocks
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

}  // namespace destripe
