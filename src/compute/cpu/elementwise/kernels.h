#pragma once
// The element-wise family's call-level kernels: every function its list
// (registry.inc) names with TESSARY_KERNEL or TESSARY_UNARY_OP /
// TESSARY_BINARY_OP is declared by a header included here.
#include "compute/cpu/elementwise/broadcast_binary.h"
#include "compute/cpu/elementwise/unary_binary.h"
