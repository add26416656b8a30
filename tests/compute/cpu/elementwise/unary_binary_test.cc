/*
 * Checks the CPU elementwise kernels against the binary32 formulas in float_oracle, one op at a
 * time, through the kernel tables indexed by the UnaryOp and BinaryOp enums. The helpers unary_op
 * and binary_op build a call for one table entry. run_unary and run_binary encode inputs into
 * Regions at chosen byte offsets, run the kernel, check that nothing outside the output was
 * written and decode the result back to float. The f32 suites run once per SIMD tier; the f16 and
 * bf16 suites compare with the f32 formula rounded once into the half format. The check suites
 * cover refused dtypes, short, empty and overlapping buffers, and the entry points that take a
 * caller's function.
 */
#include "compute/cpu/elementwise/unary_binary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "compute/cpu/float_oracle.h"
#include "compute/cpu/test_buffers.h"
#include "compute/cpu/tier_fixture.h"

namespace tessary::cpu {
namespace {

using oracle::bits;
using oracle::from_bits;

// Indexed by the op's enum value, so the order must follow UnaryOp; the names label failures and
// are compared with call_kind_name in the first test.
const char* const kUnaryNames[] = {"neg",  "relu",  "sigmoid", "tanh", "gelu",       "silu", "elu",
                                   "selu", "exp",   "log",     "log1p", "sqrt",      "reciprocal",
                                   "sin",  "cos",   "tan",     "asin", "acos",       "atan", "ceil",
                                   "floor", "round", "erf",    "is_nan", "sign",     "abs"};
const char* const kBinaryNames[] = {"add", "sub",   "mul",  "div",           "pow",     "mod",
                                    "min", "max",   "equal", "less",         "less_or_equal",
                                    "greater", "greater_or_equal"};
// Adding an op to either enum without a name here stops compilation instead of reading past the
// array.
static_assert(std::size(kUnaryNames) == kUnaryOpCount);
static_assert(std::size(kBinaryNames) == kBinaryOpCount);

// The list's order is the order these tests and the oracle follow, and each
// operation is the kernel of the call kind of its name.
TEST(ElementwiseList, OperationsServeTheKindsOfTheirNames) {
  for (unsigned op = 0; op < kUnaryOpCount; ++op) EXPECT_EQ(call_kind_name(kUnaryOpKinds[op]), kUnaryNames[op]);
  for (unsigned op = 0; op < kBinaryOpCount; ++op) EXPECT_EQ(call_kind_name(kBinaryOpKinds[op]), kBinaryNames[op]);
}

// The list's kernel of an operation on a call of n elements of `dtype`.
BackendResult<void> unary_op(UnaryOp op, DTypeId dtype, KernelInput in, KernelOutput out, std::uint64_t n) {
  // Only kind, dtype and n are set, and the kind comes from kUnaryOpKinds at the same index as the
  // kernel. The second value of each KernelInput and KernelOutput is the buffer id that a buffer
  // error reports, as ShortBuffersAreNamedAndNothingIsWritten checks.
  UnaryCall call;
  call.kind = kUnaryOpKinds[static_cast<std::size_t>(op)];
  call.dtype = dtype;
  call.n = n;
  return kUnaryKernels[static_cast<std::size_t>(op)]({call, {in}, out});
}

// Same as unary_op with two inputs, passed to the kernel in the order a, b.
BackendResult<void> binary_op(BinaryOp op, DTypeId dtype, KernelInput a, KernelInput b, KernelOutput out,
                              std::uint64_t n) {
  BinaryCall call;
  call.kind = kBinaryOpKinds[static_cast<std::size_t>(op)];
  call.dtype = dtype;
  call.n = n;
  return kBinaryKernels[static_cast<std::size_t>(op)]({call, {a, b}, out});
}

// 45 binary32 values: signed zeros, halves for rounding ties, the largest float below 0.5,
// subnormal and smallest normal magnitudes, values either side of the limits probed in EdgeCases,
// the largest finite values, both infinities, NaNs of both signs and one NaN given by its bits.
std::vector<float> special_values() {
  return {0.0f,        -0.0f,      1.0f,         -1.0f,       0.5f,         -0.5f,      1.5f,       -1.5f,
          2.5f,        -2.5f,      3.0f,         -3.0f,       0.49999997f,  1e-30f,     -1e-30f,    1e-45f,
          -1e-45f,     1.17549435e-38f, 87.33654f, 87.4f,    -87.33654f,   -87.4f,     43.67f,     -43.67f,
          88.0f,       89.0f,      -88.0f,       100.0f,      -100.0f,      1e30f,      -1e30f,     3.4028235e38f,
          -3.4028235e38f, oracle::inf(), -oracle::inf(), oracle::qnan(), -oracle::qnan(), from_bits(0x7FA00001u),
          0.999999f,   1.000001f,  -0.999999f,   -1.000001f,  6.2831855f,   1e8f,       -7.25f};
}

// Specials, a sweep over the bit patterns and ordinary values.
std::vector<float> unary_inputs() {
  std::vector<float> v = special_values();
  // 65537 times 65535 is exactly 0xFFFFFFFF, so the sweep visits 65536 patterns from 0 through
  // 0xFFFFFFFF, spread over every exponent and both signs.
  for (std::uint64_t b = 0; b <= 0xFFFFFFFFu; b += 65537) v.push_back(from_bits(static_cast<std::uint32_t>(b)));
  // A fixed seed keeps every run on the same inputs, so a failure reproduces.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-12.0f, 12.0f);
  for (int i = 0; i < 3000; ++i) v.push_back(d(rng));
  return v;
}

// Widens n elements of dtype at p to float with read_float; the caller must supply n times the
// element width in bytes.
std::vector<float> decode(DTypeId dtype, const std::uint8_t* p, std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = read_float(p, i, dtype);
  return v;
}

// Runs a unary op over `in` at the given misalignments and returns the output.
std::vector<float> run_unary(UnaryOp op, DTypeId dtype, std::span<const float> in, std::size_t mis_in,
                             std::size_t mis_out) {
  const std::size_t w = *element_width(dtype);
  Region src = encode(dtype, in, mis_in);
  // The output Region is sized for exactly n elements at offset mis_out, so any write past n lands
  // outside it and fails untouched_outside.
  Region dst(in.size() * w, mis_out);
  const auto r = unary_op(op, dtype, {src.cbytes(), 1}, {dst.bytes(), 2}, in.size());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; on failure the decoded output is still returned and the caller's comparison reports it.
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(dst.untouched_outside());
  return decode(dtype, dst.data(), in.size());
}

std::vector<float> run_binary(BinaryOp op, DTypeId dtype, std::span<const float> a, std::span<const float> b,
                              std::size_t mis) {
  const std::size_t w = *element_width(dtype);
  // Only a and the output are shifted by mis; b stays at offset 0, so for mis 1 or 2 the operands
  // sit at different alignments.
  Region ra = encode(dtype, a, mis);
  Region rb = encode(dtype, b, 0);
  Region dst(a.size() * w, mis);
  const auto r = binary_op(op, dtype, {ra.cbytes(), 1}, {rb.cbytes(), 2}, {dst.bytes(), 3}, a.size());
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(dst.untouched_outside());
  return decode(dtype, dst.data(), a.size());
}

// (in, out) misalignments in bytes: the aligned fast path, and element by
// element through an unaligned input, output or both.
constexpr std::pair<std::size_t, std::size_t> kF32Misalign[] = {{0, 0}, {1, 1}, {2, 0}, {0, 3}, {4, 4}};

// TierTest supplies the SIMD tier as the test parameter; TESSARY_ALL_TIERS at the end instantiates
// each TEST_P below once per tier.
class ElementwiseF32 : public TierTest {};

// 26 unary ops, 5 misalignment pairs and 45 + 65536 + 3000 inputs per pair, each element compared
// with oracle::unary at the op's index.
TEST_P(ElementwiseF32, UnaryOpsMatchTheirFormulas) {
  const auto in = unary_inputs();
  for (unsigned op = 0; op < kUnaryOpCount; ++op) {
    for (auto [mi, mo] : kF32Misalign) {
      const auto out = run_unary(static_cast<UnaryOp>(op), DTypeId::F32, in, mi, mo);
      for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_PRED2(oracle::same, out[i], oracle::unary(op, in[i]))
            << kUnaryNames[op] << "(" << in[i] << ") misalign " << mi << "/" << mo;
      }
    }
  }
}

// Inputs are every ordered pair of the 45 specials (2025 pairs) followed by 3000 random pairs in
// [-20, 20), 5025 elements per op and misalignment.
TEST_P(ElementwiseF32, BinaryOpsMatchTheirFormulas) {
  const auto sp = special_values();
  std::vector<float> a, b;
  for (float x : sp) {
    for (float y : sp) a.push_back(x), b.push_back(y);
  }
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> d(-20.0f, 20.0f);
  for (int i = 0; i < 3000; ++i) a.push_back(d(rng)), b.push_back(d(rng));
  for (unsigned op = 0; op < kBinaryOpCount; ++op) {
    for (std::size_t mis : {0u, 1u, 2u}) {
      const auto out = run_binary(static_cast<BinaryOp>(op), DTypeId::F32, a, b, mis);
      for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_PRED2(oracle::same, out[i], oracle::binary(op, a[i], b[i]))
            << kBinaryNames[op] << "(" << a[i] << ", " << b[i] << ") misalign " << mis;
      }
    }
  }
}

