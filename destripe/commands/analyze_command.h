// destripe analyze: reads the frames to measure, measures them on every
// core, and reports.
#pragma once

#include "destripe/options/options.h"

namespace destripe {

int run_analyze(const Options& options, const bcf::Kernels& kernels);

}  // namespace destripe
