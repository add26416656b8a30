/*
 * Checks the reduction kernel for sum, mean, product, minimum and maximum against a reference that
 * walks the input in index order. Each case builds a ReduceCall from a dims list and an axis mask,
 * and encodes the input in one of the shared layouts. It then runs reduce_kernel through the
 * ReduceTiers fixture and compares the decoded output with walk_ref, or with full_ref when aligned
 * f32 collapses to one value. Separate tests pin down division versus reciprocal in the mean,
 * per-step rounding of 16-bit running values and plan geometry. Others cover the errors returned
 * for bad plans, short or overlapping buffers, and unsupported dtypes or kinds.
 */
#include "compute/cpu/norm/reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compute/cpu/elementwise/unary_binary.h"
#include "compute/cpu/float_oracle.h"
#include "compute/cpu/norm/norm_test_support.h"
#include "compute/cpu/tier_fixture.h"
#include "compute/cpu/elementwise/vector_primitives.h"

namespace tessary::cpu {
namespace {

using oracle::inf;
using oracle::qnan;

// The five kinds under test. kOps lists them in enum order, so the op number printed in a trace is
// its position here, from Sum as 0 to Max as 4.
enum class Op { Sum, Mean, Prod, Min, Max };
constexpr Op kOps[] = {Op::Sum, Op::Mean, Op::Prod, Op::Min, Op::Max};

// Maps each test op to the kernel's call kind. The trailing return is reached only for a value
// outside the enum.
CallKind kind_of(Op op) {
  switch (op) {
    case Op::Sum: return CallKind::ReduceSum;
    case Op::Mean: return CallKind::ReduceMean;
    case Op::Prod: return CallKind::ReduceProd;
    case Op::Min: return CallKind::ReduceMin;
    case Op::Max: return CallKind::ReduceMax;
  }
  return CallKind::ReduceSum;
}

// Rank is the dims count, and at most the first eight dims are copied into the fixed array. Mask
// bit a selects axis a, and n is the element count the kernel checks against the dims product.
ReduceCall make_call(Op op, DTypeId dtype, const std::vector<std::uint32_t>& dims, std::uint32_t mask,
                     std::uint64_t n) {
  ReduceCall c;
  c.kind = kind_of(op);
  c.dtype = dtype;
  c.rank = static_cast<std::uint8_t>(dims.size());
  for (std::size_t i = 0; i < dims.size() && i < 8; ++i) c.dims[i] = dims[i];
  c.axes = mask;
  c.n = n;
  return c;
}

// One fold step. Min and Max ignore a NaN on either side, so a NaN element leaves the accumulator
// unchanged and a NaN accumulator is replaced by the next number. Sum, Mean and Prod let NaN
// propagate. Example: fold(Max, NaN, 1) and fold(Max, 1, NaN) both give 1.
float fold(Op op, float a, float b) {
  switch (op) {
    case Op::Sum:
    case Op::Mean: return a + b;
    case Op::Prod: return a * b;
    case Op::Min: return std::isnan(b) ? a : std::isnan(a) ? b : (b < a ? b : a);
    case Op::Max: return std::isnan(b) ? a : std::isnan(a) ? b : (b > a ? b : a);
  }
  return 0.0f;
}

// The identity of each fold: 1 for product, +inf for min, -inf for max and 0 for sum and mean. An
// output whose elements are all NaN keeps this value, for example +inf for Min.
float initial(Op op) {
  switch (op) {
    case Op::Prod: return 1.0f;
    case Op::Min: return inf();
    case Op::Max: return -inf();
    default: return 0.0f;
  }
}

// Rounds one value to the dtype by writing it into a buffer of that dtype and reading it back.
float round_to(DTypeId dtype, float v) { return stored(dtype, std::span<const float>(&v, 1))[0]; }

// The reduction from its definition: each input element's output index from
// its linear position, divided down by the dimensions; every output folds
// its elements in index order, rounded to the dtype after each step; mean
// multiplies by 1 / reduced count.
std::vector<float> walk_ref(Op op, DTypeId dtype, std::span<const float> x, const std::vector<std::uint32_t>& dims,
                            std::uint32_t mask) {
  const std::size_t r = dims.size();
  // An all-zero low byte means every axis is reduced; otherwise bit a selects axis a. Bits from 8
  // up are ignored, as the kernel's one-byte mask ignores them.
  auto reduced = [&](std::size_t a) { return (mask & 0xFF) == 0 || ((mask >> a) & 1u) != 0; };
  std::size_t out_count = 1, red_count = 1;
  // Each axis size multiplies either the reduced count or the output count. A rank-0 call leaves
  // both at 1.
  for (std::size_t a = 0; a < r; ++a) (reduced(a) ? red_count : out_count) *= dims[a];
  std::vector<float> out(out_count, initial(op));
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::size_t rem = i, o = 0, step = 1;
    // Peels coordinates from the innermost axis outward and builds a row-major output index from
    // the kept axes only. Example: dims {2, 3}, mask 1, i = 4. Axis 1 gives coordinate 1, which is
    // kept, so o = 1 and step becomes 3. Axis 0 gives coordinate 1, which is reduced. Element 4
    // therefore folds into output 1.
    for (std::size_t a = r; a-- > 0;) {
      const std::size_t coord = rem % dims[a];
      rem /= dims[a];
      if (!reduced(a)) {
        o += coord * step;
        step *= dims[a];
      }
    }
    // Rounding after every fold, and not only at the end, is what lets 16-bit sums differ from a
    // binary32 running sum, as SixteenBitRunningValueIsRoundedEveryStep shows.
    out[o] = round_to(dtype, fold(op, out[o], x[i]));
  }
  if (op == Op::Mean) {
    // Multiplies by the reciprocal of the reduced count instead of dividing. For dims {2, 3}
    // reduced along axis 1, each output is its sum times (1 / 3).
    const float inv = 1.0f / static_cast<float>(red_count);
    for (float& v : out) v = round_to(dtype, v * inv);
  }
  return out;
}

// Aligned f32 reduced to a single value: the tier's vector sum, min and max
// (checked against their block orders in the primitives' own tests), the
// product in index order, and mean as a division.
float full_ref(Op op, std::span<const float> x) {
  // Only the sum goes through the tier's vector primitive. Product multiplies from 1 left to
  // right, and mean divides that vector sum by the element count.
  switch (op) {
    case Op::Sum: return simd_f32_sum(x);
    case Op::Mean: return simd_f32_sum(x) / static_cast<float>(x.size());
    case Op::Prod: {
      float p = 1.0f;
      for (float v : x) p *= v;
      return p;
    }
    // Min and max reuse the walk's NaN-skipping fold, starting from the same identity.
    case Op::Min:
    case Op::Max: {
      float m = initial(op);
      for (float v : x) m = fold(op, m, v);
      return m;
    }
  }
  return 0.0f;
}

// One test shape: the dims, outermost first, and the axis mask as the kernel takes it.
struct Geometry {
  std::vector<std::uint32_t> dims;
  std::uint32_t mask;
};

// Shapes with all axes reduced (mask 0), single inner and outer axes, and scattered axes in ranks
// 3 to 8. Also rank 0, a lone axis of 7, and long inner or outer runs of 300 and 1000.
const std::vector<Geometry> kGeometries = {
    {{2, 3}, 0},        {{2, 3}, 1},           {{2, 3}, 2},       {{4, 5, 6}, 0b101},
    {{4, 5, 6}, 0b010}, {{3, 1, 4, 2}, 0b1010}, {{}, 0},           {{7}, 1},
    {{5, 300}, 0b10},   {{300, 5}, 0b01},       {{1, 1000}, 0b01}, {{2, 3, 2, 2, 2, 2, 2, 3}, 0b10110101},
    {{3, 70}, 0},
};

class ReduceTiers : public TierTest {
 protected:
  // Runs one reduction and returns the output values (and checks the bytes
  // past the output count were zeroed).
  std::vector<float> run(Op op, const Layout& l, const Geometry& g, const std::vector<float>& x,
                         std::size_t out_count) {
    // The output gets six bytes past out_count elements. The loop below expects them still zero
    // afterwards, so a write beyond the last output shows there.
    const std::size_t w = *element_width(l.dtype);
    Region in = encode(l.dtype, x, l.misalign);
    Region out(out_count * w + 6, l.misalign);
    // Input is buffer id 1 and output is id 2, and n is the full input length.
    const auto r =
        reduce_kernel({make_call(op, l.dtype, g.dims, g.mask, x.size()), {{in.cbytes(), 1}}, {out.bytes(), 2}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    for (std::size_t i = out_count * w; i < out.bytes().size(); ++i) EXPECT_EQ(out.bytes()[i], 0) << i;
    EXPECT_TRUE(out.untouched_outside());
    // Only out_count elements are decoded, so the spare bytes never reach the value comparison.
    return decode(l.dtype, out.cbytes(), out_count);
  }
};

TEST_P(ReduceTiers, EveryKindFoldsEachOutputInIndexOrder) {
  for (const Geometry& g : kGeometries) {
    // n is the product of the dims, and 1 for rank 0.
    std::size_t n = 1;
    for (std::uint32_t d : g.dims) n *= d;
    for (Op op : kOps) {
      // Products stay near 1 so long runs neither overflow nor vanish.
      std::vector<float> x = spread_values(n, static_cast<unsigned>(n * 7 + g.mask), -3, 3);
      // With exponents from -3 to 3, |v| is below 8, so each factor 1 + v / 16 lies between 0.5
      // and 1.5.
      if (op == Op::Prod) {
        for (float& v : x) v = 1.0f + v / 16.0f;
      }
      for (const Layout& l : kLayouts) {
        SCOPED_TRACE(::testing::Message() << l.name << " op " << static_cast<int>(op) << " rank " << g.dims.size()
                                          << " mask " << g.mask);
        // The reference starts from the inputs as the dtype stores them, so the kernel and the
        // reference see the same rounded inputs.
        const std::vector<float> seen = stored(l.dtype, x);
        std::vector<float> want = walk_ref(op, l.dtype, seen, g.dims, g.mask);
        // For aligned f32 reduced to a single value, the expected result comes from full_ref,
        // whose vector sum adds in a different order from the index-order walk.
        if (l.dtype == DTypeId::F32 && l.misalign == 0 && want.size() == 1) want = {full_ref(op, seen)};
        EXPECT_TRUE(matches(l.dtype, run(op, l, g, x, want.size()), want));
      }
    }
  }
}

TEST_P(ReduceTiers, NaNIsSkippedByMinAndMaxAndKeptBySum) {
  struct Case {
    Op op;
    Geometry g;
    std::vector<float> x;
    std::vector<float> want;
  };
  // Max over {NaN, 1} is 1 in either order, and Min over two NaNs stays at its +inf start. In the
  // 2x2 cases each output takes its one number: rows {NaN, 1} and {2, NaN} for Max, and columns
  // {NaN, 2} and {1, NaN} for Min. Sum and Prod keep NaN.
  const std::vector<Case> cases = {
      {Op::Max, {{2}, 0}, {qnan(), 1.0f}, {1.0f}},
      {Op::Max, {{2}, 0}, {1.0f, qnan()}, {1.0f}},
      {Op::Min, {{2}, 0}, {qnan(), qnan()}, {inf()}},
      {Op::Max, {{2, 2}, 0b10}, {qnan(), 1.0f, 2.0f, qnan()}, {1.0f, 2.0f}},
      {Op::Min, {{2, 2}, 0b01}, {qnan(), 1.0f, 2.0f, qnan()}, {2.0f, 1.0f}},
      {Op::Sum, {{3}, 0}, {1.0f, qnan(), 2.0f}, {qnan()}},
      {Op::Prod, {{3}, 0}, {1.0f, qnan(), 2.0f}, {qnan()}},
  };
  for (const Case& c : cases) {
    for (const Layout& l : kLayouts) {
      EXPECT_TRUE(matches(l.dtype, run(c.op, l, c.g, c.x, c.want.size()), c.want))
          << l.name << " op " << static_cast<int>(c.op);
    }
  }
}

TEST_P(ReduceTiers, MaskZeroReducesAllSixElements) {
  const Geometry g{{2, 3}, 0};
  const std::vector<float> x = {1, 2, 3, 4, 5, 6};
  for (const Layout& l : kLayouts) {
    // 1 + 2 + ... + 6 = 21, and the maximum is 6.
    EXPECT_TRUE(matches(l.dtype, run(Op::Sum, l, g, x, 1), std::vector<float>{21.0f}));
    EXPECT_TRUE(matches(l.dtype, run(Op::Max, l, g, x, 1), std::vector<float>{6.0f}));
    // Along the inner axis: sums multiplied by 1/3.
    EXPECT_TRUE(matches(l.dtype, run(Op::Mean, l, {{2, 3}, 2}, x, 2),
                             std::vector<float>{2.0f, 5.0f}));
    // Along the outer axis.
    EXPECT_TRUE(matches(l.dtype, run(Op::Sum, l, {{2, 3}, 1}, x, 3),
                             std::vector<float>{5.0f, 7.0f, 9.0f}));
  }
}

// Runs every ReduceTiers case under each tier the fixture macro supplies.
TESSARY_ALL_TIERS(ReduceTiers);

// Shorthand for an f32 call with input id 1 and output id 2.
BackendResult<void> reduce_f32(Op op, const std::vector<std::uint32_t>& dims, std::uint32_t mask,
                               std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint64_t n) {
  return reduce_kernel({make_call(op, DTypeId::F32, dims, mask, n), {{in, 1}}, {out, 2}});
}

// Only the single-value f32 path divides the sum; the walk multiplies by the
// reciprocal. 7 / 3 and 7 * (1 / 3) differ in binary32.
TEST(Reduce, MeanDividesOnlyOnTheFullF32Path) {
  const float by_division = 7.0f / 3.0f;
  const float by_reciprocal = 7.0f * (1.0f / 3.0f);
  // Guards the premise: if the two roundings agreed, the test could not tell the paths apart.
  ASSERT_NE(oracle::bits(by_division), oracle::bits(by_reciprocal));
  const std::vector<float> x = {1.0f, 2.0f, 4.0f, 1.0f, 2.0f, 4.0f};
  Region aligned = encode(DTypeId::F32, x, 0);
  Region unaligned = encode(DTypeId::F32, x, 2);
  Region out(8, 0);
  // Three aligned f32 elements reduced to one value take the full path, so the mean is 7 / 3.
  ASSERT_TRUE(reduce_f32(Op::Mean, {3}, 0, aligned.cbytes(), out.bytes(), 3));
  EXPECT_EQ(decode(DTypeId::F32, out.cbytes(), 1)[0], by_division);
  // The same input two bytes off 4-byte alignment goes element by element and multiplies by 1 / 3.
  ASSERT_TRUE(reduce_f32(Op::Mean, {3}, 0, unaligned.cbytes(), out.bytes(), 3));
  EXPECT_EQ(decode(DTypeId::F32, out.cbytes(), 1)[0], by_reciprocal);
  // Dims {2, 3} along axis 1 give two outputs. Each row sums to 7 and is multiplied by 1 / 3 even
  // though the buffer is aligned, because there is more than one output.
  ASSERT_TRUE(reduce_f32(Op::Mean, {2, 3}, 0b10, aligned.cbytes(), out.bytes(), 6));
  EXPECT_EQ(decode(DTypeId::F32, out.cbytes(), 2), (std::vector<float>{by_reciprocal, by_reciprocal}));
}

// f16 ties round away from zero: 2048 + 1 is stored as 2050, + 1 as 2052,
// where a binary32 running sum would end at 2050. bf16 truncates: 256 + 1
// stays 256 at every step (258 in binary32).
TEST(Reduce, SixteenBitRunningValueIsRoundedEveryStep) {
  struct Case {
    DTypeId dtype;
    std::vector<float> x;
    std::vector<std::uint32_t> dims;
    std::uint32_t mask;
    std::vector<float> want;
  };
  // The second case reduces axis 0 of dims {3, 2}. Column 0 is 2048, 1, 1 and ends at 2052; column
  // 1 is 5 + 6 + 7 = 18.
  const std::vector<Case> cases = {
      {DTypeId::F16, {2048.0f, 1.0f, 1.0f}, {3}, 0, {2052.0f}},
      {DTypeId::F16, {2048.0f, 5.0f, 1.0f, 6.0f, 1.0f, 7.0f}, {3, 2}, 0b01, {2052.0f, 18.0f}},
      {DTypeId::BF16, {256.0f, 1.0f, 1.0f}, {3}, 0, {256.0f}},
  };
  for (const Case& c : cases) {
    Region in = encode(c.dtype, c.x, 0);
    // Two bytes per output element, since both dtypes are 16-bit.
    Region out(c.want.size() * 2, 0);
    ASSERT_TRUE(
        reduce_kernel({make_call(Op::Sum, c.dtype, c.dims, c.mask, c.x.size()), {{in.cbytes(), 1}}, {out.bytes(), 2}}));
    EXPECT_EQ(decode(c.dtype, out.cbytes(), c.want.size()), c.want);
  }
}

TEST(Reduce, PlanErrors) {
  Region in(64, 0), out(64, 0);
  auto run = [&](ReduceCall c) { return reduce_kernel({c, {{in.cbytes(), 1}}, {out.bytes(), 2}}); };
  // Eight dims of 1 fit the array, and rank is then forced to 9 to pass the limit.
  ReduceCall rank9 = make_call(Op::Sum, DTypeId::F32, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 1);
  rank9.rank = 9;
  EXPECT_EQ(run(rank9).error(), BackendError::unsupported(kMsgReduceRank));
  // Dims {2, 3} hold 6 elements, so n = 5 is refused.
  EXPECT_EQ(run(make_call(Op::Sum, DTypeId::F32, {2, 3}, 0, 5)).error(), BackendError::unsupported(kMsgReduceDims));
  // An empty dimension holds no elements, so one element does not fit it.
  EXPECT_EQ(run(make_call(Op::Max, DTypeId::F32, {2, 0}, 1, 1)).error(), BackendError::unsupported(kMsgReduceDims));
  // A dims product past 2^64 matches no count.
  const std::uint32_t big = 0xFFFFFFFFu;
  // (2^32 - 1)^3 is far past 2^64, so the product cannot equal n = 1.
  EXPECT_EQ(run(make_call(Op::Sum, DTypeId::F32, {big, big, big}, 0, 1)).error(),
            BackendError::unsupported(kMsgReduceDims));
  // n = 0 succeeds before anything is checked.
  rank9.n = 0;
  // Rank 9 alone is refused above, so success here shows the empty count returns first. The
  // untouched check shows nothing was written.
  rank9.dtype = DTypeId::I4;
  EXPECT_TRUE(run(rank9));
  EXPECT_TRUE(in.untouched() && out.untouched());
}

TEST(Reduce, PlanGeometry) {
  // Dims {2, 3, 4} with mask 0b101 reduce axes 0 and 2. Strides are row-major {12, 4, 1}, and
  // kept_dims keeps 3 while showing each reduced axis as 1. output_count is 3 and reduced_count is
  // 2 * 4 = 8.
  auto plan = ReducePlan::make(make_call(Op::Sum, DTypeId::F32, {2, 3, 4}, 0b101, 24), 24);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->rank, 3u);
  EXPECT_EQ((std::vector<std::uint64_t>(plan->strides.begin(), plan->strides.begin() + 3)),
            (std::vector<std::uint64_t>{12, 4, 1}));
  EXPECT_EQ((std::vector<std::uint64_t>(plan->kept_dims.begin(), plan->kept_dims.begin() + 3)),
            (std::vector<std::uint64_t>{1, 3, 1}));
  EXPECT_EQ(plan->output_count, 3u);
  EXPECT_EQ(plan->reduced_count, 8u);

  // Rank 0 is one element that is both one output and a reduction over one value.
  auto scalar = ReducePlan::make(make_call(Op::Sum, DTypeId::F32, {}, 0, 1), 1);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->output_count, 1u);
  EXPECT_EQ(scalar->reduced_count, 1u);

