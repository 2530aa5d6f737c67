// Seeds for random tests: a fixed default so that every run sees the same
// cases, overridden by DESTRIPE_TEST_SEED to explore others. Tests trace
// the seed so that a failure says how to replay it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace testing_seed {

inline uint64_t seed(uint64_t fallback) {
    const char* text = std::getenv("DESTRIPE_TEST_SEED");
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 0);
}

inline std::string describe(uint64_t seed) {
    return "seed " + std::to_string(seed) + " (replay with DESTRIPE_TEST_SEED=" + std::to_string(seed) + ")";
}

}  // namespace testing_seed