// The ops with per-tier code, at lengths around every vector width and the
// staging block, starting off vector boundaries: each element as the formula
// gives it and nothing written past n.
TEST_P(ElementwiseF32, VectorPathsAgreeAtEveryLength) {
  const auto pool = unary_inputs();
  std::vector<std::size_t> lengths;
  // Every length up to 70, then lengths either side of 128, 256 and 512 plus 1000, so each vector
  // body, its remainder and the block edges are reached.
  for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (std::size_t n : {127u, 128u, 129u, 255u, 256u, 257u, 511u, 512u, 513u, 1000u}) lengths.push_back(n);
  const UnaryOp unary_ops[] = {UnaryOp::Relu, UnaryOp::Sigmoid, UnaryOp::Tanh, UnaryOp::Gelu, UnaryOp::Silu};
  for (std::size_t n : lengths) {
    // Offsets of 4 and 12 bytes are whole floats, so the elements stay naturally aligned while the
    // start moves off vector boundaries.
    for (std::size_t mis : {0u, 4u, 12u}) {
      // Starting at n % 7 varies which specials open the window; the pool is far longer than the 6
      // + 1000 elements this needs.
      const std::span<const float> in(pool.data() + n % 7, n);
      for (UnaryOp op : unary_ops) {
        const auto out = run_unary(op, DTypeId::F32, in, mis, mis);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_PRED2(oracle::same, out[i], oracle::unary(static_cast<unsigned>(op), in[i]))
              << kUnaryNames[static_cast<unsigned>(op)] << " n=" << n << " i=" << i;
        }
      }
      // The second operand starts at pool index 100, inside the bit-pattern sweep, which begins
      // right after the 45 specials.
      const std::span<const float> other(pool.data() + 100, n);
      for (BinaryOp op : {BinaryOp::Add, BinaryOp::Mul}) {
        const auto out = run_binary(op, DTypeId::F32, in, other, mis);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_PRED2(oracle::same, out[i], oracle::binary(static_cast<unsigned>(op), in[i], other[i]))
              << kBinaryNames[static_cast<unsigned>(op)] << " n=" << n;
        }
      }
    }
  }
}

