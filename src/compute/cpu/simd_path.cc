/*
 * Keeps the process-wide active tier index and settles it lazily. The first reader stores the
 * detected tier unless a test has already pinned one. force_simd_path pins any tier the CPU can
 * run, or with no argument re-stores the detected tier. Tier bytes 1 to 3 map to table indices 0
 * to 2.
 */
#include "compute/cpu/simd_path.h"

#include "compute/cpu/cpu_features.h"

namespace tessary::cpu {

namespace tier_detail {

std::atomic<std::uint8_t> g_active{kUnresolved};

std::uint8_t resolve_active() {
  const auto detected = static_cast<std::uint8_t>(static_cast<unsigned>(detected_cpu_path()) - 1);
  // A pin set before first use stays.
  std::uint8_t expected = kUnresolved;
  // compare_exchange keeps any pin stored between the caller's load and this point. When the
  // exchange fails, expected holds that pinned index, and it is returned instead.
  if (g_active.compare_exchange_strong(expected, detected, std::memory_order_relaxed)) return detected;
  return expected;
}

}  // namespace tier_detail

SimdPath detected_cpu_path() {
  static const SimdPath tier = best_tier(cpu_features());
  return tier;
}

SimdPath detect_path() {
  std::uint8_t i = tier_detail::g_active.load(std::memory_order_relaxed);
  if (i == tier_detail::kUnresolved) i = tier_detail::resolve_active();
  return static_cast<SimdPath>(i + 1);
}

bool force_simd_path(std::optional<SimdPath> path) {
  const SimdPath tier = path.value_or(detected_cpu_path());
  if (!runs_tier(cpu_features(), tier)) return false;
  tier_detail::g_active.store(static_cast<std::uint8_t>(static_cast<unsigned>(tier) - 1), std::memory_order_relaxed);
  return true;
}

}  // namespace tessary::cpu
