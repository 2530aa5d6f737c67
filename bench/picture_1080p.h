// The benchmarks' 1080p picture, at 12-bit scale: gradients, soft shapes,
// fine texture and a faint stripe pattern.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

constexpr int kWidth = 1920, kHeight = 1080;

inline std::vector<int16_t> picture_1080p() {
    std::vector<int16_t> p(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double v = 600 + 1.2 * x + 0.8 * y;
            v += 700 * std::sin(x * 0.013) * std::cos(y * 0.021);
            v += 90 * std::sin(x * 0.9 + y * 0.37) + 40 * std::sin(x * 2.1 - y * 1.3);
            v += 12 * std::cos(x * 0.94);  // faint stripes
            p[size_t(y) * kWidth + x] = int16_t(std::lround(std::fmin(std::fmax(v, 0.0), 4095.0)));
        }
    return p;
}

}  // namespace bench
