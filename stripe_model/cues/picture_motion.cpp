// Texture cue: a pattern that moves with the picture.
#include "stripe_model/cues/picture_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "stripe_model/measure/motion.h"
#include "stripe_model/window/window.h"

namespace stripe_model {
namespace {

// What a pattern of unit phasors u[frame] leaves unexplained of z (the
// least-squares residual power per frame).
double residual(const std::vector<cd>& z, const std::vector<cd>& u) {
    // Fits z as c·u for one complex c. Since every |u| is 1, the best c is sum(conj(u)·z)/n and
    // the residual is sum|z|² less |sum conj(u)·z|²/n. Dividing by n gives power per frame,
    // clamped at 0 against rounding.
    cd uz = 0;
    double e = 0;
    for (size_t i = 0; i < z.size(); ++i) {
        uz += std::conj(u[i]) * z[i];
        e += std::norm(z[i]);
    }
    const double n = double(z.size());
    return std::max(0.0, (e - std::norm(uz) / n) / n);
}

}  // namespace

// Ordinary least-squares slope of phase against offset: (N·Σtp − Σt·Σp)/(N·Σtt − (Σt)²). It is 0
// when fewer than two distinct offsets make den 0. Example: f 0.1 and positions 0, 1, 2 at t 0, 1,
// 2 give phases 0, −0.628, −1.257, so the slope is −0.628 rad/frame.
double picture_drift(double f, const std::vector<double>& position, const std::vector<int64_t>& offset,
                     const std::vector<size_t>& use) {
    const size_t N = use.size();
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (size_t i = 0; i < N; ++i) {
        const double phase = -2 * M_PI * f * position[use[i]], t = double(offset[use[i]]);
        st += t, sp += phase, stt += t * t, stp += t * phase;
    }
    const double den = double(N) * stt - st * st;
    return den > 0 ? (double(N) * stp - st * sp) / den : 0.0;
}

// Frames need a finite position and a full bands×length profile. drift is set even when the return
// says there are too few frames.
bool window_picture_drift(const AxisGeometry& g, const Window& win, int o, double f, int64_t now, const Parameters& p,
                          double& drift) {
    const std::vector<double> position = picture_positions(win, o);
    std::vector<int64_t> offset(win.frames.size());
    std::vector<size_t> use;
    for (size_t i = 0; i < win.frames.size(); ++i) {
        offset[i] = win.frames[i].index - now;
        if (std::isfinite(position[i]) && win.frames[i].stats.profiles[o].size() == size_t(g.bands) * size_t(g.length))
            use.push_back(i);
    }
    drift = picture_drift(f, position, offset, use);
    return int(use.size()) >= p.motion_min_frames;
}

// Frames count only with a finite position and exactly one amplitude per order, so frames left
// empty by measure_picture_motion drop out here. Too few frames, or no orders, return with
// measured false.
MotionFigures motion_figures(double f, const std::vector<int>& orders, const std::vector<std::vector<cd>>& z,
                             const std::vector<double>& position, const std::vector<int64_t>& offset,
                             const Parameters& p) {
    MotionFigures m;
    std::vector<size_t> use;
    for (size_t i = 0; i < z.size() && i < position.size() && i < offset.size(); ++i)
        if (std::isfinite(position[i]) && z[i].size() == orders.size()) use.push_back(i);
    m.frames = int(use.size());
    if (m.frames < p.motion_min_frames || orders.empty()) return m;
    const size_t N = use.size();
    // The picture's path as the fundamental's phase.
    std::vector<double> phase(N), t(N);
    for (size_t i = 0; i < N; ++i) {
        phase[i] = -2 * M_PI * f * position[use[i]];
        t[i] = double(offset[use[i]]);
    }
    m.picture_drift = picture_drift(f, position, offset, use);
    // How alike the picture's path and a steady drift w are, at the
    // fundamental: 1 when they cannot be told apart. A drift near the
    // picture's mean drift counts as alike too: a slanted pattern moves
    // along the profile at a share of the picture's motion close to one.
    auto alike = [&](double w) {
        // A drift within the slack of the picture's mean counts as fully alike. Otherwise the
        // result is |mean of exp(i(phase − w·t))|², which is 1 exactly when phase − w·t is the
        // same on every frame.
        if (std::fabs(w - m.picture_drift) <= p.motion_drift_slack * std::fabs(m.picture_drift) + p.motion_drift_abs)
            return 1.0;
        cd s = 0;
        for (size_t i = 0; i < N; ++i) s += std::polar(1.0, phase[i] - w * t[i]);
        return std::norm(s) / double(N * N);
    };
    m.still = alike(0);
    // The picture barely moved, so still and carried patterns cannot be told apart; the figures
    // stay unmeasured.
    if (m.still > p.motion_alike) return m;
    m.measured = true;
    std::vector<cd> zz(N), u(N);
    // Per term: its power, what the picture's path leaves, and per steady
    // drift what that leaves.
    const int steps = std::max(8, int(std::ceil(p.max_drift / (M_PI / (4.0 * double(N))))));
    std::vector<double> follow(size_t(2 * steps + 1), 0.0);
    for (size_t h = 0; h < orders.size(); ++h) {
        const double k = double(orders[h]);
        for (size_t i = 0; i < N; ++i) {
            zz[i] = z[use[i]][h];
            // The carried pattern at term k turns k times the fundamental's phase from the
            // picture's position.
            u[i] = std::polar(1.0, k * phase[i]);
            m.power += std::norm(zz[i]) / double(N);
        }
        m.carried += residual(zz, u);
        // follow sums over terms per drift, so one drift is shared by all terms, with term k
        // turning k·w per frame as a rigid pattern's harmonics do.
        for (int s = -steps; s <= steps; ++s) {
            const double w = p.max_drift * double(s) / double(steps);
            for (size_t i = 0; i < N; ++i) u[i] = std::polar(1.0, k * w * t[i]);
            follow[size_t(s + steps)] += residual(zz, u);
        }
    }
    // The best steady drift the picture cannot mimic, and the best one it
    // can (a pan is a steady drift).
    m.own = m.power;
    // Drifts the picture's path can mimic may only lower carried (a pan is carried). The others
    // compete for own, which starts at the full power, so own_drift stays 0 when no drift explains
    // anything.
    for (int s = -steps; s <= steps; ++s) {
        const double w = p.max_drift * double(s) / double(steps), r = follow[size_t(s + steps)];
        if (alike(w) > p.motion_alike) {
            m.carried = std::min(m.carried, r);
        } else if (r < m.own) {
            m.own = r;
            m.own_drift = w;
        }
    }
    const double terms = double(orders.size());
    // Sums over terms become per-term means.
    m.power /= terms, m.carried /= terms, m.own /= terms;
    return m;
}

// Each frame with a shift from an earlier frame inside the window chains that shift onto the
// earlier frame's position. An unknown shift ends the run, and a shift from a frame outside the
// current run starts a new run with that frame at 0. Only the run with the most frames is kept as
// knots.
std::vector<double> picture_positions(const Window& win, int o) {
    const size_t N = win.frames.size();
    std::vector<double> knot(N, NAN);
    const int64_t first = N > 0 ? win.frames.front().index : 0;
    size_t best_start = 0, best_count = 0, start = 0, count = 0;
    std::vector<double> run(N, NAN);
    auto close_run = [&]() {
        if (count > best_count) {
            best_count = count, best_start = start;
            knot = run;
        }
        std::fill(run.begin(), run.end(), NAN);
        count = 0;
    };
    for (size_t i = 0; i < N; ++i) {
        const FrameRec& r = win.frames[i];
        if (r.shift_frames[o] <= 0) continue;
        const int64_t from = r.index - r.shift_frames[o];
        if (from < first) continue;
        const Shift& s = r.shift[o];
        const size_t j = size_t(from - first);
        if (!s.known) {
            close_run();
            continue;
        }
        if (!std::isfinite(run[j])) {
            close_run();
            run[j] = 0, start = j, count = 1;
        }
        run[i] = run[j] + s.pixels;
        ++count;
    }
    close_run();
    (void)best_start;
    // Straight between the knots.
    std::vector<double> pos(N, NAN);
    // Frames between two knots are interpolated linearly; frames before the first knot or after
    // the last stay NaN.
    size_t last = N;
    for (size_t i = 0; i < N; ++i) {
        if (!std::isfinite(knot[i])) continue;
        pos[i] = knot[i];
        if (last < N)
            for (size_t m = last + 1; m < i; ++m)
                pos[m] = knot[last] + (knot[i] - knot[last]) * double(m - last) / double(i - last);
        last = i;
    }
    return pos;
}

MotionFigures measure_picture_motion(const AxisGeometry& g, const Window& win, int o,
                                     double f, const std::vector<int>& orders, const std::vector<double>& combs,
                                     int b0, int b1, int64_t now, const Parameters& p) {
    (void)combs;
    // The amplitudes are scaled by 2/(wsum·bands), so a sinusoid of amplitude A in the bands' mean
    // shows |z| = A. Frames lacking a full profile or a finite position keep an empty z, which
    // motion_figures skips.
    const size_t n = size_t(g.length), N = win.frames.size();
    std::vector<std::vector<cd>> z(N);
    std::vector<int64_t> offset(N);
    const std::vector<double> position = picture_positions(win, o);
    // A Hann window over the profile; a sinusoid of amplitude A shows |z| = A.
    std::vector<double> w(n);
    double wsum = 0;
    for (size_t x = 0; x < n; ++x) wsum += w[x] = 0.5 - 0.5 * std::cos(2 * M_PI * (double(x) + 0.5) / double(n));
    std::vector<double> mean(n);
    for (size_t i = 0; i < N; ++i) {
        const FrameRec& r = win.frames[i];
        offset[i] = r.index - now;
        const std::vector<float>& prof = r.stats.profiles[o];
        if (prof.size() != size_t(g.bands) * n || !std::isfinite(position[i])) continue;
        std::fill(mean.begin(), mean.end(), 0.0);
        for (int b = b0; b < b1; ++b)
            for (size_t x = 0; x < n; ++x) mean[x] += prof[size_t(b) * n + x];
        for (int k : orders) {
            const double fr = k * f;
            cd acc = 0;
            const cd rot = std::polar(1.0, -2 * M_PI * fr);
            cd e = 1;
            // e is advanced by rot each pixel, so it equals exp(−2πi·fr·x) with the phase origin
            // at pixel 0 on every frame.
            for (size_t x = 0; x < n; ++x, e *= rot) acc += w[x] * mean[x] * e;
            z[i].push_back(acc * (2.0 / (wsum * double(b1 - b0))));
        }
    }
    return motion_figures(f, orders, z, position, offset, p);
}

// Both limits must hold. Say power is 100, carried 5 and own 60, with motion_left 0.2 and
// motion_own_share 0.5: 5 ≤ 20 and 5 ≤ 30, so picture.
bool moves_with_picture(const MotionFigures& m, const Parameters& p, std::string& why) {
    if (!m.measured || !(m.power > 0)) return false;
    // The picture's motion explains most of the pattern, and far more than
    // any pattern of its own does.
    if (m.carried > p.motion_left * m.power || m.carried > p.motion_own_share * m.own) return false;
    char buf[240];
    std::snprintf(buf, sizeof buf,
                  "it moves with the picture (%.2f rad/frame, %d frames): the picture's motion leaves %.0f%% of it, "
                  "a drift of its own (%.2f rad/frame) %.0f%%",
                  m.picture_drift, m.frames, 100 * m.carried / m.power, m.own_drift, 100 * m.own / m.power);
    why = buf;
    return true;
}

}  // namespace stripe_model