// One single-element call and the exact output bits it must give.
struct UnaryCase {
  UnaryOp op;
  float x;
  std::uint32_t want;
};

struct BinaryCase {
  BinaryOp op;
  float a, b;
  std::uint32_t want;
};

TEST_P(ElementwiseF32, EdgeCases) {
  // Log is expected to give logf(1e-30) for 0, negatives and NaN, so the expectation is computed
  // here and its value pinned on the next line.
  const std::uint32_t log_floor = bits(logf(1e-30f));
  EXPECT_EQ(from_bits(log_floor), -69.07755f);
  // Relu and sign give +0 for -0 and NaN; neg flips the sign bit even of NaN and abs clears it;
  // sigmoid maps NaN to 1 and tanh maps it to -1; asin and acos clamp their argument into [-1, 1];
  // round sends halves away from zero; elu of -inf is -1; reciprocal of -0 is -inf; is_nan gives
  // 1.0 or 0.
  const UnaryCase unary_cases[] = {
      {UnaryOp::Relu, -0.0f, 0x00000000u},         {UnaryOp::Relu, oracle::qnan(), 0x00000000u},
      {UnaryOp::Sign, -0.0f, 0x00000000u},         {UnaryOp::Sign, oracle::qnan(), 0x00000000u},
      {UnaryOp::Sign, -3.0f, bits(-1.0f)},         {UnaryOp::Neg, 0.0f, 0x80000000u},
      {UnaryOp::Neg, oracle::qnan(), bits(oracle::qnan()) ^ 0x80000000u},
      {UnaryOp::Abs, -oracle::qnan(), bits(oracle::qnan())},
      {UnaryOp::Log, 0.0f, log_floor},             {UnaryOp::Log, -1.0f, log_floor},
      {UnaryOp::Log, oracle::qnan(), log_floor},   {UnaryOp::Sigmoid, oracle::qnan(), bits(1.0f)},
      {UnaryOp::Sigmoid, 87.4f, bits(1.0f)},       {UnaryOp::Tanh, oracle::qnan(), bits(-1.0f)},
      {UnaryOp::Silu, 100.0f, bits(100.0f)},       {UnaryOp::Silu, 87.5f, bits(87.5f)},
      {UnaryOp::Asin, 2.0f, bits(asinf(1.0f))},    {UnaryOp::Acos, -7.0f, bits(acosf(-1.0f))},
      {UnaryOp::Round, 2.5f, bits(3.0f)},          {UnaryOp::Round, -2.5f, bits(-3.0f)},
      {UnaryOp::IsNan, oracle::qnan(), bits(1.0f)}, {UnaryOp::IsNan, oracle::inf(), 0u},
      {UnaryOp::Elu, -oracle::inf(), bits(-1.0f)}, {UnaryOp::Reciprocal, -0.0f, bits(-oracle::inf())},
  };
  for (const auto& c : unary_cases) {
    const float x[] = {c.x};
    EXPECT_EQ(bits(run_unary(c.op, DTypeId::F32, x, 0, 0)[0]), c.want) << kUnaryNames[static_cast<int>(c.op)];
    // Repeated with the input at byte 1 and the output at byte 2, so the element-by-element path
    // must give the same bits.
    EXPECT_EQ(bits(run_unary(c.op, DTypeId::F32, x, 1, 2)[0]), c.want) << kUnaryNames[static_cast<int>(c.op)];
  }
  // gelu of NaN is NaN.
  const float nan_in[] = {oracle::qnan()};
  // Only NaN-ness is checked for gelu, not its bits.
  EXPECT_TRUE(std::isnan(run_unary(UnaryOp::Gelu, DTypeId::F32, nan_in, 0, 0)[0]));

  // Mod takes the divisor's sign: -1 mod 3 is 2 and 1 mod -3 is -2. Min and max return the other
  // operand when one is NaN, and treat -0 as below +0 in either operand order. Equal counts 0 and
  // -0 as equal; every comparison with a NaN gives 0, and true is 1.0.
  const BinaryCase binary_cases[] = {
      {BinaryOp::Mod, -1.0f, 3.0f, bits(2.0f)},          {BinaryOp::Mod, 1.0f, -3.0f, bits(-2.0f)},
      {BinaryOp::Mod, 7.5f, 2.0f, bits(1.5f)},           {BinaryOp::Max, oracle::qnan(), 2.0f, bits(2.0f)},
      {BinaryOp::Max, 2.0f, oracle::qnan(), bits(2.0f)}, {BinaryOp::Min, oracle::qnan(), -2.0f, bits(-2.0f)},
      {BinaryOp::Min, -2.0f, oracle::qnan(), bits(-2.0f)}, {BinaryOp::Min, 0.0f, -0.0f, 0x80000000u},
      {BinaryOp::Min, -0.0f, 0.0f, 0x80000000u},         {BinaryOp::Max, -0.0f, 0.0f, 0u},
      {BinaryOp::Max, 0.0f, -0.0f, 0u},                  {BinaryOp::Equal, oracle::qnan(), oracle::qnan(), 0u},
      {BinaryOp::Equal, 0.0f, -0.0f, bits(1.0f)},        {BinaryOp::Less, oracle::qnan(), 1.0f, 0u},
      {BinaryOp::LessOrEqual, 1.0f, oracle::qnan(), 0u}, {BinaryOp::Greater, oracle::qnan(), 1.0f, 0u},
      {BinaryOp::GreaterOrEqual, oracle::qnan(), oracle::qnan(), 0u}, {BinaryOp::Less, -1.0f, 1.0f, bits(1.0f)},
  };
  for (const auto& c : binary_cases) {
    const float a[] = {c.a}, b[] = {c.b};
    EXPECT_EQ(bits(run_binary(c.op, DTypeId::F32, a, b, 0)[0]), c.want)
        << kBinaryNames[static_cast<int>(c.op)] << "(" << c.a << ", " << c.b << ")";
    // Misalignment 3 moves a and the output off float alignment.
    EXPECT_EQ(bits(run_binary(c.op, DTypeId::F32, a, b, 3)[0]), c.want) << kBinaryNames[static_cast<int>(c.op)];
  }
  // With both operands NaN, min and max must give a NaN; its sign and payload are not checked.
  const float both_nan_a[] = {oracle::qnan()}, both_nan_b[] = {-oracle::qnan()};
  EXPECT_TRUE(std::isnan(run_binary(BinaryOp::Min, DTypeId::F32, both_nan_a, both_nan_b, 0)[0]));
  EXPECT_TRUE(std::isnan(run_binary(BinaryOp::Max, DTypeId::F32, both_nan_a, both_nan_b, 0)[0]));
}

