// Fit: the joint design of an orientation's tracks and its band systems.
#include <algorithm>
#include <cmath>

#include "stripe_model/fit/fit.h"

namespace stripe_model {
namespace {

// The Gram matrix between two tracks' terms over each cell.
void cross_gram(Design& d, const AxisGeometry& g, size_t a, size_t b, const Track& ta, const Track& tb) {
    // Fills block (a, b) of each cell's joint T×T matrix. A diagonal block is copied from the
    // track's own gram, and an off-diagonal one is summed from both bases and then mirrored. It
    // relies on d.joint having been zeroed.
    const int T = d.T;
    for (int j = 0; j < g.segments; ++j) {
        double* G2 = d.joint.data() + size_t(j) * size_t(T * T);
        if (a == b) {
            const double* own = ta.gram.data() + size_t(j) * size_t(ta.terms * ta.terms);
            for (int s = 0; s < ta.terms; ++s)
                for (int u = 0; u < ta.terms; ++u) G2[(d.offset[a] + s) * T + d.offset[a] + u] = own[s * ta.terms + u];
            continue;
        }
        for (int64_t x = g.seg[size_t(j)]; x < g.seg[size_t(j) + 1]; ++x) {
            const float* pa = ta.basis.data() + size_t(x) * size_t(ta.stride);
            const float* pb = tb.basis.data() + size_t(x) * size_t(tb.stride);
            for (int s = 0; s < ta.terms; ++s)
                for (int u = 0; u < tb.terms; ++u)
                    G2[(d.offset[a] + s) * T + d.offset[b] + u] += double(pa[s]) * double(pb[u]);
        }
        // The mirror to block (b, a) keeps each cell's joint matrix symmetric, which the Cholesky
        // factorization in band_system needs.
        for (int s = 0; s < ta.terms; ++s)
            for (int u = 0; u < tb.terms; ++u)
                G2[(d.offset[b] + u) * T + d.offset[a] + s] = G2[(d.offset[a] + s) * T + d.offset[b] + u];
    }
}

}  // namespace

// Resets the design and lists orientation o's tracks in their order in `tracks`. offset[a] is
// where track a's terms start in the joint vector of T terms. Any band systems cached earlier are
// dropped with the reset.
void rebuild_design(Design& d, int version, int o, const AxisGeometry& g, const std::vector<Track>& tracks,
                    const Parameters& p) {
    d = Design();
    d.version = version;
    // The starting value 2 is the period at half a cycle per pixel, the shortest there is.
    double longest = 2;
    for (const Track& t : tracks) {
        if (int(t.o) != o) continue;
        d.offset.push_back(d.T);
        d.ids.push_back(t.id);
        d.T += t.terms;
        longest = std::max(longest, 1.0 / t.f);
    }
    // On a disabled axis, ids, offsets and T are still set, but gstart, nn and the joint matrices
    // stay empty, so band_system builds no groups.
    if (!g.enabled) return;
    const int J = g.segments;
    // Trend groups: whole cells, at least group_periods periods of the
    // longest stripe long.
    const double cell = double(g.length) / J;
    // Example: length 1000 in J = 10 cells of 100, p.group_periods = 2 and longest = 120. Then
    // ceil(2.4) = 3 cells per group, G = 10 / 3 = 3, and the clamp keeps the size between one cell
    // and all of them.
    const int size = std::clamp(int(std::ceil(p.group_periods * longest / cell - 1e-9)), 1, J);
    const int G = std::max(1, J / size);
    d.gstart.resize(size_t(G) + 1);
    // Integer division spreads the cells over the groups. With J = 10 and G = 3 this gives 0, 3,
    // 6, 10, so the last group takes the remainder.
    for (int k = 0; k <= G; ++k) d.gstart[size_t(k)] = J * k / G;
    // Per cell: pixel count, trend sum and trend square sum, the trend's own normal sums that
    // build_group adds up over its covered cells.
    d.nn.assign(size_t(J) * 3, 0.0);
    for (int j = 0; j < J; ++j)
        for (int64_t x = g.seg[size_t(j)]; x < g.seg[size_t(j) + 1]; ++x) {
            const double u = g.trend(x);
            d.nn[size_t(j) * 3] += 1;
            d.nn[size_t(j) * 3 + 1] += u;
            d.nn[size_t(j) * 3 + 2] += u * u;
        }
    const int T = d.T;
    d.joint.assign(size_t(J) * size_t(T * T), 0.0);
    d.joint_n.assign(size_t(J) * size_t(T * 2), 0.0);
    // Each unordered pair is visited once (b ≥ a); cross_gram fills both halves.
    for (size_t a = 0; a < d.ids.size(); ++a) {
        const Track& ta = *find_track(tracks, d.ids[a]);
        for (size_t b = a; b < d.ids.size(); ++b) cross_gram(d, g, a, b, ta, *find_track(tracks, d.ids[b]));
        // Copies each track's per-cell sums with 1 and the trend into the joint term layout.
        for (int j = 0; j < J; ++j)
            for (int s = 0; s < ta.terms; ++s)
                for (int c = 0; c < 2; ++c)
                    d.joint_n[size_t(j) * size_t(T * 2) + size_t((d.offset[a] + s) * 2 + c)] =
                        ta.gram_n[size_t(j) * size_t(ta.terms * 2) + size_t(s * 2 + c)];
    }
}

namespace {

// One trend group of a band system: which cells each track covers, the
// trend reduction R, and the group's share of the reduced normal matrix A.
bool build_group(const Design& d, const std::vector<Track>& tracks, const std::vector<int>& key, int gi,
                 BandSystem::Group& grp, std::vector<double>& A) {
    // key holds each track's [j0, j1) cell range. A track's cells are clipped to the group's [j0,
    // j1).
    const int T = d.T, K = int(d.ids.size());
    grp.j0 = d.gstart[size_t(gi)];
    grp.j1 = d.gstart[size_t(gi) + 1];
    grp.in_trend.assign(size_t(grp.j1 - grp.j0), 0);
    grp.from.assign(size_t(K), 0);
    grp.to.assign(size_t(K), 0);
    bool any = false;
    for (int a = 0; a < K; ++a) {
        // A track covering none of this group's cells keeps from = to = 0 and adds nothing below.
        const int f = std::max(grp.j0, key[size_t(a) * 2]), t = std::min(grp.j1, key[size_t(a) * 2 + 1]);
        if (t <= f) continue;
        grp.from[size_t(a)] = f;
        grp.to[size_t(a)] = t;
        for (int j = f; j < t; ++j) grp.in_trend[size_t(j - grp.j0)] = 1;
        any = true;
    }
    // A group in which no track covers any cell is left out, so band_system does not keep it.
    if (!any) return false;
    // The trend is fitted only over cells that some track covers, so the trend sums include only
    // those cells.
    double n00 = 0, n01 = 0, n11 = 0;
    for (int j = grp.j0; j < grp.j1; ++j)
        if (grp.in_trend[size_t(j - grp.j0)]) {
            n00 += d.nn[size_t(j) * 3];
            n01 += d.nn[size_t(j) * 3 + 1];
            n11 += d.nn[size_t(j) * 3 + 2];
        }
    double i00, i01, i11;
    invert_trend(n00, n01, n11, i00, i01, i11);
    // Sums over the cells where each term's track is: with the trend, and
    // between terms.
    std::vector<double> Hn(size_t(T * 2), 0.0), Hh(size_t(T * T), 0.0);
    // Hn sums each term with 1 and the trend over its own track's cells. Hh sums term pairs over
    // the cells both tracks cover.
    for (int a = 0; a < K; ++a) {
        const int ta = find_track(tracks, d.ids[size_t(a)])->terms;
        for (int j = grp.from[size_t(a)]; j < grp.to[size_t(a)]; ++j)
            for (int s = d.offset[size_t(a)]; s < d.offset[size_t(a)] + ta; ++s) {
                Hn[size_t(s * 2)] += d.joint_n[size_t(j) * size_t(T * 2) + size_t(s * 2)];
                Hn[size_t(s * 2 + 1)] += d.joint_n[size_t(j) * size_t(T * 2) + size_t(s * 2 + 1)];
            }
        for (int c = 0; c < K; ++c) {
            const int tc = find_track(tracks, d.ids[size_t(c)])->terms;
            const int f = std::max(grp.from[size_t(a)], grp.from[size_t(c)]),
                      t = std::min(grp.to[size_t(a)], grp.to[size_t(c)]);
            for (int j = f; j < t; ++j) {
                const double* G2 = d.joint.data() + size_t(j) * size_t(T * T);
                for (int s = d.offset[size_t(a)]; s < d.offset[size_t(a)] + ta; ++s)
                    for (int u = d.offset[size_t(c)]; u < d.offset[size_t(c)] + tc; ++u)
                        Hh[size_t(s * T + u)] += G2[s * T + u];
            }
        }
    }
    // R is each term's regression on the group's constant and trend. Subtracting R·Hnᵀ from Hh
    // eliminates those two trend coefficients (a Schur complement), so every group has its own
    // trend without it appearing in A.
    grp.R.assign(size_t(T * 2), 0.0);
    for (int s = 0; s < T; ++s) {
        grp.R[size_t(s * 2)] = Hn[size_t(s * 2)] * i00 + Hn[size_t(s * 2 + 1)] * i01;
        grp.R[size_t(s * 2 + 1)] = Hn[size_t(s * 2)] * i01 + Hn[size_t(s * 2 + 1)] * i11;
    }
    for (int s = 0; s < T; ++s)
        for (int u = 0; u < T; ++u)
            A[size_t(s * T + u)] += Hh[size_t(s * T + u)] - grp.R[size_t(s * 2)] * Hn[size_t(u * 2)] -
                                   grp.R[size_t(s * 2 + 1)] * Hn[size_t(u * 2 + 1)];
    return true;
}

}  // namespace

// Which cells of band b each track of the design covers: its key.
std::vector<int> band_key(const Design& d, const std::vector<Track>& tracks, int b) {
    // A key holds two ints per track of the design: its [j0, j1) cells if it covers band b, else
    // zeros. Bands with equal keys share one cached system.
    std::vector<int> key(d.ids.size() * 2, 0);
    for (size_t a = 0; a < d.ids.size(); ++a) {
        const Track& t = *find_track(tracks, d.ids[a]);
        // A track counts for band b only if b lies in [b0, b1) and its cell range is not empty.
        if (b >= t.b0 && b < t.b1 && t.j1 > t.j0) {
            key[a * 2] = t.j0;
            key[a * 2 + 1] = t.j1;
        }
    }
    return key;
}

// Builds the system once per distinct key and caches it in d.systems, until rebuild_design resets
// d.
const BandSystem& band_system(Design& d, const std::vector<Track>& tracks, const std::vector<int>& key) {
    auto it = d.systems.find(key);
    if (it != d.systems.end()) return it->second;
    BandSystem sys;
    const int T = d.T, K = int(d.ids.size());
    sys.active.assign(size_t(K), 0);
    // A track is active in this system when its key range is not empty.
    for (int a = 0; a < K; ++a) sys.active[size_t(a)] = key[size_t(a) * 2 + 1] > key[size_t(a) * 2];
    std::vector<double> A(size_t(T * T), 0.0);
    for (size_t gi = 0; gi + 1 < d.gstart.size(); ++gi) {
        BandSystem::Group grp;
        if (build_group(d, tracks, key, int(gi), grp, A)) sys.groups.push_back(std::move(grp));
    }
    // An inactive track's terms get a unit diagonal, which keeps A factorable. band_rhs adds
    // nothing for them (from = to), so their solved coefficients are zero.
    for (int a = 0; a < K; ++a)
        if (!sys.active[size_t(a)])
            for (int s = d.offset[size_t(a)]; s < d.offset[size_t(a)] + find_track(tracks, d.ids[size_t(a)])->terms; ++s)
                A[size_t(s * T + s)] = 1;
    // ok is false when the factorization fails; frame_estimates skips such bands.
    sys.ok = cholesky(A, T);
    sys.chol = std::move(A);
    return d.systems.emplace(key, std::move(sys)).first->second;
}

}  // namespace stripe_model
