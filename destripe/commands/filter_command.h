// destripe's default command: the frames of a YUV4MPEG2 stream, or of a
// video file (file_command.h), through the chosen filter into the output;
// with an output folder, each of several inputs (batch_command.h).
#pragma once

#include <cstdint>

#include "destripe/options/options.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

int run_filter(const Options& options, const bcf::Kernels& kernels);

// One input into one output (options.program.input and output); the
// frames written go to `frames` when given. Returns the exit status, its
// message printed.
int filter_one(const Options& options, const bcf::Kernels& kernels, uint64_t* frames);

}  // namespace destripe
