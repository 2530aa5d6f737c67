// destripe on a video file: decoded, filtered and encoded through FFmpeg's
// libraries into the file -o names, everything else copied.
#pragma once

#include <cstdint>

#include "destripe/filters/filter_choice.h"
#include "destripe/io/files.h"
#include "destripe/io/output_file.h"
#include "destripe/options/options.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

// `in` has been started and goes through FFmpeg; `out` has been created
// (unless the output is "-"). The frames written go to `frames` when given.
int run_file_filter(const Options& options, const FilterChoice& choice, const bcf::Kernels& kernels,
                    const InputStream& in, OutputFile& out, uint64_t* frames);

}  // namespace destripe
