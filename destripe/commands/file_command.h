// destripe on a video file: decoded, filtered and encoded through FFmpeg's
// libraries into the file -o names, everything else copied.
#pragma once

#include "destripe/filters/filter_choice.h"
#include "destripe/io/files.h"
#include "destripe/options/options.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

// `in` has been started and is not a YUV4MPEG2 stream.
int run_file_filter(const Options& options, const FilterChoice& choice, const bcf::Kernels& kernels,
                    const InputStream& in);

}  // namespace destripe
