// The layout (bands and transform plans) and the per-frame measure step.
#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "stripe_model/internal.h"

namespace stripes {

std::mutex& fftw_planner_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

void spectra(const Layout& layout, const AxisGeometry& g, const double* profiles, size_t stride, int b0, int b1,
             size_t start, int max_transforms, double* cross, double* power);

// The smallest 2^a 3^b 5^c at or above n.
int smooth_size(int64_t n) {
    int64_t best = INT64_MAX;
    for (int64_t a = 1; a < 2 * n + 2; a *= 2)
        for (int64_t b = a; b < 2 * n + 2; b *= 3)
            for (int64_t c = b; c < 2 * n + 2; c *= 5)
                if (c >= n) best = std::min(best, c);
    return int(best);
}

// Bands of about 16 lines each, a multiple of four of them (at most 32) so
// that the halves and quarters of the picture are band boundaries; one or two
// for tiny planes.
int band_count(int64_t across) {
    if (across < 16) return 1;
    if (across < 48) return 2;
    return int(std::clamp<int64_t>(4 * ((across + 32) / 64), 4, 32));
}

// Cells along the profile of at least 24 samples, a multiple of four of them
// (at most 16) where there is room.
int segment_count(int64_t length) {
    const int64_t j = std::clamp<int64_t>(length / 24, 1, 16);
    return int(j >= 4 ? j - j % 4 : j);
}

void build_axis(AxisGeometry& g, int64_t length, int64_t across) {
    g.enabled = true;
    g.length = length;
    g.across = across;
    g.bands = int(std::min<int64_t>(band_count(across), across));
    g.band_start.resize(size_t(g.bands) + 1);
    for (int b = 0; b <= g.bands; ++b) g.band_start[size_t(b)] = across * b / g.bands;
    g.segments = segment_count(length);
    g.seg.resize(size_t(g.segments) + 1);
    for (int j = 0; j <= g.segments; ++j) g.seg[size_t(j)] = length * j / g.segments;
    g.fft_size = smooth_size(std::max<int64_t>(2 * length, 16));
    g.window.resize(size_t(length));
    double sum = 0;
    for (int64_t i = 0; i < length; ++i) {
        // Blackman-Harris (four terms): picture content far stronger at low
        // frequencies leaks less than a stripe's level into the rest.
        const double a = 2 * M_PI * (double(i) + 0.5) / double(length);
        g.window[size_t(i)] = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        sum += g.window[size_t(i)];
    }
    g.spectrum_scale = 2.0 / sum;
    std::vector<double> in(size_t(g.fft_size));
    std::vector<std::complex<double>> out(size_t(g.bins()));
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    g.plan = fftw_plan_dft_r2c_1d(g.fft_size, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                  FFTW_ESTIMATE | FFTW_UNALIGNED);
    if (!g.plan) throw std::runtime_error("cannot plan a transform");
}

// Sums of the samples of each column over each band of rows, and of each row
// over each band of columns: one pass over the plane.
// Samples this close to either end of the range (in 8-bit levels) may have
// had a stripe clipped.
constexpr double kNearEnd = 6;
// A band with more than this share of its samples near either end may have
// a stripe clipped in it.
constexpr double kClippedShare = 0.01;

// The sum of a line of samples, in an accumulator wide enough for it
// (narrow for 8-bit lines, which vectorises better).
template <typename Sample>
uint32_t line_sum(const Sample* p, int64_t n) {
    std::conditional_t<sizeof(Sample) == 1, int32_t, int64_t> s = 0;
    for (int64_t i = 0; i < n; ++i) s += p[i];
    return uint32_t(s);
}

// Sums, and per band the share of samples near either end of the range
// (counted on every eighth row).
// Lines are also summed in alternate groups of this many, whose difference
// no stripe changes either.
constexpr int64_t kFineGroup = 4;

// The picture checks (split, activity) are measured on frames whose index
// is a multiple of this.
constexpr int64_t kCheckEvery = 4;
// The quarters' spectra, on frames whose index is a multiple of this.
constexpr int64_t kPartsEvery = 2;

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

// Also the activity along the stripes' direction: per band, the summed
// absolute differences between neighbouring rows for each column, and
// between neighbouring columns for each row. (Every pair of lines: on a
// smooth slope, where a rounded sample steps up depends on the stripe's
// level, and only whole runs of pairs let that even out.)
template <typename Sample>
void sums(const Layout::Impl& L, const ConstPlane& plane, std::vector<uint32_t>& columns, std::vector<uint32_t>& rows,
          std::vector<uint32_t>& columns_top, std::vector<uint32_t>& rows_top, std::vector<uint32_t>& columns_act,
          std::vector<uint32_t>& rows_act, std::vector<uint32_t>& columns_even, std::vector<uint32_t>& rows_even,
          std::vector<double>& near_v, std::vector<double>& near_h, bool checks) {
    const AxisGeometry& v = L.axis[int(Orientation::Vertical)];
    const AxisGeometry& h = L.axis[int(Orientation::Horizontal)];
    const int64_t W = L.width, H = L.height;
    columns.assign(v.enabled ? size_t(v.bands) * size_t(W) : 0, 0);
    rows.assign(h.enabled ? size_t(h.bands) * size_t(H) : 0, 0);
    columns_top.assign(columns.size(), 0);
    rows_top.assign(rows.size(), 0);
    columns_act.assign(columns.size(), 0);
    rows_act.assign(rows.size(), 0);
    columns_even.assign(columns.size(), 0);
    rows_even.assign(rows.size(), 0);
    const Sample* base = static_cast<const Sample*>(plane.data);
    const uint32_t top = (1u << L.bits) - 1, d = uint32_t(kNearEnd * L.level);
    near_v.assign(v.enabled ? size_t(v.bands) : 0, 0.0);
    near_h.assign(h.enabled ? size_t(h.bands) : 0, 0.0);
    std::vector<double> counted_v(near_v.size(), 0.0);
    double counted_rows = 0;
    // Column sums of 8-bit samples go through 16-bit accumulators (twice the
    // samples per vector step), emptied into the band's sums before they can
    // overflow and at the end of each band.
    using Acc = std::conditional_t<sizeof(Sample) == 1, uint16_t, uint32_t>;
    const int limit = sizeof(Sample) == 1 ? 256 : INT32_MAX;
    std::vector<Acc> acc(v.enabled ? size_t(W) : 0, 0);
    std::vector<Acc> act(acc.size(), 0);
    int acc_rows = 0, acc_band = 0, act_rows = 0, act_band = 0;
    bool acc_top = true, acc_even = true;
    auto empty_act = [&] {
        uint32_t* to = columns_act.data() + size_t(act_band) * size_t(W);
        for (int64_t x = 0; x < W; ++x) to[x] += act[size_t(x)];
        std::fill(act.begin(), act.end(), Acc(0));
        act_rows = 0;
    };
    auto empty_acc = [&] {
        uint32_t* to = columns.data() + size_t(acc_band) * size_t(W);
        for (int64_t x = 0; x < W; ++x) to[x] += acc[size_t(x)];
        if (acc_top) {
            uint32_t* first = columns_top.data() + size_t(acc_band) * size_t(W);
            for (int64_t x = 0; x < W; ++x) first[x] += acc[size_t(x)];
        }
        if (acc_even) {
            uint32_t* even = columns_even.data() + size_t(acc_band) * size_t(W);
            for (int64_t x = 0; x < W; ++x) even[x] += acc[size_t(x)];
        }
        std::fill(acc.begin(), acc.end(), Acc(0));
        acc_rows = 0;
    };
    int band = 0;
    for (int64_t y = 0; y < H; ++y) {
        const Sample* row = base + y * plane.stride;
        if (v.enabled) {
            while (y >= v.band_start[size_t(band) + 1]) ++band;
            const bool top = checks && y < (v.band_start[size_t(band)] + v.band_start[size_t(band) + 1]) / 2;
            const bool even = checks && ((y - v.band_start[size_t(band)]) / kFineGroup) % 2 == 0;
            if (band != acc_band || top != acc_top || even != acc_even || acc_rows == limit) {
                empty_acc();
                acc_band = band;
                acc_top = top;
                acc_even = even;
            }
            Acc* a = acc.data();
            for (int64_t x = 0; x < W; ++x) a[x] = Acc(a[x] + row[x]);
            ++acc_rows;
            if (checks && y > v.band_start[size_t(band)]) {
                if (band != act_band || act_rows == limit) {
                    empty_act();
                    act_band = band;
                }
                const Sample* above = row - plane.stride;
                Acc* t = act.data();
                for (int64_t x = 0; x < W; ++x) t[x] = Acc(t[x] + (row[x] > above[x] ? row[x] - above[x] : above[x] - row[x]));
                ++act_rows;
            }
        }
        if (y % 8 == 0) {
            counted_rows += 1;
            if (v.enabled) {
                uint32_t n = 0;
                for (int64_t x = 0; x < W; ++x) n += (uint32_t(row[x]) <= d) | (uint32_t(row[x]) + d >= top);
                near_v[size_t(band)] += n;
                counted_v[size_t(band)] += double(W);
            }
            if (h.enabled)
                for (int c = 0; c < h.bands; ++c) {
                    uint32_t n = 0;
                    for (int64_t x = h.band_start[size_t(c)]; x < h.band_start[size_t(c) + 1]; ++x)
                        n += (uint32_t(row[x]) <= d) | (uint32_t(row[x]) + d >= top);
                    near_h[size_t(c)] += n;
                }
        }
        if (h.enabled) {
            for (int c = 0; c < h.bands; ++c) {
                const int64_t x0 = h.band_start[size_t(c)], x1 = h.band_start[size_t(c) + 1], xm = (x0 + x1) / 2;
                const uint32_t first = line_sum(row + x0, xm - x0);
                rows_top[size_t(c) * size_t(H) + size_t(y)] = first;
                rows[size_t(c) * size_t(H) + size_t(y)] = first + line_sum(row + xm, x1 - xm);
                if (checks) {
                    rows_act[size_t(c) * size_t(H) + size_t(y)] = line_variation(row + x0, x1 - x0);
                    rows_even[size_t(c) * size_t(H) + size_t(y)] = alternate_sum(row + x0, x1 - x0);
                }
            }
        }
    }
    if (v.enabled) {
        empty_acc();
        empty_act();
    }
    for (size_t b = 0; b < near_v.size(); ++b) near_v[b] = counted_v[b] > 0 ? near_v[b] / counted_v[b] : 0.0;
    for (int c = 0; c < (h.enabled ? h.bands : 0); ++c)
        near_h[size_t(c)] /= std::max(1.0, counted_rows * double(h.band_start[size_t(c) + 1] - h.band_start[size_t(c)]));
}

// Band profiles in 8-bit levels from the sums. Steps between neighbours
// larger than any stripe can make (over one or two samples) are edges of the
// picture: they are taken out, so that their broad spectrum does not drown
// the stripes.
void band_profiles(const Layout::Impl& L, const AxisGeometry& g, const std::vector<uint32_t>& s,
                   std::vector<double>& out) {
    const size_t n = size_t(g.length);
    out.resize(size_t(g.bands) * n);
    std::vector<double> steps(n > 0 ? n - 1 : 0), sorted;
    const double limit_floor = 2.2 * L.settings.max_strength;
    std::vector<uint8_t> edge(steps.size());
    for (int b = 0; b < g.bands; ++b) {
        const double scale = 1.0 / (double(g.band_start[size_t(b) + 1] - g.band_start[size_t(b)]) * L.level);
        double* p = out.data() + size_t(b) * n;
        for (size_t i = 0; i < n; ++i) p[i] = double(s[size_t(b) * n + i]) * scale;
        if (n < 3) continue;
        for (size_t i = 0; i + 1 < n; ++i) steps[i] = p[i + 1] - p[i];
        // The limit is the floor unless the median step is large (a busy
        // band), which a count tells without sorting.
        const double bar = limit_floor / (6 * 1.4826);
        size_t large = 0;
        for (size_t i = 0; i < steps.size(); ++i) large += std::fabs(steps[i]) > bar;
        double limit = limit_floor;
        if (large >= steps.size() - steps.size() / 2) {
            sorted.assign(steps.begin(), steps.end());
            for (double& v : sorted) v = std::fabs(v);
            std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
            limit = std::max(limit_floor, 6 * 1.4826 * sorted[sorted.size() / 2]);
        }
        std::fill(edge.begin(), edge.end(), 0);
        for (size_t i = 0; i < steps.size(); ++i) {
            if (std::fabs(steps[i]) > limit) edge[i] = 1;
            if (i + 1 < steps.size() && std::fabs(steps[i] + steps[i + 1]) > 1.3 * limit) edge[i] = edge[i + 1] = 1;
        }
        double level = p[0];
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!edge[i]) level += steps[i];
            p[i + 1] = level;
        }
    }
}

