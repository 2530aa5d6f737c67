// The window's sums.
#include "stripe_model/window/window.h"

#include "stripe_model/measure/band_powers.h"

namespace stripe_model {
namespace {

// The sum is always sized to `size`, but a frame adds only when its vector has exactly that
// length, so frames without a cue leave the sum unchanged.
void accumulate(std::vector<double>& sum, const std::vector<float>& v, size_t size, double sign) {
    sum.resize(size, 0.0);
    if (v.size() == size)
        for (size_t k = 0; k < size; ++k) sum[k] += sign * v[k];
}

}  // namespace

// Taking out (sign -1) the same FrameRec that was added (sign 1) restores every sum and count.
// checked_frames counts a frame by its first cue alone, and part_frames only frames whose quarter
// cross and power both have kParts × bins entries.
void Window::add(const Layout::Impl& L, int o, const FrameRec& r, double sign) {
    const AxisGeometry& g = L.axis[o];
    const size_t bins = size_t(g.bins());
    sum_cross[o].resize(bins, 0.0);
    sum_power[o].resize(bins, 0.0);
    for (size_t k = 0; k < bins; ++k) {
        sum_cross[o][k] += sign * r.stats.cross[o][k];
        sum_power[o][k] += sign * r.stats.power[o][k];
    }
    window_frames[o] += sign;
    if (r.stats.cues[o][0].size() == bins) checked_frames[o] += sign;
    for (int c = 0; c < kCueCount; ++c) accumulate(sum_cue[o][c], r.stats.cues[o][c], bins, sign);
    const size_t parts = L.part[o].enabled ? Layout::Impl::kParts * size_t(L.part[o].bins()) : 0;
    sum_part_cross[o].resize(parts, 0.0);
    sum_part_power[o].resize(parts, 0.0);
    if (parts > 0 && r.stats.part_cross[o].size() == parts && r.stats.part_power[o].size() == parts) {
        part_frames[o] += sign;
        for (size_t k = 0; k < parts; ++k) {
            sum_part_cross[o][k] += sign * r.stats.part_cross[o][k];
            sum_part_power[o][k] += sign * r.stats.part_power[o][k];
        }
    }
    const std::vector<float>& p = r.stats.profiles[o];
    sum_profiles[o].resize(p.size(), 0.0);
    for (size_t i = 0; i < p.size(); ++i) sum_profiles[o][i] += sign * double(p[i]);
}

FrameRec* Window::frame(int64_t index) {
    return const_cast<FrameRec*>(static_cast<const Window&>(*this).frame(index));
}

// Frames are assumed to hold consecutive indices, so the offset from the front's index is the
// position; outside the range or on an empty window gives nullptr.
const FrameRec* Window::frame(int64_t index) const {
    if (frames.empty() || index < frames.front().index || index > frames.back().index) return nullptr;
    return &frames[size_t(index - frames.front().index)];
}

// The spectra are taken of the mean profile and scaled back by the frame count: with 8 frames each
// mean value is the sum / 8, and every spectral bin is then multiplied by 8.
void Window::average_spectra(const Layout& layout, int o) {
    const double n = count();
    std::vector<double> mean(sum_profiles[o].size());
    for (size_t i = 0; i < mean.size(); ++i) mean[i] = sum_profiles[o][i] / n;
    profile_spectra(layout, Orientation(o), mean.data(), avg_cross[o], avg_power[o]);
    for (double& v : avg_cross[o]) v *= n;
    for (double& v : avg_power[o]) v *= n;
}

bool Window::quarter_spectra(const Layout::Impl& L, int o) {
    const AxisGeometry& pg = L.part[o];
    // part_frames is a double sum of ±1, so above 0.5 means at least one frame with quarter
    // spectra remains.
    if (!pg.enabled || !(part_frames[o] > 0.5) || sum_part_cross[o].size() != Layout::Impl::kParts * size_t(pg.bins()))
        return false;
    const size_t pb = size_t(pg.bins());
    // The flat sums hold the quarters one after another: quarter q occupies bins [q × pb, (q + 1)
    // × pb).
    for (int q = 0; q < Layout::Impl::kParts; ++q) {
        part_cross[o][size_t(q)].assign(sum_part_cross[o].begin() + long(q * pb),
                                        sum_part_cross[o].begin() + long((q + 1) * pb));
        part_power[o][size_t(q)].assign(sum_part_power[o].begin() + long(q * pb),
                                        sum_part_power[o].begin() + long((q + 1) * pb));
    }
    return true;
}

}  // namespace stripe_model
