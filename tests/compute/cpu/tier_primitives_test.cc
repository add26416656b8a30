// Every per-tier primitive of every kernel family, walked from the families'
// lists (registry.inc): each tier's function this CPU runs is compared bit
// for bit with the scalar tier's, on lengths below, at and above every vector
// width and on starts off the vector boundaries. Primitives whose tiers add
// in different orders (TierAgreement::ExactInputs) are compared on values
// for which every order is exact; the orders themselves are pinned down by
// each family's own tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compute/cpu/cpu_features.h"
#include "compute/cpu/elementwise/vector_tier.h"
#include "compute/cpu/float_oracle.h"
#include "compute/cpu/matmul/matmul_tier.h"
#include "compute/cpu/norm/row_tier.h"
#include "compute/packed_b.h"
#include "types/float16.h"

namespace tessary::cpu {
namespace {

using oracle::bits;
using oracle::same;

// Lengths from empty through 7, 8, 15, 16, 17, 31, 33 and 64 to 100, so each tier meets tail-only
// runs and full vector blocks with and without tails.
constexpr std::size_t kLengths[] = {0, 1, 7, 8, 15, 16, 17, 31, 33, 64, 100};
// Start offsets in elements from a 64-byte boundary: 0 on it, the others off
// every vector boundary.
constexpr std::size_t kStarts[] = {0, 1, 3};
// Room for the longest length at the largest start, and a guard after it.
constexpr std::size_t kRoom = 128;

// Values an operation may meet: signed zeros, infinities, NaN, subnormals,
// the fast exponential's limits, and ordinary values over many binades.
std::vector<float> any_values(std::size_t n, unsigned seed) {
  // Every ninth element, at indices 4, 13, 22 and so on, is taken from these, cycling with the
  // seed so different lengths and starts meet different specials. The rest are random mantissas
  // scaled by 2^-20 to 2^8.
  const float specials[] = {
      0.0f,      -0.0f,  1.0f,  -1.0f, oracle::inf(), -oracle::inf(), oracle::qnan(), 1e-45f, -1.17549435e-38f,
      87.33654f, -87.4f, 88.5f, -0.5f, 3.4028235e38f};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> expo(-20, 8);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Example: with seed 3, element 13 takes specials[(1 + 3) % 14], the fifth entry.
    v[i] = i % 9 == 4 ? specials[(i / 9 + seed) % std::size(specials)] : std::ldexp(mant(rng), expo(rng));
  }
  return v;
}

// Small integers (never -0): every product and every partial sum the
// primitives form is exact, so any order of additions gives the same bits.
std::vector<float> exact_values(std::size_t n, unsigned seed) {
  // Values lie in -8..8. Products are at most 64 in magnitude, so sums of them stay small
  // integers, well inside binary32's exact range.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-8, 8);
  std::vector<float> v(n);
  for (float& x : v) x = static_cast<float>(d(rng));
  return v;
}

// Bits agreement gets the full mix of values; any other agreement gets the exact integers.
std::vector<float> values(TierAgreement agreement, std::size_t n, unsigned seed) {
  return agreement == TierAgreement::Bits ? any_values(n, seed) : exact_values(n, seed);
}

// A float array placed `start` elements after a 64-byte boundary, the
// elements after the used ones holding a marker.
class Floats {
 public:
  // Storage holds kRoom floats plus 16 for reaching a 64-byte boundary and 16 more as guard, all
  // set to the marker first.
  Floats(const std::vector<float>& v, std::size_t start) : storage_(kRoom + 16 + 16, kMarker) {
    const auto addr = reinterpret_cast<std::uintptr_t>(storage_.data());
    // The offset, in floats, to the next 64-byte boundary, plus start. Example: data at 40 mod 64
    // needs 24 bytes, or 6 floats, so start 3 gives offset 9.
    offset_ = (64 - addr % 64) % 64 / sizeof(float) + start;
    std::copy(v.begin(), v.end(), storage_.begin() + static_cast<std::ptrdiff_t>(offset_));
    used_ = v.size();
  }
  float* data() { return storage_.data() + offset_; }
  float operator[](std::size_t i) const { return storage_[offset_ + i]; }
  // Every float after the used elements must still hold the marker's bits; a tier writing past n
  // changes one of them.
  bool guard_intact() const {
    for (std::size_t i = offset_ + used_; i < storage_.size(); ++i) {
      if (bits(storage_[i]) != bits(kMarker)) return false;
    }
    return true;
  }

