#pragma once
// The constants of the fast exponential and of the activations built on it,
// as binary32. Constants only (no functions), so the SIMD files may include
// this header too.
#include <cstdint>

namespace tessary::cpu {

namespace fast_exp_const {
inline constexpr float kLow = -87.33654f;  // below this the result is 0
inline constexpr float kHigh = 88.0f;      // arguments are clamped here
inline constexpr float kLog2e = 1.442695f;
inline constexpr float kLn2Hi = -0.693359375f;
inline constexpr float kLn2Lo = 0.00021219444f;
inline constexpr float kC6 = 0.0013888889f;  // 1/720
inline constexpr float kC5 = 0.008333334f;   // 1/120
inline constexpr float kC4 = 0.041666668f;   // 1/24
inline constexpr float kC3 = 0.16666667f;    // 1/6
inline constexpr std::uint32_t kOneBits = 0x3F800000u;
inline constexpr std::uint32_t kMaxScaleBits = 0x7F000000u;  // 2^127
}  // namespace fast_exp_const

namespace act_const {
inline constexpr float kGeluCubic = 0.044715f;
inline constexpr float kGeluScale = 0.7978846f;  // sqrt(2 / pi)
inline constexpr float kSeluScale = 1.050701f;
inline constexpr float kSeluAlphaScale = 1.7580993f;  // scale times alpha
}  // namespace act_const

}  // namespace tessary::cpu
