// AVX-512F tier of the activations over binary32 arrays: the fast
// exponential and relu, sigmoid, tanh, gelu and silu, sixteen lanes at a time
// through the shared lane forms of fast_exp_lanes.h. Only AVX-512F
// instructions: the tier requires nothing wider.
#include <immintrin.h>

#include <cstdint>

#include "compute/cpu/elementwise/fast_exp_lanes.h"
#include "compute/cpu/elementwise/vector_tier_kernels.h"

namespace tessary::cpu::tiers {
namespace {

struct Avx512Lanes {
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;
  static F set1(float v) { return _mm512_set1_ps(v); }
  static I set1_i(int v) { return _mm512_set1_epi32(v); }
  static F add(F a, F b) { return _mm512_add_ps(a, b); }
  static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F div(F a, F b) { return _mm512_div_ps(a, b); }
  static F min(F x, F limit) { return _mm512_min_ps(x, limit); }
  static F max(F x, F limit) { return _mm512_max_ps(x, limit); }
  static M ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  static F select(M m, F set, F clear) { return _mm512_mask_blend_ps(m, clear, set); }
  static F zero_unless(M m, F v) { return _mm512_maskz_mov_ps(m, v); }
  static I trunc_i(F v) { return _mm512_cvttps_epi32(v); }
  static F to_f(I v) { return _mm512_cvtepi32_ps(v); }
  static I shl23(I v) { return _mm512_slli_epi32(v, 23); }
  static I add_i(I a, I b) { return _mm512_add_epi32(a, b); }
  static I min_u(I a, I b) { return _mm512_min_epu32(a, b); }
  static F as_f(I v) { return _mm512_castsi512_ps(v); }
  // Through the integer unit: the float xor needs AVX-512DQ.
  static F neg(F v) {
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(v), _mm512_set1_epi32(INT32_MIN)));
  }
};

// Whole vectors, then the tail under a lane mask.
template <template <class> class Op>
void run(const float* in, float* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(out + i, Op<Avx512Lanes>::apply(_mm512_loadu_ps(in + i)));
  if (i < n) {
    const auto m = static_cast<__mmask16>((1u << (n - i)) - 1u);
    _mm512_mask_storeu_ps(out + i, m, Op<Avx512Lanes>::apply(_mm512_maskz_loadu_ps(m, in + i)));
  }
}

}  // namespace

void f32_exp_avx512(float* x, std::size_t n) { run<ExpLanes>(x, x, n); }
void f32_relu_avx512(const float* in, float* out, std::size_t n) { run<ReluLanes>(in, out, n); }
void f32_sigmoid_avx512(const float* in, float* out, std::size_t n) { run<SigmoidLanes>(in, out, n); }
void f32_tanh_avx512(const float* in, float* out, std::size_t n) { run<TanhLanes>(in, out, n); }
void f32_gelu_avx512(const float* in, float* out, std::size_t n) { run<GeluLanes>(in, out, n); }
void f32_silu_avx512(const float* in, float* out, std::size_t n) { run<SiluLanes>(in, out, n); }

}  // namespace tessary::cpu::tiers