// An output that is exactly its input is computed in place; the vector
// forms of the activations must not read an element after writing it.
TEST_P(ElementwiseF32, InPlaceOutputGivesTheSameValues) {
  const auto in = unary_inputs();
  for (unsigned op = 0; op < kUnaryOpCount; ++op) {
    for (std::size_t mis : {0u, 1u}) {
      Region buf = encode(DTypeId::F32, in, mis);
      // The output is the same span, with the same buffer id 1, as the input: the exact alias the
      // kernels accept, unlike the shifted overlap refused in
      // ShiftedOverlapIsRefusedExactAliasIsNot.
      ASSERT_TRUE(unary_op(static_cast<UnaryOp>(op), DTypeId::F32, {buf.cbytes(), 1}, {buf.bytes(), 1}, in.size()));
      const auto out = decode(DTypeId::F32, buf.data(), in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_PRED2(oracle::same, out[i], oracle::unary(op, in[i])) << kUnaryNames[op] << " " << in[i];
      }
    }
  }
}

TESSARY_ALL_TIERS(ElementwiseF32);

// The conversions are called directly: GCC 12 at -O2 and above miscompiles a
// write_float/read_float round trip through one local buffer when the tag is
// only known at run time (the bf16 value comes back unconverted).
float half_round_trip(DTypeId dtype, float x) {
  // Any dtype other than BF16 is treated as F16; callers pass only these two.
  if (dtype == DTypeId::BF16) return bf16_bits_to_f32(f32_to_bf16_bits(x));
  return f16_bits_to_f32(f32_to_f16_bits(x));
}

