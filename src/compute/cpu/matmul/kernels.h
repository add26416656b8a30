#pragma once
// The matmul family's call-level kernels: every function its list
// (registry.inc) names with TESSARY_KERNEL is declared by a header included
// here.
#include "compute/cpu/matmul/matmul_kernels.h"
