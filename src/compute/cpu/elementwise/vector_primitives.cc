/*
 * Forwards each span primitive to the active tier's table as raw pointers and a length, clipping
 * that length to the shortest span involved so the count given to the kernel never exceeds any
 * span's size.
 */
#include "compute/cpu/elementwise/vector_primitives.h"

#include <algorithm>

#include "compute/cpu/elementwise/vector_tier.h"

namespace tessary::cpu {

void simd_f32_add(std::span<const float> a, std::span<const float> b, std::span<float> out) {
  // For example, a of 10, b of 8 and out of 12 give n = 8; out[8..11] is left untouched.
  vector_tier().add(a.data(), b.data(), out.data(), std::min({a.size(), b.size(), out.size()}));
}

void simd_f32_mul(std::span<const float> a, std::span<const float> b, std::span<float> out) {
  vector_tier().mul(a.data(), b.data(), out.data(), std::min({a.size(), b.size(), out.size()}));
}

// Sum, max and min take the whole span; an empty span passes n = 0.
float simd_f32_sum(std::span<const float> x) { return vector_tier().sum(x.data(), x.size()); }

float simd_f32_dot(std::span<const float> a, std::span<const float> b) {
  return vector_tier().dot(a.data(), b.data(), std::min(a.size(), b.size()));
}

float simd_f32_max(std::span<const float> x) { return vector_tier().max(x.data(), x.size()); }

float simd_f32_min(std::span<const float> x) { return vector_tier().min(x.data(), x.size()); }

void simd_f32_axpy(std::span<float> y, std::span<const float> x, float alpha) {
  // Elements of y past the length of x keep their values.
  vector_tier().axpy(y.data(), x.data(), std::min(y.size(), x.size()), alpha);
}

// Transforms the whole span in place, which the unary contract allows (out == in).
void simd_f32_exp_inplace(std::span<float> x) { vector_tier().exp(x.data(), x.size()); }

}  // namespace tessary::cpu