void finish_axis(const Layout& layout, Orientation o, const std::vector<uint32_t>& sums,
                 const std::vector<uint32_t>& top_sums, const std::vector<uint32_t>& activity,
                 const std::vector<uint32_t>& even_sums, const std::vector<double>& near_end, bool checks,
                 bool parts, FrameStats& out) {
    const Layout::Impl& L = layout.impl();
    const AxisGeometry& g = L.axis[int(o)];
    std::vector<float>& kept = out.profiles[int(o)];
    std::vector<double>& trends = out.trends[int(o)];
    std::vector<float>& cross = out.cross[int(o)];
    std::vector<float>& power = out.power[int(o)];
    std::vector<float>& split = out.split[int(o)];
    std::vector<float>& active = out.activity[int(o)];
    std::vector<float>& fine = out.fine_split[int(o)];
    if (!g.enabled) {
        out.part_cross[int(o)].clear();
        out.part_power[int(o)].clear();
        split.clear();
        active.clear();
        fine.clear();
        kept.clear();
        trends.clear();
        cross.clear();
        power.clear();
        return;
    }
    // Working storage kept per thread from frame to frame: fresh pages cost
    // more than the arithmetic.
    thread_local std::vector<double> profiles, c, p, d;
    band_profiles(L, g, sums, profiles);
    const size_t n = size_t(g.length);
    kept.resize(profiles.size());
    trends.assign(size_t(g.bands) * size_t(g.segments) * 2, 0.0);
    for (int b = 0; b < g.bands; ++b) {
        double* q = profiles.data() + size_t(b) * n;
        double mean = 0;
        for (size_t i = 0; i < n; ++i) mean += q[i];
        mean /= double(n);
        // Where the picture sits at the ends of the range (a black and white
        // picture), a stripe is clipped on one side of every sample: the
        // band's mean keeps half of it.
        const double gain = 1.0 / (1.0 - 0.5 * std::clamp(near_end[size_t(b)], 0.0, 1.0));
        for (size_t i = 0; i < n; ++i) {
            q[i] = (q[i] - mean) * gain;
            kept[size_t(b) * n + i] = float(q[i]);
        }
        // The sums per cell use the stored (single-precision) values, so that
        // they agree with what the fits see.
        for (int j = 0; j < g.segments; ++j) {
            double s0 = 0, s1 = 0;
            for (int64_t x = g.seg[size_t(j)]; x < g.seg[size_t(j) + 1]; ++x) {
                const double v = kept[size_t(b) * n + size_t(x)];
                s0 += v;
                s1 += v * g.trend(x);
            }
            trends[(size_t(b) * size_t(g.segments) + size_t(j)) * 2] = s0;
            trends[(size_t(b) * size_t(g.segments) + size_t(j)) * 2 + 1] = s1;
        }
    }
    profile_spectra(layout, o, profiles.data(), c, p);
    cross.assign(c.begin(), c.end());
    power.assign(p.begin(), p.end());
    const AxisGeometry& pg = L.part[int(o)];
    if (pg.enabled && parts) {
        const size_t pb = size_t(pg.bins());
        c.resize(pb);
        p.resize(pb);
        out.part_cross[int(o)].resize(Layout::Impl::kParts * pb);
        out.part_power[int(o)].resize(Layout::Impl::kParts * pb);
        for (int q = 0; q < Layout::Impl::kParts; ++q) {
            spectra(layout, pg, profiles.data(), n, L.part_band0(int(o), q), L.part_band1(int(o), q),
                    size_t(L.part_start(int(o), q)), 8, c.data(), p.data());
            std::copy(c.begin(), c.end(), out.part_cross[int(o)].begin() + long(size_t(q) * pb));
            std::copy(p.begin(), p.end(), out.part_power[int(o)].begin() + long(size_t(q) * pb));
        }
    } else {
        out.part_cross[int(o)].clear();
        out.part_power[int(o)].clear();
    }
    if (!checks) {
        split.clear();
        active.clear();
        fine.clear();
        return;
    }
    // The difference between the two halves of each band, which no stripe
    // changes: a line there is the picture's.
    d.assign(size_t(g.bands) * n, 0.0);
    for (int b = 0; b < g.bands; ++b) {
        const int64_t b0 = g.band_start[size_t(b)], b1 = g.band_start[size_t(b) + 1], bm = (b0 + b1) / 2;
        if (bm <= b0 || b1 <= bm) continue;
        const double s0 = 1.0 / (double(bm - b0) * L.level), s1 = 1.0 / (double(b1 - bm) * L.level);
        for (size_t i = 0; i < n; ++i) {
            const double first = top_sums[size_t(b) * n + i], all = sums[size_t(b) * n + i];
            d[size_t(b) * n + i] = first * s0 - (all - first) * s1;
        }
    }
    profile_spectra(layout, o, d.data(), c, p);
    split.assign(p.begin(), p.end());
    // The activity along the stripes' direction, which no stripe changes
    // either (it adds the same to both samples of every difference) unless
    // it is clipped: bands with samples near the ends of the range are left
    // out.
    for (int b = 0; b < g.bands; ++b) {
        const int64_t lines = g.band_start[size_t(b) + 1] - g.band_start[size_t(b)];
        const double pairs = double(lines - 1);
        const bool clipped = near_end[size_t(b)] > kClippedShare;
        const double scale = pairs > 0 && !clipped ? 1.0 / (pairs * L.level) : 0.0;
        for (size_t i = 0; i < n; ++i) d[size_t(b) * n + i] = double(activity[size_t(b) * n + i]) * scale;
    }
    profile_spectra(layout, o, d.data(), c, p);
    active.assign(p.begin(), p.end());
    // The difference between alternate groups of lines in each band.
    for (int b = 0; b < g.bands; ++b) {
        const int64_t lines = g.band_start[size_t(b) + 1] - g.band_start[size_t(b)];
        int64_t even = 0;
        for (int64_t i = 0; i < lines; ++i) even += ((i / kFineGroup) % 2) == 0;
        const int64_t odd = lines - even;
        // A clipped stripe differs from group to group.
        if (even == 0 || odd == 0 || near_end[size_t(b)] > kClippedShare) {
            std::fill(d.begin() + long(size_t(b) * n), d.begin() + long(size_t(b + 1) * n), 0.0);
            continue;
        }
        const double s0 = 1.0 / (double(even) * L.level), s1 = 1.0 / (double(odd) * L.level);
        for (size_t i = 0; i < n; ++i) {
            const double e = even_sums[size_t(b) * n + i], all = sums[size_t(b) * n + i];
            d[size_t(b) * n + i] = e * s0 - (all - e) * s1;
        }
    }
    profile_spectra(layout, o, d.data(), c, p);
    fine.assign(p.begin(), p.end());
}

}  // namespace

