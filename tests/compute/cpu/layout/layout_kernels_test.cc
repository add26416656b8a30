/*
 * Checks the CPU layout kernels: a copy of n elements of a dtype, the concatenation of two inputs,
 * and the write of new rows into a ring-shaped key/value cache. Each test fills its inputs with
 * counting bytes and places them at chosen misalignments. It runs the kernel on a call struct, a
 * list of (bytes, id) inputs and one output, then compares the output byte for byte. The refusal
 * cases expect a BackendError naming the id of the short buffer, or a message for bad sizes, and
 * expect the output to be left untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include "compute/cpu/layout/kv_cache_write.h"
#include "compute/cpu/layout/layout_copy.h"
#include "compute/cpu/test_buffers.h"

namespace tessary::cpu {
namespace {

// std::iota on uint8_t counts first, first + 1, ... and wraps modulo 256, so a misplaced byte
// shows up as a wrong value.
std::vector<std::uint8_t> iota_bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// The Region has the same length as bytes and is placed at the given misalignment, so the kernels
// see unaligned pointers.
Region region_of(const std::vector<std::uint8_t>& bytes, std::size_t misalign) {
  Region r(bytes.size(), misalign);
  std::copy(bytes.begin(), bytes.end(), r.data());
  return r;
}

LayoutCall layout_call(std::uint64_t n, DTypeId dtype) {
  LayoutCall c;
  c.kind = CallKind::Reshape;
  c.n = n;
  c.dtype = dtype;
  return c;
}

// n elements of the dtype's width; a type without a width moves n bytes.
TEST(LayoutCopy, CopiesNElementsOfTheTypesWidth) {
  // Expected byte counts: F32 5 × 4 = 20, I64 3 × 8 = 24, F16 6 × 2 = 12. I4 and E8cb move n
  // bytes, so 5 and 2.
  const struct {
    DTypeId dtype;
    std::uint64_t n;
    std::size_t bytes;
  } cases[] = {{DTypeId::F32, 5, 20}, {DTypeId::I64, 3, 24}, {DTypeId::I32, 4, 16}, {DTypeId::U8, 7, 7},
               {DTypeId::F16, 6, 12}, {DTypeId::I4, 5, 5},   {DTypeId::E8cb, 2, 2}};
  for (const auto& c : cases) {
    const auto src = iota_bytes(c.bytes + 9, 1);  // longer than the copy
    Region in = region_of(src, 1);
    Region out(c.bytes + 9, 3);
    ASSERT_TRUE(layout_copy({layout_call(c.n, c.dtype), {{in.cbytes(), 1}}, {out.bytes(), 2}}));
    for (std::size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(out.data()[i], src[i]) << static_cast<int>(c.dtype);
    for (std::size_t i = c.bytes; i < c.bytes + 9; ++i) ASSERT_EQ(out.data()[i], kFill) << "copied past n";
    EXPECT_TRUE(out.untouched_outside());
  }
}

TEST(LayoutCopy, ShortBuffersAreNamed) {
  // in is 15 bytes, one short of 4 F32 = 16, so the error names input id 7. The next call has a
  // full input and a 15-byte output, so it names output id 8.
  Region in(15, 0), out(16, 0), short_out(15, 0);
  EXPECT_EQ(layout_copy({layout_call(4, DTypeId::F32), {{in.cbytes(), 7}}, {out.bytes(), 8}}).error(),
            BackendError::buffer_error(7));
  Region full(16, 0);
  EXPECT_EQ(layout_copy({layout_call(4, DTypeId::F32), {{full.cbytes(), 7}}, {short_out.bytes(), 8}}).error(),
            BackendError::buffer_error(8));
  // A byte count past 2^64 is the input's error, not a wrapped small copy.
  EXPECT_EQ(layout_copy({layout_call(1ull << 62, DTypeId::I64), {{full.cbytes(), 7}}, {out.bytes(), 8}}).error(),
            BackendError::buffer_error(7));
  EXPECT_TRUE(out.untouched() && short_out.untouched());
  // n = 0 succeeds even with empty spans for both the input and the output.
  EXPECT_TRUE(layout_copy({layout_call(0, DTypeId::F32), {{{}, 7}}, {{}, 8}}));
}

TEST(ConcatCopy, FirstThenSecondInput) {
  const auto a = iota_bytes(5, 10), b = iota_bytes(7, 100);
  // The 14-byte output has room for 5 + 7 = 12 bytes plus two spare bytes, so byte 12 must still
  // hold kFill. An 11-byte output, one short, is refused by naming output id 3.
  Region ra = region_of(a, 0), rb = region_of(b, 1), out(14, 2);
  BinaryCall c;
  c.kind = CallKind::Concat;
  ASSERT_TRUE(concat_copy({c, {{ra.cbytes(), 1}, {rb.cbytes(), 2}}, {out.bytes(), 3}}));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(out.data()[i], a[i]);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(out.data()[5 + i], b[i]);
  EXPECT_EQ(out.data()[12], kFill);
  Region short_out(11, 0);
  EXPECT_EQ(concat_copy({c, {{ra.cbytes(), 1}, {rb.cbytes(), 2}}, {short_out.bytes(), 3}}).error(),
            BackendError::buffer_error(3));
  EXPECT_TRUE(short_out.untouched());
}

// The position is not a field of the call; it travels as the third input.
KvCacheWriteCall kv_call(std::uint32_t groups, std::uint32_t bucket_rows, std::uint32_t new_rows,
                         std::uint32_t row_bytes) {
  KvCacheWriteCall c;
  c.groups = groups;
  c.bucket_rows = bucket_rows;
  c.new_rows = new_rows;
  c.row_bytes = row_bytes;
  return c;
}

Region position(std::uint32_t pos) {
  Region r(4, 0);
  // Little-endian: position 6 becomes the bytes 06 00 00 00.
  for (int i = 0; i < 4; ++i) r.data()[i] = static_cast<std::uint8_t>(pos >> (8 * i));
  return r;
}

// bucket_rows 4, position 6, three new rows: ring rows 2, 3 and 0 of every
// group take the new rows; row 1 keeps the cache's bytes.
TEST(KvCacheWrite, NewRowsGoIntoTheRingAtThePosition) {
  const std::uint32_t groups = 2, bucket = 4, fresh = 3, row = 3;
  const auto cache = iota_bytes(groups * bucket * row, 0);
  const auto rows = iota_bytes(groups * fresh * row, 200);
  Region rc = region_of(cache, 1), rr = region_of(rows, 2), pos = position(6), out(cache.size(), 3);
  ASSERT_TRUE(kv_cache_write({kv_call(groups, bucket, fresh, row),
                              {{rc.cbytes(), 1}, {rr.cbytes(), 2}, {pos.cbytes(), 3}},
                              {out.bytes(), 4}}));
  // Position 6 mod bucket 4 is 2, so new rows 0, 1 and 2 land in ring rows 2, 3 and then wrap to
  // 0.
  const std::uint32_t ring_of_new[] = {2, 3, 0};
  for (std::uint32_t g = 0; g < groups; ++g) {
    for (std::uint32_t r = 0; r < bucket; ++r) {
      // Defaults to the cache row, and is replaced when one of the new rows maps to ring row r.
      const std::uint8_t* want = cache.data() + (g * bucket + r) * row;
      for (std::uint32_t k = 0; k < fresh; ++k) {
        if (ring_of_new[k] == r) want = rows.data() + (g * fresh + k) * row;
      }
      for (std::uint32_t b = 0; b < row; ++b) {
        EXPECT_EQ(out.data()[(g * bucket + r) * row + b], want[b]) << "group " << g << " row " << r;
      }
    }
  }
  EXPECT_TRUE(out.untouched_outside());
}

TEST(KvCacheWrite, RefusalsAndShortBuffers) {
  Region cache(16, 0), rows(8, 0), pos = position(0), out(16, 0), short_pos(3, 0);
  // Cache (16 bytes) and rows (8 bytes) stay fixed; each case varies the call, the position and
  // the output.
  auto run = [&](KvCacheWriteCall c, Region& p, Region& o) {
    return kv_cache_write({c, {{cache.cbytes(), 1}, {rows.cbytes(), 2}, {p.cbytes(), 3}}, {o.bytes(), 4}});
  };
  const std::string_view zero = "kv_cache_write: bucket_rows and row_bytes must be >= 1";
  // A zero bucket_rows or a zero row_bytes gives the same message. The next case, with 3 new rows
  // in a bucket of 2, gets its own message.
  EXPECT_EQ(run(kv_call(1, 0, 0, 4), pos, out).error().message, zero);
  EXPECT_EQ(run(kv_call(1, 4, 1, 0), pos, out).error().message, zero);
  EXPECT_EQ(run(kv_call(1, 2, 3, 4), pos, out).error().message, "kv_cache_write: new_rows exceeds bucket_rows");
  // Traced: 1 group × 8 rows × 4 bytes = 32 > 16 cache bytes. Next: 3 new rows × 4 = 12 > 8 row
  // bytes. The 3-byte position is short of 4, and the 15-byte output is short of 16.
  EXPECT_EQ(run(kv_call(1, 8, 2, 4), pos, out).error(), BackendError::buffer_error(1));  // cache needs 32 bytes
  EXPECT_EQ(run(kv_call(1, 4, 3, 4), pos, out).error(), BackendError::buffer_error(2));  // rows need 12
  EXPECT_EQ(run(kv_call(1, 4, 2, 4), short_pos, out).error(), BackendError::buffer_error(3));
  Region short_out(15, 0);
  EXPECT_EQ(run(kv_call(1, 4, 2, 4), pos, short_out).error(), BackendError::buffer_error(4));
  // The product of the three maximal sizes does not fit in 64 bits; this is reported as the
  // cache's error (id 1) instead of wrapping to a small size.
  EXPECT_EQ(run(kv_call(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFFu), pos, out).error(), BackendError::buffer_error(1));
  EXPECT_TRUE(out.untouched() && short_out.untouched());
}

}  // namespace
}  // namespace tessary::cpu
