// Measurement: how far the picture moved along a profile from one frame to
// the next (a pan, a hand-held camera's wander), for the cues that tell a
// pattern fixed to the picture from one fixed to the sensor.
//
// It is measured on the activity along the stripes' direction (the mean
// absolute difference between neighbouring lines, cues/activity.cpp), which
// no stripe changes: a stripe, still or drifting, cannot mislead it, while
// the picture's lines, a texture's own included, carry their activity along
// as they move. (On the band profiles themselves a stripe's line decides the
// match; and with the stripe's lines left out, what remains of a regular
// texture is too little, and slanted detail moving across the profile
// shifts it by the other direction's motion.)
//
//   per checked frame (measure(), parallel)  the windowed spectra of the
//                                     activity profiles of a few groups of
//                                     bands;
//   per pair of checked frames (Model::push)  their cross-power spectrum,
//                                     summed over the groups (MotionCross);
//   per question (a cue)              the shift that best explains it.
//
// The shift is found by a generalised phase correlation (each frequency's
// cross power divided by its magnitude to the power `motion_whitening`),
// on whole-pixel lags first, then refined continuously.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "stripe_model/measure/geometry.h"

namespace stripe_model {

// Groups of bands whose profiles are transformed for the motion estimate.
constexpr int kMotionGroups = 4;

// The frame's group spectra ([group][bin], re and im interleaved) from its
// activity profiles ([band][position], any mean).
void motion_spectra(const AxisGeometry& g, const std::vector<double>& activity, std::vector<float>& out);

// One pair of frames, `frames` apart: the cross-power spectrum of the later
// frame's groups with the earlier one's, summed over the groups. Empty when
// unknown.
struct MotionCross {
    std::vector<std::complex<float>> bins;
    int frames = 1;
    bool empty() const { return bins.empty(); }
};
MotionCross motion_cross(const AxisGeometry& g, const std::vector<float>& earlier, const std::vector<float>& later,
                         int frames);

struct Shift {
    bool known = false;
    double pixels = 0;     // content at x moved to x + pixels
    double peak = 0;       // the normalised correlation at the shift, 0 to 1
};

// Finds shifts in cross-power spectra, leaving out the lines of given
// frequencies and all their harmonics. Owns its inverse transform.
class ShiftFinder {
  public:
    explicit ShiftFinder(const AxisGeometry& g);
    ~ShiftFinder();
    ShiftFinder(const ShiftFinder&) = delete;
    ShiftFinder& operator=(const ShiftFinder&) = delete;

    // The weight of each bin: the lowest frequencies (a few cycles over the
    // profile, where the window and the picture's edges decide) and every
    // harmonic of `combs` (cycles per pixel) within the window's main lobe
    // get none.
    std::vector<double> weights(const std::vector<double>& combs, const Parameters& p) const;
    Shift find(const MotionCross& c, const std::vector<double>& weights, const Parameters& p) const;

  private:
    const AxisGeometry& g_;
    void* plan_ = nullptr;  // fftw_plan, c2r of g.fft_size
};

}  // namespace stripe_model
