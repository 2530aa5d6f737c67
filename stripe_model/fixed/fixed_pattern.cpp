// Fixed pattern: told from the picture by the picture's motion over it.
#include "stripe_model/fixed/fixed_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "stripe_model/cues/picture_motion.h"
#include "stripe_model/linalg.h"
#include "stripe_model/measure/geometry.h"

namespace stripe_model {

namespace {

// v at y by a cubic through its four nearest samples (Catmull-Rom); y within
// [1, n - 2).
double cubic_at(const double* v, double y) {
    const double fl = std::floor(y);
    const size_t i = size_t(fl);
    const double t = y - fl;
    const double p0 = v[i - 1], p1 = v[i], p2 = v[i + 1], p3 = v[i + 2];
    return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

// v less its mean over a box of 2 r + 1 positions, twice (a triangle of
// twice the width), over the positions seen.
void high_pass(std::vector<double>& v, const std::vector<uint8_t>& seen, int r) {
    const size_t n = v.size();
    std::vector<double> smooth = v, sum(n + 1), count(n + 1);
    for (int pass = 0; pass < 2; ++pass) {
        sum[0] = count[0] = 0;
        for (size_t x = 0; x < n; ++x) {
            sum[x + 1] = sum[x] + (seen[x] ? smooth[x] : 0.0);
            count[x + 1] = count[x] + (seen[x] ? 1.0 : 0.0);
        }
        std::vector<double> next(n, 0.0);
        for (size_t x = 0; x < n; ++x) {
            const size_t a = x >= size_t(r) ? x - size_t(r) : 0, b = std::min(n, x + size_t(r) + 1);
            const double c = count[b] - count[a];
            next[x] = c > 0 ? (sum[b] - sum[a]) / c : 0.0;
        }
        smooth.swap(next);
    }
    for (size_t x = 0; x < n; ++x) v[x] = seen[x] ? v[x] - smooth[x] : 0.0;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b, const std::vector<uint8_t>& seen) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t x = 0; x < a.size(); ++x) {
        if (!seen[x]) continue;
        ab += a[x] * b[x], aa += a[x] * a[x], bb += b[x] * b[x];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The mean square of a - b over the positions seen.
double mean_square(const std::vector<double>& a, const std::vector<double>* b, const std::vector<uint8_t>& seen) {
    double s = 0, n = 0;
    for (size_t x = 0; x < a.size(); ++x) {
        if (!seen[x]) continue;
        const double d = a[x] - (b ? (*b)[x] : 0.0);
        s += d * d, n += 1;
    }
    return n > 0 ? s / n : 0.0;
}

// v folded at a whole period: the mean over the positions seen at each
// phase, less the table's mean; every phase is seen when v is seen on at
// least a period's positions in a row.
std::vector<double> fold(const std::vector<double>& v, const std::vector<uint8_t>& seen, int period) {
    std::vector<double> sum(size_t(period), 0.0), count(size_t(period), 0.0);
    for (size_t x = 0; x < v.size(); ++x)
        if (seen[x]) sum[x % size_t(period)] += v[x], count[x % size_t(period)] += 1;
    double mean = 0;
    for (size_t k = 0; k < sum.size(); ++k) {
        sum[k] = count[k] > 0 ? sum[k] / count[k] : 0.0;
        mean += sum[k];
    }
    mean /= double(period);
    for (double& t : sum) t -= mean;
    return sum;
}

}  // namespace

bool picture_still(int frames, double motion, const Parameters& p, const char* what, std::string& why) {
    if (frames >= p.fixed_min_frames && motion >= p.fixed_min_motion) return false;
    why = printed("the picture moved %.2f px RMS over %d frames: %s fixed to the sensor cannot be told from it",
                  motion, frames, what);
    return true;
}

bool picture_moves_across(double across, const Parameters& p, std::string& why) {
    if (across >= 0 && across <= p.fixed_max_across) return false;
    if (across < 0) {
        why = "the picture's motion across the profile is not known";
        return true;
    }
    why = printed("the picture moved %.1f%% of its extent across the profile between frames: the profiles are of "
                  "other parts of it", 100 * across);
    return true;
}

namespace {

bool still(const FixedEvidence& e, const Parameters& p, std::string& why) {
    return picture_still(e.frames, e.motion, p, "a pattern", why);
}

bool moves_across(const FixedEvidence& e, const Parameters& p, std::string& why) {
    return picture_moves_across(e.across, p, why);
}

bool across_differs(const FixedEvidence& e, const Parameters& p, std::string& why) {
    if (e.parts >= p.fixed_min_agreement) return false;
    why = printed("the two halves of the picture's estimates correlate %.2f", e.parts);
    return true;
}

bool halves_differ(const FixedEvidence& e, const Parameters& p, std::string& why) {
    if (e.halves >= p.fixed_min_agreement) return false;
    why = printed("the window's halves' estimates correlate %.2f", e.halves);
    return true;
}

bool within_error(const FixedEvidence& e, const Parameters& p, std::string& why) {
    if (e.power - e.error >= p.fixed_min_snr * e.error) return false;
    why = printed("power %.3f levels^2 of which %.3f is the estimate's error", e.power, e.error);
    return true;
}

bool too_faint(const FixedEvidence& e, const Parameters& p, std::string& why) {
    if (e.period > 0) {
        if (e.peak >= p.fixed_min_peak) return false;
        why = printed("%.2f levels at its peak", e.peak);
        return true;
    }
    if (e.rms >= p.fixed_min_rms) return false;
    why = printed("%.2f levels RMS", e.rms);
    return true;
}

bool picture_repeats(const FixedEvidence& e, const Parameters& p, std::string& why) {
    if (e.period == 0 || e.picture <= p.fixed_max_picture_repeat) return false;
    why = printed("the picture repeats every %d px too: folded there it keeps %.1f times a picture's share", e.period,
                  e.picture);
    return true;
}

bool not_a_line(const FixedEvidence& e, const Parameters& p, std::string& why) {
    if (e.period == 0 || e.line >= p.fixed_min_line) return false;
    why = printed("its peak holds %.2f of the table's power, a thin line's nearly all (limit %.2f)", e.line,
                  p.fixed_min_line);
    return true;
}

bool too_strong(const FixedEvidence& e, const Parameters& p, std::string& why) {
    if (e.rms <= p.fixed_max_rms) return false;
    why = printed("%.2f levels RMS", e.rms);
    return true;
}

const std::vector<Rule<FixedEvidence>>& fixed_rules() {
    static const std::vector<Rule<FixedEvidence>> rules = {
        {"fixed: picture still", Action::Hold, still},
        {"fixed: picture moves across", Action::RefuseFrequency, moves_across},
        {"fixed: differs across the picture", Action::RefuseFrequency, across_differs},
        {"fixed: differs over time", Action::RefuseFrequency, halves_differ},
        {"fixed: within its error", Action::RefuseFrequency, within_error},
        {"fixed: too faint", Action::RefuseFrequency, too_faint},
        {"fixed: too strong", Action::RefuseFrequency, too_strong},
        {"fixed: picture repeats", Action::RefuseFrequency, picture_repeats},
        {"fixed: not a line", Action::RefuseFrequency, not_a_line},
    };
    return rules;
}

// The least-squares sinusoid of frequency f (cycles per position) taken out
// of v over the positions seen.
void take_out_line(std::vector<double>& v, const std::vector<uint8_t>& seen, double f) {
    // The line's cosine and sine at each position, taken once for the fit
    // and the subtraction.
    std::vector<double> cos_x(v.size()), sin_x(v.size());
    double cc = 0, cs = 0, ss = 0, vc = 0, vs = 0;
    for (size_t x = 0; x < v.size(); ++x) {
        if (!seen[x]) continue;
        const double turns = f * double(x);
        const double a = 2 * M_PI * (turns - std::floor(turns));
        const double c = cos_x[x] = std::cos(a), s = sin_x[x] = std::sin(a);
        cc += c * c, cs += c * s, ss += s * s, vc += v[x] * c, vs += v[x] * s;
    }
    const double det = cc * ss - cs * cs;
    if (!(det > 1e-9 * (cc + ss) * (cc + ss))) return;
    const double a = (vc * ss - vs * cs) / det, b = (vs * cc - vc * cs) / det;
    for (size_t x = 0; x < v.size(); ++x)
        if (seen[x]) v[x] -= a * cos_x[x] + b * sin_x[x];
}

// Whether every line of c lies on the comb of a whole period: within half
// a cycle over the profile's n positions of some k / period.
bool on_comb(const Component& c, int period, size_t n) {
    if (c.harmonics.empty()) return false;
    for (const Harmonic& h : c.harmonics) {
        const double turns = double(h.order) * c.frequency * double(period);
        if (std::fabs(turns - std::round(turns)) * double(n) / double(period) >= 0.5) return false;
    }
    return true;
}

}  // namespace

Verdict judge_fixed(const FixedEvidence& e, const Parameters& p) { return judge(e, p, fixed_rules()); }

std::vector<double> estimate_fixed(const std::vector<const float*>& q, size_t n, const std::vector<double>& pos,
                                   const Parameters& p, std::vector<uint8_t>& seen) {
    const size_t N = q.size();
    const int K = std::max(1, p.fixed_neighbours);
    std::vector<double> F(n, 0.0);
    seen.assign(n, 0);
    if (N < 2 || n < 8) return F;
    std::vector<double> clean(N * n), r(N * n), column;
    for (int round = 0; round < p.fixed_rounds; ++round) {
        for (size_t j = 0; j < N; ++j)
            for (size_t x = 0; x < n; ++x) clean[j * n + x] = double(q[j][x]) - F[x];
        for (size_t i = 0; i < N; ++i) {
            double* ri = r.data() + i * n;
            double level = 0, count = 0;
            for (size_t x = 0; x < n; ++x) {
                double sum = 0;
                int used = 0;
                for (size_t j = i >= size_t(K) ? i - size_t(K) : 0; j < N && j <= i + size_t(K); ++j) {
                    const double d = pos[j] - pos[i];
                    // A neighbour where the picture was shows the pattern
                    // where it is: it tells nothing of it.
                    if (j == i || std::fabs(d) < 0.5) continue;
                    const double y = double(x) + d;
                    if (!(y >= 1) || !(y < double(n) - 2)) continue;
                    sum += cubic_at(clean.data() + j * n, y);
                    ++used;
                }
                ri[x] = used > 0 ? double(q[i][x]) - sum / used : NAN;
                if (used > 0) level += ri[x], count += 1;
            }
            // The frame's own level (exposure, light) is no pattern.
            if (count > 0)
                for (size_t x = 0; x < n; ++x) ri[x] -= level / count;
        }
        double mean = 0, seen_count = 0;
        const size_t need = std::max<size_t>(3, (N + 1) / 2);
        for (size_t x = 0; x < n; ++x) {
            column.clear();
            for (size_t i = 0; i < N; ++i)
                if (std::isfinite(r[i * n + x])) column.push_back(r[i * n + x]);
            seen[x] = column.size() >= need;
            F[x] = seen[x] ? median_in_place(column) : 0.0;
            if (seen[x]) mean += F[x], seen_count += 1;
        }
        if (seen_count > 0)
            for (size_t x = 0; x < n; ++x)
                if (seen[x]) F[x] -= mean / seen_count;
    }
    return F;
}

FixedPattern::FixedPattern(const Layout& layout, int& next_track_id, Trace& trace)
    : L(layout.impl()), P(layout.impl().params()), next_id_(next_track_id), trace_(trace) {}

void FixedPattern::note(int64_t now, int o, const FixedEvidence& e, const Verdict& v, int track) {
    Decision d;
    d.orientation = Orientation(o);
    d.period = 0;
    d.angle = o == 0 ? 0 : 90;
    d.track = track;
    d.stage = "candidate";
    d.accepted = v.accepted;
    d.rule = v.rule;
    char repeats[80] = "";
    if (e.period > 0) std::snprintf(repeats, sizeof repeats, ", folded at its period of %d px: peak %.2f levels", e.period, e.peak);
    d.figures = printed("fixed pattern: picture moved %.2f px RMS over %d frames, halves of the picture correlate "
                        "%.2f, of the window %.2f, %.2f levels RMS (power %.3f, error %.3f)%s%s%s", e.motion, e.frames,
                        e.parts, e.halves, e.rms, e.power, e.error, repeats, v.figures.empty() ? "" : "; ",
                        v.figures.c_str());
    trace_.add(now, d);
}

void FixedPattern::search(const Window& w, int o, int64_t now) {
    const AxisGeometry& g = L.axis[o];
    const size_t n = size_t(g.length);
    const std::vector<double> position = picture_positions(w, o);
    // The frames measured for it whose picture's position is known.
    std::vector<size_t> use;
    for (size_t i = 0; i < w.frames.size() && i < position.size(); ++i)
        if (w.frames[i].stats.fixed[o].size() == 2 * n && std::isfinite(position[i])) use.push_back(i);
    FixedEvidence e;
    e.frames = int(use.size());
    double mean = 0;
    for (size_t i : use) mean += position[i];
    mean /= std::max<size_t>(1, use.size());
    for (size_t i : use) e.motion += (position[i] - mean) * (position[i] - mean);
    e.motion = use.empty() ? 0 : std::sqrt(e.motion / double(use.size()));
    // The motion across the profile brings other parts of the picture into
    // its bands from frame to frame, which no motion along it foretells.
    if (!L.axis[1 - o].enabled) {
        e.across = 0;  // not measured: the profiles alone decide
    } else {
        const std::vector<double> other = picture_positions(w, 1 - o);
        std::vector<double> steps;
        for (size_t k = 1; k < use.size(); ++k) {
            const double a = other[use[k - 1]], b = other[use[k]];
            if (std::isfinite(a) && std::isfinite(b)) steps.push_back(std::fabs(b - a));
        }
        if (!steps.empty()) e.across = median(steps) / double(L.axis[o].across);
    }
    std::vector<double> table;
    double error = 0;
    // The picture's motion first: without it there is nothing to estimate.
    std::string why;
    Verdict v;
    if (still(e, P, why)) v = Verdict{false, fixed_rules().front().name, Action::Hold, why};
    if (v.accepted) {
        // Four estimates: the top and bottom half of the picture, each over
        // either half of the window.
        const size_t mid = use.size() / 2;
        std::vector<double> est[2][2];
        std::vector<uint8_t> seen(n, 1), s;
        for (int h = 0; h < 2; ++h) {
            const size_t i0 = h == 0 ? 0 : mid, i1 = h == 0 ? mid : use.size();
            std::vector<double> pos;
            for (size_t k = i0; k < i1; ++k) pos.push_back(position[use[k]]);
            for (int part = 0; part < 2; ++part) {
                std::vector<const float*> q;
                for (size_t k = i0; k < i1; ++k) q.push_back(w.frames[use[k]].stats.fixed[o].data() + size_t(part) * n);
                est[h][part] = estimate_fixed(q, n, pos, P, s);
                for (size_t x = 0; x < n; ++x) seen[x] = seen[x] && s[x];
            }
        }
        std::vector<double> part_mean[2], half_mean[2];
        for (int k = 0; k < 2; ++k) {
            part_mean[k].assign(n, 0.0);
            half_mean[k].assign(n, 0.0);
        }
        table.assign(n, 0.0);
        for (int h = 0; h < 2; ++h)
            for (int part = 0; part < 2; ++part) {
                high_pass(est[h][part], seen, P.fixed_smooth);
                for (size_t x = 0; x < n; ++x) {
                    part_mean[part][x] += 0.5 * est[h][part][x];
                    half_mean[h][x] += 0.5 * est[h][part][x];
                    table[x] += 0.25 * est[h][part][x];
                }
            }
        e.parts = correlation(part_mean[0], part_mean[1], seen);
        e.halves = correlation(half_mean[0], half_mean[1], seen);
        e.power = mean_square(table, nullptr, seen);
        // Each difference holds the error of one estimate of the four; their
        // mean holds a quarter of it.
        e.error = 0.25 * std::max(mean_square(part_mean[0], &part_mean[1], seen),
                                  mean_square(half_mean[0], &half_mean[1], seen));
        e.rms = std::sqrt(std::max(0.0, e.power - e.error));
        v = judge_fixed(e, P);
        // Refused as it is, though the picture moved as it should: perhaps
        // it repeats, and folded at its period stands out.
        const std::string rule = v.rule;
        const bool movement_ok = v.accepted || (rule != fixed_rules()[0].name && rule != fixed_rules()[1].name);
        if (!v.accepted && movement_ok && P.fixed_periodic) {
            size_t seen_count = 0;
            for (uint8_t k : seen) seen_count += k;
            std::vector<FixedEvidence> taken;
            const int longest = std::min(P.comb_max_period, int(seen_count / 4));
            for (int period = std::max(2, P.fixed_min_period); period <= longest; ++period) {
                std::vector<double> fp[2], fh[2], ft;
                for (int k = 0; k < 2; ++k) fp[k] = fold(part_mean[k], seen, period), fh[k] = fold(half_mean[k], seen, period);
                ft = fold(table, seen, period);
                const std::vector<uint8_t> all(size_t(period), 1);
                FixedEvidence f = e;
                f.period = period;
                f.parts = correlation(fp[0], fp[1], all);
                f.halves = correlation(fh[0], fh[1], all);
                f.power = mean_square(ft, nullptr, all);
                f.error = 0.25 * std::max(mean_square(fp[0], &fp[1], all), mean_square(fh[0], &fh[1], all));
                f.rms = std::sqrt(std::max(0.0, f.power - f.error));
                const double keep = f.power > 0 ? std::max(0.0, f.power - f.error) / f.power : 0.0;
                for (double t : ft) f.peak = std::max(f.peak, std::fabs(t) * keep);
                f.line = f.power > f.error ? f.peak * f.peak / (double(period) * (f.power - f.error)) : 0.0;
                if (judge_fixed(f, P).accepted) taken.push_back(f);
            }
            // The pattern's own period holds all its power; a multiple of it
            // the same power over fewer repeats (more error), a part of it
            // only some. So: the shortest period whose table holds nearly
            // the most power.
            double most = 0;
            for (const FixedEvidence& f : taken) most = std::max(most, f.power - f.error);
            FixedEvidence best;
            for (const FixedEvidence& f : taken)
                if (f.power - f.error >= P.fixed_period_share * most) {
                    best = f;
                    break;
                }
            // The picture's own power at the period, on the middle frame
            // with the pattern taken out: a tiled or woven texture repeats
            // as exactly, and what motion leaves of it is as periodic.
            if (best.period > 0) {
                const float* q = w.frames[use[use.size() / 2]].stats.fixed[o].data();
                std::vector<double> pic(n);
                for (size_t x = 0; x < n; ++x) pic[x] = 0.5 * (double(q[x]) + double(q[n + x]));
                high_pass(pic, seen, P.fixed_smooth);
                for (size_t x = 0; x < n; ++x) pic[x] -= table[x];
                const std::vector<uint8_t> all(size_t(best.period), 1);
                size_t count = 0;
                for (uint8_t k : seen) count += k;
                // Folded over count / period repeats, a picture that does not
                // repeat keeps about that share of its power.
                const double loose = mean_square(pic, nullptr, seen) * double(best.period) / double(std::max<size_t>(1, count));
                best.picture = loose > 0 ? mean_square(fold(pic, seen, best.period), nullptr, all) / loose : 0.0;
                e = best, v = judge_fixed(best, P);
            }
        }
        if (v.accepted) {
            // What is subtracted: the estimate over the whole window, from
            // twice the frames of any one of the four.
            std::vector<double> pos;
            for (size_t k : use) pos.push_back(position[k]);
            std::fill(table.begin(), table.end(), 0.0);
            for (int part = 0; part < 2; ++part) {
                std::vector<const float*> q;
                for (size_t k : use) q.push_back(w.frames[k].stats.fixed[o].data() + size_t(part) * n);
                std::vector<double> whole = estimate_fixed(q, n, pos, P, s);
                high_pass(whole, seen, P.fixed_smooth);
                for (size_t x = 0; x < n; ++x) table[x] += seen[x] ? 0.5 * whole[x] : 0.0;
            }
            // A periodic pattern is its folded table at every repeat, the
            // positions the motion left unseen included.
            if (e.period > 0) {
                const std::vector<double> t = fold(table, seen, e.period);
                for (size_t x = 0; x < n; ++x) table[x] = t[x % size_t(e.period)];
            }
        }
        // Shrunk by the share of its power that is its own.
        const double shrink = e.power > 0 ? std::max(0.0, e.power - e.error) / e.power : 0.0;
        for (double& t : table) t *= shrink;
        error = shrink * shrink * e.error;
    }
    Found& f = found_[o];
    if (v.accepted) {
        if (!on_[o]) {
            f = Found();
            f.id = next_id_++;
            f.o = o;
            on_[o] = true;
        }
        f.table = std::move(table);
        f.error = error;
        f.period = e.period;
    } else if (on_[o] && v.action != Action::Hold) {
        // Gone: not the pattern it was, or the picture after all. (Where the
        // picture only stood still, the pattern found while it moved holds:
        // it is the sensor's.)
        if (!f.ranges.empty()) retired_.push_back(f);
        f = Found();
        on_[o] = false;
    }
    note(now, o, e, v, on_[o] ? f.id : 0);
    if (P.still_bands) search_band(w, o, now, use, position, e.motion, e.across);
}

void FixedPattern::model_frame(const Window& w, int64_t now, FrameModel& out,
                               bool rows_rolling) {
    const int rows = int(Orientation::Horizontal);
    if (now - searched_ >= P.fixed_every || now == 0) {
        searched_ = now;
        for (int o = 0; o < 2; ++o)
            if (L.axis[o].enabled && L.axis[o].bands >= 2 && !(o == rows && rows_rolling)) search(w, o, now);
    }
    // The still bands first: the pattern's table leaves their lines to them.
    for (int o = 0; o < 2; ++o)
        if (!(o == rows && rows_rolling)) emit_band(o, now, out);
    for (int o = 0; o < 2; ++o) {
        if (!on_[o] || (o == rows && rows_rolling)) continue;
        Found& f = found_[o];
        std::vector<double> t = f.table;
        std::vector<uint8_t> seen(t.size());
        for (size_t x = 0; x < t.size(); ++x) seen[x] = t[x] != 0;
        // What the frame's stripes of this orientation take at their
        // frequencies is theirs; but a stripe all of whose lines lie on a
        // periodic pattern's comb is that pattern, seen without the
        // picture's motion: the pattern, estimated from that motion,
        // takes its place.
        // A stripe whose fundamental lies on the comb and some other line
        // off it repeats at a period near a part of the whole one (4.58
        // rows against 32 / 7): folded, its table holds that stripe
        // blurred, and the stripe is left to take it.
        std::vector<size_t> replaced;
        bool near_commensurate = false;
        for (size_t i = 0; i < out.components.size(); ++i) {
            const Component& c = out.components[i];
            if (int(c.orientation) != o || !c.table.empty()) continue;
            if (f.period > 0 && c.effect == Effect::Additive && on_comb(c, f.period, t.size())) {
                replaced.push_back(i);
                continue;
            }
            if (f.period > 0) {
                Component fundamental = c;
                fundamental.harmonics = {Harmonic{1, 0, 0}};
                near_commensurate |= on_comb(fundamental, f.period, t.size());
            }
            for (const Harmonic& h : c.harmonics) take_out_line(t, seen, double(h.order) * c.frequency);
        }
        if (near_commensurate) continue;
        double peak = 0, ms = 0, count = 0;
        for (size_t x = 0; x < t.size(); ++x) {
            peak = std::max(peak, std::fabs(t[x]));
            if (seen[x]) ms += t[x] * t[x], count += 1;
        }
        ms /= std::max(1.0, count);
        // What is left once the stripes have theirs must stand out of the
        // estimate's error as the whole did (a stationary stripe under a
        // pan is most of a fixed pattern, and the rest may be its error).
        if (ms - f.error < P.fixed_min_snr * f.error ||
            (f.period == 0 && ms - f.error < P.fixed_min_rms * P.fixed_min_rms))
            continue;
        if (!(peak * L.level >= 0.5)) continue;  // nothing a sample would show
        for (size_t k = replaced.size(); k-- > 0;) out.components.erase(out.components.begin() + std::ptrdiff_t(replaced[k]));
        Component c;
        c.orientation = Orientation(o);
        c.effect = Effect::Additive;
        c.track = f.id;
        c.region = {Rect{0, 0, L.width, L.height}};
        c.table.resize(t.size());
        for (size_t x = 0; x < t.size(); ++x) c.table[x] = t[x] * L.level;
        out.components.push_back(std::move(c));
        if (!f.ranges.empty() && f.ranges.back().second == now - 1)
            f.ranges.back().second = now;
        else
            f.ranges.push_back({now, now});
        f.strengths.push_back(std::sqrt(ms));
    }
}

void FixedPattern::report(std::vector<StripeReport>& out) const {
    // Both searches' patterns cover the whole picture along one axis.
    auto whole = [&](int o, const std::vector<double>& strengths, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
        StripeReport s;
        s.orientation = Orientation(o);
        s.angle = o == 0 ? 0 : 90;
        s.strength = median(strengths);
        s.region = Rect{0, 0, L.width, L.height};
        s.frames = ranges;
        return s;
    };
    auto add = [&](const Found& f) {
        if (f.ranges.empty()) return;
        StripeReport s = whole(f.o, f.strengths, f.ranges);
        s.period = f.period;
        s.harmonics = 0;
        s.fixed = true;
        out.push_back(s);
    };
    for (const Found& f : retired_) add(f);
    for (int o = 0; o < 2; ++o)
        if (on_[o]) add(found_[o]);
    auto add_band = [&](const Band& b) {
        if (b.ranges.empty()) return;
        StripeReport s = whole(b.o, b.strengths, b.ranges);
        s.period = 1 / b.frequency;
        s.harmonics = 1;
        s.effect = b.gain ? Effect::Gain : Effect::Additive;
        out.push_back(s);
    };
    for (const Band& b : retired_bands_) add_band(b);
    for (int o = 0; o < 2; ++o)
        if (band_on_[o]) add_band(band_[o]);
}

}  // namespace stripe_model