 private:
  static constexpr float kMarker = -1234.5f;
  std::vector<float> storage_;
  std::size_t offset_ = 0;
  std::size_t used_ = 0;
};

::testing::AssertionResult same_arrays(Floats& got, Floats& want, std::size_t n) {
  // Values are compared first and the guard after, so a value mismatch is reported ahead of an
  // overrun.
  for (std::size_t i = 0; i < n; ++i) {
    if (!same(got[i], want[i])) {
      std::ostringstream m;
      m << "element " << i << ": " << got[i] << " (0x" << std::hex << bits(got[i]) << ") vs scalar " << want[i]
        << " (0x" << bits(want[i]) << ")";
      return ::testing::AssertionFailure() << m.str();
    }
  }
  if (!got.guard_intact()) return ::testing::AssertionFailure() << "wrote past element " << n;
  return ::testing::AssertionSuccess();
}

// One comparison of a tier's function with the scalar tier's, per signature.
template <class Sig>
struct Compare;

template <>
struct Compare<sig::F32Map> {
  static void run(sig::F32Map::Fn scalar, sig::F32Map::Fn tier, TierAgreement agreement) {
    for (std::size_t n : kLengths) {
      for (std::size_t start : kStarts) {
        const auto in = values(agreement, n, static_cast<unsigned>(n + start));
        Floats x(in, start), want(std::vector<float>(n), start), got(std::vector<float>(n), start);
        // The scalar result into a separate buffer is the reference for both runs of the tier.
        scalar(x.data(), want.data(), n);
        tier(x.data(), got.data(), n);
        ASSERT_TRUE(same_arrays(got, want, n)) << "n=" << n << " start=" << start;
        // The second run uses the input as its own output and must give the same values the scalar
        // tier gave into a separate buffer.
        tier(x.data(), x.data(), n);  // in place
        ASSERT_TRUE(same_arrays(x, want, n)) << "in place, n=" << n << " start=" << start;
      }
    }
  }
};

template <>
struct Compare<sig::F32Inplace> {
  static void run(sig::F32Inplace::Fn scalar, sig::F32Inplace::Fn tier, TierAgreement agreement) {
    for (std::size_t n : kLengths) {
      for (std::size_t start : kStarts) {
        const auto in = values(agreement, n, static_cast<unsigned>(n + start));
        // Both copies start from the same input, since the primitive overwrites its argument.
        Floats want(in, start), got(in, start);
        scalar(want.data(), n);
        tier(got.data(), n);
        ASSERT_TRUE(same_arrays(got, want, n)) << "n=" << n << " start=" << start;
      }
    }
  }
};

template <>
struct Compare<sig::F32Zip> {
  static void run(sig::F32Zip::Fn scalar, sig::F32Zip::Fn tier, TierAgreement agreement) {
    for (std::size_t n : kLengths) {
      for (std::size_t start : kStarts) {
        Floats a(values(agreement, n, 1 + static_cast<unsigned>(n)), start);
        // b sits at (start + 1) % 4, giving 1, 2 and 0 for starts 0, 1 and 3, so the two inputs
        // are never misaligned alike.
        Floats b(values(agreement, n, 2 + static_cast<unsigned>(n)), (start + 1) % 4);
        Floats want(std::vector<float>(n), start), got(std::vector<float>(n), start);
        scalar(a.data(), b.data(), want.data(), n);
        tier(a.data(), b.data(), got.data(), n);
        ASSERT_TRUE(same_arrays(got, want, n)) << "n=" << n << " start=" << start;
      }
    }
  }
};

template <>
struct Compare<sig::F32Fold> {
  static void run(sig::F32Fold::Fn scalar, sig::F32Fold::Fn tier, TierAgreement agreement) {
    for (std::size_t n : kLengths) {
      for (std::size_t start : kStarts) {
        Floats x(values(agreement, n, 3 + static_cast<unsigned>(n + start)), start);
        const float want = scalar(x.data(), n);
        // A fold returns one float, compared with the same predicate used for arrays.
        ASSERT_PRED2(same, tier(x.data(), n), want) << "n=" << n << " start=" << start;
      }
    }
  }
};

template <>
struct Compare<sig::F32Dot> {
  static void run(sig::F32Dot::Fn scalar, sig::F32Dot::Fn tier, TierAgreement agreement) {
    for (std::size_t n : kLengths) {
      for (std::size_t start : kStarts) {
        Floats a(values(agreement, n, 4 + static_cast<unsigned>(n)), start);
        // b stays two floats past the boundary while a moves through the starts.
        Floats b(values(agreement, n, 5 + static_cast<unsigned>(n)), 2);
        ASSERT_PRED2(same, tier(a.data(), b.data(), n), scalar(a.data(), b.data(), n))
            << "n=" << n << " start=" << start;
      }
    }
  }
};

template <>
struct Compare<sig::F32Axpy> {
  static void run(sig::F32Axpy::Fn scalar, sig::F32Axpy::Fn tier, TierAgreement agreement) {
    // The exact case uses 3.0 so alpha times a small integer stays exact; 0.37 goes with the full
    // value mix.
    const float alpha = agreement == TierAgreement::Bits ? 0.37f : 3.0f;
    for (std::size_t n : kLengths) {
      for (std::size_t start : kStarts) {
        const auto y0 = values(agreement, n, 6 + static_cast<unsigned>(n));
        // x sits at (start + 2) % 4, giving 2, 3 and 1 for starts 0, 1 and 3.
        Floats x(values(agreement, n, 7 + static_cast<unsigned>(n)), (start + 2) % 4);
        Floats want(y0, start), got(y0, start);
        scalar(want.data(), x.data(), n, alpha);
        tier(got.data(), x.data(), n, alpha);
        ASSERT_TRUE(same_arrays(got, want, n)) << "n=" << n << " start=" << start;
      }
    }
  }
};

// The row loops' constants: ordinary, zero (division by it) and NaN.
const float kRowConstants[] = {0.8125f, -3.0f, 0.0f, oracle::qnan()};

template <>
struct Compare<sig::RowConst> {
  static void run(sig::RowConst::Fn scalar, sig::RowConst::Fn tier, TierAgreement agreement) {
    // Every constant, including zero and NaN, is run against every length and start.
    for (float c : kRowConstants) {
      for (std::size_t n : kLengths) {
        for (std::size_t start : kStarts) {
          Floats x(values(agreement, n, 8 + static_cast<unsigned>(n)), start);
          Floats want(std::vector<float>(n), start), got(std::vector<float>(n), start);
          scalar(x.data(), c, want.data(), n);
          tier(x.data(), c, got.data(), n);
          ASSERT_TRUE(same_arrays(got, want, n)) << "c=" << c << " n=" << n << " start=" << start;
        }
      }
    }
  }
};

template <>
struct Compare<sig::RowScaleMul> {
  static void run(sig::RowScaleMul::Fn scalar, sig::RowScaleMul::Fn tier, TierAgreement agreement) {
    for (bool with_g : {false, true}) {
      for (std::size_t n : kLengths) {
        for (std::size_t start : kStarts) {
          Floats x(values(agreement, n, 9 + static_cast<unsigned>(n)), start);
          Floats g(values(agreement, n, 10 + static_cast<unsigned>(n)), 3 - start);
          Floats want(std::vector<float>(n), start), got(std::vector<float>(n), start);
          // A null gamma pointer selects the primitive's no-gamma form. When present, gamma sits
          // at 3 - start: 3, 2 and 0.
          float* gp = with_g ? g.data() : nullptr;
          scalar(x.data(), 0.8125f, gp, want.data(), n);
          tier(x.data(), 0.8125f, gp, got.data(), n);
          ASSERT_TRUE(same_arrays(got, want, n)) << "gamma " << with_g << " n=" << n << " start=" << start;
        }
      }
    }
  }
};

template <>
struct Compare<sig::RowAffine> {
  static void run(sig::RowAffine::Fn scalar, sig::RowAffine::Fn tier, TierAgreement agreement) {
    // Bit 0 of `with` supplies gamma and bit 1 supplies beta, so all four combinations of null and
    // present pointers run.
    for (int with : {0, 1, 2, 3}) {
      for (std::size_t n : kLengths) {
        for (std::size_t start : kStarts) {
          Floats d(values(agreement, n, 11 + static_cast<unsigned>(n)), start);
          Floats g(values(agreement, n, 12 + static_cast<unsigned>(n)), 1);
          Floats b(values(agreement, n, 13 + static_cast<unsigned>(n)), 2);
          Floats want(std::vector<float>(n), start), got(std::vector<float>(n), start);
          float* gp = (with & 1) != 0 ? g.data() : nullptr;
          float* bp = (with & 2) != 0 ? b.data() : nullptr;
          scalar(d.data(), -1.5f, gp, bp, want.data(), n);
          tier(d.data(), -1.5f, gp, bp, got.data(), n);
          ASSERT_TRUE(same_arrays(got, want, n)) << "operands " << with << " n=" << n << " start=" << start;
        }
      }
    }
  }
};

template <>
struct Compare<sig::RowAffineConst> {
  static void run(sig::RowAffineConst::Fn scalar, sig::RowAffineConst::Fn tier, TierAgreement agreement) {
    const float gamma = 1.75f;
    for (bool with_g : {false, true}) {
      for (std::size_t n : kLengths) {
        for (std::size_t start : kStarts) {
          Floats d(values(agreement, n, 14 + static_cast<unsigned>(n)), start);
          Floats want(std::vector<float>(n), start), got(std::vector<float>(n), start);
          // Gamma is one value passed by pointer, or null, and -0.0 is passed as the last
          // constant.
          const float* gp = with_g ? &gamma : nullptr;
          scalar(d.data(), 0.3f, gp, -0.0f, want.data(), n);
          tier(d.data(), 0.3f, gp, -0.0f, got.data(), n);
          ASSERT_TRUE(same_arrays(got, want, n)) << "gamma " << with_g << " n=" << n << " start=" << start;
        }
      }
    }
  }
};

// Matrix shapes around the register tiles (6 x 16 and 12 x 32 on the vector
// tiers), the 8-row streaming limit and the 8- and 16-column groups.
constexpr std::size_t kRows[] = {1, 5, 8, 9, 13};
// Inner sizes of 1, one past 16, and 64.
constexpr std::size_t kInner[] = {1, 17, 64};
constexpr std::size_t kCols[] = {1, 7, 8, 15, 16, 17, 31, 33, 64, 100};

// Places each element of a dense k x n matrix at packed_b_index in a zero-filled buffer of
// packed_b_elems(k, n) floats. Positions no element maps to stay 0.
std::vector<float> packed(const std::vector<float>& b, std::size_t k, std::size_t n) {
  std::vector<float> p(static_cast<std::size_t>(*packed_b_elems(k, n)), 0.0f);
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t j = 0; j < n; ++j) p[packed_b_index(r, j, k)] = b[r * n + j];
  }
  return p;
}

