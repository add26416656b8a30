/*
 * Each entry point passes its arguments unchanged to the matching function in the active tier's
 * table. Which tier runs is therefore settled inside row_tier() on each call, and the caller never
 * chooses it.
 */
#include "compute/cpu/norm/row_ops.h"

#include "compute/cpu/norm/row_tier.h"

namespace tessary::cpu {

void row_sub_const(const float* x, float c, float* out, std::size_t n) { row_tier().row_sub_const(x, c, out, n); }

void row_div_const(const float* x, float c, float* out, std::size_t n) { row_tier().row_div_const(x, c, out, n); }

void row_scale_mul(const float* x, float c, const float* g, float* out, std::size_t n) {
  row_tier().row_scale_mul(x, c, g, out, n);
}

void row_affine(const float* d, float c, const float* g, const float* b, float* out, std::size_t n) {
  row_tier().row_affine(d, c, g, b, out, n);
}

void row_affine_const(const float* d, float c, const float* g, float b, float* out, std::size_t n) {
  row_tier().row_affine_const(d, c, g, b, out, n);
}

}  // namespace tessary::cpu
