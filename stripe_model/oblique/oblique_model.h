// Slanted stripes, the sequential step: plane waves found in the window's
// tile spectra, followed through time (drift, on and off, smoothing, the
// same stages as the row and column stripes), judged by the arbiter's wave
// rules and emitted as Oblique components. Runs beside the row and column
// tracks, on the same window of frames, when the layout has tiles
// (Axes::Any).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "stripe_model/arbiter/arbiter.h"
#include "stripe_model/oblique/waves.h"
#include "stripe_model/time/time.h"
#include "stripe_model/trace.h"
#include "stripe_model/window/window.h"

namespace stripe_model {

struct WaveTrack {
    int id = 0;
    double u = 0, v = 0;      // fundamental, cycles per pixel (half spectrum)
    std::vector<int> orders;  // harmonic orders fitted, 1 first
    std::vector<TermBin> terms;
    int64_t created = 0, last_seen = 0, last_emitted = -1, last_region = INT64_MIN / 2;
    bool region_ok = false;
    TrackState state = TrackState::Active;
    std::map<int64_t, TrackFrame> frames;  // per frame of the window: the tiles' estimates, combined
    // Per frame of the window: the picture's shift from the frame before,
    // samples (x, y), measured without the track's own bins.
    std::map<int64_t, std::pair<double, double>> shift;
    // Report.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<double> strengths, drifts;
    int harmonics_max = 1;
    double period() const;
    double angle() const;  // degrees, StripeReport::angle
};

class ObliqueModel {
  public:
    ObliqueModel(const Layout& layout, int& next_track_id, Trace& trace);
    // The newest frame of the window has come in; the oldest is leaving.
    void pushed(const Window& w);
    void leaving(const FrameRec& r);
    // The slanted stripes of frame `now` into `out`.
    void model_frame(const Window& w, int64_t now, FrameModel& out);
    void report(std::vector<StripeReport>& out) const;

  private:
    struct Refused {
        double u, v;
        int64_t until;
    };
    const Layout& layout_;
    const Layout::Impl& L;
    const Parameters& P;
    int& next_id_;
    Trace& trace_;
    DriftSearch drift_;
    std::vector<double> sum_median_;
    double frames_ = 0;
    std::vector<WaveTrack> tracks_, retired_;
    std::vector<Refused> refused_;
    int64_t searched_ = INT64_MIN / 2;

    int64_t horizon(int64_t now) const { return now + 2 * L.settings.lookahead + 2; }
    void note(int64_t now, const WaveTrack* t, double u, double v, const char* stage, const Verdict& v_,
              double strength = 0);
    bool refused(double u, double v) const;
    WaveTrack* owner(double u, double v);
    std::vector<const std::vector<float>*> sample(const Window& w, size_t most) const;
    void search(const Window& w, int64_t now);
    std::vector<int> select_orders(double u, double v) const;

    // oblique_track.cpp
    const TrackFrame& estimate(WaveTrack& t, const FrameRec& r);
    Series series(WaveTrack& t, const Window& w);
    void measure_shifts(WaveTrack& t, const Window& w);
    WaveEvidence evidence(WaveTrack& t, const Window& w, const Series& s, double omega, int64_t now);
    bool fit(WaveTrack& t, const Window& w, int64_t now, Component& out);
    void record(WaveTrack& t, int64_t now, double peak, double omega);
};

}  // namespace stripe_model
