// Measurement: the one pass over the plane.
#include "stripe_model/measure/sums.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "stripe_model/also_avx2.h"

namespace stripe_model {
namespace {

// The sum of a line of samples, in an accumulator wide enough for it
// (narrow for 8-bit lines, which vectorises better).
template <typename Sample>
uint32_t line_sum(const Sample* p, int64_t n) {
    std::conditional_t<sizeof(Sample) == 1, int32_t, int64_t> s = 0;
    for (int64_t i = 0; i < n; ++i) s += p[i];
    return uint32_t(s);
}

// The sum of p[i] over the even groups of kFineGroup.
template <typename Sample>
uint32_t alternate_sum(const Sample* p, int64_t n) {
    std::conditional_t<sizeof(Sample) == 1, int32_t, int64_t> s = 0;
    int64_t i = 0;
    for (; i + 2 * kFineGroup <= n; i += 2 * kFineGroup)
        for (int64_t j = 0; j < kFineGroup; ++j) s += p[i + j];
    for (int64_t j = 0; j < kFineGroup && i + j < n; ++j) s += p[i + j];
    return uint32_t(s);
}

// The sum of |p[i + 1] - p[i]| for i + 1 < n.
template <typename Sample>
uint32_t line_variation(const Sample* p, int64_t n) {
    std::conditional_t<sizeof(Sample) == 1, int32_t, int64_t> s = 0;
    for (int64_t i = 0; i + 1 < n; ++i) s += p[i + 1] > p[i] ? p[i + 1] - p[i] : p[i] - p[i + 1];
    return uint32_t(s);
}

// Column sums over bands of rows. Sums of 8-bit samples go through 16-bit
// accumulators (twice the samples per vector step), emptied into the band's
// sums before they can overflow and at the end of each band. The activity
// is every pair of rows: on a smooth slope, where a rounded sample steps up
// depends on the stripe's level, and only whole runs of pairs let that even
// out.
template <typename Sample>
class ColumnSums {
  public:
    ColumnSums(const AxisGeometry& v, int64_t width, AxisSums& out, bool checks)
        : v_(v), W_(width), out_(out), checks_(checks), acc_(size_t(width), 0), act_(size_t(width), 0),
          set_(size_t(v.bands) * kArrays, 0) {}

    void add_row(const Sample* row, const Sample* above, int64_t y) {
        while (y >= v_.band_start[size_t(band_) + 1]) ++band_;
        const int64_t b0 = v_.band_start[size_t(band_)];
        const bool top = checks_ && y < (b0 + v_.band_start[size_t(band_) + 1]) / 2;
        const bool even = checks_ && ((y - b0) / kFineGroup) % 2 == 0;
        if (band_ != acc_band_ || top != acc_top_ || even != acc_even_ || acc_rows_ == kLimit) {
            empty_acc();
            acc_band_ = band_;
            acc_top_ = top;
            acc_even_ = even;
        }
        Acc* a = acc_.data();
        for (int64_t x = 0; x < W_; ++x) a[x] = Acc(a[x] + row[x]);
        ++acc_rows_;
        if (checks_ && y > b0) {
            if (band_ != act_band_ || act_rows_ == kLimit) {
                empty_act();
                act_band_ = band_;
            }
            Acc* t = act_.data();
            for (int64_t x = 0; x < W_; ++x) t[x] = Acc(t[x] + (row[x] > above[x] ? row[x] - above[x] : above[x] - row[x]));
            ++act_rows_;
        }
    }
    int band() const { return band_; }
    // Sums no row went into are zero.
    void finish() {
        empty_acc();
        empty_act();
        std::vector<uint32_t>* arrays[kArrays] = {&out_.all, &out_.top, &out_.even, &out_.activity};
        for (int a = 0; a < (checks_ ? kArrays : 1); ++a)
            for (int b = 0; b < v_.bands; ++b)
                if (!set_[size_t(b) * kArrays + size_t(a)]) {
                    const auto at = arrays[a]->begin() + long(size_t(b) * size_t(W_));
                    std::fill(at, at + W_, 0u);
                }
    }

