#pragma once
// The element-wise family's per-tier primitives, resolved into one table per
// tier from the TESSARY_TIER_PRIMITIVE lines of registry.inc. Kernels call
// through vector_tier(), the active tier's table.
//
// Baseline-ISA files only (see simd_path.h).
#include "compute/cpu/elementwise/vector_tier_kernels.h"
#include "compute/cpu/simd_path.h"

namespace tessary::cpu {

struct VectorTier {
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) signature::Fn name;
#include "compute/cpu/elementwise/registry.inc"
};

inline constexpr TierTables<VectorTier> kVectorTiers = make_tier_tables<VectorTier>([](SimdPath tier) {
  VectorTier t{};
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  t.name = tier_function<signature::Fn>(tier, scalar, avx2, avx512);
#include "compute/cpu/elementwise/registry.inc"
  return t;
});

inline const VectorTier& vector_tier() { return active_tier(kVectorTiers); }

}  // namespace tessary::cpu