Layout::Impl::~Impl() {
    std::lock_guard<std::mutex> hold(fftw_planner_lock());
    for (AxisGeometry& g : axis)
        if (g.plan) fftw_destroy_plan(static_cast<fftw_plan>(g.plan));
    for (AxisGeometry& g : part)
        if (g.plan) fftw_destroy_plan(static_cast<fftw_plan>(g.plan));
}

Layout::Layout(int64_t width, int64_t height, int bits, const Settings& settings) : impl_(new Impl) {
    if (width < 1 || height < 1) throw std::invalid_argument("plane size must be at least 1x1");
    if (bits < 8 || bits > 16) throw std::invalid_argument("bits must be 8 to 16");
    if (width > 65536 || height > 65536) throw std::invalid_argument("plane larger than 65536 samples a side");
    if (!(settings.min_period >= 2 && settings.max_period >= settings.min_period && settings.lookahead >= 0 &&
          settings.max_strength > 0))
        throw std::invalid_argument("bad stripe model settings");
    Impl& L = *impl_;
    L.width = width;
    L.height = height;
    L.bits = bits;
    L.settings = settings;
    L.level = std::ldexp(1.0, bits - 8);
    if (settings.axes != Axes::Horizontal) build_axis(L.axis[int(Orientation::Vertical)], width, height);
    if (settings.axes != Axes::Vertical) build_axis(L.axis[int(Orientation::Horizontal)], height, width);
    for (int o = 0; o < 2; ++o) {
        const AxisGeometry& g = L.axis[o];
        // Quarters hold four periods of the longest stripe the model looks
        // for in them (32 pixels), and four bands.
        if (g.enabled && g.bands >= 8 && g.length / 2 >= 128)
            build_axis(L.part[o], g.length / 2, g.across);
    }
}