  private:
    using Acc = std::conditional_t<sizeof(Sample) == 1, uint16_t, uint32_t>;
    static constexpr int kLimit = sizeof(Sample) == 1 ? 256 : INT32_MAX;
    // all, top, even, activity: which of a band's sums have been written.
    static constexpr int kArrays = 4;
    // The band's sums of one array: the first time written, after that
    // added to (the sums are not cleared beforehand: that cost more than
    // filling them).
    void empty_into(std::vector<uint32_t>& sums, int array, int band, const std::vector<Acc>& acc) {
        uint32_t* to = sums.data() + size_t(band) * size_t(W_);
        uint8_t& set = set_[size_t(band) * kArrays + size_t(array)];
        if (set) {
            for (int64_t x = 0; x < W_; ++x) to[x] += acc[size_t(x)];
        } else {
            for (int64_t x = 0; x < W_; ++x) to[x] = acc[size_t(x)];
            set = 1;
        }
    }
    void empty_act() {
        if (act_rows_ > 0) empty_into(out_.activity, 3, act_band_, act_);
        std::fill(act_.begin(), act_.end(), Acc(0));
        act_rows_ = 0;
    }
    void empty_acc() {
        if (acc_rows_ > 0) {
            empty_into(out_.all, 0, acc_band_, acc_);
            if (acc_top_) empty_into(out_.top, 1, acc_band_, acc_);
            if (acc_even_) empty_into(out_.even, 2, acc_band_, acc_);
        }
        std::fill(acc_.begin(), acc_.end(), Acc(0));
        acc_rows_ = 0;
    }
    const AxisGeometry& v_;
    int64_t W_;
    AxisSums& out_;
    bool checks_;
    std::vector<Acc> acc_, act_;
    std::vector<uint8_t> set_;
    int band_ = 0, acc_rows_ = 0, acc_band_ = 0, act_rows_ = 0, act_band_ = 0;
    bool acc_top_ = true, acc_even_ = true;
};

// Row y's sums over each band of columns.
template <typename Sample>
[[gnu::always_inline]] inline void row_sums(const AxisGeometry& h, const Sample* row, int64_t y, int64_t H, AxisSums& out, bool checks) {
    for (int c = 0; c < h.bands; ++c) {
        const int64_t x0 = h.band_start[size_t(c)], x1 = h.band_start[size_t(c) + 1], xm = (x0 + x1) / 2;
        const size_t at = size_t(c) * size_t(H) + size_t(y);
        const uint32_t first = line_sum(row + x0, xm - x0);
        out.top[at] = first;
        out.all[at] = first + line_sum(row + xm, x1 - xm);
        if (checks) {
            out.activity[at] = line_variation(row + x0, x1 - x0);
            out.even[at] = alternate_sum(row + x0, x1 - x0);
        }
    }
}

// Samples of [x0, x1) within d of either end of the range.
template <typename Sample>
uint32_t near_ends(const Sample* row, int64_t x0, int64_t x1, uint32_t d, uint32_t top) {
    uint32_t n = 0;
    for (int64_t x = x0; x < x1; ++x) n += (uint32_t(row[x]) <= d) | (uint32_t(row[x]) + d >= top);
    return n;
}

// Row y's samples above black, those near either end counted as none,
// summed into the cells of both orientations (vertical: the row's band, each
// segment of columns; horizontal: each band of columns, the row's segment).
template <typename Sample>
[[gnu::always_inline]] inline void lit_row(const Layout::Impl& L, const Sample* row, int64_t y, int vband, AxisSums out[2]) {
    const AxisGeometry& v = L.axis[int(Orientation::Vertical)];
    const AxisGeometry& h = L.axis[int(Orientation::Horizontal)];
    const double black = L.settings.black * L.level;
    const uint32_t lo = uint32_t(L.params().near_end * L.level), hi = ((1u << L.bits) - 1) - lo;
    auto add = [&](AxisSums& to, size_t cell, int64_t x0, int64_t x1) {
        uint64_t sum = 0;
        uint32_t n = 0;
        for (int64_t x = x0; x < x1; ++x) {
            const uint32_t s = row[x];
            const bool lit = s > lo && s < hi;
            sum += lit ? s : 0;
            n += lit;
        }
        to.lit[cell] += double(sum) - black * double(n);
        to.lit_count[cell] += double(x1 - x0);
    };
    if (v.enabled)
        for (int j = 0; j < v.segments; ++j)
            add(out[0], size_t(vband) * size_t(v.segments) + size_t(j), v.seg[size_t(j)], v.seg[size_t(j) + 1]);
    if (h.enabled) {
        const int j = int(std::upper_bound(h.seg.begin(), h.seg.end(), y) - h.seg.begin()) - 1;
        for (int c = 0; c < h.bands; ++c)
            add(out[1], size_t(c) * size_t(h.segments) + size_t(j), h.band_start[size_t(c)], h.band_start[size_t(c) + 1]);
    }
}

// Sized for the plane, not cleared: every sum is written in the pass (the
// cue sums only when they are taken).
void reset(AxisSums& s, size_t size, size_t bands) {
    s.all.resize(size);
    s.top.resize(size);
    s.activity.resize(size);
    s.even.resize(size);
    s.near_end.assign(bands, 0.0);
}

// The helpers above are inlined into both builds of this.
template <typename Sample>
STRIPE_MODEL_ALSO_AVX2 void sums(const Layout::Impl& L, const ConstPlane& plane, AxisSums out[2], bool checks) {
    const AxisGeometry& v = L.axis[int(Orientation::Vertical)];
    const AxisGeometry& h = L.axis[int(Orientation::Horizontal)];
    AxisSums& vs = out[int(Orientation::Vertical)];
    AxisSums& hs = out[int(Orientation::Horizontal)];
    const int64_t W = L.width, H = L.height;
    reset(vs, v.enabled ? size_t(v.bands) * size_t(W) : 0, v.enabled ? size_t(v.bands) : 0);
    reset(hs, h.enabled ? size_t(h.bands) * size_t(H) : 0, h.enabled ? size_t(h.bands) : 0);
    const Sample* base = static_cast<const Sample*>(plane.data);
    const uint32_t top = (1u << L.bits) - 1, d = uint32_t(L.params().near_end * L.level);
    const bool lit = L.settings.black >= 0;
    vs.lit.assign(lit && v.enabled ? size_t(v.bands) * size_t(v.segments) : 0, 0.0);
    vs.lit_count.assign(vs.lit.size(), 0.0);
    hs.lit.assign(lit && h.enabled ? size_t(h.bands) * size_t(h.segments) : 0, 0.0);
    hs.lit_count.assign(hs.lit.size(), 0.0);
    int vband = 0;
    std::vector<double> counted_v(vs.near_end.size(), 0.0);
    double counted_rows = 0;
    ColumnSums<Sample> columns(v, v.enabled ? W : 0, vs, checks);
    for (int64_t y = 0; y < H; ++y) {
        const Sample* row = base + y * plane.stride;
        if (v.enabled) columns.add_row(row, y > 0 ? row - plane.stride : row, y);
        if (lit && y % kLitEvery == 0) {
            while (v.enabled && y >= v.band_start[size_t(vband) + 1]) ++vband;
            lit_row(L, row, y, vband, out);
        }
        if (y % 8 == 0) {
            counted_rows += 1;
            if (v.enabled) {
                vs.near_end[size_t(columns.band())] += near_ends(row, 0, W, d, top);
                counted_v[size_t(columns.band())] += double(W);
            }
            if (h.enabled)
                for (int c = 0; c < h.bands; ++c)
                    hs.near_end[size_t(c)] += near_ends(row, h.band_start[size_t(c)], h.band_start[size_t(c) + 1], d, top);
        }
        if (h.enabled) row_sums(h, row, y, H, hs, checks);
    }
    if (v.enabled) columns.finish();
    for (size_t b = 0; b < vs.near_end.size(); ++b)
        vs.near_end[b] = counted_v[b] > 0 ? vs.near_end[b] / counted_v[b] : 0.0;
    for (int c = 0; c < (h.enabled ? h.bands : 0); ++c)
        hs.near_end[size_t(c)] /=
            std::max(1.0, counted_rows * double(h.band_start[size_t(c) + 1] - h.band_start[size_t(c)]));
}

}  // namespace

void sum_plane(const Layout::Impl& L, const ConstPlane& plane, AxisSums sums_out[2], bool checks) {
    if (L.bits == 8)
        sums<uint8_t>(L, plane, sums_out, checks);
    else
        sums<uint16_t>(L, plane, sums_out, checks);
}

}  // namespace stripe_model
