#include "compute/cpu/layout/layout_copy.h"

#include <cstring>

namespace tessary::cpu {

BackendResult<void> layout_copy(const KernelArgs<LayoutCall>& args) {
  const LayoutCall& call = args.call;
  // n elements of the call's type. Sub-byte and unknown types have no
  // element width and move n bytes; fixed-width integer types move n times
  // their width, so an i32, i64 or u64 reshape is never cut short.
  const std::uint64_t width = element_width(call.dtype).value_or(1);
  if (call.n > UINT64_MAX / width) return std::unexpected(BackendError::buffer_error(args.in[0].id));
  const std::uint64_t bytes = call.n * width;
  if (args.in[0].bytes.size() < bytes) return std::unexpected(BackendError::buffer_error(args.in[0].id));
  if (args.out.bytes.size() < bytes) return std::unexpected(BackendError::buffer_error(args.out.id));
  if (bytes != 0) std::memcpy(args.out.bytes.data(), args.in[0].bytes.data(), static_cast<std::size_t>(bytes));
  return {};
}

BackendResult<void> concat_copy(const KernelArgs<BinaryCall>& args) {
  const auto a = args.in[0].bytes, b = args.in[1].bytes;
  if (args.out.bytes.size() < a.size() + b.size()) return std::unexpected(BackendError::buffer_error(args.out.id));
  if (!a.empty()) std::memcpy(args.out.bytes.data(), a.data(), a.size());
  if (!b.empty()) std::memcpy(args.out.bytes.data() + a.size(), b.data(), b.size());
  return {};
}

}  // namespace tessary::cpu