Layout::~Layout() = default;
int64_t Layout::width() const { return impl_->width; }
int64_t Layout::height() const { return impl_->height; }
int Layout::bits() const { return impl_->bits; }
const Settings& Layout::settings() const { return impl_->settings; }

size_t FrameStats::bytes() const {
    size_t n = sizeof(*this);
    for (int o = 0; o < 2; ++o)
        n += (profiles[o].capacity() + cross[o].capacity() + power[o].capacity() + split[o].capacity() +
              activity[o].capacity() + fine_split[o].capacity() + part_cross[o].capacity() +
              part_power[o].capacity()) *
                 sizeof(float) +
             trends[o].capacity() * sizeof(double);
    return n;
}

namespace {

// Cross-band and per-band spectra of bands [b0, b1) of a set of profiles of
// `stride` samples each, over g.length samples from `start`; bands are taken
// in pairs when there are more than `max_transforms` of them.
void spectra(const Layout& layout, const AxisGeometry& g, const double* profiles, size_t stride, int b0, int b1,
             size_t start, int max_transforms, double* cross, double* power) {
    const size_t n = size_t(g.length), bins = size_t(g.bins());
    thread_local std::vector<double> in, pw, merged, prefix;
    thread_local std::vector<std::complex<double>> z, sum;
    in.assign(size_t(g.fft_size), 0.0);
    z.resize(bins);
    sum.assign(bins, 0.0);
    pw.assign(bins, 0.0);
    merged.resize(n);
    prefix.resize(n + 1);
    const size_t half = size_t(std::max(2.0, 0.75 * 1.5 * layout.impl().settings.max_period));
    // Enough transforms for the cross-band statistic, and no more.
    const int bands = b1 - b0, step = bands > max_transforms ? 2 : 1, count = bands / step;
    for (int sb = 0; sb < count; ++sb) {
        std::fill(merged.begin(), merged.end(), 0.0);
        for (int b = b0 + sb * step; b < b0 + (sb + 1) * step; ++b)
            for (size_t i = 0; i < n; ++i) merged[i] += profiles[size_t(b) * stride + start + i] / step;
        // Picture content of periods well beyond the longest stripe's is
        // taken out first (a moving average over half as much again as that
        // period), so that its main lobe does not cover the long periods.
        prefix[0] = 0;
        for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + merged[i];
        for (size_t i = 0; i < n; ++i) {
            const size_t a = i > half ? i - half : 0, b = std::min(n, i + half + 1);
            in[i] = (merged[i] - (prefix[b] - prefix[a]) / double(b - a)) * g.window[i] * g.spectrum_scale;
        }
        fftw_execute_dft_r2c(static_cast<fftw_plan>(g.plan), in.data(), reinterpret_cast<fftw_complex*>(z.data()));
        for (size_t k = 0; k < bins; ++k) {
            sum[k] += z[k];
            pw[k] += std::norm(z[k]);
        }
    }
    const double B = count;
    for (size_t k = 0; k < bins; ++k) {
        cross[k] = count > 1 ? (std::norm(sum[k]) - pw[k]) / (B * (B - 1)) : 0.0;
        power[k] = count > 0 ? pw[k] / B : 0.0;
    }
}

}  // namespace

