/*
 * Checks the f32 vector primitives (sum, dot, axpy, add, mul, max, min and in-place exp) bit for
 * bit against scalar models of each SIMD tier's arithmetic. sum_ref and dot_ref replay a tier's
 * order of operations: four per-lane accumulators over blocks of four vectors, a fixed combination
 * of those accumulators, a lane reduction and a scalar tail. On the mixed-magnitude inputs from
 * mixed_values, any reordering in the kernel shows as different bits. Each TEST_P runs once per
 * tier through TESSARY_ALL_TIERS and reads the tier with GetParam. The FastExp tests check
 * oracle::fastexp itself and the kernel's agreement with it.
 */
#include "compute/cpu/elementwise/vector_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "compute/cpu/float_oracle.h"
#include "compute/cpu/tier_fixture.h"

namespace tessary::cpu {
namespace {

using oracle::bits;

// Left-to-right sum of lanes.
float lanes_left_to_right(const float* v, int lanes) {
  // Lanes are added from 0 upward; dot_ref uses this reduction for the Avx2 tier.
  float s = v[0];
  for (int l = 1; l < lanes; ++l) s += v[l];
  return s;
}

// Upper half onto lower half until one lane remains.
float lanes_pairwise(const float* v, int lanes) {
  // t holds at most 16 lanes, and the halving folds every lane only when lanes is a power of two,
  // as 8 and 16 are. With 8 lanes, t0..t3 += t4..t7, then t0, t1 += t2, t3, then t0 += t1.
  float t[16];
  for (int l = 0; l < lanes; ++l) t[l] = v[l];
  for (int half = lanes / 2; half >= 1; half /= 2) {
    for (int l = 0; l < half; ++l) t[l] = t[l] + t[l + half];
  }
  return t[0];
}

float sum_ref(SimdPath tier, const std::vector<float>& x, std::size_t off, std::size_t n) {
  const float* p = x.data() + off;
  // The scalar tier is a plain left-to-right sum starting from +0.
  if (tier == SimdPath::Scalar) {
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) s += p[i];
    return s;
  }
  // Every tier other than Scalar and Avx2 is modelled with 16 lanes; a block is four vectors, 32
  // or 64 elements.
  const int lanes = tier == SimdPath::Avx2 ? 8 : 16;
  const std::size_t block = 4 * static_cast<std::size_t>(lanes);
  float acc[4][16] = {};
  std::size_t i = 0;
  // Element i + j*lanes + l goes to accumulator j, lane l, as four vector accumulators would
  // receive it.
  for (; i + block <= n; i += block) {
    for (int j = 0; j < 4; ++j) {
      for (int l = 0; l < lanes; ++l) acc[j][l] += p[i + j * lanes + l];
    }
  }
  float v[16];
  float s;
  // The accumulators combine as (3+2)+(1+0) for Avx2 and (1+0)+(2+3) otherwise, and the lanes
  // reduce left to right or pairwise; the kernel must match both orders exactly.
  if (tier == SimdPath::Avx2) {
    for (int l = 0; l < lanes; ++l) v[l] = (acc[3][l] + acc[2][l]) + (acc[1][l] + acc[0][l]);
    s = lanes_left_to_right(v, lanes);
  } else {
    for (int l = 0; l < lanes; ++l) v[l] = (acc[1][l] + acc[0][l]) + (acc[2][l] + acc[3][l]);
    s = lanes_pairwise(v, lanes);
  }
  // The tail after the last full block is added one element at a time after the reduction; for n =
  // 70, Avx2 takes two blocks (64 elements) and 16 lanes take one, and both add the last 6 here.
  for (; i < n; ++i) s += p[i];
  return s;
}

float dot_ref(SimdPath tier, const float* a, const float* b, std::size_t n) {
  if (tier == SimdPath::Scalar) {
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      // The product is rounded to float before the add, so no fused multiply-add is modelled for
      // the scalar tier.
      const float prod = a[i] * b[i];
      s += prod;
    }
    return s;
  }
  const int lanes = tier == SimdPath::Avx2 ? 8 : 16;
  const auto reduce = tier == SimdPath::Avx2 ? lanes_left_to_right : lanes_pairwise;
  const std::size_t block = 4 * static_cast<std::size_t>(lanes);
  float acc[4][16] = {};
  std::size_t i = 0;
  for (; i + block <= n; i += block) {
    for (int j = 0; j < 4; ++j) {
      for (int l = 0; l < lanes; ++l) {
        const std::size_t k = i + j * lanes + l;
        // Full blocks use a fused multiply-add per lane, with one rounding per step.
        acc[j][l] = std::fma(a[k], b[k], acc[j][l]);
      }
    }
  }
  float v[16];
  for (int l = 0; l < lanes; ++l) v[l] = (acc[3][l] + acc[2][l]) + (acc[1][l] + acc[0][l]);
  float s = reduce(v, lanes);
  // After the blocks, whole vectors are multiplied without fusing, reduced, and added to s one
  // vector at a time.
  for (; i + lanes <= n; i += lanes) {
    float prod[16];
    for (int l = 0; l < lanes; ++l) prod[l] = a[i + l] * b[i + l];
    s += reduce(prod, lanes);
  }
  // Only the 16-lane tier has a four-element step. For n = 45 there is no 64-element block; two
  // vectors cover elements 0 to 31, three steps cover 32 to 43 and element 44 is the scalar tail.
  // Avx2 instead takes one 32-element block, one vector for 32 to 39 and a five-element tail.
  if (tier == SimdPath::Avx512) {
    for (; i + 4 <= n; i += 4) {
      const float p0 = a[i] * b[i], p1 = a[i + 1] * b[i + 1], p2 = a[i + 2] * b[i + 2], p3 = a[i + 3] * b[i + 3];
      s += (p0 + p2) + (p1 + p3);
    }
  }
  for (; i < n; ++i) {
    const float prod = a[i] * b[i];
    s += prod;
  }
  return s;
}

