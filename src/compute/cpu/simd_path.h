#pragma once
// The SIMD tier the float kernels run on.
//
// Every kernel family keeps its per-tier functions in one table per tier
// (TierTables), built at compile time from the family's list (registry.inc
// in the family's folder). A kernel calls through the active tier's table and
// never asks which tier is in effect. The active tier is the widest one the
// CPU runs (cpu_features.h), settled on first use; tests may make another
// tier's tables active to exercise every path on one machine.
//
// Baseline-ISA files only: the inline functions below must not be compiled
// with wider instructions (see elementwise/vector_tier_kernels.h).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessary::cpu {

// Values are the tier bytes: 1 scalar, 2 AVX2 (with FMA and F16C),
// 3 AVX-512F (with the AVX2 tier's features).
enum class SimdPath : std::uint8_t {
  Scalar = 1,
  Avx2 = 2,
  Avx512 = 3,
};

inline constexpr std::size_t kTierCount = 3;
inline constexpr std::array<SimdPath, kTierCount> kAllTiers = {SimdPath::Scalar, SimdPath::Avx2, SimdPath::Avx512};

// The tier in effect: the pinned one if a test pinned it, else the detected one.
SimdPath detect_path();

// What the CPU supports, ignoring any pin.
SimdPath detected_cpu_path();

// Tests only: pins the tier, or with nothing removes the pin. A tier the CPU
// cannot run is refused and the current setting kept; returns whether the
// request was applied.
bool force_simd_path(std::optional<SimdPath> path);

// A family's functions for each tier, indexed by tier byte - 1.
template <class Kernels>
using TierTables = std::array<Kernels, kTierCount>;

namespace tier_detail {
inline constexpr std::uint8_t kUnresolved = 0xFF;
// The active tier's index into TierTables, kUnresolved until first use.
extern std::atomic<std::uint8_t> g_active;
std::uint8_t resolve_active();
}  // namespace tier_detail

// The active tier's table of a family.
template <class Kernels>
inline const Kernels& active_tier(const TierTables<Kernels>& tables) {
  std::uint8_t i = tier_detail::g_active.load(std::memory_order_relaxed);
  if (i == tier_detail::kUnresolved) [[unlikely]] i = tier_detail::resolve_active();
  return tables[i];
}

// One tier's function from the three tier columns of a family's list.
template <class Fn>
constexpr Fn tier_function(SimdPath tier, Fn scalar, Fn avx2, Fn avx512) {
  return tier == SimdPath::Scalar ? scalar : (tier == SimdPath::Avx2 ? avx2 : avx512);
}

// The tables of a family, one per tier, from a function making one tier's.
template <class Kernels, class Make>
constexpr TierTables<Kernels> make_tier_tables(Make make) {
  return {make(SimdPath::Scalar), make(SimdPath::Avx2), make(SimdPath::Avx512)};
}

// Which per-tier functions of a family give the same bits on every tier:
// Bits - for every input (the tiers differ only in speed);
// ExactInputs - where every product and partial sum is exact, since the
//   tiers differ in the order of additions or in fusing a multiply and an
//   add (each tier's order is fixed and documented with the function).
enum class TierAgreement : std::uint8_t { Bits, ExactInputs };

}  // namespace tessary::cpu
