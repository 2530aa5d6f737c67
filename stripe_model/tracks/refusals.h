// Tracks: frequencies refused for a while, one list of one type.
#pragma once

#include <cstdint>
#include <vector>

#include "stripe_model/parameters.h"

namespace stripe_model {

enum class RefusalKind : uint8_t {
    // The frequency itself is not taken as a stripe.
    Frequency,
    // A picture line (far stronger than a stripe, or different within the
    // bands): its harmonics are the same regular picture (a fractal, bars,
    // tiles) and are refused too.
    PictureLine,
    // Not looked for in the quarters of the picture: a track found there
    // turned out to be the whole picture's.
    Quarter,
};

struct Refusal {
    RefusalKind kind;
    int o;
    double f;       // cycles per pixel
    int64_t until;  // the last frame it holds
};

class Refusals {
  public:
    void add(RefusalKind kind, int o, double f, int64_t until) { list_.push_back({kind, o, f, until}); }
    // Forgets those that ended before `now`.
    void expire(int64_t now);
    // Whether f is refused at `now`: itself, or as a harmonic of a picture
    // line. `length` is the profile's, in samples.
    bool refused(int o, double f, int64_t now, int64_t length, const Parameters& p) const;
    bool picture_harmonic(int o, double f, int64_t now, int64_t length, const Parameters& p) const;
    // Whether a quarter's candidate at f is refused, within `tolerance`.
    bool quarter_refused(int o, double f, double tolerance) const;

  private:
    std::vector<Refusal> list_;
};

}  // namespace stripe_model
