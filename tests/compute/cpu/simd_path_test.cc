#include "compute/cpu/simd_path.h"

#include <gtest/gtest.h>

#include "compute/cpu/cpu_features.h"
#include "compute/cpu/elementwise/vector_tier.h"
#include "compute/cpu/matmul/matmul_tier.h"
#include "compute/cpu/norm/row_tier.h"

namespace tessary::cpu {
namespace {

TEST(SimdTier, DetectionAndPinning) {
  const SimdPath cpu = detected_cpu_path();
  EXPECT_EQ(cpu, best_tier(cpu_features()));
  EXPECT_EQ(detect_path(), cpu);
  EXPECT_EQ(detect_path(), detect_path());  // cached, stable

  ASSERT_TRUE(force_simd_path(SimdPath::Scalar));
  EXPECT_EQ(detect_path(), SimdPath::Scalar);
  for (SimdPath p : {SimdPath::Avx2, SimdPath::Avx512}) {
    const bool runs = static_cast<int>(p) <= static_cast<int>(cpu);
    EXPECT_EQ(force_simd_path(p), runs);
    EXPECT_EQ(detect_path(), runs ? p : SimdPath::Scalar);
    if (runs) force_simd_path(SimdPath::Scalar);
  }
  EXPECT_FALSE(force_simd_path(static_cast<SimdPath>(4)));
  EXPECT_TRUE(force_simd_path(std::nullopt));
  EXPECT_EQ(detect_path(), cpu);
}

// Every family calls through the table of the tier in effect, and a pin
// switches all of them at once.
TEST(SimdTier, PinSwitchesEveryFamilysTable) {
  for (SimdPath p : kAllTiers) {
    if (!force_simd_path(p)) continue;
    const std::size_t i = static_cast<std::size_t>(p) - 1;
    EXPECT_EQ(&vector_tier(), &kVectorTiers[i]);
    EXPECT_EQ(&row_tier(), &kRowTiers[i]);
    EXPECT_EQ(&matmul_tier(), &kMatmulTiers[i]);
  }
  ASSERT_TRUE(force_simd_path(std::nullopt));
  const std::size_t cpu = static_cast<std::size_t>(detected_cpu_path()) - 1;
  EXPECT_EQ(&vector_tier(), &kVectorTiers[cpu]);
  // The scalar tier's exponential is the 4-lane baseline loop whatever the CPU.
  EXPECT_EQ(kVectorTiers[0].exp, tiers::f32_exp_sse2);
}

// A tier is chosen only where the CPU has every instruction set its files
// are compiled with.
TEST(SimdTier, TierNeedsEveryFeatureItsFilesAreBuiltFor) {
  CpuFeatures f;
  EXPECT_EQ(best_tier(f), SimdPath::Scalar);
  f.avx2 = f.fma = true;
  EXPECT_EQ(best_tier(f), SimdPath::Scalar);  // no F16C
  f.f16c = true;
  EXPECT_EQ(best_tier(f), SimdPath::Avx2);
  f.fma = false;
  EXPECT_EQ(best_tier(f), SimdPath::Scalar);  // AVX2 without FMA
  f.fma = true;
  f.avx512f = true;
  EXPECT_EQ(best_tier(f), SimdPath::Avx512);
  EXPECT_TRUE(runs_tier(f, SimdPath::Avx2));
  f.f16c = false;
  EXPECT_EQ(best_tier(f), SimdPath::Scalar);  // AVX-512F alone is not enough
  EXPECT_FALSE(runs_tier(f, SimdPath::Avx512));
  EXPECT_TRUE(runs_tier(f, SimdPath::Scalar));
}

TEST(SimdTier, SubTiersNeedTheirTierAndTheirOwnFeatures) {
  CpuFeatures f;
  f.avx512bw = f.avx512vl = f.avx512vnni = f.avxvnni = true;
  EXPECT_FALSE(has_avx512_vnni(f));
  EXPECT_FALSE(has_avx2_vnni(f));
  f.avx2 = f.fma = f.f16c = true;
  EXPECT_TRUE(has_avx2_vnni(f));
  EXPECT_FALSE(has_avx512_vnni(f));
  f.avx512f = true;
  EXPECT_TRUE(has_avx512_vnni(f));
  f.avx512vl = false;
  EXPECT_FALSE(has_avx512_vnni(f));
}

}  // namespace
}  // namespace tessary::cpu
