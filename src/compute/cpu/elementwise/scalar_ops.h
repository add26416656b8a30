#pragma once
// Scalar definitions of the float element-wise operations, named by the
// element-wise family's list (registry.inc). The activations are in
// activation_scalar.h.
//
// Baseline-ISA files only (see fast_exp.h).
#include <bit>
#include <cmath>
#include <cstdint>

#include "compute/cpu/elementwise/activation_scalar.h"

namespace tessary::cpu {

namespace unary_f {

inline float neg(float x) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) ^ 0x80000000u); }
inline float abs(float x) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu); }

// Zero, negatives and NaN all take the logarithm of 1e-30.
inline float log(float x) { return std::log(x > 1e-30f ? x : 1e-30f); }

// Clamped into the domain; NaN passes through both comparisons unchanged.
inline float clamp_unit(float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

inline float is_nan(float x) { return x != x ? 1.0f : 0.0f; }

// NaN and both zeros give +0.
inline float sign(float x) { return x < 0.0f ? -1.0f : (x > 0.0f ? 1.0f : 0.0f); }

inline float log1p(float x) { return std::log1p(x); }
inline float sqrt(float x) { return std::sqrt(x); }
inline float reciprocal(float x) { return 1.0f / x; }
inline float sin(float x) { return std::sin(x); }
inline float cos(float x) { return std::cos(x); }
inline float tan(float x) { return std::tan(x); }
inline float asin(float x) { return std::asin(clamp_unit(x)); }
inline float acos(float x) { return std::acos(clamp_unit(x)); }
inline float atan(float x) { return std::atan(x); }
inline float ceil(float x) { return std::ceil(x); }
inline float floor(float x) { return std::floor(x); }
inline float round(float x) { return std::round(x); }

}  // namespace unary_f

namespace binary_f {

inline float add(float a, float b) { return a + b; }
inline float sub(float a, float b) { return a - b; }
inline float mul(float a, float b) { return a * b; }
inline float div(float a, float b) { return a / b; }
inline float pow(float a, float b) { return std::pow(a, b); }

// Floored modulo: the result takes the sign of b.
inline float mod(float a, float b) { return a - std::floor(a / b) * b; }

// A NaN operand is ignored (NaN only when both are). Between +0 and -0, min
// gives -0 and max gives +0 whatever the operand order, so the result does
// not depend on the order of the operands.
inline float min(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  if (a < b) return a;
  if (b < a) return b;
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) | std::bit_cast<std::uint32_t>(b));
}
inline float max(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  if (a > b) return a;
  if (b > a) return b;
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) & std::bit_cast<std::uint32_t>(b));
}

// Comparisons write 1 or 0 in the float dtype; any NaN operand gives 0.
inline float truth(bool v) { return v ? 1.0f : 0.0f; }
inline float equal(float a, float b) { return truth(a == b); }
inline float less(float a, float b) { return truth(a < b); }
inline float less_or_equal(float a, float b) { return truth(a <= b); }
inline float greater(float a, float b) { return truth(a > b); }
inline float greater_or_equal(float a, float b) { return truth(a >= b); }

}  // namespace binary_f

}  // namespace tessary::cpu
