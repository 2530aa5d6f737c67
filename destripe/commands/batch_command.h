// Several inputs into an output folder (-o DIR/): each output is named
// after its input (the container kept unless --format says otherwise),
// one that exists is skipped as done unless -y, each file gets one line
// saying how it went, and the exit status says whether all went well.
#pragma once

#include <string>

#include "destripe/options/options.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

int run_batch(const Options& options, const bcf::Kernels& kernels);

// The output's name in `folder` for `input`: its file name, with the
// extension `format` when one is given.
std::string output_in_folder(const std::string& folder, const std::string& input, const std::string& format);

}  // namespace destripe
