// Typed programs whose kernels are still being built: gather, transpose,
// cast, the byte domain, the quantized matmul roads and decode attention.
// Each is compiled, loaded and run through the C interface against a
// reference computed plainly here. A run that fails is skipped only when
// dispatch reports no kernel for one of the session's calls, and the skip
// names those calls; any other failure fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "compute/call_kind.h"
#include "exec/dispatch.h"
#include "exec/session.h"
#include "typed_builder.h"
#include "types/float16.h"

namespace {

using namespace tessary_test;

// A workspace that lends nothing: a call whose kernel exists fails on its
// buffers, one without a kernel is refused before any buffer is asked for.
class NoBuffers final : public tessary::Workspace {
 public:
  // Both accessors return default-constructed views and split_borrow below returns no borrow, so
  // no call dispatched against this workspace can reach real memory.
  tessary::ReadBytes read(const tessary::BufferRef&) const override { return {}; }
  tessary::WriteBytes write(const tessary::BufferRef&) override { return {}; }
  std::optional<tessary::SplitBorrow> split_borrow(const tessary::BufferRef&,
                                                   std::span<const tessary::BufferRef>) override {
    return std::nullopt;
  }
};

// The names of the loaded session's calls that dispatch has no kernel for.
std::string missing_kernels(const Bytes& archive) {
  // If the archive does not load here, the empty string comes back and RUN_OR_SKIP fails the test
  // instead of skipping it.
  auto session = tessary::load_inner(tessary::ByteView(archive.data(), archive.size()));
  if (!session) return {};
  NoBuffers ws;
  std::vector<std::string> seen;
  std::string names;
  for (const tessary::KernelCall& call : session->calls) {
    // Each call is dispatched against the empty workspace. Only an error that is unsupported and
    // carries exactly kMsgNoKernel counts. A success, or any other error such as a buffer failure
    // from a call that has a kernel, is passed over.
    const auto r = tessary::dispatch(call, ws);
    if (r || !r.error().is_unsupported() || r.error().message != tessary::kMsgNoKernel) continue;
    // The name is the call kind followed by its dtype in parentheses, so one kind missing for two
    // dtypes is listed twice.
    const std::string name = std::string(tessary::call_kind_name(call.kind())) + " (" +
                             std::string(tessary::dtype_name(tessary::call_dtype(call))) + ")";
    // Repeated calls of the same kind and dtype are named once, in the order they first appear,
    // joined by ", ".
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    names += (names.empty() ? "" : ", ") + name;
    seen.push_back(name);
  }
  return names;
}

// Runs; on a failed run, skips when a kernel is missing, else fails.
#define RUN_OR_SKIP(out, session, archive, inputs)                                        \
  auto out = (session).run(inputs);                                                        \
  if (!out) {                                                                              \
    const std::string missing = missing_kernels(archive);                                  \
    if (!missing.empty()) GTEST_SKIP() << "waits for the kernel of: " << missing;          \
    FAIL() << "the run failed, and every call has a kernel";                               \
  }

// The check is non-fatal: the archive is returned to the caller even when empty, with the
// builder's message attached to the failure.
Bytes compiled(Builder& b) {
  Bytes archive = b.compile();
  EXPECT_FALSE(archive.empty()) << Builder::message();
  return archive;
}

TEST(TypedPendingKernels, GatherWithNegativeIndices) {
  Builder b;
  b.input("data", kF32, {4, 3});
  b.input("rows", kI64, {3});
  b.input("cols", kI32, {2});
  b.input("bytes", kU8, {4, 3});
  // Gathering along axis 0 with i64 indices picks whole rows: 3 indices of 3 columns give {3, 3}.
  b.op("r", "gather", {"data", "rows"}, "axis=0", {3, 3});
  // axis=-1 counts from the end, so it is the column axis of {4, 3}, and 2 i32 indices give {4,
  // 2}.
  b.op("c", "gather", {"data", "cols"}, "axis=-1", {4, 2});
  // With an empty attribute string, the reference treats this like r: rows of the u8 data picked
  // by the same i64 indices.
  b.op("u", "gather", {"bytes", "rows"}, "", {3, 3});
  for (const char* out : {"r", "c", "u"}) b.output(out);
  const Bytes archive = compiled(b);
  Session s(archive);
  ASSERT_TRUE(s.loaded());
  std::vector<float> data(12);
  Bytes bytes(12);
  for (int i = 0; i < 12; ++i) {
    // Multiples of 1.5 up to 16.5 are exact in f32. The bytes 200..211 fit in u8 without wrapping.
    data[i] = static_cast<float>(i) * 1.5f;
    bytes[i] = static_cast<uint8_t>(200 + i);
  }
  // Negative indices count from the end of their axis: -1 on 4 rows is row 3, and -3 on 3 columns
  // is column 0.
  const std::vector<int64_t> rows = {-1, 0, 2};
  const std::vector<int32_t> cols = {-3, 2};
  RUN_OR_SKIP(out, s, archive, (std::vector<Bytes>{le(data), le(rows), le(cols), bytes}));
  std::vector<float> r, c;
  Bytes u;
  for (int64_t row : rows) {
    // For example, row -1 becomes 3 and reads data[9..11] = 13.5, 15, 16.5.
    const int64_t at = row < 0 ? row + 4 : row;
    for (int j = 0; j < 3; ++j) {
      r.push_back(data[at * 3 + j]);
      u.push_back(bytes[at * 3 + j]);
    }
  }
  for (int i = 0; i < 4; ++i) {
    // Column -3 wraps to 0 and column 2 stays 2, so each data row contributes its first and last
    // element.
    for (int32_t col : cols) c.push_back(data[i * 3 + (col < 0 ? col + 3 : col)]);
  }
  EXPECT_EQ(as<float>((*out)[0]), r);
  EXPECT_EQ(as<float>((*out)[1]), c);
  EXPECT_EQ((*out)[2], u);
}

TEST(TypedPendingKernels, TransposeByAnI64Permutation) {
  Builder b;
  b.input("m", kI32, {2, 3});
  // The permutation is a second, i64 constant input; {1, 0} swaps the two axes of the {2, 3}
  // matrix.
  b.constant("swap", kI64, {2}, le<int64_t>({1, 0}));
  b.op("mt", "transpose", {"m", "swap"}, "", {3, 2});
  b.input("h", kF16, {2, 3, 2});
  // Input dims {2, 3, 2} taken in the order 2, 0, 1 give {2, 2, 3}, matching the declared output
  // shape.
  b.constant("rot", kI64, {3}, le<int64_t>({2, 0, 1}));
  b.op("ht", "transpose", {"h", "rot"}, "", {2, 2, 3});
  b.output("mt");
  b.output("ht");
  const Bytes archive = compiled(b);
  Session s(archive);
  ASSERT_TRUE(s.loaded());
  const std::vector<int32_t> m = {1, -2, 3, -4, 5, -6};
  std::vector<uint16_t> h(12);
  // The values -5.5 .. 5.5 in halves are exact in f16, so comparing raw bit patterns is exact.
  for (int i = 0; i < 12; ++i) h[i] = tessary::f32_to_f16_bits(static_cast<float>(i) - 5.5f);
  RUN_OR_SKIP(out, s, archive, (std::vector<Bytes>{le(m), le(h)}));
  std::vector<int32_t> mt;
  for (int j = 0; j < 3; ++j) {
    // mt[j][i] = m[i][j]; j runs slowest because it is the new leading axis.
    for (int i = 0; i < 2; ++i) mt.push_back(m[i * 3 + j]);
  }
  // Output axis j is input axis perm[j]: out[a][b][c] = in[b][c][a].
  std::vector<uint16_t> ht;
  for (int a = 0; a < 2; ++a) {
    for (int bb = 0; bb < 2; ++bb) {
      // In is {2, 3, 2} row-major, so in[bb][c][a] sits at (bb * 3 + c) * 2 + a.
      for (int c = 0; c < 3; ++c) ht.push_back(h[(bb * 3 + c) * 2 + a]);
    }
  }
  EXPECT_EQ(as<int32_t>((*out)[0]), mt);
  EXPECT_EQ(as<uint16_t>((*out)[1]), ht);
}

TEST(TypedPendingKernels, CastFromI32AndToIntegers) {
  Builder b;
  b.input("i", kI32, {4});
  b.input("f", kF32, {4});
  // With no to= attribute, the result is read back as f32. The other casts name their target
  // through to=, and each is checked below as the type its output name gives.
  b.op("to_f32", "cast", {"i"}, "", {4});
  b.op("to_i8", "cast", {"i"}, "to=2", {4});
  b.op("to_f16", "cast", {"i"}, "to=6", {4});
  b.op("to_bool", "cast", {"i"}, "to=0", {4});
  b.op("to_i32", "cast", {"f"}, "to=4", {4});
  b.op("to_u8", "cast", {"f"}, "to=1", {4});
  for (const char* out : {"to_f32", "to_i8", "to_f16", "to_bool", "to_i32", "to_u8"}) b.output(out);
  const Bytes archive = compiled(b);
  Session s(archive);
  ASSERT_TRUE(s.loaded());
  const std::vector<int32_t> i = {-7, 0, 300, 2147483647};
  const std::vector<float> f = {-2.7f, std::numeric_limits<float>::quiet_NaN(), 1e30f, 300.0f};
  RUN_OR_SKIP(out, s, archive, (std::vector<Bytes>{le(i), le(f)}));
  // 2147483647 has no exact f32 form and rounds to the nearest one, 2^31 = 2147483648.
  EXPECT_EQ(as<float>((*out)[0]), (std::vector<float>{-7.0f, 0.0f, 300.0f, 2147483648.0f}));
  // 300 keeps 300 - 256 = 44, and 2147483647 has low byte 0xFF, which is -1 as i8.
  EXPECT_EQ(as<int8_t>((*out)[1]), (std::vector<int8_t>{-7, 0, 44, -1}));  // the low 8 bits
  // -7 is 1.75 × 2^2, giving 0xC700. 300 is 1.171875 × 2^8, giving 0x5CB0. 2^31 exceeds the f16
  // maximum of 65504 and becomes +infinity.
  EXPECT_EQ(as<uint16_t>((*out)[2]), (std::vector<uint16_t>{0xC700, 0x0000, 0x5CB0, 0x7C00}));  // 2^31: infinity
  // Every nonzero integer, negative or huge, becomes 1.
  EXPECT_EQ((*out)[3], (Bytes{1, 0, 1, 1}));
  // Truncation toward zero, NaN to 0, saturation at 2^63 - 1 then the low 32 bits.
  EXPECT_EQ(as<int32_t>((*out)[4]), (std::vector<int32_t>{-2, 0, -1, 300}));
  // By the same rule: -2.7 truncates to -2, whose low byte is 254. NaN gives 0. 1e30 saturates to
  // 2^63 - 1, whose low byte is 255. 300 keeps 44.
  EXPECT_EQ((*out)[5], (Bytes{254, 0, 255, 44}));
}

TEST(TypedPendingKernels, ByteDomainProgram) {
  Builder b;
  b.input("x", kU8, {5});
  b.input("y", kU8, {5});
  // Each op name is also its output name, so outputs 0..9 follow this list and "next" is output
  // 10.
  for (const char* op : {"add", "sub", "mul", "xor", "and", "or", "div", "max", "equal", "less"}) {
    b.op(op, op, {"x", "y"});
    b.output(op);
  }
  // bnot followed by succ computes (~x & 0xFF) + 1, which is -x mod 256.
  b.op("not", "bnot", {"x"});
  b.op("next", "succ", {"not"});
  b.output("next");
  const Bytes archive = compiled(b);
  Session s(archive);
  ASSERT_TRUE(s.loaded());
  // Comparisons such as equal and less are also expected to yield u8, not a separate boolean type.
  for (int i = 0; i < tessary_session_output_count(s.handle()); ++i) {
    EXPECT_EQ(tessary_session_output_dtype(s.handle(), static_cast<size_t>(i)), kU8);
  }
  // The inputs exercise wrapping: 250 + 10 gives 4, 3 - 5 gives 254 and 128 × 2 gives 0. They also
  // divide by zero at index 3 and compare equal at index 4.
  const Bytes x = {250, 3, 128, 0, 17}, y = {10, 5, 2, 0, 17};
  RUN_OR_SKIP(out, s, archive, (std::vector<Bytes>{x, y}));
  std::vector<Bytes> want(11, Bytes(5));
  for (int i = 0; i < 5; ++i) {
    const unsigned a = x[i], c = y[i];
    // Division by zero is expected to give 0. All arithmetic is done in unsigned int and reduced
    // later.
    const unsigned values[] = {a + c, a - c, a * c, a ^ c, a & c, a | c, c == 0 ? 0 : a / c, std::max(a, c),
                               a == c ? 1u : 0u, a < c ? 1u : 0u, (~a & 0xFF) + 1};
    // The cast to uint8_t reduces mod 256. For example, a = 0 gives bnot 255, then succ 256, which
    // reduces to 0.
    for (int k = 0; k < 11; ++k) want[k][i] = static_cast<uint8_t>(values[k]);
  }
  // Streaming k names which op in the list disagreed.
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ((*out)[k], want[k]) << k;
}

// The W8A8 road per activation row: symmetric i8 activations with their own
// scale, an exact i32 dot with the weight, then (scale[c] × row scale) × acc.
template <class Weight>
std::vector<float> w8a8_reference(const std::vector<float>& a, uint64_t k, uint64_t n, Weight weight,
                                  const std::vector<float>& scales) {
  // The whole vector is one activation row, so a single absolute maximum sets its scale.
  float amax = 0.0f;
  for (float v : a) amax = std::max(amax, std::fabs(v));
  std::vector<float> out(n, 0.0f);
  // An all-zero row returns zeros before the 127 / amax division could divide by zero.
  if (amax == 0.0f) return out;
  const float inv = 127.0f / amax;
  std::vector<int32_t> q(k);
  // std::round rounds halves away from zero. With kActivations, amax = 3 and inv ≈ 42.33, so 0.5 →
  // 21, -1.25 → -53 and 3.0 → 127.
  for (uint64_t r = 0; r < k; ++r) q[r] = static_cast<int32_t>(std::clamp(std::round(a[r] * inv), -127.0f, 127.0f));
  const float row_scale = amax / 127.0f;
  for (uint64_t c = 0; c < n; ++c) {
    int32_t acc = 0;
    // Each product is at most 127 × 127, so sums over the k used here (8 or 16) stay well inside
    // i32.
    for (uint64_t r = 0; r < k; ++r) acc += q[r] * weight(c, r);
    // The scale product is formed first, and the grouping matters because the results are compared
    // with exact equality and float multiplication is not associative.
    out[c] = (scales[c] * row_scale) * static_cast<float>(acc);
  }
  return out;
}

// Every value is a short binary fraction, and the largest magnitude, 3.0, sets amax.
const std::vector<float> kActivations = {0.5f, -1.25f, 2.0f, 0.75f, -0.125f, 3.0f, -2.5f, 1.0f};

// (…) % 255 lies in 0..254, so weights span -127..127 and never reach -128.
int32_t weight_i8(uint64_t c, uint64_t r) { return static_cast<int32_t>((c * 53 + r * 29) % 255) - 127; }
// (…) % 16 lies in 0..15, so weights span the full i4 range -8..7.
int32_t weight_i4(uint64_t c, uint64_t r) { return static_cast<int32_t>((c * 5 + r * 3) % 16) - 8; }

Bytes pack_i4(const std::vector<int32_t>& values) {
  Bytes out((values.size() + 1) / 2, 0);
  // Even indices fill the low nibble and odd ones the high nibble. For example, {-8, 7} packs to
  // 0x78. An odd count leaves the last high nibble zero.
  for (size_t i = 0; i < values.size(); ++i) out[i / 2] |= static_cast<uint8_t>((values[i] & 0xF) << (i % 2 * 4));
  return out;
}

// An i8 weight declared OUTPUT_MAJOR and bound at run time as [n, k] bytes:
// loading fuses the dequantize into the matmul, which runs the W8A8 road.
TEST(TypedPendingKernels, OutputMajorI8WeightRunsW8A8) {
  const uint64_t k = 8, n = 3;
  const std::vector<float> scales = {0.5f, 0.25f, 2.0f};
  Builder b;
  b.input("x", kF32, {1, k});
  // The weight is declared {k, n} but fed as n rows of k bytes because weight_layout=1 is set
  // below.
  b.input("w", kI8, {k, n});
  b.constant("s", kF32, {n}, le(scales));
  b.constant("z", kI32, {n}, le(std::vector<int32_t>(n, 0)));
  // axis=1 gives one scale per output column. The zero points are all 0, as the symmetric W8A8
  // reference assumes.
  b.op("d", "dequantize", {"w", "s", "z"}, "axis=1, weight_layout=1, act_quant=1", {k, n});
  b.op("y", "matmul", {"x", "d"});
  b.output("y");
  const Bytes archive = compiled(b);
  Session s(archive);
  ASSERT_TRUE(s.loaded()) << "an OUTPUT_MAJOR dequantize that loading cannot fuse fails the load";
  Bytes w(k * n);
  for (uint64_t c = 0; c < n; ++c) {
    // Negative weights keep their two's-complement bits when stored as uint8_t.
    for (uint64_t r = 0; r < k; ++r) w[c * k + r] = static_cast<uint8_t>(weight_i8(c, r));
  }
  RUN_OR_SKIP(out, s, archive, (std::vector<Bytes>{le(kActivations), w}));
  EXPECT_EQ(tessary_session_kernel_count(s.handle()), 1);  // one matmul_dequant
  // The comparison is exact, so the reference follows the kernel's rounding order step by step.
  EXPECT_EQ(as<float>((*out)[0]), w8a8_reference(kActivations, k, n, weight_i8, scales));
}

// Constant ROW_MAJOR weights with act_quant=1: the compiler repacks them and
// the archive holds one output-major matmul_dequant.
TEST(TypedPendingKernels, ConstantI8I4AndE8cbWeightsRunW8A8) {
  const std::vector<float> scales = {0.5f, 0.25f, 2.0f};
  struct Case {
    uint8_t tag;
    uint64_t k, n;
  };
  // The e8cb case uses k = 16, which gives two groups of 8 rows, and only 2 columns.
  for (const Case& c : {Case{kI8, 8, 3}, Case{kI4, 8, 3}, Case{kE8cb, 16, 2}}) {
    std::vector<float> a = kActivations;
    // Appending the reversed activations makes 16 values and keeps amax at 3.
    if (c.k == 16) a.insert(a.end(), kActivations.rbegin(), kActivations.rend());
    std::vector<int8_t> codebook(2048);
    // 2048 entries form the {256, 8} codebook, with values in -127..127.
    for (size_t i = 0; i < codebook.size(); ++i) codebook[i] = static_cast<int8_t>(static_cast<int>(i * 7 % 255) - 127);
    Bytes codes;
    for (uint64_t g = 0; g < c.k / 8; ++g) {
      // One code byte per group of 8 rows per column, laid out [k / 8, n]; the uint8_t cast wraps
      // the sum.
      for (uint64_t col = 0; col < c.n; ++col) codes.push_back(static_cast<uint8_t>(g * 91 + col * 13 + 5));
    }
    const auto weight = [&](uint64_t col, uint64_t r) -> int32_t {
      if (c.tag == kI8) return weight_i8(col, r);
      if (c.tag == kI4) return weight_i4(col, r);
      // The code for this row's group and column picks a codebook row of 8, and r % 8 picks the
      // entry in it.
      return codebook[codes[(r / 8) * c.n + col] * 8u + r % 8];
    };
    Bytes w;
    if (c.tag == kE8cb) {
      w = codes;
    } else {
      std::vector<int32_t> row_major;
      for (uint64_t r = 0; r < c.k; ++r) {
        for (uint64_t col = 0; col < c.n; ++col) row_major.push_back(weight(col, r));
      }
      // The same row-major values are either packed two per byte or stored one per byte.
      w = c.tag == kI4 ? pack_i4(row_major) : le(std::vector<int8_t>(row_major.begin(), row_major.end()));
    }
    // Only the first n scales are used, so two for the e8cb case.
    const std::vector<float> s_values(scales.begin(), scales.begin() + static_cast<std::ptrdiff_t>(c.n));
    Builder b;
    b.input("x", kF32, {1, c.k});
    // For e8cb, the bytes are the k / 8 × n codes, not k × n weights.
    b.constant("w", c.tag, {c.k, c.n}, w);
    b.constant("s", kF32, {c.n}, le(s_values));
    b.constant("z", kI32, {c.n}, le(std::vector<int32_t>(c.n, 0)));
    std::vector<std::string> ins = {"w", "s", "z"};
    if (c.tag == kE8cb) {
      // The codebook is passed only for e8cb, as a fourth dequantize input.
      b.constant("cb", kI8, {256, 8}, le(codebook));
      ins.push_back("cb");
    }
    b.op("d", "dequantize", ins, "axis=1, act_quant=1", {c.k, c.n});
    b.op("y", "matmul", {"x", "d"});
    b.output("y");
    const Bytes archive = compiled(b);
    Session s(archive);
    ASSERT_TRUE(s.loaded());
    EXPECT_EQ(tessary_session_kernel_count(s.handle()), 1);
    RUN_OR_SKIP(out, s, archive, (std::vector<Bytes>{le(a)}));
    // The tag in the message identifies which of the three cases failed.
    EXPECT_EQ(as<float>((*out)[0]), w8a8_reference(a, c.k, c.n, weight, s_values)) << int(c.tag);
  }
}

// An i4 weight on the W8A32 road, asymmetric: (q - zero point) × scale per
// column, then an f32 matmul. Every value is a short binary fraction, so the
// sums are exact in any order.
TEST(TypedPendingKernels, I4WeightWithZeroPointsRunsW8A32) {
  const uint64_t k = 8, n = 3;
  const std::vector<float> scales = {0.5f, 0.25f, 2.0f};
  // The nonzero zero points make the dequantize asymmetric, which the W8A8 reference cannot
  // express.
  const std::vector<int32_t> zero_points = {1, 0, -2};
  std::vector<int32_t> row_major;
  for (uint64_t r = 0; r < k; ++r) {
    for (uint64_t c = 0; c < n; ++c) row_major.push_back(weight_i4(c, r));
  }
  Builder b;
  b.input("x", kF32, {2, k});
  b.constant("w", kI4, {k, n}, pack_i4(row_major));
  b.constant("s", kF32, {n}, le(scales));
  b.constant("z", kI32, {n}, le(zero_points));
  // Without act_quant the activations stay f32, so the exact f32 road is expected.
  b.op("d", "dequantize", {"w", "s", "z"}, "axis=1", {k, n});
  b.op("y", "matmul", {"x", "d"});
  b.output("y");
  const Bytes archive = compiled(b);
  Session s(archive);
  ASSERT_TRUE(s.loaded());
  std::vector<float> x = kActivations;
  // The second row is -2 × the first, making x a {2, 8} input.
  for (float v : kActivations) x.push_back(-v * 2.0f);
  RUN_OR_SKIP(out, s, archive, (std::vector<Bytes>{le(x)}));
  std::vector<float> want;
  for (uint64_t i = 0; i < 2; ++i) {
    for (uint64_t c = 0; c < n; ++c) {
      double sum = 0;
      // For example, column 0, row 0: weight_i4 gives -8, minus zero point 1 gives -9, and × 0.5
      // gives -4.5.
      for (uint64_t r = 0; r < k; ++r) sum += double(x[i * k + r]) * ((row_major[r * n + c] - zero_points[c]) * scales[c]);
      want.push_back(static_cast<float>(sum));
    }
  }
  EXPECT_EQ(as<float>((*out)[0]), want);
}

// One decode step: the chunk's keys and values are written into the caches
// at an i32 position, and the query attends to the first valid_len past rows
// and to the chunk (valid-length form).
TEST(TypedPendingKernels, DecodeStepWithValidLength) {
  // Two query heads share one kv head, so the reference reads kc and vc without a head offset.
  const uint64_t heads = 2, kv_heads = 1, bucket = 4, dim = 4;
  Builder b;
  b.input("q", kF32, {1, heads, 1, dim});
  b.input("kc", kF32, {1, kv_heads, bucket, dim});
  b.input("vc", kF32, {1, kv_heads, bucket, dim});
  b.input("nk", kF32, {1, kv_heads, 1, dim});
  b.input("nv", kF32, {1, kv_heads, 1, dim});
  b.input("pos", kI32, {1});
  b.input("len", kI32, {1});
  // The reference multiplies scores by scale=0.25 through dividing by 4.
  b.op("o", "attention", {"q", "kc", "vc", "nk", "nv", "len"}, "scale=0.25", {1, heads, 1, dim});
  // The cache writes produce new values; attention still reads the original kc and vc plus nk and
  // nv.
  b.op("kw", "kv_cache_write", {"kc", "nk", "pos"}, "", {1, kv_heads, bucket, dim});
  b.op("vw", "kv_cache_write", {"vc", "nv", "pos"}, "", {1, kv_heads, bucket, dim});
  for (const char* out : {"o", "kw", "vw"}) b.output(out);
  const Bytes archive = compiled(b);
  Session s(archive);
  ASSERT_TRUE(s.loaded());

  std::vector<float> q(heads * dim), kc(bucket * dim), vc(bucket * dim), nk(dim), nv(dim);
  for (size_t i = 0; i < q.size(); ++i) q[i] = std::sin(0.7f * static_cast<float>(i)) * 2.0f;
  for (size_t i = 0; i < kc.size(); ++i) {
    kc[i] = std::cos(0.3f * static_cast<float>(i));
    vc[i] = static_cast<float>(i) * 0.25f - 1.0f;
  }
  for (size_t i = 0; i < dim; ++i) {
    nk[i] = 0.5f - static_cast<float>(i) * 0.125f;
    nv[i] = 4.0f + static_cast<float>(i);
  }
  // pos 3 is the last bucket row. With valid = 2, rows 2 and 3 of the past cache are not attended.
  const int32_t pos = 3, valid = 2;
  RUN_OR_SKIP(out, s, archive,
              (std::vector<Bytes>{le(q), le(kc), le(vc), le(nk), le(nv), le<int32_t>({pos}), le<int32_t>({valid})}));

  // Scores over past rows 0..valid-1 then the new row, divided by 1 / scale.
  for (uint64_t h = 0; h < heads; ++h) {
    std::vector<const float*> keys, values;
    for (int r = 0; r < valid; ++r) {
      keys.push_back(&kc[r * dim]);
      values.push_back(&vc[r * dim]);
    }
    keys.push_back(nk.data());
    values.push_back(nv.data());
    std::vector<double> score;
    for (const float* key : keys) {
      double dot = 0;
      for (uint64_t e = 0; e < dim; ++e) dot += double(q[h * dim + e]) * key[e];
      score.push_back(dot / 4.0);
    }
    // Subtracting the maximum score keeps exp from overflowing and leaves the softmax unchanged.
    const double m = *std::max_element(score.begin(), score.end());
    double z = 0;
    // Each score is replaced by its exponential while z accumulates their sum.
    for (double& v : score) z += (v = std::exp(v - m));
    const std::vector<float> got = as<float>((*out)[0]);
    for (uint64_t e = 0; e < dim; ++e) {
      double want = 0;
      for (size_t j = 0; j < values.size(); ++j) want += score[j] / z * values[j][e];
      // The tolerance is 1e-5 relative, but absolute when |want| is below 1.
      EXPECT_NEAR(got[h * dim + e], want, 1e-5 * std::max(1.0, std::fabs(want))) << h << " " << e;
    }
  }
  std::vector<float> kw = kc, vw = vc;
  // Row pos starts at pos × dim = 12, the last four floats of each cache. Every other row is
  // expected to be unchanged.
  std::copy(nk.begin(), nk.end(), kw.begin() + pos * dim);
  std::copy(nv.begin(), nv.end(), vw.begin() + pos * dim);
  EXPECT_EQ(as<float>((*out)[1]), kw);
  EXPECT_EQ(as<float>((*out)[2]), vw);
}

}  // namespace
