// Rolling bands: light flicker under a rolling shutter. Lamps on the mains
// swing at twice its frequency; each row starts its exposure a line time
// after the one above, so the picture carries a gain g(y - v t) along its
// rows: periodic (period from about 40 rows to more than the picture's
// height, rarely a whole number), the same across the whole width, a few
// percent, and rolling by the same step every frame.
//
// The picture cannot do that: it is still or moves slowly (its row profile
// changes at low temporal frequencies), while the band's phase turns by a
// constant step v per frame. So the logarithm of each row's mean level
// (which turns the gain into a sum) is demodulated over the window at the
// strongest temporal frequency away from zero: what is left along the rows
// is one complex sinusoid if it is a band, and the same in every band of
// columns, and the same in both halves of the window. Still bands (v near
// zero or a whole turn per frame) cannot be told from the picture this way
// and are left to the row and column tracks.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stripe_model/stripe_model.h"
#include "stripe_model/trace.h"
#include "stripe_model/window/window.h"

namespace stripe_model {

// What the band test measured at one temporal frequency.
struct BandEvidence {
    double roll = 0;       // v, radians per frame (0, pi]
    double frequency = 0;  // cycles per row, signed: the band moves down for f > 0
    double peak_ratio = 0; // the temporal power at v over its median elsewhere
    double coherence = 0;  // share of the demodulated rows one sinusoid explains
    double spread = 0;     // the column bands' estimates from their mean, relative
    double change = 0;     // the window's halves' estimates apart, relative
    double gain = 0;       // peak relative gain of the fundamental
    std::complex<double> c{};  // the demodulated amplitude (half the gain) at t = 0
    bool valid = false;
};

// A frame's rows as the band test reads them (FrameStats::band_log and the
// others) from each row's mean level per band of columns ([band][row],
// 8-bit levels, black included). Rows are averaged in blocks to at most
// `band_max_samples` samples (a band's period is tens of rows at least);
// bands of columns merged to at most `band_max_groups`.
void band_logs(const Layout::Impl& L, const std::vector<float>& rows, FrameStats& out);

class RollingBands {
  public:
    RollingBands(const Layout& layout, int& next_track_id, Trace& trace);
    ~RollingBands();
    // The band of frame `now` into `out`, taking the place of any row track
    // at its frequency or its second harmonic.
    void model_frame(const Window& w, int64_t now, FrameModel& out);
    void report(std::vector<StripeReport>& out) const;
    // Whether a band is being followed: the rows' levels change from frame
    // to frame by it.
    bool active() const { return active_; }

  private:
    struct Rows;  // the window's demeaned log row levels
    struct BandTrack {
        int id = 0;
        double roll = 0, frequency = 0;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<double> strengths, drifts;
        int harmonics_max = 1;
    };
    const Layout::Impl& L;
    const Parameters& P;
    int& next_id_;
    Trace& trace_;
    bool active_ = false;
    BandTrack track_;
    std::vector<BandTrack> retired_;
    int64_t searched_ = INT64_MIN / 2;
    std::unique_ptr<Rows> rows_;  // kept from frame to frame: fresh pages cost more than filling them

    void gather(const Window& w, bool per_band, Rows& r);

    void search(const Rows& r, int64_t now);
    BandEvidence evidence(const Rows& r, double roll) const;
    void note(int64_t now, const BandEvidence& e, bool accepted, const char* rule, int track);
    bool emit(const Rows& r, int64_t now, Component& out);
};

}  // namespace stripe_model
