#pragma once
// The copy kernels behind reshape, slice, pad and concat. They move raw
// element bytes, so they serve every fixed-width element type.
#include "compute/backend_error.h"
#include "compute/cpu/kernel_args.h"
#include "compute/kernel_call.h"

namespace tessary::cpu {

// reshape, slice, pad: the first n elements of in[0] to the output.
BackendResult<void> layout_copy(const KernelArgs<LayoutCall>& args);
// concat: the bytes of in[0] followed by the bytes of in[1].
BackendResult<void> concat_copy(const KernelArgs<BinaryCall>& args);

}  // namespace tessary::cpu