template <>
struct Compare<sig::MatmulProduct> {
  static void run(sig::MatmulProduct::Fn scalar, sig::MatmulProduct::Fn tier, TierAgreement agreement) {
    for (std::size_t m : kRows) {
      for (std::size_t k : kInner) {
        for (std::size_t n : kCols) {
          // Row strides past the used width, so the product must honour them.
          const std::size_t lda = k + 3, ldb = n + 5, ldc = n + 1;
          // a has m rows of lda floats, and only the first k of each row are used.
          const auto a = values(agreement, m * lda, 20 + static_cast<unsigned>(m * k));
          const auto b = values(agreement, k * ldb, 21 + static_cast<unsigned>(k * n));
          // b_dense drops b's row padding so packed() sees a plain k x n matrix. The panels then
          // hold the same values as the strided source.
          std::vector<float> b_dense(k * n);
          for (std::size_t r = 0; r < k; ++r) {
            for (std::size_t j = 0; j < n; ++j) b_dense[r * n + j] = b[r * ldb + j];
          }
          const auto panels = packed(b_dense, k, n);
          const auto c0 = values(agreement, m * ldc, 22 + static_cast<unsigned>(m * n));
          // Every column rule runs with both sources and with and without accumulation, giving 16
          // runs per shape.
          for (ColumnRule rule : {ColumnRule::Halving, ColumnRule::Leaf, ColumnRule::Panels, ColumnRule::MulAdd}) {
            for (bool paneled : {false, true}) {
              BSource src;
              if (paneled) {
                src.panels = panels.data();
                // A panel stride of k * 16 floats, one panel holding k rows of 16 columns.
                src.panel_stride = k * 16;
              } else {
                src.b = b.data();
                src.ldb = ldb;
              }
              for (bool accumulate : {false, true}) {
                // Both start from the same c0, so accumulation adds onto identical contents. The
                // padding column of each c row is compared too, so it must come out equal.
                std::vector<float> want = c0, got = c0;
                scalar(a.data(), lda, src, want.data(), ldc, m, k, n, accumulate, rule);
                tier(a.data(), lda, src, got.data(), ldc, m, k, n, accumulate, rule);
                for (std::size_t i = 0; i < want.size(); ++i) {
                  ASSERT_PRED2(same, got[i], want[i])
                      << "m=" << m << " k=" << k << " n=" << n << " rule " << static_cast<int>(rule) << " panels "
                      << paneled << " accumulate " << accumulate << " element " << i;
                }
              }
            }
          }
        }
      }
    }
  }
};

