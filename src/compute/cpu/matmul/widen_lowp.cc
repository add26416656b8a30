/*
 * Widens little-endian 16-bit float patterns to binary32; the scalar forms convert one pattern at
 * a time, and widen_lowp_to_f32 sends work to the active tier's f16 or bf16 function.
 */
#include "compute/cpu/matmul/widen_lowp.h"

#include "compute/cpu/matmul/matmul_tier.h"
#include "types/float16.h"

namespace tessary::cpu {
namespace {

// Builds the pattern low byte first, independent of host byte order: bytes 0x00, 0x3C give 0x3C00.
std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

void mm::widen_f16_scalar(const std::uint8_t* bytes, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = f16_bits_to_f32(load16(bytes + 2 * i));
}

void mm::widen_bf16_scalar(const std::uint8_t* bytes, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = bf16_bits_to_f32(load16(bytes + 2 * i));
}

// Any format other than BF16 takes the f16 path.
void widen_lowp_to_f32(const std::uint8_t* bytes, float* out, std::size_t count, HalfFormat format) {
  const MatmulTier& t = matmul_tier();
  (format == HalfFormat::BF16 ? t.widen_bf16 : t.widen_f16)(bytes, out, count);
}

}  // namespace tessary::cpu
