// 'destripe analyze INPUT --save-model FILE': the stripe model
// run over every frame, as 'destripe INPUT' runs it, its models saved
// instead of subtracted (stripe_model/model_file.h).
#pragma once

#include "destripe/options/options.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

int run_save_model(const Options& options, const bcf::Kernels& kernels);

}  // namespace destripe