template <>
struct Compare<sig::MatmulBlocked> {
  static void run(sig::MatmulBlocked::Fn scalar, sig::MatmulBlocked::Fn tier, TierAgreement agreement) {
    // One scratch vector is shared by every call, so each result must not depend on what an
    // earlier call left in it.
    std::vector<float> scratch;
    for (std::size_t m : kRows) {
      for (std::size_t k : kInner) {
        for (std::size_t n : kCols) {
          const auto a = values(agreement, m * k, 30 + static_cast<unsigned>(m + k));
          const auto b = values(agreement, k * n, 31 + static_cast<unsigned>(k + n));
          // The different fills, -1 and -2, make any output element that one side leaves unwritten
          // show as a mismatch.
          std::vector<float> want(m * n, -1.0f), got(m * n, -2.0f);
          scalar(a.data(), b.data(), want.data(), m, k, n, scratch);
          tier(a.data(), b.data(), got.data(), m, k, n, scratch);
          for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_PRED2(same, got[i], want[i]) << "m=" << m << " k=" << k << " n=" << n << " element " << i;
          }
        }
      }
    }
  }
};

template <>
struct Compare<sig::MatmulPacked> {
  static void run(sig::MatmulPacked::Fn scalar, sig::MatmulPacked::Fn tier, TierAgreement agreement) {
    for (std::size_t m : kRows) {
      for (std::size_t k : kInner) {
        for (std::size_t n : kCols) {
          const auto a = values(agreement, m * k, 40 + static_cast<unsigned>(m + k));
          // b is a k x n matrix laid out by packed(), the layout the packed primitive reads.
          const auto b = packed(values(agreement, k * n, 41 + static_cast<unsigned>(k + n)), k, n);
          std::vector<float> want(m * n, -1.0f), got(m * n, -2.0f);
          scalar(a.data(), b.data(), want.data(), m, k, n);
          tier(a.data(), b.data(), got.data(), m, k, n);
          for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_PRED2(same, got[i], want[i]) << "m=" << m << " k=" << k << " n=" << n << " element " << i;
          }
        }
      }
    }
  }
};

