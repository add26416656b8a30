// AVX2 tier of the activations over binary32 arrays: the fast exponential
// and relu, sigmoid, tanh, gelu and silu, eight lanes at a time through the
// shared lane forms of fast_exp_lanes.h.
#include <immintrin.h>

#include <cstdint>

#include "compute/cpu/elementwise/fast_exp_lanes.h"
#include "compute/cpu/elementwise/vector_tier_kernels.h"

namespace tessary::cpu::tiers {
namespace {

struct Avx2Lanes {
  using F = __m256;
  using I = __m256i;
  using M = __m256;
  static F set1(float v) { return _mm256_set1_ps(v); }
  static I set1_i(int v) { return _mm256_set1_epi32(v); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F div(F a, F b) { return _mm256_div_ps(a, b); }
  static F min(F x, F limit) { return _mm256_min_ps(x, limit); }
  static F max(F x, F limit) { return _mm256_max_ps(x, limit); }
  static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static F select(M m, F set, F clear) { return _mm256_blendv_ps(clear, set, m); }
  static F zero_unless(M m, F v) { return _mm256_and_ps(v, m); }
  static I trunc_i(F v) { return _mm256_cvttps_epi32(v); }
  static F to_f(I v) { return _mm256_cvtepi32_ps(v); }
  static I shl23(I v) { return _mm256_slli_epi32(v, 23); }
  static I add_i(I a, I b) { return _mm256_add_epi32(a, b); }
  static I min_u(I a, I b) { return _mm256_min_epu32(a, b); }
  static F as_f(I v) { return _mm256_castsi256_ps(v); }
  static F neg(F v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
};

// Whole vectors first; the last few elements go through one zero-padded
// vector so they take exactly the same steps.
template <template <class> class Op>
void run(const float* in, float* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, Op<Avx2Lanes>::apply(_mm256_loadu_ps(in + i)));
  if (i < n) {
    alignas(32) float lane[8] = {};
    const std::size_t rest = n - i;
    for (std::size_t j = 0; j < rest; ++j) lane[j] = in[i + j];
    _mm256_store_ps(lane, Op<Avx2Lanes>::apply(_mm256_load_ps(lane)));
    for (std::size_t j = 0; j < rest; ++j) out[i + j] = lane[j];
  }
}

}  // namespace

void f32_exp_avx2(float* x, std::size_t n) { run<ExpLanes>(x, x, n); }
void f32_relu_avx2(const float* in, float* out, std::size_t n) { run<ReluLanes>(in, out, n); }
void f32_sigmoid_avx2(const float* in, float* out, std::size_t n) { run<SigmoidLanes>(in, out, n); }
void f32_tanh_avx2(const float* in, float* out, std::size_t n) { run<TanhLanes>(in, out, n); }
void f32_gelu_avx2(const float* in, float* out, std::size_t n) { run<GeluLanes>(in, out, n); }
void f32_silu_avx2(const float* in, float* out, std::size_t n) { run<SiluLanes>(in, out, n); }

}  // namespace tessary::cpu::tiers
