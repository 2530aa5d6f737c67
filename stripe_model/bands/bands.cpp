// Rolling bands: the window's row levels demodulated at the band's roll.
#include "stripe_model/bands/bands.h"

#include <algorithm>
#include <cmath>

#include "stripe_model/also_avx2.h"
#include "stripe_model/measure/geometry.h"
#include "stripe_model/trace.h"

namespace stripe_model {

namespace {

using cd = std::complex<double>;

double wrap(double a) { return std::remainder(a, 2 * M_PI); }

// re[y] += tr x row[y] and im[y] += ti x row[y]: what adding the complex
// (tr, ti) times row[y] does to each part, the parts kept apart so that
// whole vectors of rows go at once.
STRIPE_MODEL_ALSO_AVX2 void add_turned(double* re, double* im, const double* row, double tr, double ti, size_t n) {
    for (size_t y = 0; y < n; ++y) {
        re[y] += tr * row[y];
        im[y] += ti * row[y];
    }
}

}  // namespace

// The window's frames as the logarithm of each row's mean level above black
// (whole width and per band of columns), each row's weighted mean over the
// window taken out, and the weights: a Hann taper over the frames, and per
// row whether it is lit enough on every frame for its logarithm to mean
// anything (and not so bright that clipping flattens it).
struct RollingBands::Rows {
    int64_t height = 0;  // samples along the picture's height
    int64_t block = 1;   // rows per sample
    int64_t rows = 0;    // the picture's height
    int bands = 0;
    std::vector<int64_t> t;       // frame index per frame
    std::vector<double> taper;    // per frame
    std::vector<double> all;      // [frame][row]
    std::vector<double> per;      // [band][frame][row]
    std::vector<double> lit;      // [row]: 1 or 0, whole width
    std::vector<double> band_lit; // [band][row]
    size_t frames() const { return t.size(); }

