// destripe's default command: the frames of a YUV4MPEG2 stream, or of a
// video file (file_command.h), through the chosen filter into the output.
#pragma once

#include "destripe/options/options.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

int run_filter(const Options& options, const bcf::Kernels& kernels);

}  // namespace destripe