  // The mask is one byte: bits from 8 up are not axes, so 0x100 is mask 0.
  auto wide = ReducePlan::make(make_call(Op::Sum, DTypeId::F32, {2, 3}, 0x100, 6), 6);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->output_count, 1u);
  // Bits at or past the rank select nothing.
  auto none = ReducePlan::make(make_call(Op::Sum, DTypeId::F32, {2, 3}, 0x04, 6), 6);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->output_count, 6u);
  EXPECT_EQ(none->reduced_count, 1u);
}

TEST(Reduce, BufferChecksAndRefusals) {
  const std::vector<float> x = {1, 2, 3, 4, 5, 6};
  Region in = encode(DTypeId::F32, x, 0);
  // Dims {2, 3} along axis 1 need 24 input bytes and 8 output bytes, so the 20 and 7 byte regions
  // are each short.
  Region short_in(20, 0), out(8, 0), short_out(7, 0);
  EXPECT_EQ(reduce_f32(Op::Sum, {2, 3}, 0b10, short_in.cbytes(), out.bytes(), 6).error(),
            BackendError::buffer_error(1));
  EXPECT_EQ(reduce_f32(Op::Sum, {2, 3}, 0b10, in.cbytes(), short_out.bytes(), 6).error(),
            BackendError::buffer_error(2));
  Region shared(40, 0);
  // Input bytes 0 to 24 and output bytes 20 to 28 of one region overlap, and the error names the
  // input, id 1.
  EXPECT_EQ(reduce_f32(Op::Sum, {2, 3}, 0b10, shared.cbytes().subspan(0, 24), shared.bytes().subspan(20, 8), 6)
                .error(),
            BackendError::buffer_error(1));
  EXPECT_TRUE(out.untouched() && short_out.untouched() && shared.untouched());

  // I32 is refused because the kernel computes only in float types.
  EXPECT_EQ(
      reduce_kernel({make_call(Op::Sum, DTypeId::I32, {2, 3}, 0, 6), {{in.cbytes(), 1}}, {out.bytes(), 2}}).error(),
      BackendError::unsupported(kMsgFloatKernelComputeOnly));
  // A cumsum kind sent to the reduce kernel is an unknown op for it.
  ReduceCall cumsum = make_call(Op::Sum, DTypeId::F32, {2, 3}, 0, 6);
  cumsum.kind = CallKind::Cumsum;
  EXPECT_EQ(reduce_kernel({cumsum, {{in.cbytes(), 1}}, {out.bytes(), 2}}).error(),
            BackendError::unsupported(kMsgFloatKernelUnknownOp));
}

}  // namespace
}  // namespace tessary::cpu
