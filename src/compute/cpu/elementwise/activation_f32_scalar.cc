// Scalar tier of the activations over binary32 arrays: the 4-lane fast
// exponential (SSE2 is part of the x86-64 baseline; the lanes are those of
// fast_exp_lanes.h), relu, and the staged forms of sigmoid, tanh, gelu and
// silu: the exponent argument of a block of elements is staged in a small
// local array, run through the exponential, and combined with the input. The
// blocks keep the staging in the first-level cache and let out alias in.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "compute/cpu/elementwise/activation_scalar.h"
#include "compute/cpu/elementwise/fast_exp.h"
#include "compute/cpu/elementwise/fast_exp_lanes.h"
#include "compute/cpu/elementwise/vector_tier_kernels.h"

namespace tessary::cpu::tiers {
namespace {

struct Sse2Lanes {
  using F = __m128;
  using I = __m128i;
  using M = __m128;
  static F set1(float v) { return _mm_set1_ps(v); }
  static I set1_i(int v) { return _mm_set1_epi32(v); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F div(F a, F b) { return _mm_div_ps(a, b); }
  static F min(F x, F limit) { return _mm_min_ps(x, limit); }
  static F max(F x, F limit) { return _mm_max_ps(x, limit); }
  static M ge(F a, F b) { return _mm_cmpge_ps(a, b); }
  static F select(M m, F set, F clear) { return _mm_or_ps(_mm_and_ps(m, set), _mm_andnot_ps(m, clear)); }
  static F zero_unless(M m, F v) { return _mm_and_ps(v, m); }
  static I trunc_i(F v) { return _mm_cvttps_epi32(v); }
  static F to_f(I v) { return _mm_cvtepi32_ps(v); }
  static I shl23(I v) { return _mm_slli_epi32(v, 23); }
  static I add_i(I a, I b) { return _mm_add_epi32(a, b); }
  // SSE2 compares only signed: flip the top bit of both sides first.
  static I min_u(I a, I b) {
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip));
    return _mm_or_si128(_mm_and_si128(over, b), _mm_andnot_si128(over, a));
  }
  static F as_f(I v) { return _mm_castsi128_ps(v); }
  static F neg(F v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
};

}  // namespace

void f32_exp_sse2(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(x + i, fast_exp_lanes<Sse2Lanes>(_mm_loadu_ps(x + i)));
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
