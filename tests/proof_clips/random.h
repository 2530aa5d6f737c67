// A small seeded random source for the clip generator: splitmix64, so that
// every case replays from its seed on any standard library.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace proof {

class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

    // A seed made of several parts (a set, a kind, an index, the run's seed).
    static uint64_t mix(std::initializer_list<uint64_t> parts) {
        uint64_t h = 0x9e3779b97f4a7c15ull;
        for (uint64_t p : parts) {
            Random r(h ^ p);
            h = r.next();
        }
        return h;
    }
    static uint64_t hash(const std::string& text) {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        return h;
    }

    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double a, double b) { return a + (b - a) * unit(); }
    double log_uniform(double a, double b) { return std::exp(uniform(std::log(a), std::log(b))); }
    int integer(int a, int b) { return a + int(next() % uint64_t(b - a + 1)); }  // [a, b]
    bool chance(double p) { return unit() < p; }
    double sign() { return chance(0.5) ? 1.0 : -1.0; }
    double normal() {
        // Box-Muller; one of the pair is dropped to keep the stream simple.
        const double u = 1.0 - unit(), v = unit();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * M_PI * v);
    }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[size_t(next() % v.size())];
    }

  private:
    uint64_t state_;
};

// Takes the mean out of a series and scales it to an RMS of `rms` (a
// constant series stays zero).
inline void zero_mean_rms(std::vector<double>& v, double rms) {
    if (v.empty()) return;
    double mean = 0, power = 0;
    for (double x : v) mean += x;
    mean /= double(v.size());
    for (double& x : v) {
        x -= mean;
        power += x * x;
    }
    const double scale = power > 0 ? rms / std::sqrt(power / double(v.size())) : 0;
    for (double& x : v) x *= scale;
}

}  // namespace proof
