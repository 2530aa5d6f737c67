// The block cosine filter as the pipeline's frame function: every frame's
// luma filtered (RGB's three planes, which choice.all_planes marks), or
// with --show removed, what the filter takes away.
#pragma once

#include "destripe/filters/filter_choice.h"
#include "destripe/pipeline/pipeline.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

// The block filter's view of a plane.
inline bcf::SamplePlane sample_plane(const PlaneView& p) { return {p.data, p.width, p.rows, p.row_stride, p.bits}; }

// Replaces a frame with what the filter takes away from it: each of its
// first `planes` planes becomes mid-grey plus `amplify` times (input -
// filtered); with one, chroma (planes 1 and 2, when the frame has them)
// becomes neutral; alpha stays.
void show_removed(Frame& frame, const bcf::Setup& setup, const bcf::Kernels& kernels, int amplify,
                  Scratch& scratch, int planes = 1);

// What happens to every frame: the filter, or with choice.show_removed what
// it takes away. `setup` and `kernels` must outlive the function.
FrameFunction frame_function(const FilterChoice& choice, const bcf::Setup& setup, const bcf::Kernels& kernels);

}  // namespace destripe
