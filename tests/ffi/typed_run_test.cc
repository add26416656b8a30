// Programs beyond f32, built with the typed builder functions, compiled,
// loaded and run through the C interface against references computed
// plainly in the test: the kernels these need run in this build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "typed_builder.h"
#include "types/float16.h"

namespace {

using namespace tessary_test;

// 16-bit float bits of values that the format holds exactly; the test
// fails if one does not (the reference would need rounding then).
std::vector<uint16_t> half_bits(const std::vector<double>& values, uint8_t tag) {
  std::vector<uint16_t> out;
  for (double v : values) {
    const auto f = static_cast<float>(v);
    EXPECT_EQ(static_cast<double>(f), v);
    const uint16_t bits = tag == kF16 ? tessary::f32_to_f16_bits(f) : tessary::f32_to_bf16_bits(f);
    const float back = tag == kF16 ? tessary::f16_bits_to_f32(bits) : tessary::bf16_bits_to_f32(bits);
    EXPECT_EQ(back, f) << v << " is not exact in tag " << int(tag);
    out.push_back(bits);
  }
  return out;
}

class HalfPrograms : public ::testing::TestWithParam<uint8_t> {};

// add, relu, mul, a comparison, a reduction with attributes and a matmul,
// all in one 16-bit float type; every value is exact in both formats.
TEST_P(HalfPrograms, ElementWiseReductionAndMatmul) {
  const uint8_t t = GetParam();
  const std::vector<double> x = {-2, -1.5, 0, 0.5, 1, 2.25};
  const std::vector<double> c = {1, 1, 1, 1, -1, 0.5};
  const std::vector<double> w = {1, 2, 0, -1, 3, 0.5};  // [3, 2]
  Builder b;
  b.input("x", t, {2, 3});
  b.constant("c", t, {2, 3}, le(half_bits(c, t)));
  b.constant("w", t, {3, 2}, le(half_bits(w, t)));
  b.op("a", "add", {"x", "c"});
  b.op("r", "relu", {"a"});
  b.op("m", "mul", {"r", "r"});
  b.op("l", "less", {"x", "c"});
  b.op("s", "reduce_sum", {"m"}, "axes=[1], keepdims=true");
  b.op("p", "matmul", {"x", "w"});
  for (const char* out : {"m", "l", "s", "p"}) b.output(out);
  const Bytes archive = b.compile();
  ASSERT_FALSE(archive.empty()) << Builder::message();

  std::vector<double> m(6), l(6), s(2, 0.0), p(4, 0.0);
  for (int i = 0; i < 6; ++i) {
    const double r = std::max(x[i] + c[i], 0.0);
    m[i] = r * r;
    l[i] = x[i] < c[i] ? 1 : 0;
    s[i / 3] += m[i];
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 3; ++k) p[i * 2 + j] += x[i * 3 + k] * w[k * 2 + j];
    }
  }

  Session session(archive);
  ASSERT_TRUE(session.loaded());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tessary_session_output_dtype(session.handle(), i), t);
  const auto out = session.run({le(half_bits(x, t))});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(as<uint16_t>((*out)[0]), half_bits(m, t));
  EXPECT_EQ(as<uint16_t>((*out)[1]), half_bits(l, t));  // 1 or 0 in the operands' type
  EXPECT_EQ(as<uint16_t>((*out)[2]), half_bits(s, t));
  EXPECT_EQ(as<uint16_t>((*out)[3]), half_bits(p, t));
}

INSTANTIATE_TEST_SUITE_P(TypedRun, HalfPrograms, ::testing::Values(kF16, kBF16),
                         [](const auto& info) { return info.param == kF16 ? "f16" : "bf16"; });

// slice of i32 rows by i64 bounds (clamped to the rows there are), concat
// of i64 values and a reshape of bytes: element bytes moved as they are.
TEST(TypedRun, IntegerLayoutPrograms) {
  Builder b;
  b.input("a", kI32, {4, 2});
  b.constant("start", kI64, {1}, le<int64_t>({1}));
  b.constant("end", kI64, {1}, le<int64_t>({3}));
  b.constant("low", kI64, {1}, le<int64_t>({-5}));
  b.constant("high", kI64, {1}, le<int64_t>({99}));
  b.op("s", "slice", {"a", "start", "end"}, "", {2, 2});
  b.op("all", "slice", {"a", "low", "high"}, "", {4, 2});
  b.input("p", kI64, {2});
  b.constant("q", kI64, {3}, le<int64_t>({INT64_MIN, -1, INT64_MAX}));
  b.op("pq", "concat", {"p", "q"}, "", {5});
  b.input("u", kU8, {2, 3});
  b.op("ur", "reshape", {"u"}, "", {3, 2});
  for (const char* out : {"s", "all", "pq", "ur"}) b.output(out);
  Session session(b.compile());
  ASSERT_TRUE(session.loaded()) << Builder::message();
  const std::vector<int32_t> a = {-1, 2, -3, 4, 5, -6, 7, 2147483647};
  const auto out = session.run({le(a), le<int64_t>({42, -42}), Bytes{1, 2, 3, 250, 0, 255}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(as<int32_t>((*out)[0]), (std::vector<int32_t>{-3, 4, 5, -6}));
  EXPECT_EQ(as<int32_t>((*out)[1]), a);
  EXPECT_EQ(as<int64_t>((*out)[2]), (std::vector<int64_t>{42, -42, INT64_MIN, -1, INT64_MAX}));
  EXPECT_EQ((*out)[3], (Bytes{1, 2, 3, 250, 0, 255}));
  EXPECT_EQ(tessary_session_output_dtype(session.handle(), 2), kI64);
}

// A decode step's cache write: new rows of f16 keys go into a ring of
// bucket rows at an i32 position, wrapping around.
TEST(TypedRun, CacheWriteAtAnI32Position) {
  const uint64_t groups = 2, bucket = 4, rows = 2, dim = 2;
  Builder b;
  b.input("cache", kF16, {1, groups, bucket, dim});
  b.input("new", kF16, {1, groups, rows, dim});
  b.input("pos", kI32, {1});
  b.op("next", "kv_cache_write", {"cache", "new", "pos"}, "", {1, groups, bucket, dim});
  b.output("next");
  Session session(b.compile());
  ASSERT_TRUE(session.loaded()) << Builder::message();
  EXPECT_EQ(tessary_session_input_dtype(session.handle(), 2), kI32);

  std::vector<uint16_t> cache(groups * bucket * dim), fresh(groups * rows * dim);
  for (size_t i = 0; i < cache.size(); ++i) cache[i] = tessary::f32_to_f16_bits(static_cast<float>(i));
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = tessary::f32_to_f16_bits(-1.0f - static_cast<float>(i));
  for (int32_t pos : {0, 3, 6, 2147483647}) {
    std::vector<uint16_t> want = cache;
    for (uint64_t g = 0; g < groups; ++g) {
      for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t row = (static_cast<uint32_t>(pos) + r) % bucket;
        for (uint64_t e = 0; e < dim; ++e) want[(g * bucket + row) * dim + e] = fresh[(g * rows + r) * dim + e];
      }
    }
    const auto out = session.run({le(cache), le(fresh), le<int32_t>({pos})});
    ASSERT_TRUE(out.has_value()) << pos;
    EXPECT_EQ(as<uint16_t>((*out)[0]), want) << pos;
  }
}

}  // namespace
