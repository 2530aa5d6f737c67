// The spectra the stripe model looks at, for analyze's plot: the
// mean of every column (where vertical stripes add up) and of every row
// (horizontal ones), per frame, as amplitudes by period, averaged over the
// frames. A stripe stands out as a peak at its period; the picture's own
// structure spreads over many.
#pragma once

#include <cstdint>
#include <vector>

#include "destripe/pipeline/plane.h"

namespace destripe {

struct ProfileCurve {
    std::vector<double> period;  // pixels, falling
    std::vector<double> level;   // amplitude in 8-bit levels, up and down
};

class ProfileSpectrum {
  public:
    ProfileSpectrum(int64_t width, int64_t height);

    // A frame's column and row means; any thread.
    struct Profiles {
        std::vector<double> columns, rows;
        int bits = 8;
    };
    static void measure(const PlaneView& luma, Profiles& out);
    // Adds a frame's profiles; any order.
    void add(const Profiles& profiles);

    // Periods from 2 pixels to 80 (or the picture's size, if smaller).
    ProfileCurve vertical() const { return curve(columns_, width_); }
    ProfileCurve horizontal() const { return curve(rows_, height_); }

    // The period that stands out most above its neighbourhood (the median
    // power of the periods within a third either side, its own bin and
    // the next ones left out), in either direction.
    struct Peak {
        bool found = false;
        bool vertical = true;  // in the column means
        double period = 0, level = 0;
        double prominence = 0;  // its power over its neighbourhood's
    };
    Peak strongest_peak() const;

  private:
    static void accumulate(const std::vector<double>& profile, std::vector<double>& power);
    ProfileCurve curve(const std::vector<double>& power, int64_t size) const;

    int64_t width_, height_;
    int bits_ = 8;
    uint64_t frames_ = 0;
    std::vector<double> columns_, rows_;  // summed power per frequency bin
};

}  // namespace destripe