float half_from_bits(DTypeId dtype, std::uint32_t p) {
  // Only the low 16 bits of p are used.
  const auto h = static_cast<std::uint16_t>(p);
  return dtype == DTypeId::BF16 ? bf16_bits_to_f32(h) : f16_bits_to_f32(h);
}

// Every 16-bit pattern through every unary op, in both formats, as the
// conversion to binary32, the formula and the conversion back give it.
TEST(ElementwiseHalf, UnaryOpsOnEveryPattern) {
  for (DTypeId dtype : {DTypeId::F16, DTypeId::BF16}) {
    std::vector<float> in(65536);
    // in[p] is the binary32 value of pattern p, so every f16 or bf16 encoding, NaNs and infinities
    // included, is an input.
    for (std::uint32_t p = 0; p < 65536; ++p) in[p] = half_from_bits(dtype, p);
    for (unsigned op = 0; op < kUnaryOpCount; ++op) {
      for (std::size_t mis : {0u, 1u}) {
        // Misalignment pairs (0, 1) and (1, 0) shift one side by one byte each time, so an
        // unaligned input and an unaligned output are each tried.
        const auto out = run_unary(static_cast<UnaryOp>(op), dtype, in, mis, 1 - mis);
        for (std::uint32_t p = 0; p < 65536; ++p) {
          // The expectation is the f32 formula on the widened input, rounded once into the half
          // format.
          const float want = half_round_trip(dtype, oracle::unary(op, in[p]));
          ASSERT_PRED2(oracle::same, out[p], want)
              << kUnaryNames[op] << " pattern " << p << " dtype " << static_cast<int>(dtype);
        }
      }
    }
  }
}