// Values of widely different magnitudes, so that a different order of
// additions shows in the result.
std::vector<float> mixed_values(std::size_t n, unsigned seed) {
  // Mantissas in [-1, 1) scaled by 2^-12 to 2^12 differ in magnitude by up to 2^24, enough for the
  // order of float additions to change the result.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> expo(-12, 12);
  std::vector<float> v(n);
  for (float& x : v) x = std::ldexp(mant(rng), expo(rng));
  return v;
}

// Lengths below, at and above every block width (8, 16, 32, 64 and the
// further blocks and groups after them), plus a long one.
std::vector<std::size_t> sweep_lengths() {
  std::vector<std::size_t> n;
  for (std::size_t i = 0; i <= 140; ++i) n.push_back(i);
  for (std::size_t i : {191u, 192u, 193u, 255u, 256u, 257u, 1000u, 4099u}) n.push_back(i);
  return n;
}

// Start offsets in elements: 0 keeps the allocation's alignment, the others
// start off every vector boundary.
constexpr std::size_t kOffsets[] = {0, 1, 3, 5};

class VectorPrimitives : public TierTest {};

// Any difference in the order of additions, not just a wrong sum, fails this bit comparison.
TEST_P(VectorPrimitives, SumFollowsTheTierBlockOrder) {
  const auto x = mixed_values(4200, 1);
  for (std::size_t off : kOffsets) {
    for (std::size_t n : sweep_lengths()) {
      const float got = simd_f32_sum(std::span<const float>(x.data() + off, n));
      ASSERT_EQ(bits(got), bits(sum_ref(GetParam(), x, off, n))) << "n=" << n << " off=" << off;
    }
  }
}

TEST_P(VectorPrimitives, DotFollowsTheTierBlockOrder) {
  const auto a = mixed_values(4200, 2);
  const auto b = mixed_values(4200, 3);
  for (std::size_t off : kOffsets) {
    for (std::size_t n : sweep_lengths()) {
      // a starts at off while b stays at index 0, so the two operands differ in alignment.
      const float got = simd_f32_dot(std::span<const float>(a.data() + off, n), std::span<const float>(b.data(), n));
      ASSERT_EQ(bits(got), bits(dot_ref(GetParam(), a.data() + off, b.data(), n))) << "n=" << n << " off=" << off;
    }
  }
  // The length is the shorter operand's.
  EXPECT_EQ(bits(simd_f32_dot(std::span<const float>(a.data(), 100), std::span<const float>(b.data(), 37))),
            bits(dot_ref(GetParam(), a.data(), b.data(), 37)));
}

