// The decision trace: verdicts as they are taken, the same decision on many
// frames merged into one entry.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace stripe_model {

// printf into a string: the figures a decision gives in words.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Trace {
  public:
    // Records a decision taken on `frame`.
    void add(int64_t frame, const Decision& d);
    const std::vector<Decision>& decisions() const { return list_; }

  private:
    // Distinct decisions kept; later ones are counted in the last entry.
    static constexpr size_t kMost = 2000;
    // Same stage, rule, orientation, track and period (to a hundredth).
    std::map<std::tuple<std::string, std::string, int, int, long>, size_t> index_;
    std::vector<Decision> list_;
};

}  // namespace stripe_model