TEST(ElementwiseHalf, BinaryOpsAgreeWithBinary32) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<std::uint32_t> pat(0, 65535);
  for (DTypeId dtype : {DTypeId::F16, DTypeId::BF16}) {
    std::vector<float> a, b;
    const auto sp = special_values();
    for (float x : sp) {
      // The specials are rounded into the format first, so each input value encodes exactly.
      for (float y : sp) a.push_back(half_round_trip(dtype, x)), b.push_back(half_round_trip(dtype, y));
    }
    // 20000 random pattern pairs from seed 13 reach NaN and infinity encodings as well as ordinary
    // values.
    for (int i = 0; i < 20000; ++i) {
      a.push_back(half_from_bits(dtype, pat(rng)));
      b.push_back(half_from_bits(dtype, pat(rng)));
    }
    for (unsigned op = 0; op < kBinaryOpCount; ++op) {
      for (std::size_t mis : {0u, 1u}) {
        const auto out = run_binary(static_cast<BinaryOp>(op), dtype, a, b, mis);
        for (std::size_t i = 0; i < a.size(); ++i) {
          ASSERT_PRED2(oracle::same, out[i], half_round_trip(dtype, oracle::binary(op, a[i], b[i])))
              << kBinaryNames[op] << "(" << a[i] << ", " << b[i] << ") dtype " << static_cast<int>(dtype);
        }
      }
    }
  }
}

// An empty view on success, the error's message otherwise.
std::string_view message_of(const BackendResult<void>& r) { return r ? "" : r.error().message; }

TEST(ElementwiseChecks, DtypesWithoutAFloatFormAreRefused) {
  // The buffers hold n = 4 elements at up to 16 bytes each, so the refusal comes from the dtype,
  // not the size.
  Region in(64, 0), out(64, 0);
  const KernelInput i{in.cbytes(), 1};
  const KernelOutput o{out.bytes(), 2};
  const std::string_view no_width = "float kernel: dtype has no fixed element width (sub-byte or unknown)";
  const std::string_view f64 = "f64 is not a supported compute dtype (tessary computes in f16/bf16/f32)";
  const std::string_view compute_only = "float kernel: only f32/f16/bf16 are supported compute dtypes";
  // Tag values are cast straight to DTypeId, and each must draw the message listed with it.
  const struct {
    std::uint8_t tag;
    std::string_view message;
  } cases[] = {{10, no_width}, {11, no_width}, {12, no_width}, {255, no_width},
               {9, f64},       {1, compute_only}, {4, compute_only}, {0, compute_only}};
  for (const auto& c : cases) {
    const auto dtype = static_cast<DTypeId>(c.tag);
    // unary_float_acc is given n = 0 and must still be refused, so the dtype check comes before an
    // empty call can succeed.
    for (const auto& r : {unary_op(UnaryOp::Relu, dtype, i, o, 4), unary_op(UnaryOp::Sigmoid, dtype, i, o, 4),
                          binary_op(BinaryOp::Add, dtype, i, i, o, 4),
                          unary_act(ActTable::Tanh, dtype, i, o, 4, [](float x) { return x; }, nullptr),
                          unary_float_acc(dtype, i, o, 0, [](float x) { return x; }, nullptr)}) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is_unsupported());
      EXPECT_EQ(message_of(r), c.message) << "tag " << int(c.tag);
    }
  }
  // No refused call may write its output.
  EXPECT_TRUE(out.untouched());
}