TEST_P(VectorPrimitives, AxpyFusesOnlyOnVectorTiers) {
  const auto x = mixed_values(300, 4);
  const auto y0 = mixed_values(300, 5);
  const float alpha = 0.3141592f;
  for (std::size_t off : kOffsets) {
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 64u, 65u, 250u}) {
      std::vector<float> y = y0;
      // x is ten elements longer than y; only y's n elements may change, each using x from index
      // 0.
      simd_f32_axpy(std::span<float>(y.data() + off, n), std::span<const float>(x.data(), n + 10), alpha);
      for (std::size_t i = 0; i < y.size(); ++i) {
        float want = y0[i];
        if (i >= off && i < off + n) {
          const float xi = x[i - off];
          // The scalar tier rounds alpha * x before adding, while the vector tiers use one fused
          // multiply-add, so the expectation depends on the tier.
          if (GetParam() == SimdPath::Scalar) {
            const float prod = alpha * xi;
            want = y0[i] + prod;
          } else {
            want = std::fma(alpha, xi, y0[i]);
          }
        }
        ASSERT_EQ(bits(y[i]), bits(want)) << "n=" << n << " off=" << off << " i=" << i;
      }
    }
  }
}

TEST_P(VectorPrimitives, AddAndMulAreExactPerElement) {
  const auto a = mixed_values(300, 6);
  const auto b = mixed_values(300, 7);
  for (std::size_t off : kOffsets) {
    for (std::size_t n : {0u, 1u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 100u, 257u}) {
      // Every element starts at -1, so any write outside [off, off + n) shows.
      std::vector<float> sum(300, -1.0f), prod(300, -1.0f);
      // b is three elements longer than the others and mul's output is two longer, yet only n
      // elements may be computed and written.
      simd_f32_add(std::span<const float>(a.data() + off, n), std::span<const float>(b.data(), n + 3),
                   std::span<float>(sum.data() + off, n));
      simd_f32_mul(std::span<const float>(a.data() + off, n), std::span<const float>(b.data(), n),
                   std::span<float>(prod.data() + off, n + 2));
      for (std::size_t i = 0; i < sum.size(); ++i) {
        const bool in = i >= off && i < off + n;
        ASSERT_EQ(bits(sum[i]), bits(in ? a[i] + b[i - off] : -1.0f)) << "n=" << n << " i=" << i;
        ASSERT_EQ(bits(prod[i]), bits(in ? a[i] * b[i - off] : -1.0f)) << "n=" << n << " i=" << i;
      }
    }
  }
  // The output may be one of the inputs.
  std::vector<float> c(a.begin(), a.begin() + 37);
  // c is both the first input and the output.
  simd_f32_add(c, std::span<const float>(b.data(), 37), c);
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(bits(c[i]), bits(a[i] + b[i]));
}

TEST_P(VectorPrimitives, MaxMinSkipNaNAndHandleEmpty) {
  // An empty input gives -inf for max and +inf for min, and an all-NaN input gives the same pair.
  EXPECT_EQ(simd_f32_max({}), -oracle::inf());
  EXPECT_EQ(simd_f32_min({}), oracle::inf());
  const auto x = mixed_values(300, 8);
  for (std::size_t off : kOffsets) {
    for (std::size_t n = 1; n <= 140; ++n) {
      std::vector<float> v(x.begin() + off, x.begin() + off + n);
      // NaN at a few positions, including the first and the last.
      std::vector<float> with_nan = v;
      with_nan[0] = oracle::qnan();
      with_nan[n - 1] = oracle::qnan();
      // For n = 1 all three writes hit element 0, so the expected max and min are the empty
      // results.
      with_nan[n / 2] = oracle::qnan();
      float hi = -oracle::inf(), lo = oracle::inf();
      for (float f : with_nan) {
        if (!std::isnan(f)) hi = std::max(hi, f), lo = std::min(lo, f);
      }
      EXPECT_EQ(simd_f32_max(with_nan), hi) << n;
      EXPECT_EQ(simd_f32_min(with_nan), lo) << n;
      // Without NaN, the reference is std::max and std::min over the values, starting from the
      // first element.
      float vhi = v[0], vlo = v[0];
      for (float f : v) vhi = std::max(vhi, f), vlo = std::min(vlo, f);
      ASSERT_EQ(simd_f32_max(v), vhi) << n;
      ASSERT_EQ(simd_f32_min(v), vlo) << n;
    }
  }
  const std::vector<float> all_nan(20, oracle::qnan());
  EXPECT_EQ(simd_f32_max(all_nan), -oracle::inf());
  EXPECT_EQ(simd_f32_min(all_nan), oracle::inf());
}

