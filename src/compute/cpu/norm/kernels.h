#pragma once
// The norm family's call-level kernels: every function its list
// (registry.inc) names with TESSARY_KERNEL is declared by a header included
// here.
#include "compute/cpu/norm/lrn.h"
#include "compute/cpu/norm/norm.h"
#include "compute/cpu/norm/reduce.h"
#include "compute/cpu/norm/softmax.h"