// Converts each float to f16 or bf16 bits and copies the 16 bits in host byte order, two bytes per
// element.
std::vector<std::uint8_t> half_bytes(const std::vector<float>& v, bool bf16) {
  std::vector<std::uint8_t> out(2 * v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::uint16_t h = bf16 ? f32_to_bf16_bits(v[i]) : f32_to_f16_bits(v[i]);
    std::memcpy(out.data() + 2 * i, &h, 2);
  }
  return out;
}

template <>
struct Compare<sig::LowpGemv> {
  static void run(sig::LowpGemv::Fn scalar, sig::LowpGemv::Fn tier, TierAgreement agreement) {
    for (bool bf16 : {false, true}) {
      // Row counts 1, 3 and 8 for the matrix-vector shapes.
      for (std::size_t m : {1u, 3u, 8u}) {
        for (std::size_t k : kInner) {
          for (std::size_t n : kCols) {
            const auto a = values(agreement, m * k, 50 + static_cast<unsigned>(m + k));
            const auto b = half_bytes(values(agreement, k * n, 51 + static_cast<unsigned>(k + n)), bf16);
            std::vector<float> want(m * n, -1.0f), got(m * n, -2.0f);
            scalar(m, k, n, a.data(), b.data(), want.data(), bf16);
            tier(m, k, n, a.data(), b.data(), got.data(), bf16);
            for (std::size_t i = 0; i < want.size(); ++i) {
              ASSERT_PRED2(same, got[i], want[i])
                  << "bf16 " << bf16 << " m=" << m << " k=" << k << " n=" << n << " element " << i;
            }
          }
        }
      }
    }
  }
};