    // The rows' sum over the frames of taper x e^{i v t} x value, over the
    // taper's sum, for frames [i0, i1): what turns at v, at rest.
    void demodulate(const std::vector<double>& x, size_t offset, double v, size_t i0, size_t i1,
                    std::vector<cd>& out) const {
        const size_t H = size_t(height);
        thread_local std::vector<double> re, im;
        re.assign(H, 0.0);
        im.assign(H, 0.0);
        double sum = 0;
        for (size_t i = i0; i < i1; ++i) {
            const cd turn = taper[i] * std::polar(1.0, wrap(v * double(t[i])));
            sum += taper[i];
            add_turned(re.data(), im.data(), x.data() + offset + i * H, turn.real(), turn.imag(), H);
        }
        out.resize(H);
        for (size_t y = 0; y < H; ++y) out[y] = cd(re[y], im[y]);
        if (sum > 0)
            for (cd& d : out) d /= sum;
    }
};

namespace {

// The least-squares amplitude of one complex sinusoid at f (cycles per row)
// along the samples, each the mean of `block` rows: the mean's loss at f
// made good.
cd fit_at(const std::vector<cd>& d, const double* w, double f, int64_t block) {
    cd s(0, 0);
    double n = 0;
    const double b = double(block);
    for (size_t y = 0; y < d.size(); ++y) {
        if (w[y] == 0) continue;
        s += d[y] * std::polar(1.0, -2 * M_PI * f * (b * double(y) + 0.5 * (b - 1)));
        n += w[y];
    }
    const double box = block == 1 ? 1.0 : std::sin(M_PI * f * b) / (b * std::sin(M_PI * f));
    return n > 0 && box > 0 ? s / (n * box) : cd(0, 0);
}

// fit_at's factors for each sample at f, for fits of many rows at one f.
void turns_at(size_t samples, double f, int64_t block, std::vector<cd>& out) {
    const double b = double(block);
    out.resize(samples);
    for (size_t y = 0; y < samples; ++y) out[y] = std::polar(1.0, -2 * M_PI * f * (b * double(y) + 0.5 * (b - 1)));
}

// fit_at with its factors at f taken from `turns`.
cd fit_turned(const std::vector<cd>& d, const double* w, const std::vector<cd>& turns, double f, int64_t block) {
    cd s(0, 0);
    double n = 0;
    const double b = double(block);
    for (size_t y = 0; y < d.size(); ++y) {
        if (w[y] == 0) continue;
        s += d[y] * turns[y];
        n += w[y];
    }
    const double box = block == 1 ? 1.0 : std::sin(M_PI * f * b) / (b * std::sin(M_PI * f));
    return n > 0 && box > 0 ? s / (n * box) : cd(0, 0);
}

double power(const std::vector<cd>& d, const double* w) {
    double p = 0;
    for (size_t y = 0; y < d.size(); ++y) p += w[y] * std::norm(d[y]);
    return p;
}

// The rows' frequency: the mean phase step from row to row, refined to the
// best fit near it.
double row_frequency(const std::vector<cd>& d, const double* w, int64_t block) {
    cd step(0, 0);
    for (size_t y = 0; y + 1 < d.size(); ++y) step += w[y] * w[y + 1] * d[y + 1] * std::conj(d[y]);
    double f = std::arg(step) / (2 * M_PI * double(block)), best = std::abs(fit_at(d, w, f, block));
    const double span = 1.0 / double(d.size() * size_t(block));
    for (int k = -20; k <= 20; ++k) {
        const double g = f + span * k / 20.0;
        const double a = std::abs(fit_at(d, w, g, block));
        if (a > best) best = a, f = g;
    }
    return f;
}

}  // namespace

RollingBands::RollingBands(const Layout& layout, int& next_track_id, Trace& trace)
    : L(layout.impl()), P(layout.impl().params()), next_id_(next_track_id), trace_(trace) {}

RollingBands::~RollingBands() = default;

BandEvidence RollingBands::evidence(const Rows& r, double roll) const {
    BandEvidence e;
    e.roll = roll;
    const size_t n = r.frames(), H = size_t(r.height);
    std::vector<cd> d;
    r.demodulate(r.all, 0, roll, 0, n, d);
    const double total = power(d, r.lit.data());
    if (total <= 0) return e;
    e.frequency = row_frequency(d, r.lit.data(), r.block);
    std::vector<cd> turns;
    turns_at(H, e.frequency, r.block, turns);
    e.c = fit_turned(d, r.lit.data(), turns, e.frequency, r.block);
    double lit = 0;
    for (double w : r.lit) lit += w;
    e.coherence = std::norm(e.c) * lit / total;
    e.gain = 2 * std::abs(e.c);
    if (e.gain <= 0) return e;
    // Every band of columns.
    double spread = 0, counted = 0;
    for (int b = 0; b < r.bands; ++b) {
        const double* w = r.band_lit.data() + size_t(b) * H;
        double bl = 0;
        for (size_t y = 0; y < H; ++y) bl += w[y];
        if (bl < 0.5 * lit) continue;
        std::vector<cd> db;
        r.demodulate(r.per, size_t(b) * n * H, roll, 0, n, db);
        spread += std::norm(fit_turned(db, w, turns, e.frequency, r.block) - e.c);
        counted += 1;
    }
    e.spread = counted > 0 ? std::sqrt(spread / counted) / std::abs(e.c) : 1e9;
    // Both halves of the window.
    std::vector<cd> d1, d2;
    r.demodulate(r.all, 0, roll, 0, n / 2, d1);
    r.demodulate(r.all, 0, roll, n / 2, n, d2);
    e.change = std::abs(fit_turned(d1, r.lit.data(), turns, e.frequency, r.block) -
                        fit_turned(d2, r.lit.data(), turns, e.frequency, r.block)) /
               std::abs(e.c);
    const double period = std::fabs(1.0 / e.frequency);
    e.valid = period >= P.band_min_period && period <= P.band_max_heights * double(r.rows);
    return e;
}

void RollingBands::note(int64_t now, const BandEvidence& e, bool accepted, const char* rule, int track) {
    Decision d;
    d.orientation = Orientation::Horizontal;
    // Beyond a thousand heights the phase hardly steps down the rows: no period.
    d.period = std::fabs(e.frequency) * 1000 * double(L.height) > 1 ? std::fabs(1.0 / e.frequency) : 0;
    d.angle = 90;
    d.track = track;
    d.stage = "candidate";
    d.accepted = accepted;
    d.rule = rule;
    d.figures = printed("rolling band: roll %.2f rad/frame, peak %.1f x median, coherence %.2f, column spread %.2f, "
                        "halves apart %.2f, gain %.2f%%", e.roll, e.peak_ratio, e.coherence, e.spread, e.change,
                        100 * e.gain);
    trace_.add(now, d);
}

// The rolls where the window's temporal power stands out of its
// neighbourhood (the picture's own changes fall off from rest; noise spreads
// over every roll), the most distinct first, and whether what turns there
// is a band.
void RollingBands::search(const Rows& r, int64_t now) {
    const size_t n = r.frames();
    const double step = M_PI / (2.0 * double(n));
    std::vector<double> rolls, energy;
    std::vector<cd> d;
    for (double v = P.band_min_roll; v <= M_PI + 1e-9; v += step) {
        r.demodulate(r.all, 0, v, 0, n, d);
        rolls.push_back(v);
        energy.push_back(power(d, r.lit.data()));
    }
    const size_t m = rolls.size();
    if (m < 8) return;
    // The taper's main lobe spans two steps of 2 pi / n (eight of the grid)
    // each side; the neighbourhood is a quarter turn each side beyond it.
    const size_t lobe = 8, reach = std::max<size_t>(lobe + 8, size_t(M_PI / 4 / step));
    std::vector<std::pair<double, size_t>> peaks;  // (ratio, index)
    std::vector<double> around;
    for (size_t i = 1; i < m; ++i) {
        if (energy[i] < energy[i - 1] || (i + 1 < m && energy[i] < energy[i + 1])) continue;
        around.clear();
        for (size_t j = i > reach ? i - reach : 0; j < std::min(m, i + reach + 1); ++j)
            if (j + lobe < i || j > i + lobe) around.push_back(energy[j]);
        if (around.size() < 4) continue;
        std::nth_element(around.begin(), around.begin() + long(around.size() / 2), around.end());
        const double median = around[around.size() / 2];
        peaks.push_back({median > 0 ? energy[i] / median : 1e9, i});
    }
    std::sort(peaks.rbegin(), peaks.rend());
    if (peaks.size() > 3) peaks.resize(3);
    BandEvidence e;
    const char* rule = "band roll not distinct";
    for (const auto& [ratio, k] : peaks) {
        double v = rolls[k];
        if (k + 1 < m) {  // the parabola's vertex through the peak
            const double a = energy[k - 1], b = energy[k], c = energy[k + 1];
            const double den = a - 2 * b + c;
            if (den < 0) v += step * std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
        }
        e = evidence(r, v);
        e.peak_ratio = ratio;
        rule = !e.valid                             ? "band period"
               : e.peak_ratio < P.band_peak_ratio   ? "band roll not distinct"
               : e.coherence < P.band_min_coherence ? "band not one sinusoid"
               : e.spread > P.band_max_spread       ? "band not across the width"
               : e.change > P.band_max_change       ? "band not steady"
               : e.gain < P.band_min_gain           ? "band too faint"
               : e.gain > P.band_max_gain           ? "band too strong"
                                                    : nullptr;
        if (!rule) break;
    }
    if (rule) {
        if (active_) retired_.push_back(track_), active_ = false;
        if (!peaks.empty()) note(now, e, false, rule, 0);
        return;
    }
    const double tol = 0.5 / double(r.rows);
    if (!active_ || std::fabs(track_.frequency - e.frequency) > tol ||
        std::fabs(wrap(track_.roll - e.roll)) > 2 * M_PI / double(n)) {
        if (active_) retired_.push_back(track_);
        track_ = BandTrack();
        track_.id = next_id_++;
        active_ = true;
    }
    track_.roll = e.roll;
    track_.frequency = e.frequency;
    note(now, e, true, "accepted", track_.id);
}

// The band at frame `now`: the fundamental, and its second harmonic where
// it turns away from rest and holds a share of the fundamental.
bool RollingBands::emit(const Rows& r, int64_t now, Component& out) {
    const size_t n = r.frames();
    const double f = std::fabs(track_.frequency);
    out = Component();
    out.orientation = Orientation::Horizontal;
    out.frequency = f;
    out.effect = Effect::Gain;
    out.black = L.settings.black * L.level;
    out.region = {Rect{0, 0, L.width, L.height}};
    out.track = track_.id;
    double fundamental = 0;
    for (int k = 1; k <= 2; ++k) {
        const double roll = wrap(k * track_.roll);
        if (k > 1 && std::fabs(roll) < P.band_min_roll) break;
        std::vector<cd> d;
        r.demodulate(r.all, 0, roll, 0, n, d);
        const cd c = fit_at(d, r.lit.data(), k * track_.frequency, r.block);
        cd a = 2.0 * c * std::polar(1.0, -roll * double(now));
        if (track_.frequency < 0) a = std::conj(a);
        if (k == 1) {
            fundamental = std::abs(a);
            if (fundamental < P.band_min_gain) return false;
        } else if (std::abs(a) < P.band_harmonic_share * fundamental) {
            break;
        }
        out.harmonics.push_back(Harmonic{k, a.real(), -a.imag()});
    }
    return true;
}

namespace {

// Samples along the height and rows per sample.
std::pair<int64_t, int64_t> samples(const Layout::Impl& L) {
    const int64_t rows = L.axis[int(Orientation::Horizontal)].length;
    const int64_t block = std::max<int64_t>(1, rows / L.params().band_max_samples);
    return {rows / block, block};
}

int groups(const Layout::Impl& L) {
    return std::min(L.axis[int(Orientation::Horizontal)].bands, L.params().band_max_groups);
}

}  // namespace

void band_logs(const Layout::Impl& L, const std::vector<float>& rows_in, FrameStats& out) {
    const Parameters& P = L.params();
    const AxisGeometry& g = L.axis[int(Orientation::Horizontal)];
    const size_t rows = size_t(g.length), B = size_t(g.bands), block = size_t(samples(L).second);
    const size_t H = rows / block, G = size_t(groups(L));
    const double black = L.settings.black, low = P.band_min_level, top = 255.0 - black - low;
    out.band_log.assign(H, 0.0);
    out.band_log_per.assign(G * H, 0.0f);
    out.band_lit.assign(H, 1);
    out.band_lit_per.assign(G * H, 1);
    thread_local std::vector<double> level;
    level.resize(H);
    for (size_t j = 0; j < G; ++j) {
        // The group's bands of columns, their rows in blocks.
        const size_t b0 = j * B / G, b1 = (j + 1) * B / G;
        const double share = double(g.band_start[b1] - g.band_start[b0]) / double(g.across);
        std::fill(level.begin(), level.end(), 0.0);
        for (size_t b = b0; b < b1; ++b) {
            const double part = double(g.band_start[b + 1] - g.band_start[b]) / double(g.band_start[b1] - g.band_start[b0]);
            for (size_t y = 0; y < H * block; ++y)
                level[y / block] += part * (double(rows_in[b * rows + y]) - black) / double(block);
        }
        for (size_t y = 0; y < H; ++y) {
            const double v = level[y];
            out.band_log[y] += share * v;
            if (v < low || v > top) out.band_lit_per[j * H + y] = 0;
            out.band_log_per[j * H + y] = float(std::log(std::max(v, low)));
        }
    }
    for (size_t y = 0; y < H; ++y) {
        if (out.band_log[y] < low || out.band_log[y] > top) out.band_lit[y] = 0;
        out.band_log[y] = std::log(std::max(out.band_log[y], low));
    }
}

// The window's rows: every frame's logarithms, each row's tapered mean over
// the window out; per band of columns only where `per_band`.
void RollingBands::gather(const Window& w, bool per_band, Rows& r) {
    const AxisGeometry& g = L.axis[int(Orientation::Horizontal)];
    const size_t H = size_t(samples(L).first), B = size_t(groups(L));
    r.height = int64_t(H);
    r.block = samples(L).second;
    r.rows = g.length;
    r.bands = per_band ? int(B) : 0;
    r.t.clear();
    std::vector<const FrameStats*> in;
    for (const FrameRec& f : w.frames)
        if (f.stats.band_log.size() == H) {
            r.t.push_back(f.index);
            in.push_back(&f.stats);
        }
    const size_t n = in.size();
    r.taper.resize(n);
    double taper_sum = 0;
    for (size_t j = 0; j < n; ++j) {
        r.taper[j] = 0.5 - 0.5 * std::cos(2 * M_PI * double(j + 1) / double(n + 1));
        taper_sum += r.taper[j];
    }
    // Each row's sum over the frames in frame order, frame by frame along
    // the rows (the frames' rows lie one after another).
    std::vector<double> mean(H);
    auto demean = [&](std::vector<double>& x, size_t offset) {
        std::fill(mean.begin(), mean.end(), 0.0);
        for (size_t j = 0; j < n; ++j) {
            const double* row = x.data() + offset + j * H;
            for (size_t y = 0; y < H; ++y) mean[y] += r.taper[j] * row[y];
        }
        for (size_t y = 0; y < H; ++y) mean[y] /= taper_sum;
        for (size_t j = 0; j < n; ++j) {
            double* row = x.data() + offset + j * H;
            for (size_t y = 0; y < H; ++y) row[y] -= mean[y];
        }
    };
    r.all.resize(n * H);
    r.lit.assign(H, 1.0);
    for (size_t j = 0; j < n; ++j)
        for (size_t y = 0; y < H; ++y) {
            r.all[j * H + y] = in[j]->band_log[y];
            if (!in[j]->band_lit[y]) r.lit[y] = 0;
        }
    demean(r.all, 0);
    if (!per_band) return;
    r.per.resize(B * n * H);
    r.band_lit.assign(B * H, 1.0);
    for (size_t b = 0; b < B; ++b)
        for (size_t j = 0; j < n; ++j)
            for (size_t y = 0; y < H; ++y) {
                r.per[(b * n + j) * H + y] = in[j]->band_log_per[b * H + y];
                if (!in[j]->band_lit_per[b * H + y]) r.band_lit[b * H + y] = 0;
            }
    for (size_t b = 0; b < B; ++b) demean(r.per, b * n * H);
}

void RollingBands::model_frame(const Window& w, int64_t now, FrameModel& out) {
    const AxisGeometry& g = L.axis[int(Orientation::Horizontal)];
    if (!g.enabled || L.settings.black < 0) return;
    const bool searching = now - searched_ >= P.band_search_every;
    if (!searching && !active_) return;
    if (!rows_) rows_ = std::make_unique<Rows>();
    Rows& r = *rows_;
    gather(w, searching, r);
    if (r.frames() < size_t(P.band_min_frames)) return;
    if (searching) {
        searched_ = now;
        search(r, now);
    }
    if (!active_) return;
    Component c;
    if (!emit(r, now, c)) return;
    // A row track found at the band's frequency or its second harmonic is
    // the same band seen as a still stripe: the band takes its place.
    const double tol = 0.5 / double(g.length);
    out.components.erase(std::remove_if(out.components.begin(), out.components.end(),
                                        [&](const Component& o) {
                                            return o.orientation == Orientation::Horizontal &&
                                                   (std::fabs(o.frequency - c.frequency) < tol ||
                                                    std::fabs(o.frequency - 2 * c.frequency) < tol);
                                        }),
                         out.components.end());
    BandTrack& t = track_;
    if (!t.ranges.empty() && t.ranges.back().second == now - 1)
        t.ranges.back().second = now;
    else
        t.ranges.push_back({now, now});
    t.strengths.push_back(100 * peak_deviation(c, L.bits));
    t.drifts.push_back(track_.frequency < 0 ? track_.roll : -track_.roll);
    t.harmonics_max = std::max(t.harmonics_max, int(c.harmonics.size()));
    out.components.push_back(std::move(c));
}

void RollingBands::report(std::vector<StripeReport>& out) const {
    auto add = [&](const BandTrack& t) {
        if (t.ranges.empty()) return;
        StripeReport s;
        s.orientation = Orientation::Horizontal;
        s.period = std::fabs(1.0 / t.frequency);
        s.angle = 90;
        s.harmonics = t.harmonics_max;
        s.effect = Effect::Gain;
        s.rolling = true;
        std::vector<double> v = t.strengths;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        s.strength = v[v.size() / 2];
        v = t.drifts;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        s.drift = v[v.size() / 2];
        s.region = Rect{0, 0, L.width, L.height};
        s.frames = t.ranges;
        out.push_back(s);
    };
    for (const BandTrack& t : retired_) add(t);
    if (active_) add(track_);
}

}  // namespace stripe_model
