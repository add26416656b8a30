#pragma once
// The matmul family's per-tier engines, resolved into one table per tier
// from the TESSARY_TIER_PRIMITIVE lines of registry.inc. The engines of
// matmul_engines.h, lowp_gemv.h and widen_lowp.h call through matmul_tier(),
// the active tier's table.
//
// The vector tiers' register tiles, packing and cache blocking (the kernels
// of matmul_tier_kernels.h) are details of their `product`: every product
// gives the same bits whatever its blocking (column_rules.h).
//
// Baseline-ISA files only (see simd_path.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compute/cpu/matmul/column_rules.h"
#include "compute/cpu/matmul/matmul_tier_kernels.h"
#include "compute/cpu/simd_path.h"

namespace tessary::cpu {

// Where B comes from: row-major with stride ldb, or 16-column panels
// (panel q at panels + q * panel_stride, 16 values per row).
struct BSource {
  const float* b = nullptr;
  std::size_t ldb = 0;
  const float* panels = nullptr;
  std::size_t panel_stride = 0;
};

// The signatures of the family's per-tier primitives (the signature column
// of registry.inc).
namespace sig {
// C [m x n] (+)= A [m x k] x B under a column rule; A and C have row strides
// lda and ldc. Nothing happens when m, k or n is 0.
struct MatmulProduct {
  using Fn = void (*)(const float* a, std::size_t lda, const BSource& b, float* c, std::size_t ldc, std::size_t m,
                      std::size_t k, std::size_t n, bool accumulate, ColumnRule rule);
};
// C = A x B, all dense row-major, with a scratch array the engine may grow.
struct MatmulBlocked {
  using Fn = void (*)(const float* a, const float* b, float* c, std::size_t m, std::size_t k, std::size_t n,
                      std::vector<float>& scratch);
};
// C = A x B with B in 16-column panels.
struct MatmulPacked {
  using Fn = void (*)(const float* a, const float* packed_b, float* c, std::size_t m, std::size_t k, std::size_t n);
};
// C [rows x n] = A [rows x k] x B [k x n], B raw f16 (bf16 when set) patterns.
struct LowpGemv {
  using Fn = void (*)(std::size_t rows, std::size_t k, std::size_t n, const float* a, const std::uint8_t* b, float* c,
                      bool bf16);
};
// out[i] = the binary32 value of 16-bit pattern i.
struct Widen16 {
  using Fn = void (*)(const std::uint8_t* bytes, float* out, std::size_t count);
};
}  // namespace sig

namespace mm {

// The engines of each tier (matmul_engine.cc).
//   product: the column rule's arithmetic; the same bits on every tier.
//   blocked: scalar - Bᵀ in the scratch, rounded products added in kk order;
//            vector - product under the Halving rule.
//   packed:  scalar - rounded products added in kk order; vector - product
//            under the Panels rule.
void product_scalar(const float* a, std::size_t lda, const BSource& b, float* c, std::size_t ldc, std::size_t m,
                    std::size_t k, std::size_t n, bool accumulate, ColumnRule rule);
void product_avx2(const float* a, std::size_t lda, const BSource& b, float* c, std::size_t ldc, std::size_t m,
                  std::size_t k, std::size_t n, bool accumulate, ColumnRule rule);
void product_avx512(const float* a, std::size_t lda, const BSource& b, float* c, std::size_t ldc, std::size_t m,
                    std::size_t k, std::size_t n, bool accumulate, ColumnRule rule);
void blocked_scalar(const float* a, const float* b, float* c, std::size_t m, std::size_t k, std::size_t n,
                    std::vector<float>& scratch);
void blocked_avx2(const float* a, const float* b, float* c, std::size_t m, std::size_t k, std::size_t n,
                  std::vector<float>& scratch);
void blocked_avx512(const float* a, const float* b, float* c, std::size_t m, std::size_t k, std::size_t n,
                    std::vector<float>& scratch);
void packed_scalar(const float* a, const float* packed_b, float* c, std::size_t m, std::size_t k, std::size_t n);
void packed_avx2(const float* a, const float* packed_b, float* c, std::size_t m, std::size_t k, std::size_t n);
void packed_avx512(const float* a, const float* packed_b, float* c, std::size_t m, std::size_t k, std::size_t n);

}  // namespace mm

struct MatmulTier {
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) signature::Fn name;
#include "compute/cpu/matmul/registry.inc"
};

inline constexpr TierTables<MatmulTier> kMatmulTiers = make_tier_tables<MatmulTier>([](SimdPath tier) {
  MatmulTier t{};
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  t.name = tier_function<signature::Fn>(tier, scalar, avx2, avx512);
#include "compute/cpu/matmul/registry.inc"
  return t;
});

inline const MatmulTier& matmul_tier() { return active_tier(kMatmulTiers); }

}  // namespace tessary::cpu
