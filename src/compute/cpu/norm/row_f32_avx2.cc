// AVX2 tier of the softmax and norm row loops: eight lanes, then the tail
// one element at a time with the same operations.
#include <immintrin.h>

#include "compute/cpu/norm/row_tier_kernels.h"

namespace tessary::cpu::tiers {

// Works eight lanes at a time with unaligned loads and stores, then handles the 0 to 7 leftover
// elements one by one with the same subtraction, so every element rounds the same way. With n =
// 20, the vector loop covers 0..15 and the scalar loop covers 16..19.
void row_sub_const_avx2(const float* x, float c, float* out, std::size_t n) {
  const __m256 vc = _mm256_set1_ps(c);
  std::size_t i = 0;
  // The test is written as i + 8 <= n so that an n below 8 skips the loop instead of wrapping
  // around in unsigned arithmetic.
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_sub_ps(_mm256_loadu_ps(x + i), vc));
  for (; i < n; ++i) out[i] = x[i] - c;
}

// Each lane does a true division, not a multiply by a reciprocal, so block lanes and tail elements
// give identical results.
void row_div_const_avx2(const float* x, float c, float* out, std::size_t n) {
  const __m256 vc = _mm256_set1_ps(c);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_div_ps(_mm256_loadu_ps(x + i), vc));
  for (; i < n; ++i) out[i] = x[i] / c;
}

void row_scale_mul_avx2(const float* x, float c, const float* g, float* out, std::size_t n) {
  const __m256 vc = _mm256_set1_ps(c);
  std::size_t i = 0;
  // The null check sits outside the loops, so neither the vector loop nor the tail loop branches
  // on g per element.
  if (g == nullptr) {
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(vc, _mm256_loadu_ps(x + i)));
    for (; i < n; ++i) out[i] = c * x[i];
    return;
  }
  for (; i + 8 <= n; i += 8) {
    // The code multiplies c by x first and then by g, in the same order the tail uses, so an
    // element gives the same bits whether it lands in a block or in the tail.
    const __m256 s = _mm256_mul_ps(vc, _mm256_loadu_ps(x + i));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(s, _mm256_loadu_ps(g + i)));
  }
  for (; i < n; ++i) {
    const float s = c * x[i];
    out[i] = s * g[i];
  }
}

namespace {

template <bool HasG, bool HasB>
void affine(const float* d, float c, const float* g, const float* b, float* out, std::size_t n) {
  const __m256 vc = _mm256_set1_ps(c);
  const __m256 zero = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_mul_ps(vc, _mm256_loadu_ps(d + i));
    if constexpr (HasG) v = _mm256_mul_ps(_mm256_loadu_ps(g + i), v);
    _mm256_storeu_ps(out + i, _mm256_add_ps(HasB ? _mm256_loadu_ps(b + i) : zero, v));
  }
  for (; i < n; ++i) {
    float v = c * d[i];
    if constexpr (HasG) v = g[i] * v;
    out[i] = (HasB ? b[i] : 0.0f) + v;
  }
}

// One gamma and one beta apply to the whole row, so each is broadcast to all lanes once before the
// loop.
template <bool HasG>
void affine_const(const float* d, float c, float g, float b, float* out, std::size_t n) {
  const __m256 vc = _mm256_set1_ps(c);
  const __m256 vg = _mm256_set1_ps(g);
  const __m256 vb = _mm256_set1_ps(b);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_mul_ps(vc, _mm256_loadu_ps(d + i));
    if constexpr (HasG) v = _mm256_mul_ps(vg, v);
    _mm256_storeu_ps(out + i, _mm256_add_ps(vb, v));
  }
  for (; i < n; ++i) {
    float v = c * d[i];
    if constexpr (HasG) v = g * v;
    out[i] = b + v;
  }
}

}  // namespace

void row_affine_avx2(const float* d, float c, const float* g, const float* b, float* out, std::size_t n) {
  if (g != nullptr) {
    return b != nullptr ? affine<true, true>(d, c, g, b, out, n) : affine<true, false>(d, c, g, b, out, n);
  }
  return b != nullptr ? affine<false, true>(d, c, g, b, out, n) : affine<false, false>(d, c, g, b, out, n);
}

void row_affine_const_avx2(const float* d, float c, const float* g, float b, float* out, std::size_t n) {
  // g is dereferenced once here. When g is null, 0.0f is passed in its place, and the HasG=false
  // instantiation never reads it.
  if (g != nullptr) return affine_const<true>(d, c, *g, b, out, n);
  return affine_const<false>(d, c, 0.0f, b, out, n);
}

}  // namespace tessary::cpu::tiers
