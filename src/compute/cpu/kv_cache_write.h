#pragma once
// The execute loop's in-place cache write includes the row scatter from
// here; the kernel lives with the other byte-moving kernels.
#include "compute/cpu/layout/kv_cache_write.h"
