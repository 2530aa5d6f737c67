// Time: switching a track on and off.
#include <algorithm>
#include <cmath>

#include "stripe_model/time/time.h"

namespace stripe_model {
namespace {

// Each frame's log-likelihood ratio of "on" (amplitude a + b d) against
// "off", from a straight line in time fitted to the frames now on; false
// when none is on.
bool frame_evidence(const std::vector<std::vector<cd>>& r, const std::vector<double>& w, const Series& s,
                    int64_t centre, size_t H, std::vector<double>& llr) {
    // Weighted least squares per term over the on frames, w being 1/summed variance. Each frame's
    // ratio, (2 Re(r conj q) - |q|^2) / (2 var), is taken on every frame, off ones too, so the
    // path can switch them back on.
    const size_t N = s.index.size();
    double S0 = 0, S1 = 0, S2 = 0;
    std::vector<cd> T0(H, 0.0), T1(H, 0.0);
    for (size_t i = 0; i < N; ++i) {
        if (!s.on[i]) continue;
        const double d = double(s.index[i] - centre);
        S0 += w[i], S1 += w[i] * d, S2 += w[i] * d * d;
        for (size_t k = 0; k < H; ++k) {
            T0[k] += w[i] * r[i][k];
            T1[k] += w[i] * d * r[i][k];
        }
    }
    if (!(S0 > 0)) return false;
    const double det = S0 * S2 - S1 * S1;
    // With one distinct offset, or nearly so, det vanishes and a constant T0 / S0 is fitted
    // instead.
    const bool linear = det > 1e-9 * S0 * S2 && det > 0;
    std::vector<cd> a(H), b(H, 0.0);
    for (size_t k = 0; k < H; ++k) {
        a[k] = linear ? (S2 * T0[k] - S1 * T1[k]) / det : T0[k] / S0;
        if (linear) b[k] = (S0 * T1[k] - S1 * T0[k]) / det;
    }
    for (size_t i = 0; i < N; ++i) {
        const double d = double(s.index[i] - centre);
        double l = 0;
        for (size_t k = 0; k < H; ++k) {
            const cd q = a[k] + b[k] * d;
            l += (2 * (r[i][k] * std::conj(q)).real() - std::norm(q)) / (2 * std::max((*s.var[i])[k], 1e-12));
        }
        llr[i] = l;
    }
    return true;
}

// The best on/off path (Viterbi, two states) for the frames' evidence.
void best_path(const std::vector<double>& llr, double penalty, std::vector<uint8_t>& on) {
    // Two-state Viterbi: off and yes_so_far are the best scores ending off or on, a change of
    // state costs penalty, and on frames add their ratio. Ties keep the state; the traceback
    // starts from the better end.
    const size_t N = llr.size();
    std::vector<uint8_t> back_off(N), back_on(N);
    double off = 0, yes_so_far = 0;
    for (size_t i = 0; i < N; ++i) {
        const double no = std::max(off, yes_so_far - penalty), yes = std::max(yes_so_far, off - penalty) + llr[i];
        back_off[i] = off >= yes_so_far - penalty ? 0 : 1;
        back_on[i] = yes_so_far >= off - penalty ? 1 : 0;
        off = no;
        yes_so_far = yes;
    }
    uint8_t state = yes_so_far > off ? 1 : 0;
    for (size_t i = N; i-- > 0;) {
        on[i] = state;
        state = state ? back_on[i] : back_off[i];
    }
}

}  // namespace

// The drift is turned out first. Fit and path then alternate until the path stops changing or
// gate_passes runs out; with no frame on the track is switched off everywhere.
void gate(const std::vector<int>& orders, Series& s, double omega, int64_t centre, const Parameters& p) {
    const size_t N = s.index.size(), H = orders.size();
    std::vector<std::vector<cd>> r(N);
    std::vector<double> w(N);
    for (size_t i = 0; i < N; ++i) {
        r[i] = turned(orders, *s.z[i], omega, s.index[i] - centre);
        double v = 0;
        for (double x : *s.var[i]) v += x;
        w[i] = 1.0 / std::max(v, 1e-12);
    }
    // Starting all on lets the first fit use every frame.
    std::fill(s.on.begin(), s.on.end(), 1);
    std::vector<double> llr(N, 0.0);
    for (int pass = 0; pass < p.gate_passes; ++pass) {
        if (!frame_evidence(r, w, s, centre, H, llr)) {
            std::fill(s.on.begin(), s.on.end(), 0);
            return;
        }
        std::vector<uint8_t> was = s.on;
        best_path(llr, p.switch_penalty, s.on);
        if (s.on == was) break;
    }
}

}  // namespace stripe_model
