/*
 * Scalar tier of the small-m product over 16-bit B, plus the entry point that hands the product to
 * matmul_tier(). scalar_gemv decodes each B pattern as it reads it and adds the rounded products
 * row by row.
 */
#include "compute/cpu/matmul/lowp_gemv.h"

#include "compute/cpu/matmul/matmul_tier.h"
#include "types/float16.h"

namespace tessary::cpu {
namespace {

template <bool Bf16>
float decode(const std::uint8_t* p) {
  // The two bytes are joined as a little-endian pattern whatever the host byte order.
  const auto h = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  return Bf16 ? bf16_bits_to_f32(h) : f16_bits_to_f32(h);
}

template <bool Bf16>
void scalar_gemv(const float* a, const std::uint8_t* b, float* c, std::size_t m, std::size_t k, std::size_t n) {
  for (std::size_t i = 0; i < m; ++i) {
    float* cr = c + i * n;
    // C is zeroed first so that each chain starts from +0; every step then rounds the product
    // before adding, without fusing.
    for (std::size_t j = 0; j < n; ++j) cr[j] = 0.0f;
    for (std::size_t kk = 0; kk < k; ++kk) {
      const float x = a[i * k + kk];
      const std::uint8_t* br = b + 2 * kk * n;
      for (std::size_t j = 0; j < n; ++j) cr[j] = cr[j] + decode<Bf16>(br + 2 * j) * x;
    }
  }
}

}  // namespace

void mm::lowp_gemv_scalar(std::size_t rows, std::size_t k, std::size_t n, const float* a, const std::uint8_t* b,
                          float* c, bool bf16) {
  if (bf16) {
    scalar_gemv<true>(a, b, c, rows, k, n);
  } else {
    scalar_gemv<false>(a, b, c, rows, k, n);
  }
}

void matmul_lowp_gemv(const float* a, const std::uint8_t* b, float* c, std::size_t m, std::size_t k, std::size_t n,
                      HalfFormat format) {
  // An empty dimension returns before any tier is called, leaving C untouched.
  if (m == 0 || k == 0 || n == 0) return;
  matmul_tier().lowp_gemv(m, k, n, a, b, c, format == HalfFormat::BF16);
}

}  // namespace tessary::cpu