TEST(ElementwiseChecks, ShortBuffersAreNamedAndNothingIsWritten) {
  for (DTypeId dtype : {DTypeId::F32, DTypeId::F16, DTypeId::BF16}) {
    // Each short buffer is one byte below n * w, the smallest shortfall.
    const std::size_t w = *element_width(dtype);
    const std::size_t n = 10;
    Region a(n * w, 0), short_a(n * w - 1, 0), b(n * w, 0), out(n * w, 0), short_out(n * w - 1, 0);
    for (UnaryOp op : {UnaryOp::Neg, UnaryOp::Sigmoid, UnaryOp::Exp}) {
      // The error carries the id of the short buffer: 7 for the input, 9 for the output.
      EXPECT_EQ(unary_op(op, dtype, {short_a.cbytes(), 7}, {out.bytes(), 9}, n).error(),
                BackendError::buffer_error(7));
      EXPECT_EQ(unary_op(op, dtype, {a.cbytes(), 7}, {short_out.bytes(), 9}, n).error(),
                BackendError::buffer_error(9));
    }
    // For a binary op the id tells which buffer is short: a (4), b (5) or the output (6).
    EXPECT_EQ(binary_op(BinaryOp::Sub, dtype, {short_a.cbytes(), 4}, {b.cbytes(), 5}, {out.bytes(), 6}, n).error(),
              BackendError::buffer_error(4));
    EXPECT_EQ(binary_op(BinaryOp::Sub, dtype, {a.cbytes(), 4}, {short_a.cbytes(), 5}, {out.bytes(), 6}, n).error(),
              BackendError::buffer_error(5));
    EXPECT_EQ(binary_op(BinaryOp::Add, dtype, {a.cbytes(), 4}, {b.cbytes(), 5}, {short_out.bytes(), 6}, n).error(),
              BackendError::buffer_error(6));
    EXPECT_TRUE(out.untouched());
    EXPECT_TRUE(short_out.untouched());
  }
  // A count whose byte size overflows is a short buffer, not a wrap-around.
  Region a(64, 0), out(64, 0);
  // At 4 bytes per element, (2^62 + 1) * 4 is 2^64 + 4, which wraps to 4 in 64 bits and would fit
  // the 64-byte buffer; the expected error names the input (1) instead.
  EXPECT_EQ(unary_op(UnaryOp::Abs, DTypeId::F32, {a.cbytes(), 1}, {out.bytes(), 2}, (1ull << 62) + 1).error(),
            BackendError::buffer_error(1));
  EXPECT_TRUE(out.untouched());
}

TEST(ElementwiseChecks, ZeroElementsSucceedWithoutWriting) {
  Region a(16, 0), out(16, 0);
  for (DTypeId dtype : {DTypeId::F32, DTypeId::F16, DTypeId::BF16}) {
    for (unsigned op = 0; op < kUnaryOpCount; ++op) {
      // With n = 0 the call succeeds even with empty spans, so no size or pointer check may fail
      // on an empty call.
      EXPECT_TRUE(unary_op(static_cast<UnaryOp>(op), dtype, {a.cbytes(), 1}, {out.bytes(), 2}, 0));
      EXPECT_TRUE(unary_op(static_cast<UnaryOp>(op), dtype, {{}, 1}, {{}, 2}, 0));
    }
    for (unsigned op = 0; op < kBinaryOpCount; ++op) {
      // Here b is an empty span while a and out are not.
      EXPECT_TRUE(binary_op(static_cast<BinaryOp>(op), dtype, {a.cbytes(), 1}, {{}, 3}, {out.bytes(), 2}, 0));
    }
  }
  EXPECT_TRUE(out.untouched());
}

