// Slanted stripes, the sequential step: the window's tile sums, the
// picture's motion, the search for plane waves and the tracks' lives.
#include "stripe_model/oblique/oblique_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stripe_model/linalg.h"

namespace stripe_model {
namespace {

// Bins are counted in whole-bin steps of the N-point tile transform, so a distance of b bins is b
// / N cycles per pixel.
constexpr int N = TileGeometry::N;

// Splits a half-spectrum index, laid out row by row with kBinsX bins per row, into bin
// coordinates. Rows past N / 2 wrap to negative ky, so the last row, N - 1, becomes ky = -1.
void bin_of_index(int index, int& kx, int& ky) {
    kx = index % TileGeometry::kBinsX;
    ky = index / TileGeometry::kBinsX;
    if (ky > N / 2) ky -= N;
}

}  // namespace

// For example, u = 0.03 and v = 0.04 give a period of 1 / 0.05 = 20 pixels and an angle of about
// 53.13 degrees.
double WaveTrack::period() const { return 1.0 / std::hypot(u, v); }
double WaveTrack::angle() const { return std::atan2(v, u) * 180 / M_PI; }

ObliqueModel::ObliqueModel(const Layout& layout, int& next_track_id, Trace& trace)
    : layout_(layout),
      L(layout.impl()),
      P(layout.impl().params()),
      next_id_(next_track_id),
      trace_(trace),
      drift_(layout.impl().settings.lookahead),
      sum_median_(size_t(TileGeometry::kBins), 0.0) {}

// Adds the newest frame's per-bin tile medians to the running sums. Frames without a full median
// vector are skipped, so frames_ counts only contributing frames and sum_median_ / frames_ stays
// their mean.
void ObliqueModel::pushed(const Window& w) {
    const FrameRec& r = w.frames.back();
    if (r.stats.tile_median.size() == size_t(TileGeometry::kBins)) {
        for (size_t k = 0; k < sum_median_.size(); ++k) sum_median_[k] += r.stats.tile_median[k];
        frames_ += 1;
    }
}

// Undoes pushed() under the same size test, so the sums and frames_ stay in step with the window.
void ObliqueModel::leaving(const FrameRec& r) {
    if (r.stats.tile_median.size() == size_t(TileGeometry::kBins)) {
        for (size_t k = 0; k < sum_median_.size(); ++k) sum_median_[k] -= r.stats.tile_median[k];
        frames_ -= 1;
    }
    // Each track's per-frame caches hold only frames still in the window.
    for (WaveTrack& t : tracks_) {
        t.frames.erase(r.index);
        t.shift.erase(r.index);
    }
}

// Records one decision in the trace, with period and angle derived as in WaveTrack. The track id
// is 0 when there is no track.
void ObliqueModel::note(int64_t now, const WaveTrack* t, double u, double v, const char* stage, const Verdict& verdict,
                        double strength) {
    Decision d;
    d.orientation = Orientation::Oblique;
    d.period = 1.0 / std::hypot(u, v);
    d.angle = std::atan2(v, u) * 180 / M_PI;
    d.track = t ? t->id : 0;
    d.stage = stage;
    d.accepted = verdict.accepted;
    d.rule = verdict.rule;
    d.figures = verdict.figures;
    d.strength = strength;
    trace_.add(now, d);
}

bool ObliqueModel::refused(double u, double v) const {
    // The tolerance is applied to each axis separately, which makes the refusal area a square box
    // rather than a circle.
    const double tol = P.oblique_refusal_bins / N;
    for (const Refused& r : refused_)
        if (std::fabs(r.u - u) <= tol && std::fabs(r.v - v) <= tol) return true;
    return false;
}

// Returns the first track with any fitted harmonic within 2 bins of (u, v) on both axes. A
// detected line at a track's harmonic therefore counts as owned, not as a new candidate.
WaveTrack* ObliqueModel::owner(double u, double v) {
    const double tol = 2.0 / N;
    for (WaveTrack& t : tracks_)
        for (const TermBin& b : t.terms)
            if (std::fabs(b.U - u) <= tol && std::fabs(b.V - v) <= tol) return &t;
    return nullptr;
}

std::vector<const std::vector<float>*> ObliqueModel::sample(const Window& w, size_t most) const {
    std::vector<const std::vector<float>*> out;
    // The step is an integer, so more than `most` frames can be chosen: 30 frames with most = 12
    // give step 2 and 15 frames. The returned pointers point into the window and last only while
    // it holds those frames.
    const size_t step = std::max<size_t>(1, w.frames.size() / most);
    const size_t want = size_t(L.tiles.tiles()) * TileGeometry::kBins * 2;
    for (size_t i = 0; i < w.frames.size(); i += step)
        if (w.frames[i].stats.tile_spectra.size() == want) out.push_back(&w.frames[i].stats.tile_spectra);
    return out;
}

std::vector<int> ObliqueModel::select_orders(double u, double v) const {
    std::vector<int> orders = {1};
    std::vector<TermBin> have = {term_bin(L.tiles, u, v, 1)};
    // The fundamental is always kept. Further orders are tried up to max_order, until
    // oblique_max_harmonics orders are chosen.
    for (int k = 2; k <= P.max_order && int(orders.size()) < P.oblique_max_harmonics; ++k) {
        const TermBin b = term_bin(L.tiles, u, v, k);
        int kx, ky;
        bin_of_index(b.index, kx, ky);
        // Skips orders whose bin lies within 4 bins of zero frequency or on either axis.
        if (std::hypot(kx, ky) < 4 || kx == 0 || ky == 0) continue;
        bool near = false;
        for (const TermBin& h : have) {
            int hx, hy;
            bin_of_index(h.index, hx, hy);
            // Skips orders that land within 5 bins, on both axes, of an order already kept.
            near |= std::abs(hx - kx) <= 5 && std::abs(hy - ky) <= 5;
        }
        if (near) continue;
        // This is reached only after the skips above, so a skipped order above 4 does not end the
        // loop.
        if (k > 4) break;  // short periods: a few low orders say all a stripe's shape can
        // Keeps an order only if the mean median spectrum stands out there by oblique_harmonic_z.
        if (ring_z(sum_median_, kx, ky, frames_, P) >= P.oblique_harmonic_z) {
            orders.push_back(k);
            have.push_back(b);
        }
    }
    return orders;
}

void ObliqueModel::search(const Window& w, int64_t now) {
    searched_ = now;
    int looked = 0;
    bool have_lines = false;
    std::vector<WaveLine> lines;
    // Candidates come from the window's mean tile median spectrum. Lines that an existing track
    // owns only refresh that track's last_seen.
    for (const WaveLine& line : detect_waves(sum_median_, frames_, L.settings)) {
        if (WaveTrack* t = owner(line.u, line.v)) {
            t->last_seen = now;
            continue;
        }
        if (refused(line.u, line.v)) continue;
        // Only lines that are neither owned nor refused count toward the oblique_candidates limit.
        if (looked++ >= P.oblique_candidates) break;
        const std::vector<const std::vector<float>*> frames = sample(w, 12);
        double u = line.u, v = line.v;
        refine_wave(L.tiles, frames, u, v);
        WaveEvidence e;
        e.period = 1.0 / std::hypot(u, v);
        e.angle = std::atan2(v, u) * 180 / M_PI;
        e.strength = line.amplitude;
        e.max_strength = L.settings.max_strength;
        e.min_period = L.settings.min_period;
        e.max_period = std::min(P.oblique_max_period, L.settings.max_period);
        e.coherence = tile_coherence(L.tiles, frames, term_bin(L.tiles, u, v, 1));
        // Picture lines are computed at most once per search, and only when some candidate reaches
        // judging.
        if (!have_lines) lines = picture_lines(sum_median_, frames_, P.oblique_lattice_z, P), have_lines = true;
        if (!lattice_of(lines, u, v, line.amplitude, e.lattice))
            crowded(lines, u, v, line.amplitude, P, e.lattice);
        const Verdict verdict = judge_wave(e, P);
        if (!verdict.accepted) {
            note(now, nullptr, u, v, "candidate", verdict, verdict.action == Action::StrongLine ? e.strength : 0.0);
            // Both the detected frequency and the refined one are refused until horizon(now). For
            // example, with lookahead 5 and now 100, they stay refused through frame 112.
            refused_.push_back({line.u, line.v, horizon(now)});
            refused_.push_back({u, v, horizon(now)});
            continue;
        }
        WaveTrack t;
        t.id = next_id_++;
        t.u = u, t.v = v;
        t.orders = select_orders(u, v);
        // terms[h] corresponds to orders[h], and estimate() relies on that order.
        for (int k : t.orders) t.terms.push_back(term_bin(L.tiles, u, v, k));
        t.created = t.last_seen = now;
        tracks_.push_back(std::move(t));
        note(now, &tracks_.back(), u, v, "candidate", verdict);
    }
}

void ObliqueModel::model_frame(const Window& w, int64_t now, FrameModel& out) {
    // The test is until < now, so an entry stays refused through its own frame `until`.
    refused_.erase(std::remove_if(refused_.begin(), refused_.end(), [&](const Refused& r) { return r.until < now; }),
                   refused_.end());
    // searched_ starts at INT64_MIN / 2, so the first call always searches.
    if (now - searched_ >= P.oblique_every) search(w, now);
    for (WaveTrack& t : tracks_) {
        if (t.state != TrackState::Active) continue;
        Component c;
        if (fit(t, w, now, c)) out.components.push_back(std::move(c));
    }
    for (size_t i = 0; i < tracks_.size();) {
        WaveTrack& t = tracks_[i];
        // For example, with lookahead 5 and now 100, an active track is gone when neither
        // last_seen nor last_emitted is 88 or later.
        const bool gone = t.state != TrackState::Active ||
                          std::max(t.last_seen, t.last_emitted) < now - 2 * L.settings.lookahead - 2;
        if (!gone) {
            ++i;
            continue;
        }
        // A track that has left the Active state has its frequency refused, so the next search
        // does not restart it at once.
        if (t.state != TrackState::Active) refused_.push_back({t.u, t.v, horizon(now)});
        // Only tracks that emitted are kept, in retired_, for report(). Their frame cache is
        // dropped. i is not advanced after an erase.
        if (!t.ranges.empty()) {
            t.frames.clear();
            retired_.push_back(std::move(t));
        }
        tracks_.erase(tracks_.begin() + long(i));
    }
}

void ObliqueModel::report(std::vector<StripeReport>& out) const {
    // Reports each track that emitted: retired tracks first, then live ones. Strength and drift
    // are medians over the emitted frames.
    auto add = [&](const WaveTrack& t) {
        if (t.ranges.empty()) return;
        StripeReport r;
        r.orientation = Orientation::Oblique;
        r.period = t.period();
        r.angle = t.angle();
        r.harmonics = t.harmonics_max;
        r.strength = median(t.strengths);
        r.drift = median(t.drifts);
        r.region = Rect{0, 0, L.width, L.height};
        r.frames = t.ranges;
        out.push_back(r);
    };
    for (const WaveTrack& t : retired_) add(t);
    for (const WaveTrack& t : tracks_) add(t);
}

}  // namespace stripe_model
