// The stripe model run on a clip through its public interface, as destripe
// runs it: measure every frame, feed the model in order, apply each frame's
// model; luma alone, or every plane on its own.
#pragma once

#include <string>
#include <vector>

#include "clip.h"
#include "stripe_model/stripe_model.h"

namespace proof {

struct ModelRun {
    Clip out;
    std::vector<std::string> found;  // the model's report, one line per stripe, per plane run
};

ModelRun run_model(const Clip& in, bool all_planes, const stripe_model::Settings& settings = {});

}  // namespace proof
