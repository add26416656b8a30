#pragma once
// The backend's own exponential, the one every activation built on exp uses
// (sigmoid, tanh, gelu, silu). Every vector lane (fast_exp_lanes.h) computes
// exactly these steps, each multiply and add rounded separately, so all
// widths agree bit for bit.
//
// Include only from files compiled for the baseline ISA: an inline function
// emitted in an AVX translation unit could be the copy the linker keeps.
#include <bit>
#include <cstdint>

#include "compute/cpu/elementwise/activation_constants.h"

namespace tessary::cpu {

inline float fast_exp(float x) {
  using namespace fast_exp_const;
  if (!(x >= kLow)) return 0.0f;  // also NaN
  if (x > kHigh) x = kHigh;
  const float t = x * kLog2e;
  // |t| < 128 here, so the conversion cannot leave the int32 range.
  const auto n = static_cast<std::int32_t>(t >= 0.0f ? t + 0.5f : t - 0.5f);
  const auto nf = static_cast<float>(n);
  const float r = (x + nf * kLn2Hi) + nf * kLn2Lo;
  float p = r * kC6 + kC5;
  p = p * r + kC4;
  p = p * r + kC3;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  std::uint32_t bits = (static_cast<std::uint32_t>(n) << 23) + kOneBits;
  if (bits >= kMaxScaleBits) bits = kMaxScaleBits;
  return std::bit_cast<float>(bits) * p;
}

}  // namespace tessary::cpu
