#pragma once
// The layout family's call-level kernels: every function its list
// (registry.inc) names with TESSARY_KERNEL is declared by a header included
// here.
#include "compute/cpu/layout/kv_cache_write.h"
#include "compute/cpu/layout/layout_copy.h"
