// Scalar tier of the binary32 vector primitives.
#include <cstdint>
#include <limits>

#include "compute/cpu/elementwise/vector_tier_kernels.h"

namespace tessary::cpu::tiers {

// Element i is read before it is written, so out may be the same array as a or b.
void f32_add_scalar(const float* a, const float* b, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void f32_mul_scalar(const float* a, const float* b, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

// Adds strictly in index order from 0.0f, so n == 0 gives +0; for example {1e8, 1, -1e8} gives 0,
// because 1e8 + 1 rounds back to 1e8.
float f32_sum_scalar(const float* x, std::size_t n) {
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) s += x[i];
  return s;
}

float f32_dot_scalar(const float* a, const float* b, std::size_t n) {
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // The product is rounded to float on its own before the add.
    const float p = a[i] * b[i];
    s += p;
  }
  return s;
}

// NaN elements never compare greater (or less), so they are skipped.
float f32_max_scalar(const float* x, std::size_t n) {
  // Starting at -inf makes an empty or all-NaN array return -inf.
  float m = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) m = x[i] > m ? x[i] : m;
  return m;
}

float f32_min_scalar(const float* x, std::size_t n) {
  float m = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) m = x[i] < m ? x[i] : m;
  return m;
}

void f32_axpy_scalar(float* y, const float* x, std::size_t n, float alpha) {
  for (std::size_t i = 0; i < n; ++i) {
    // Rounding alpha * x[i] first, then adding, is two roundings, where the vector tiers' fmadd
    // uses one.
    const float p = alpha * x[i];
    y[i] = y[i] + p;
  }
}

}  // namespace tessary::cpu::tiers