void profile_spectra(const Layout& layout, Orientation o, const double* profiles, std::vector<double>& cross,
                     std::vector<double>& power) {
    const AxisGeometry& g = geometry(layout, o);
    cross.resize(size_t(g.bins()));
    power.resize(size_t(g.bins()));
    spectra(layout, g, profiles, size_t(g.length), 0, g.bands, 0, 16, cross.data(), power.data());
}

void measure(const Layout& layout, const ConstPlane& plane, FrameStats& out, int64_t frame) {
    const Layout::Impl& L = layout.impl();
    if (plane.width != L.width || plane.height != L.height || plane.bits != L.bits)
        throw std::invalid_argument("plane does not match the layout");
    thread_local std::vector<uint32_t> columns, rows, columns_top, rows_top, columns_act, rows_act, columns_even,
        rows_even;
    thread_local std::vector<double> near_v, near_h;
    // The statistics that tell textures from stripes change slowly: every
    // fourth frame is enough for them.
    const bool checks = frame % kCheckEvery == 0;
    const bool parts = frame % kPartsEvery == 0;
    if (L.bits == 8)
        sums<uint8_t>(L, plane, columns, rows, columns_top, rows_top, columns_act, rows_act, columns_even, rows_even,
                      near_v, near_h, checks);
    else
        sums<uint16_t>(L, plane, columns, rows, columns_top, rows_top, columns_act, rows_act, columns_even, rows_even,
                       near_v, near_h, checks);
    finish_axis(layout, Orientation::Vertical, columns, columns_top, columns_act, columns_even, near_v, checks, parts,
                out);
    finish_axis(layout, Orientation::Horizontal, rows, rows_top, rows_act, rows_even, near_h, checks, parts, out);
}

}  // namespace stripes
