/*
 * Writes new rows into a per-group ring of cached rows. kv_cache_write checks the dimensions and
 * every buffer size before any byte moves, using mul3 to keep the size products from wrapping. It
 * then copies the whole cache input to the output and has kv_cache_scatter_rows overwrite the ring
 * rows that start at the stored position modulo bucket_rows.
 */
#include "compute/cpu/layout/kv_cache_write.h"

#include <cstring>
#include <optional>

namespace tessary {

namespace {

// a * b * c, or nothing when it does not fit 64 bits.
std::optional<std::uint64_t> mul3(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t ab, abc;
  // Either multiplication overflowing gives nullopt, so a size that wraps past 64 bits is refused
  // instead of becoming a small bound.
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
  return abc;
}

}  // namespace

void kv_cache_scatter_rows(const std::uint8_t* rows, std::uint8_t* cache, std::uint64_t groups,
                           std::uint64_t bucket_rows, std::uint64_t new_rows, std::uint64_t row_bytes,
                           std::uint64_t start) {
  for (std::uint64_t g = 0; g < groups; ++g) {
    for (std::uint64_t r = 0; r < new_rows; ++r) {
      // New rows are packed group after group in the source, while the destination wraps within
      // the group's ring; with bucket_rows 8 and start 6, rows r = 0, 1, 2 land on ring rows 6, 7
      // and 0.
      const std::uint64_t dst_row = g * bucket_rows + (start + r) % bucket_rows;
      std::memcpy(cache + dst_row * row_bytes, rows + (g * new_rows + r) * row_bytes,
                  static_cast<std::size_t>(row_bytes));
    }
  }
}

namespace cpu {

BackendResult<void> kv_cache_write(const KernelArgs<KvCacheWriteCall>& args) {
  const KvCacheWriteCall& call = args.call;
  if (call.bucket_rows == 0 || call.row_bytes == 0)
    return std::unexpected(BackendError::unsupported("kv_cache_write: bucket_rows and row_bytes must be >= 1"));
  // With at most bucket_rows new rows, each one lands on a distinct ring row, so none overwrites
  // another from the same call.
  if (call.new_rows > call.bucket_rows)
    return std::unexpected(BackendError::unsupported("kv_cache_write: new_rows exceeds bucket_rows"));
  const KernelInput& cache = args.in[0];
  const KernelInput& rows = args.in[1];
  const KernelInput& position = args.in[2];
  const auto cache_bytes = mul3(call.groups, call.bucket_rows, call.row_bytes);
  const auto new_bytes = mul3(call.groups, call.new_rows, call.row_bytes);
  // An overflowing size is reported against the cache buffer.
  if (!cache_bytes || !new_bytes) return std::unexpected(BackendError::buffer_error(cache.id));
  if (cache.bytes.size() < *cache_bytes) return std::unexpected(BackendError::buffer_error(cache.id));
  if (rows.bytes.size() < *new_bytes) return std::unexpected(BackendError::buffer_error(rows.id));
  if (position.bytes.size() < 4) return std::unexpected(BackendError::buffer_error(position.id));
  if (args.out.bytes.size() < *cache_bytes) return std::unexpected(BackendError::buffer_error(args.out.id));
  // The whole cache is copied first, so the ring rows the scatter does not touch keep their old
  // contents in the output.
  std::memcpy(args.out.bytes.data(), cache.bytes.data(), static_cast<std::size_t>(*cache_bytes));
  std::uint32_t pos;
  // The position is the first 4 bytes of in[2], read in host byte order through memcpy, so no
  // alignment is needed.
  std::memcpy(&pos, position.bytes.data(), 4);
  kv_cache_scatter_rows(rows.bytes.data(), args.out.bytes.data(), call.groups, call.bucket_rows, call.new_rows,
                        call.row_bytes, pos % call.bucket_rows);
  return {};
}

}  // namespace cpu

}  // namespace tessary
