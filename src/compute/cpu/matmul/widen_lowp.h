#pragma once
// Widening of 16-bit float elements (f16 or bf16) to binary32 arrays, for
// the kernels that compute on 16-bit data in binary32.
#include <cstddef>
#include <cstdint>

#include "compute/cpu/elementwise/half_act_tables.h"

namespace tessary::cpu {

// out[i] = the binary32 value of element i of `bytes` (little-endian 16-bit
// patterns), exactly as read_float gives it, NaN payloads included. The
// AVX2 and AVX-512 tiers use F16C / AVX2.
void widen_lowp_to_f32(const std::uint8_t* bytes, float* out, std::size_t count, HalfFormat format);

}  // namespace tessary::cpu