// Widening is exact, NaN payloads included, so the bits must match exactly.
template <>
struct Compare<sig::Widen16> {
  static void run(sig::Widen16::Fn scalar, sig::Widen16::Fn tier, TierAgreement) {
    // Bytes for every 16-bit pattern in order, low byte first, plus 8 spare bytes.
    std::vector<std::uint8_t> all(2 * 65536 + 8);
    for (std::uint32_t p = 0; p < 65536; ++p) {
      all[2 * p] = static_cast<std::uint8_t>(p);
      all[2 * p + 1] = static_cast<std::uint8_t>(p >> 8);
    }
    for (std::size_t start : {0u, 1u, 3u}) {
      for (std::size_t n : kLengths) {
        // One extra output slot, preset to -1 on both sides, must stay equal, so a write past n
        // shows.
        std::vector<float> want(n + 1, -1.0f), got(n + 1, -1.0f);
        // Short runs start at pattern 0, 4099 or 12297 for starts 0, 1 and 3.
        const std::uint8_t* src = all.data() + 2 * (start * 4099 % 60000);
        scalar(src, want.data(), n);
        tier(src, got.data(), n);
        for (std::size_t i = 0; i <= n; ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << "n=" << n << " i=" << i;
      }
      std::vector<float> want(65536), got(65536);
      // Then every pattern from start up to 65535 is widened in one call.
      scalar(all.data() + 2 * start, want.data(), 65536 - start);
      tier(all.data() + 2 * start, got.data(), 65536 - start);
      for (std::size_t i = 0; i + start < 65536; ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << "pattern " << i + start;
    }
  }
};

struct Primitive {
  std::string name;
  std::function<void(SimdPath)> compare;  // a tier's function against the scalar one
};

// Names the primitive family.name and captures its three tier functions. tier_function picks the
// requested tier's one, which the signature's Compare checks against the scalar one.
template <class Sig>
Primitive primitive(const char* family, const char* name, TierAgreement agreement, typename Sig::Fn scalar,
                    typename Sig::Fn avx2, typename Sig::Fn avx512) {
  return {std::string(family) + "." + name,
          [=](SimdPath tier) { Compare<Sig>::run(scalar, tier_function(tier, scalar, avx2, avx512), agreement); }};
}

std::vector<Primitive> all_primitives() {
  std::vector<Primitive> list;
// registry.inc invokes this macro once per listed primitive. Each family sits in its own block so
// that kFamily names it.
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  list.push_back(primitive<signature>(kFamily, #name, TierAgreement::agreement, scalar, avx2, avx512));
  {
    constexpr const char* kFamily = "elementwise";
#include "compute/cpu/elementwise/registry.inc"
  }
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  list.push_back(primitive<signature>(kFamily, #name, TierAgreement::agreement, scalar, avx2, avx512));
  {
    constexpr const char* kFamily = "norm";
#include "compute/cpu/norm/registry.inc"
  }
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  list.push_back(primitive<signature>(kFamily, #name, TierAgreement::agreement, scalar, avx2, avx512));
  {
    constexpr const char* kFamily = "matmul";
#include "compute/cpu/matmul/registry.inc"
  }
  return list;
}

class TierPrimitives : public ::testing::TestWithParam<SimdPath> {};

TEST_P(TierPrimitives, EveryTierMatchesTheScalarTier) {
  // A tier this CPU cannot execute is skipped rather than run.
  if (!runs_tier(cpu_features(), GetParam())) GTEST_SKIP() << "tier not supported by this CPU";
  const auto list = all_primitives();
  // An empty list would let the test pass without comparing anything.
  ASSERT_FALSE(list.empty());
  for (const Primitive& p : list) {
    SCOPED_TRACE(p.name);
    p.compare(GetParam());
    // An ASSERT inside a comparison returns only from its Compare::run, so the loop stops here
    // after the first fatal failure.
    if (HasFatalFailure()) return;
  }
}

// The tables the kernels call through hold exactly the listed functions.
TEST(TierPrimitives, TablesHoldTheListedFunctions) {
  for (SimdPath tier : kAllTiers) {
    // Tier values start at 1 for the scalar tier, so tier - 1 indexes the three tables.
    const std::size_t i = static_cast<std::size_t>(tier) - 1;
// Each listed primitive's table entry must be the function tier_function picks for this tier.
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  EXPECT_EQ(kVectorTiers[i].name, tier_function<signature::Fn>(tier, scalar, avx2, avx512)) << #name;
#include "compute/cpu/elementwise/registry.inc"
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  EXPECT_EQ(kRowTiers[i].name, tier_function<signature::Fn>(tier, scalar, avx2, avx512)) << #name;
#include "compute/cpu/norm/registry.inc"
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  EXPECT_EQ(kMatmulTiers[i].name, tier_function<signature::Fn>(tier, scalar, avx2, avx512)) << #name;
#include "compute/cpu/matmul/registry.inc"
  }
}

// The scalar tier is the reference, so only the vector tiers are parameters; the lambda names them
// in test output.
INSTANTIATE_TEST_SUITE_P(Tiers, TierPrimitives, ::testing::Values(SimdPath::Avx2, SimdPath::Avx512),
                         [](const ::testing::TestParamInfo<SimdPath>& info) {
                           return info.param == SimdPath::Avx2 ? std::string("Avx2") : std::string("Avx512");
                         });

}  // namespace
}  // namespace tessary::cpu
