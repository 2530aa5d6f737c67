// What destripe does to one frame besides filtering it.
#pragma once

#include "filter/block_cosine_filter.h"
#include "destripe/options/options.h"
#include "destripe/pipeline/pipeline.h"

namespace destripe {

// Replaces a frame with what the filter takes away from it: luma becomes
// mid-grey plus `amplify` times (input - filtered), chroma (planes 1 and 2,
// when the frame has them) becomes neutral, alpha stays.
void show_removed(Frame& frame, const bcf::Setup& setup, const bcf::Kernels& kernels, int amplify,
                  Scratch& scratch);

// What happens to every frame: the filter, or with --show removed what it
// takes away. `setup` and `kernels` must outlive the function.
FrameFunction frame_function(const ProgramSettings& program, const bcf::Setup& setup, const bcf::Kernels& kernels);

}  // namespace destripe
