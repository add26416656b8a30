#pragma once
// The norm family's per-tier row loops, resolved into one table per tier from
// the TESSARY_TIER_PRIMITIVE lines of registry.inc. Kernels call through
// row_tier(), the active tier's table.
//
// Baseline-ISA files only (see simd_path.h).
#include "compute/cpu/norm/row_tier_kernels.h"
#include "compute/cpu/simd_path.h"

namespace tessary::cpu {

struct RowTier {
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) signature::Fn name;
#include "compute/cpu/norm/registry.inc"
};

inline constexpr TierTables<RowTier> kRowTiers = make_tier_tables<RowTier>([](SimdPath tier) {
  RowTier t{};
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  t.name = tier_function<signature::Fn>(tier, scalar, avx2, avx512);
#include "compute/cpu/norm/registry.inc"
  return t;
});

inline const RowTier& row_tier() { return active_tier(kRowTiers); }

}  // namespace tessary::cpu
