// Still bands: a long-period sinusoid fixed to the sensor, told from the
// picture by the picture's motion over it.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "stripe_model/fixed/fixed_pattern.h"

namespace stripe_model {

namespace {

using cd = std::complex<double>;

// v at y by a cubic through its four nearest samples (Catmull-Rom); y within
// [1, n - 2).
double cubic(const float* v, double y) {
    const double fl = std::floor(y);
    const size_t i = size_t(fl);
    const double t = y - fl;
    const double p0 = v[i - 1], p1 = v[i], p2 = v[i + 1], p3 = v[i + 2];
    return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

// The scene's positions every frame saw, as a table [frame][u] of what each
// frame held at them (levels, or the logarithm of the level above black).
struct SceneTable {
    size_t frames = 0, width = 0;
    double first = 0;        // the sensor's position of u = 0 with the picture at 0
    double step = 1;         // and the sensor's pixels from one u to the next
    std::vector<double> pos; // the picture's position on each frame
    std::vector<double> v;
};

// Less its mean over each row and each column of the block (the scene's
// profile, the same on every frame, and each frame's own level).
void demean(std::vector<double>& b, size_t K, size_t U) {
    std::vector<double> col(U, 0.0);
    for (size_t k = 0; k < K; ++k) {
        double row = 0;
        for (size_t u = 0; u < U; ++u) row += b[k * U + u];
        row /= double(U);
        for (size_t u = 0; u < U; ++u) {
            b[k * U + u] -= row;
            col[u] += b[k * U + u];
        }
    }
    for (size_t u = 0; u < U; ++u) {
        col[u] /= double(K);
        for (size_t k = 0; k < K; ++k) b[k * U + u] -= col[u];
    }
}

struct Fit {
    cd c{};               // a + i b for the band a cos(2 pi f x) + b sin(2 pi f x)
    double explained = 0; // the data's power it takes
    double travel = 0;    // its regressors' power the demeaning left, share
};

// The least-squares sinusoid of frequency f fixed to the sensor over frames
// [k0, k1) and scene positions [u0, u1) of the table.
Fit fit(const SceneTable& t, double f, size_t k0, size_t k1, size_t u0, size_t u1) {
    const size_t K = k1 - k0, U = u1 - u0;
    std::vector<double> y(K * U), c(K * U), s(K * U);
    const double w = 2 * M_PI * f;
    std::vector<double> cu(U), su(U);
    for (size_t u = 0; u < U; ++u) {
        const double turns = f * (t.first + t.step * double(u0 + u));
        const double a = 2 * M_PI * (turns - std::floor(turns));
        cu[u] = std::cos(a), su[u] = std::sin(a);
    }
    for (size_t k = 0; k < K; ++k) {
        const double cp = std::cos(w * t.pos[k0 + k]), sp = std::sin(w * t.pos[k0 + k]);
        for (size_t u = 0; u < U; ++u) {
            y[k * U + u] = t.v[(k0 + k) * t.width + u0 + u];
            c[k * U + u] = cu[u] * cp - su[u] * sp;
            s[k * U + u] = su[u] * cp + cu[u] * sp;
        }
    }
    demean(y, K, U);
    demean(c, K, U);
    demean(s, K, U);
    double cc = 0, cs = 0, ss = 0, yc = 0, ys = 0;
    for (size_t i = 0; i < K * U; ++i) {
        cc += c[i] * c[i], cs += c[i] * s[i], ss += s[i] * s[i];
        yc += y[i] * c[i], ys += y[i] * s[i];
    }
    Fit r;
    r.travel = (cc + ss) / double(K * U);
    const double det = cc * ss - cs * cs;
    if (!(det > 1e-12 * (cc + ss) * (cc + ss)) || !(cc + ss > 0)) return r;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    r.c = cd(a, b);
    r.explained = a * yc + b * ys;
    return r;
}

double apart(cd a, cd b, cd whole) { return std::abs(whole) > 0 ? std::abs(a - b) / std::abs(whole) : 1e9; }

bool still(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    return picture_still(e.frames, e.motion, p, "a band", why);
}

bool moves_across(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    return picture_moves_across(e.across, p, why);
}

bool no_period(const StillBandEvidence& e, const Parameters&, std::string& why) {
    if (e.period > 0) return false;
    why = "the scene's part every frame saw is too short for a long period";
    return true;
}

bool too_little_travel(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    if (e.travel >= p.still_band_min_travel) return false;
    why = printed("the picture's motion shows %.3f of a band every %.1f px", e.travel, e.period);
    return true;
}

bool spread(double v, const Parameters& p, const char* what, std::string& why) {
    if (v <= p.still_band_max_spread) return false;
    why = printed("the estimates of %s are %.2f of the band apart", what, v);
    return true;
}
bool across_differs(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    return spread(e.parts, p, "the two halves of the picture", why);
}
bool halves_differ(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    return spread(e.halves, p, "the window's halves", why);
}
bool sides_differ(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    return spread(e.sides, p, "either side of the profile", why);
}

bool within_error(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    if (e.power - e.error >= p.fixed_min_snr * e.error) return false;
    why = printed("power %.3g of which %.3g is the estimate's error", e.power, e.error);
    return true;
}

bool too_faint(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    if (e.amplitude >= (e.gain ? p.still_band_min_gain : p.still_band_min_level)) return false;
    why = printed(e.gain ? "%.2f%% gain" : "%.2f levels", e.gain ? 100 * e.amplitude : e.amplitude);
    return true;
}

bool too_strong(const StillBandEvidence& e, const Parameters& p, std::string& why) {
    if (e.amplitude <= (e.gain ? p.band_max_gain : p.still_band_max_level)) return false;
    why = printed(e.gain ? "%.2f%% gain" : "%.2f levels", e.gain ? 100 * e.amplitude : e.amplitude);
    return true;
}

const std::vector<Rule<StillBandEvidence>>& still_band_rules() {
    static const std::vector<Rule<StillBandEvidence>> rules = {
        {"still band: picture still", Action::Hold, still},
        {"still band: picture moves across", Action::RefuseFrequency, moves_across},
        {"still band: no long period", Action::RefuseFrequency, no_period},
        {"still band: too little travel", Action::Hold, too_little_travel},
        {"still band: differs across the picture", Action::RefuseFrequency, across_differs},
        {"still band: differs over time", Action::RefuseFrequency, halves_differ},
        {"still band: not periodic", Action::RefuseFrequency, sides_differ},
        {"still band: within its error", Action::RefuseFrequency, within_error},
        {"still band: too faint", Action::RefuseFrequency, too_faint},
        {"still band: too strong", Action::RefuseFrequency, too_strong},
    };
    return rules;
}

}  // namespace

Verdict judge_still_band(const StillBandEvidence& e, const Parameters& p) { return judge(e, p, still_band_rules()); }

void FixedPattern::note_band(int64_t now, int o, const StillBandEvidence& e, const Verdict& v, int track) {
    Decision d;
    d.orientation = Orientation(o);
    d.period = e.period;
    d.angle = o == 0 ? 0 : 90;
    d.track = track;
    d.stage = "candidate";
    d.accepted = v.accepted;
    d.rule = v.rule;
    char text[360];
    if (e.period <= 0)
        std::snprintf(text, sizeof text, "still band: picture moved %.2f px RMS over %d frames%s%s", e.motion, e.frames,
                      v.figures.empty() ? "" : "; ", v.figures.c_str());
    else
        std::snprintf(text, sizeof text,
                  "still band: picture moved %.2f px RMS over %d frames, every %.1f px, %s %.3g peak, motion shows %.3f "
                  "of it, apart: picture halves %.2f, window halves %.2f, sides %.2f (power %.3g, error %.3g)%s%s",
                  e.motion, e.frames, e.period, e.gain ? "gain" : "offset", e.amplitude, e.travel, e.parts, e.halves,
                  e.sides, e.power, e.error, v.figures.empty() ? "" : "; ", v.figures.c_str());
    d.figures = text;
    trace_.add(now, d);
}

void FixedPattern::search_band(const Window& w, int o, int64_t now, const std::vector<size_t>& use,
                               const std::vector<double>& position, double motion, double across) {
    const size_t n = size_t(L.axis[o].length);
    StillBandEvidence e;
    e.frames = int(use.size());
    e.motion = motion;
    e.across = across;
    Verdict v;
    std::string why;
    // The motion first: without it there is nothing to estimate.
    if (still(e, P, why)) v = Verdict{false, still_band_rules()[0].name, Action::Hold, why};
    else if (moves_across(e, P, why)) v = Verdict{false, still_band_rules()[1].name, Action::RefuseFrequency, why};
    Fit best[2];  // per domain: levels, logarithms
    cd part[2][2], half[2][2], side[2][2];
    if (v.accepted) {
        // The scene's positions every frame saw: sensor position
        // x = first + u + pos on each frame, within [1, n - 2).
        double lo = -1e300, hi = 1e300;
        for (size_t k : use) lo = std::max(lo, 1 - position[k]), hi = std::min(hi, double(n) - 2 - position[k]);
        const double first = std::ceil(lo);
        const size_t U = hi > first + 8 ? size_t(std::ceil(hi - first)) : 0;  // x < n - 2 strictly
        const double longest = double(n) / P.still_band_min_cycles;
        if (U >= n / 2 && longest >= P.still_band_min_period) {
            const double black = L.settings.black;
            SceneTable t[2][3];  // [domain][part 0, part 1, both]
            for (int d = 0; d < 2; ++d)
                for (int h = 0; h < 3; ++h) {
                    t[d][h].frames = use.size(), t[d][h].width = U, t[d][h].first = first;
                    t[d][h].v.resize(use.size() * U);
                    for (size_t k : use) t[d][h].pos.push_back(position[k]);
                }
            bool logs = black >= 0;
            for (size_t k = 0; k < use.size(); ++k) {
                const float* q = w.frames[use[k]].stats.fixed[o].data();
                for (size_t u = 0; u < U; ++u) {
                    const double x = first + double(u) + position[use[k]];
                    const double a = cubic(q, x), b = cubic(q + n, x);
                    t[0][0].v[k * U + u] = a, t[0][1].v[k * U + u] = b, t[0][2].v[k * U + u] = 0.5 * (a + b);
                    if (!logs) continue;
                    const double low = P.band_min_level;
                    if (a - black < low || b - black < low) logs = false;
                    t[1][0].v[k * U + u] = std::log(std::max(a - black, low));
                    t[1][1].v[k * U + u] = std::log(std::max(b - black, low));
                    t[1][2].v[k * U + u] = std::log(std::max(0.5 * (a + b) - black, low));
                }
            }
            // Fitted on the tables' means over blocks of positions (eight
            // to the shortest period): a sinusoid's mean over a block is the
            // sinusoid at its centre times `box`.
            const size_t B = std::max<size_t>(1, size_t(P.still_band_min_period / 8)), Ub = U / B;
            SceneTable blocks[2][3];
            for (int d = 0; d < (logs ? 2 : 1); ++d)
                for (int h = 0; h < 3; ++h) {
                    SceneTable& b = blocks[d][h];
                    b = t[d][h];
                    b.width = Ub, b.step = double(B), b.first = first + 0.5 * double(B - 1);
                    b.v.assign(use.size() * Ub, 0.0);
                    for (size_t k = 0; k < use.size(); ++k)
                        for (size_t u = 0; u < Ub * B; ++u) b.v[k * Ub + u / B] += t[d][h].v[k * U + u] / double(B);
                }
            auto box = [&](double f) { return std::sin(M_PI * f * double(B)) / (double(B) * std::sin(M_PI * f)); };
            // The period: the sinusoid that takes the most (of the
            // logarithms where there are, the bands being mostly light), on
            // a grid fine enough to hold its phase across the scene, then
            // refined.
            const SceneTable& search = blocks[logs ? 1 : 0][2];
            const double f0 = 1 / longest, f1 = 1 / P.still_band_min_period, df = 1 / (4.0 * double(U));
            const size_t K = use.size(), mid = K / 2;
            double f_best = 0, most = 0;
            // The motion shows the shortest period best: where it shows too
            // little of that, it shows too little of any.
            const Fit shortest = Ub >= 8 ? fit(search, f1, 0, K, 0, Ub) : Fit();
            if (shortest.travel < P.still_band_min_travel) {
                e.period = 1 / f1;
                e.travel = shortest.travel;
            } else {
                for (double f = f0; f <= f1; f += df) {
                    const Fit r = fit(search, f, 0, K, 0, Ub);
                    if (r.explained > most) most = r.explained, f_best = f;
                }
            }
            if (f_best > 0) {
                // Refined between the grid's neighbours.
                const double fa = std::max(f0, f_best - df), fb = std::min(f1, f_best + df);
                for (int i = 0; i <= 16; ++i) {
                    const double f = fa + (fb - fa) * double(i) / 16;
                    const Fit r = fit(search, f, 0, K, 0, Ub);
                    if (r.explained > most) most = r.explained, f_best = f;
                }
                e.period = 1 / f_best;
                const double g = box(f_best);
                for (int d = 0; d < (logs ? 2 : 1); ++d) {
                    best[d] = fit(blocks[d][2], f_best, 0, K, 0, Ub);
                    best[d].c /= g;
                    part[d][0] = fit(blocks[d][0], f_best, 0, K, 0, Ub).c / g;
                    part[d][1] = fit(blocks[d][1], f_best, 0, K, 0, Ub).c / g;
                    half[d][0] = fit(blocks[d][2], f_best, 0, mid, 0, Ub).c / g;
                    half[d][1] = fit(blocks[d][2], f_best, mid, K, 0, Ub).c / g;
                    side[d][0] = fit(blocks[d][2], f_best, 0, K, 0, Ub / 2).c / g;
                    side[d][1] = fit(blocks[d][2], f_best, 0, K, Ub / 2, Ub).c / g;
                }
                // A gain where the logarithms hold it as well as the
                // levels do: the bands are mostly light.
                auto worst = [&](int d) {
                    return std::max(apart(part[d][0], part[d][1], best[d].c), apart(half[d][0], half[d][1], best[d].c));
                };
                const int d = logs && worst(1) <= std::max(worst(0), P.still_band_max_spread) ? 1 : 0;
                e.gain = d == 1;
                e.travel = best[d].travel;
                e.amplitude = std::abs(best[d].c);
                e.parts = apart(part[d][0], part[d][1], best[d].c);
                e.halves = apart(half[d][0], half[d][1], best[d].c);
                e.sides = apart(side[d][0], side[d][1], best[d].c);
                e.power = std::norm(best[d].c);
                e.error = 0.25 * std::max(std::norm(part[d][0] - part[d][1]), std::norm(half[d][0] - half[d][1]));
            }
        }
        v = judge_still_band(e, P);
    }
    Band& b = band_[o];
    if (v.accepted) {
        const int d = e.gain ? 1 : 0;
        if (!band_on_[o] || std::fabs(1 / e.period - b.frequency) * double(n) > 0.5 || b.gain != e.gain) {
            if (band_on_[o] && !b.ranges.empty()) retired_bands_.push_back(b);
            b = Band();
            b.id = next_id_++;
            b.o = o;
            band_on_[o] = true;
        }
        // Shrunk by the share of its power that is its own.
        const double shrink = std::max(0.0, e.power - e.error) / e.power;
        b.frequency = 1 / e.period;
        b.gain = e.gain;
        b.c = shrink * best[d].c.real(), b.s = shrink * best[d].c.imag();
    } else if (band_on_[o] && v.action != Action::Hold) {
        if (!b.ranges.empty()) retired_bands_.push_back(b);
        b = Band();
        band_on_[o] = false;
    }
    note_band(now, o, e, v, band_on_[o] ? b.id : 0);
}

void FixedPattern::emit_band(int o, int64_t now, FrameModel& out) {
    if (!band_on_[o]) return;
    Band& b = band_[o];
    // A stripe of the frame at its frequency has it already.
    for (const Component& c : out.components)
        if (int(c.orientation) == o && c.table.empty() &&
            std::fabs(c.frequency - b.frequency) * double(L.axis[o].length) < 1)
            return;
    Component c;
    c.orientation = Orientation(o);
    c.frequency = b.frequency;
    c.effect = b.gain ? Effect::Gain : Effect::Additive;
    c.black = b.gain ? L.settings.black * L.level : 0.0;
    const double scale = b.gain ? 1.0 : L.level;
    c.harmonics.push_back(Harmonic{1, b.c * scale, b.s * scale});
    c.track = b.id;
    c.region = {Rect{0, 0, L.width, L.height}};
    out.components.push_back(std::move(c));
    if (!b.ranges.empty() && b.ranges.back().second == now - 1)
        b.ranges.back().second = now;
    else
        b.ranges.push_back({now, now});
    b.strengths.push_back(std::hypot(b.c, b.s) * (b.gain ? 100.0 : 1.0));
}

}  // namespace stripe_model