TEST_P(VectorPrimitives, ExpInplaceMatchesTheFormulaOnEveryValue) {
  // Every 4093rd bit pattern covers zeros, subnormals, normals of both signs,
  // infinities and NaNs; the edge arguments are added explicitly.
  std::vector<float> v;
  for (std::uint64_t b = 0; b <= 0xFFFFFFFFu; b += 4093) v.push_back(oracle::from_bits(static_cast<std::uint32_t>(b)));
  for (float e : {-87.33654f, -87.4f, -87.336533f, 88.0f, 89.0f, 88.72f, -0.0f, 0.0f, 0.5f, -0.5f, 1.0f}) v.push_back(e);
  for (std::size_t off : {0u, 1u, 2u, 3u}) {
    // Offsets 0 to 3 shift the start element, so the in-place loop begins off vector boundaries.
    std::vector<float> got(v.begin() + off, v.end());
    simd_f32_exp_inplace(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(bits(got[i]), bits(oracle::fastexp(v[i + off]))) << "x=" << v[i + off] << " off=" << off;
    }
  }
  // Short arrays take the remainder path only.
  for (std::size_t n = 0; n < 20; ++n) {
    // The last n values, fewer than 20, include the edge arguments added explicitly above.
    std::vector<float> got(v.end() - static_cast<std::ptrdiff_t>(n), v.end());
    simd_f32_exp_inplace(got);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(got[i]), bits(oracle::fastexp(v[v.size() - n + i])));
  }
}

TESSARY_ALL_TIERS(VectorPrimitives);

TEST(FastExp, EdgeValues) {
  const float tiny = oracle::fastexp(-87.33654f);
  // Just above the cutoff the result stays positive and within 1e-4 relative of 2^-126, while
  // -87.4 is flushed to 0.
  EXPECT_GT(tiny, 0.0f);
  EXPECT_NEAR(tiny / std::ldexp(1.0f, -126), 1.0f, 1e-4f);
  EXPECT_EQ(oracle::fastexp(-87.4f), 0.0f);
  // Large arguments saturate: 89 and +inf give the same bits as 88. NaN gives 0.
  EXPECT_EQ(bits(oracle::fastexp(89.0f)), bits(oracle::fastexp(88.0f)));
  EXPECT_EQ(bits(oracle::fastexp(oracle::inf())), bits(oracle::fastexp(88.0f)));
  EXPECT_EQ(oracle::fastexp(oracle::qnan()), 0.0f);
  EXPECT_EQ(oracle::fastexp(0.0f), 1.0f);
  // The kernel on the edge values, through the dispatching entry point.
  std::vector<float> v = {-87.33654f, -87.4f, 89.0f, 88.0f, oracle::qnan(), -oracle::inf(), oracle::inf(), 0.0f};
  simd_f32_exp_inplace(v);
  EXPECT_EQ(bits(v[0]), bits(tiny));
  EXPECT_EQ(bits(v[1]), 0u);
  EXPECT_EQ(bits(v[2]), bits(v[3]));
  // Through the kernel, NaN and -inf both give +0 bits, and +inf gives the value for 88.
  EXPECT_EQ(bits(v[4]), 0u);
  EXPECT_EQ(bits(v[5]), 0u);
  EXPECT_EQ(bits(v[6]), bits(v[3]));
  EXPECT_EQ(v[7], 1.0f);
}

// The formula is a close approximation of e^x over the range it keeps.
TEST(FastExp, ApproximatesTheExponential) {
  // About 12,800 arguments from -87 to 88 in steps of 0.0137, each within a relative error of 2e-6
  // of double-precision exp.
  for (float x = -87.0f; x <= 88.0f; x += 0.0137f) {
    std::vector<float> v = {x};
    simd_f32_exp_inplace(v);
    const double want = std::exp(static_cast<double>(x));
    EXPECT_NEAR(v[0] / want, 1.0, 2e-6) << x;
  }
}

}  // namespace
}  // namespace tessary::cpu
