// One case made, filtered and scored.
#pragma once

#include <string>
#include <vector>

#include "proof_case.h"
#include "score.h"
#include "stripe_model/stripe_model.h"

namespace proof {

enum class Filter {
    Model,     // the stripe model, as destripe runs it
    Identity,  // leaves everything: scores 0 on striped clips, identical on clean ones
    Oracle,    // returns the clean clip: scores 1 on striped clips
    Ideal,     // takes the stripe away exactly, rounded: the most any filter can score
};

struct CaseResult {
    Score score;
    double seconds_make = 0, seconds_filter = 0;
    std::vector<std::string> found;  // what the model reported
    std::string error;
};

// `dump_dir` non-empty: the clean, striped and filtered clips are written
// there as YUV4MPEG2, named after the case.
// `settings`: the model's (the default mode's unless a run asks for other axes).
CaseResult run_case(const ProofCase& c, Filter filter, const std::string& dump_dir = "",
                    const stripe_model::Settings& settings = {});

// The figure a case is judged by: removed over the whole picture, or over
// the column and row means for a compressed clip.
inline double judged(const ProofCase& c, const Score& s) { return c.compressed() ? s.removed_means : s.removed; }

}  // namespace proof
