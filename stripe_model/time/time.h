// Time: a track's amplitudes over the window's frames, its phase drift, its
// switching on and off, and the smoothed estimate at one frame.
#pragma once

#include <cstdint>
#include <vector>

#include "stripe_model/arbiter/arbiter.h"
#include "stripe_model/tracks/track.h"

namespace stripe_model {

// A track's per-frame estimates over the window, and whether it is on.
struct Series {
    std::vector<int64_t> index;
    std::vector<const std::vector<cd>*> z;
    std::vector<const std::vector<double>*> var;
    std::vector<const TrackFrame*> data;
    std::vector<uint8_t> on;
    // The picture's position along the profile on each frame (pixels, any
    // origin; NaN where not known; empty: not known at all) and the track's
    // fundamental (cycles per pixel): what the picture's part of the
    // amplitudes turns by.
    std::vector<double> position;
    double frequency = 0;
    // One frame's estimates, switched on.
    void add(int64_t frame, const TrackFrame& tf) {
        index.push_back(frame);
        z.push_back(&tf.z);
        var.push_back(&tf.var);
        data.push_back(&tf);
        on.push_back(1);
    }
};

// Phase drift per frame of the fundamental: the rate that makes the
// amplitudes add up best, kept at zero unless it clearly does better. A
// complex transform over frame offsets finds it.
class DriftSearch {
  public:
    explicit DriftSearch(int lookahead);
    ~DriftSearch();
    DriftSearch(const DriftSearch&) = delete;
    DriftSearch& operator=(const DriftSearch&) = delete;
    // Radians per frame.
    double operator()(const std::vector<int>& orders, const Series& s, int64_t centre, const Parameters& p) const;

  private:
    int size_ = 0;
    void* plan_ = nullptr;  // fftw_plan
};

// Amplitudes turned back to the frame `centre` by the drift, d frames on.
std::vector<cd> turned(const std::vector<int>& orders, const std::vector<cd>& z, double omega, int64_t d);

// On/off per frame (s.on): two states, a cost per switch; a frame's evidence
// is its fit against a straight line in time through the drift-compensated
// amplitudes of the frames found on, refined a few times.
void gate(const std::vector<int>& orders, Series& s, double omega, int64_t centre, const Parameters& p);

struct Smoothed {
    std::vector<cd> z;
    std::vector<double> var;
    int frames = 0;
};

// Local linear fit in time at frame s.index[ci] of the drift-compensated
// amplitudes over the on-run around it, band by band; the bands' fits
// combined, their spread the estimate's variance whatever part of the
// picture's leakage stays from frame to frame.
Smoothed smooth(const std::vector<int>& orders, const Series& s, size_t ci, double omega, const Parameters& p);

// The smoothed harmonics as they are emitted, each shrunk towards nothing by
// its noise (Parameters::shrink) and scaled by `unit` (sample units per
// 8-bit level), appended to `out`; and the emission rules' figures but the
// emitted peak, which depends on how the component acts.
EmissionEvidence shrink_for_emission(const std::vector<int>& orders, const Smoothed& sm, double unit,
                                     double max_strength, const Parameters& p, Component& out);

}  // namespace stripe_model
