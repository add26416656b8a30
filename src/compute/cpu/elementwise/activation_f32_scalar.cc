// Scalar tier of the activations over binary32 arrays: the 4-lane fast
// exponential (SSE2 is part of the x86-64 baseline) and, built on it, the
// staged forms of sigmoid, tanh, gelu and silu: the exponent argument of a
// block of elements is staged in a small local array, run through the
// exponential, and combined with the input. The blocks keep the staging in
// the first-level cache and let out alias in.
#pragma GCC optimize("fp-contract=off")

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "compute/cpu/elementwise/activation_scalar.h"
#include "compute/cpu/elementwise/fast_exp.h"
#include "compute/cpu/elementwise/vector_tier_kernels.h"

namespace tessary::cpu::tiers {
namespace {

__m128 fast_exp4(__m128 x) {
  const __m128 valid = _mm_cmpge_ps(x, _mm_set1_ps(fast_exp_const::kLow));  // false for NaN
  x = _mm_min_ps(x, _mm_set1_ps(fast_exp_const::kHigh));
  const __m128 t = _mm_mul_ps(x, _mm_set1_ps(fast_exp_const::kLog2e));
  const __m128 nonneg = _mm_cmpge_ps(t, _mm_setzero_ps());
  const __m128 half = _mm_or_ps(_mm_and_ps(nonneg, _mm_set1_ps(0.5f)), _mm_andnot_ps(nonneg, _mm_set1_ps(-0.5f)));
  const __m128i n = _mm_cvttps_epi32(_mm_add_ps(t, half));
  const __m128 nf = _mm_cvtepi32_ps(n);
  const __m128 r = _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(nf, _mm_set1_ps(fast_exp_const::kLn2Hi))),
                              _mm_mul_ps(nf, _mm_set1_ps(fast_exp_const::kLn2Lo)));
  __m128 p = _mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(fast_exp_const::kC6)), _mm_set1_ps(fast_exp_const::kC5));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(fast_exp_const::kC4));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(fast_exp_const::kC3));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.5f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
  __m128i bits = _mm_add_epi32(_mm_slli_epi32(n, 23), _mm_set1_epi32(static_cast<int>(fast_exp_const::kOneBits)));
  // Unsigned min against 2^127's pattern; SSE2 only compares signed, so flip
  // the top bit of both sides first.
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i cap = _mm_set1_epi32(static_cast<int>(fast_exp_const::kMaxScaleBits));
  const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(bits, flip), _mm_xor_si128(cap, flip));
  bits = _mm_or_si128(_mm_and_si128(over, cap), _mm_andnot_si128(over, bits));
  return _mm_and_ps(_mm_mul_ps(_mm_castsi128_ps(bits), p), valid);
}

}  // namespace

void f32_exp_sse2(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(x + i, fast_exp4(_mm_loadu_ps(x + i)));
  for (; i < n; ++i) x[i] = fast_exp(x[i]);
}

namespace {

constexpr std::size_t kBlock = 256;

template <typename Arg, typename Finish>
void staged(const float* in, float* out, std::size_t n, Arg arg, Finish finish) {
  float e[kBlock];
  for (std::size_t base = 0; base < n; base += kBlock) {
    const std::size_t len = std::min(kBlock, n - base);
    const float* x = in + base;
    for (std::size_t j = 0; j < len; ++j) e[j] = arg(x[j]);
    f32_exp_sse2(e, len);
    float* y = out + base;
    for (std::size_t j = 0; j < len; ++j) y[j] = finish(x[j], e[j]);
  }
}

}  // namespace

void f32_relu_scalar(const float* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = relu_f(in[i]);
}

void f32_sigmoid_scalar(const float* in, float* out, std::size_t n) {
  staged(
      in, out, n, [](float x) { return -x; }, [](float, float e) { return 1.0f / (e + 1.0f); });
}

void f32_tanh_scalar(const float* in, float* out, std::size_t n) {
  staged(
      in, out, n, [](float x) { return x * 2.0f; }, [](float, float e) { return (e - 1.0f) / (e + 1.0f); });
}

void f32_gelu_scalar(const float* in, float* out, std::size_t n) { staged(in, out, n, gelu_arg, gelu_finish); }

void f32_silu_scalar(const float* in, float* out, std::size_t n) {
  staged(
      in, out, n, [](float x) { return -x; }, [](float x, float e) { return x * (1.0f / (e + 1.0f)); });
}

}  // namespace tessary::cpu::tiers
