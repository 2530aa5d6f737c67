// The model step: candidates judged by the arbiter and made tracks.
#include <algorithm>
#include <cmath>
#include "stripe_model/model_impl.h"

namespace stripe_model {

Model::Impl::Spectra Model::Impl::texture_spectra(int o, const Candidate& c) const {
    const int q = c.quarter();
    if (q >= 0) return {&L.part[o], &win.part_cross[o][size_t(q)], &win.part_power[o][size_t(q)], win.part_frames[o]};
    const bool average = c.source == kAverage;
    return {&L.axis[o], average ? &win.avg_cross[o] : &win.sum_cross[o],
            average ? &win.avg_power[o] : &win.sum_power[o], win.count()};
}

CandidateEvidence Model::Impl::candidate_evidence(int o, const Candidate& c) const {
    CandidateEvidence e;
    e.frequency = c.f;
    e.strength = std::sqrt(c.power / (c.quarter() >= 0 ? win.part_frames[o] : win.count()));
    e.max_strength = L.settings.max_strength;
    e.min_frequency = 1.0 / (P.track_period_margin * L.settings.max_period);
    e.max_frequency = std::min(0.5 + 1e-12, 1.0 / L.settings.min_period + 1e-9);
    return e;
}

void Model::Impl::add_texture(int o, const Candidate& c, CandidateEvidence& e) const {
    const Spectra s = texture_spectra(o, c);
    e.texture = texture_line(*s.g, c.f, *s.cross, *s.power, s.count, P);
    e.texture_measured = true;
}

// The texture cues at f's fundamental and second harmonic (higher terms
// of a faint stripe are too weak to compare), against the stripe's own
// line over as many frames as the cues hold.
void Model::Impl::add_cues(int o, double f, const std::vector<int>& orders, CandidateEvidence& e, bool every) const {
    const AxisGeometry& g = L.axis[o];
    const std::vector<double>& pw = win.sum_power[o];
    const size_t bins = size_t(g.bins());
    if (win.sum_cue[o][0].size() != bins || pw.size() != bins || !(win.checked_frames[o] > 0.5)) return;
    e.cues_measured = true;
    const double checked_share = win.checked_frames[o] / std::max(1.0, win.window_frames[o]);
    for (int k : orders) {
        if (k > P.split_orders && !every) continue;
        const double fr = alias(k * f);
        if (fr * double(g.length) < P.min_cycles) continue;
        const double stripe = window_line(g, pw, fr, P).excess * checked_share;
        for (int i = 0; i < kCueCount; ++i)
            e.cues[i].push_back({k, fr, stripe, window_line(g, win.sum_cue[o][i], fr, P)});
    }
    // Lines of text through a zoom show a harmonic of their spacing as a
    // line of its own before their spacing comes up again: the activity at
    // the subharmonics too, against the candidate's own power over its
    // terms (the spacing's own line may be faint in the levels: the
    // detail, not the mean, is in the lines of ink). (Not for a comb:
    // its period is a whole number of pixels, found as such, not a
    // harmonic seen first.)
    double own = 0;
    for (int k : orders) own += std::max(0.0, window_line(g, pw, alias(k * f), P).excess) * checked_share;
    for (int k = 2; k <= P.activity_subharmonics && !every; ++k) {
        const double fr = f / k;
        if (fr * double(g.length) < P.min_cycles) break;
        e.cues[kActivityCueIndex].push_back({-k, fr, own, window_line(g, win.sum_cue[o][kActivityCueIndex], fr, P)});
    }
}

void Model::Impl::add_motion(int o, const Candidate& c, double f, const std::vector<int>& orders, int64_t now,
                             CandidateEvidence& e) const {
    const AxisGeometry& g = L.axis[o];
    std::vector<double> combs = {f};
    for (const Track& t : tracks)
        if (int(t.o) == o) combs.push_back(t.f);
    const int q = c.quarter();
    const int b0 = q >= 0 ? L.part_band0(o, q) : 0, b1 = q >= 0 ? L.part_band1(o, q) : g.bands;
    e.motion = measure_picture_motion(g, win, o, f, orders, combs, b0, b1, now, P);
    e.motion_measured = true;
}

// Whether a candidate refused for its strength would have been taken as
// a stripe by every other rule.
bool Model::Impl::strength_alone(int o, const Candidate& c, const CandidateEvidence& strong, int64_t now) const {
    if (strong.strength > P.notice_ceiling * strong.max_strength) return false;
    CandidateEvidence e = strong;
    e.strength = 0;
    add_texture(o, c, e);
    add_cues(o, c.f, select_orders(L, win, tracks, refusals, o, c.f, win.count(), now, c.quarter()), e);
    return judge_candidate(e, P).accepted;
}

// The refusal a candidate's verdict calls for. A comb refused refuses
// nothing: its lines, the fundamental among them, may still be a stripe of
// a period near the whole one, judged on its own.
void Model::Impl::act(int o, const Candidate& c, double f, const Verdict& v, int64_t now) {
    const double detected = c.f;
    if (c.period > 0) return;
    switch (v.action) {
        case Action::StrongLine:
            refuse(o, detected, now);
            refusals.add(RefusalKind::PictureLine, o, detected, horizon(now));
            break;
        case Action::RefuseFrequency:
            refuse(o, detected, now);
            break;
        case Action::RefuseHarmonics:
        case Action::PictureLine:
            for (int k = 1; k * f <= 0.5; ++k) refuse(o, alias(k * f), now);
            refuse(o, detected, now);
            if (v.action == Action::PictureLine) refusals.add(RefusalKind::PictureLine, o, f, horizon(now));
            break;
        default:
            break;
    }
}

void Model::Impl::run_detection(int64_t now) {
    // The searches on the window's average and on the quarters run every
    // few frames only.
    const bool slow_round = now - avg_at >= P.average_every || now == 0;
    const bool comb_round = slow_round && P.comb_search && (now - comb_at >= P.comb_every || now == 0);
    for (int o = 0; o < 2; ++o) {
        const AxisGeometry& g = L.axis[o];
        if (!g.enabled || g.bands < 2) continue;
        for (const Candidate& c : gather_candidates(layout, win, o, slow_round, comb_round, refusals)) {
            if (Track* t = owner(o, c.f)) {
                t->last_seen = now;
                continue;
            }
            if (c.period == 0 && refused(o, c.f, now)) continue;
            const CandidateEvidence e = candidate_evidence(o, c);
            const Verdict v = judge_candidate(e, P);
            if (!v.accepted && v.action == Action::StrongLine) {
                note(now, o, c.f, 0, "candidate", v, e.strength, strength_alone(o, c, e, now));
                act(o, c, c.f, v, now);
                continue;
            }
            new_track(o, c, e, now);
        }
    }
    if (slow_round) avg_at = now;
    if (comb_round) comb_at = now;
}

void Model::Impl::new_track(int o, const Candidate& c, CandidateEvidence e, int64_t now) {
    const AxisGeometry& g = L.axis[o];
    double f = c.f;
    if ((c.period == 0 && refused(o, f, now)) || owner(o, f)) return;
    add_texture(o, c, e);
    Verdict v = judge_candidate(e, P);
    if (!v.accepted) {
        note(now, o, c.f, 0, "candidate", v);
        act(o, c, f, v, now);
        return;
    }
    // The frequency from the strongest few terms together; a whole-pixel
    // period's is exact, and its comb's lines with evidence are its terms.
    const int q = c.quarter();
    const double count = win.count();
    std::vector<int> orders =
        c.period > 0 ? comb_orders(L, tracks, refusals, o, c, now) : select_orders(L, win, tracks, refusals, o, f, count, now, q);
    if (orders.empty()) return;
    if (c.period == 0) {
        const std::vector<double>& cross = c.source == kAverage ? win.avg_cross[o] : win.sum_cross[o];
        std::vector<std::pair<double, int>> strongest;
        for (int k : orders) strongest.push_back({-cross[size_t(bin_of(g, k * f))], k});
        std::sort(strongest.begin(), strongest.end());
        std::vector<int> use;
        for (size_t i = 0; i < strongest.size() && int(i) < P.refine_terms; ++i) use.push_back(strongest[i].second);
        if (f < P.refine_below) f = refine_frequency(L, win, o, f, use, c.source == kAverage);
    }
    if (c.period == 0) orders = select_orders(L, win, tracks, refusals, o, f, count, now, q);
    // The track's period is the refined one: a peak found within the
    // periods looked for may refine to one beyond them (a still roof's
    // rows under sensor noise: found every 72 px, refined to 85 px, past
    // the longest of 80), and the period range judges what is tracked.
    e.frequency = f;
    add_cues(o, f, c.period > 0 ? c.clearest : orders, e, c.period > 0);
    v = judge_candidate(e, P);
    if (v.accepted) {
        add_motion(o, c, f, orders, now, e);
        v = judge_candidate(e, P);
    }
    if (!v.accepted) {
        note(now, o, f, 0, "candidate", v);
        act(o, c, f, v, now);
        return;
    }
    Track t;
    t.id = next_track_id++;
    t.o = Orientation(o);
    t.f = f;
    t.detected_f = f;
    t.quarter = q >= 0;
    t.created = now;
    t.last_seen = now;
    t.orders = orders;
    t.period = c.period;
    t.b0 = 0;
    t.b1 = g.bands;
    t.j0 = 0;
    t.j1 = g.segments;
    build_basis(t, g);
    tracks.push_back(std::move(t));
    for (FrameRec& r : win.frames) compute_dots(tracks.back(), g, r);
    rebuild(o);
    note(now, o, f, tracks.back().id, "candidate", v);
}

}  // namespace stripe_model
