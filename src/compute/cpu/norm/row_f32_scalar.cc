// Scalar tier of the softmax and norm row loops.
#include "compute/cpu/norm/row_tier_kernels.h"

namespace tessary::cpu::tiers {

// This is the scalar tier, with one element per step. It performs each operation in the same order
// as the vector tiers, so the outputs agree with them.
void row_sub_const_scalar(const float* x, float c, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = x[i] - c;
}

void row_div_const_scalar(const float* x, float c, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = x[i] / c;
}

void row_scale_mul_scalar(const float* x, float c, const float* g, float* out, std::size_t n) {
  if (g == nullptr) {
    for (std::size_t i = 0; i < n; ++i) out[i] = c * x[i];
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float s = c * x[i];
    out[i] = s * g[i];
  }
}

void row_affine_scalar(const float* d, float c, const float* g, const float* b, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    float v = c * d[i];
    // Here the null tests on g and b run for every element, where the vector tiers move them into
    // template parameters. Without b the code adds 0.0f, which turns a -0 product into +0,
    // matching the other tiers.
    if (g != nullptr) v = g[i] * v;
    out[i] = (b != nullptr ? b[i] : 0.0f) + v;
  }
}

void row_affine_const_scalar(const float* d, float c, const float* g, float b, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    float v = c * d[i];
    // When g is null, the product stays c * d[i] and only b is added.
    if (g != nullptr) v = *g * v;
    out[i] = b + v;
  }
}

}  // namespace tessary::cpu::tiers