TEST(ElementwiseChecks, ShiftedOverlapIsRefusedExactAliasIsNot) {
  Region buf(64, 0);
  const std::span<std::uint8_t> all = buf.bytes();
  // Output four bytes after the input: the first write would clobber input 1.
  const auto r = unary_op(UnaryOp::Sigmoid, DTypeId::F32, {all.first(32), 3}, {all.subspan(4, 32), 4}, 8);
  EXPECT_EQ(r.error(), BackendError::buffer_error(3));
  EXPECT_TRUE(buf.untouched());
  // a at bytes 0 to 15 is clear of the output at 36 to 51, but b at 32 to 47 overlaps it, so the
  // error names b (5).
  const auto rb = binary_op(BinaryOp::Add, DTypeId::F32, {all.first(16), 3}, {all.subspan(32, 16), 5},
                                {all.subspan(36, 16), 4}, 4);
  EXPECT_EQ(rb.error(), BackendError::buffer_error(5));
  // Both operands the output itself: x + x.
  const float v[] = {1.5f, -2.0f, 3.25f, 0.0f};
  Region same = encode(DTypeId::F32, v, 0);
  // All three buffers are one span with one id, an exact alias, which is allowed; each element
  // doubles, 1.5 to 3 and 3.25 to 6.5.
  ASSERT_TRUE(binary_op(BinaryOp::Add, DTypeId::F32, {same.cbytes(), 1}, {same.cbytes(), 1}, {same.bytes(), 1}, 4));
  EXPECT_EQ(decode(DTypeId::F32, same.data(), 4), (std::vector<float>{3.0f, -4.0f, 6.5f, 0.0f}));
}

// The generic forms: a scalar function of the caller's, with and without a
// slice, on the fast path and element by element.
TEST(ElementwiseGeneric, CallerFunctionsOnBothPaths) {
  const auto in = unary_inputs();
  const auto triple = [](float x) { return x * 3.0f; };
  for (std::size_t mis : {0u, 1u}) {
    Region src = encode(DTypeId::F32, in, mis);
    Region dst(in.size() * 4, mis);
    // The slice argument is nullptr, so only the scalar function triple is given, tried at offset
    // 0 and at offset 1.
    ASSERT_TRUE(unary_float_acc(DTypeId::F32, {src.cbytes(), 1}, {dst.bytes(), 2}, in.size(), triple, nullptr));
    const auto out = decode(DTypeId::F32, dst.data(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_PRED2(oracle::same, out[i], in[i] * 3.0f);

    // b holds the same values as src but at offset 0, so each expected result is in[i] - 2 *
    // in[i].
    Region b = encode(DTypeId::F32, in, 0);
    ASSERT_TRUE(binary_float_acc(DTypeId::F32, {src.cbytes(), 1}, {b.cbytes(), 2}, {dst.bytes(), 3}, in.size(),
                                 [](float x, float y) { return x - 2.0f * y; }, nullptr));
    const auto out2 = decode(DTypeId::F32, dst.data(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_PRED2(oracle::same, out2[i], in[i] - 2.0f * in[i]);

    // unary_act on f32 runs the slice on the fast path, the scalar function
    // otherwise; on f16 it uses the table whatever functions are passed.
    ASSERT_TRUE(unary_act(ActTable::Silu, DTypeId::F32, {src.cbytes(), 1}, {dst.bytes(), 2}, in.size(),
                          [](float x) { return oracle::silu(x); }, silu_slice));
    const auto out3 = decode(DTypeId::F32, dst.data(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_PRED2(oracle::same, out3[i], oracle::silu(in[i]));
  }
  Region h = encode(DTypeId::F16, std::span<const float>(in.data(), 100), 1);
  Region hout(200, 0);
  // Both functions are nullptr on f16, so the Erf table supplies the result; it is checked as erff
  // on the widened input, rounded back to f16.
  ASSERT_TRUE(unary_act(ActTable::Erf, DTypeId::F16, {h.cbytes(), 1}, {hout.bytes(), 2}, 100, nullptr, nullptr));
  for (std::size_t i = 0; i < 100; ++i) {
    ASSERT_PRED2(oracle::same, read_float(hout.data(), i, DTypeId::F16),
                 half_round_trip(DTypeId::F16, erff(read_float(h.data(), i, DTypeId::F16))));
  }
  // n = 0 on the table path touches nothing, even without buffers.
  EXPECT_TRUE(unary_act(ActTable::Exp, DTypeId::BF16, {{}, 1}, {{}, 2}, 0, nullptr, nullptr));
}

}  // namespace
}  // namespace tessary::cpu
