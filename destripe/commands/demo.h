#pragma once

#include <string>

#include "filter/block_cosine_filter.h"

namespace destripe {

// Filters a built-in striped picture, reports what went, and writes
// demo-before.png, demo-after.png and demo-removed.png into `dir`. Returns
// the exit status.
int run_demo(const std::string& dir, const bcf::Kernels& kernels);

}  // namespace destripe
