/*
 * Implements the float unary and binary kernels. Each entry point validates in the same order.
 * float_width resolves the element width from the dtype, check_buffers verifies sizes and overlap,
 * and only then are elements touched. run_unary and run_binary choose between a direct binary32
 * path (slice or scalar loop) and an element-by-element loop over the encoded bytes. The
 * per-operation kernels read their scalar function, slice and optional 16-bit table from constexpr
 * arrays expanded from registry.inc. Activations with a table map f16 and bf16 through a
 * 65536-entry lookup instead of computing.
 */
#include "compute/cpu/elementwise/unary_binary.h"

#include <array>
#include <cstring>
#include <optional>

#include "compute/cpu/elementwise/scalar_ops.h"
#include "compute/cpu/elementwise/half_act_tables.h"
#include "compute/cpu/elementwise/vector_primitives.h"

namespace tessary::cpu {
namespace {

// The width test comes first, so a sub-byte or unknown type gets the width message even when it is
// also not a compute type. f64 is named separately from the other fixed-width refusals.
BackendResult<std::size_t> float_width(DTypeId dtype) {
  const auto w = element_width(dtype);
  if (!w) return std::unexpected(BackendError::unsupported(kMsgNoFixedWidth));
  if (dtype == DTypeId::F64) return std::unexpected(BackendError::unsupported(kMsgF64NotCompute));
  if (!is_compute_type(dtype)) return std::unexpected(BackendError::unsupported(kMsgFloatKernelComputeOnly));
  return *w;
}

// All size checks run before any overlap check. A call that is both short and overlapping
// therefore reports the short buffer, inputs in order and then the output. The overlap span of n *
// width bytes is measured only once every buffer is known to hold it.
BackendResult<void> check_buffers(std::span<const KernelInput> ins, const KernelOutput& out, std::uint64_t n,
                                  std::size_t width) {
  for (const KernelInput& in : ins) {
    if (!holds_elements(in.bytes.size(), n, width)) return std::unexpected(BackendError::buffer_error(in.id));
  }
  if (!holds_elements(out.bytes.size(), n, width)) return std::unexpected(BackendError::buffer_error(out.id));
  for (const KernelInput& in : ins) {
    if (overlaps_shifted(in.bytes.data(), out.bytes.data(), n * width)) {
      return std::unexpected(BackendError::buffer_error(in.id));
    }
  }
  return {};
}

// Reinterpreting the bytes as float requires 4-byte alignment. A buffer starting, say, 2 bytes off
// falls back to the byte loop.
bool aligned_f32(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(float) == 0; }

template <DTypeId T, typename F>
void unary_elements(const std::uint8_t* in, std::uint8_t* out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) write_float(out, i, T, f(read_float(in, i, T)));
}

template <typename F>
void run_unary(DTypeId dtype, const std::uint8_t* in, std::uint8_t* out, std::size_t n, F f, F32Slice slice) {
  // Every buffer must be aligned. If only one is misaligned, the whole call goes through the
  // default case below, still as f32.
  if (dtype == DTypeId::F32 && aligned_f32(in) && aligned_f32(out)) {
    const auto* x = reinterpret_cast<const float*>(in);
    auto* y = reinterpret_cast<float*>(out);
    if (slice != nullptr) {
      slice(std::span<const float>(x, n), std::span<float>(y, n));
    } else {
      for (std::size_t i = 0; i < n; ++i) y[i] = f(x[i]);
    }
    return;
  }
  // The default case can only be F32, because float_width has already refused every type other
  // than f32, f16 and bf16.
  switch (dtype) {
    case DTypeId::F16: return unary_elements<DTypeId::F16>(in, out, n, f);
    case DTypeId::BF16: return unary_elements<DTypeId::BF16>(in, out, n, f);
    default: return unary_elements<DTypeId::F32>(in, out, n, f);
  }
}

template <DTypeId T, typename F>
void binary_elements(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) write_float(out, i, T, f(read_float(a, i, T), read_float(b, i, T)));
}

template <typename F>
void run_binary(DTypeId dtype, const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n, F f,
                F32BinarySlice slice) {
  if (dtype == DTypeId::F32 && aligned_f32(a) && aligned_f32(b) && aligned_f32(out)) {
    const auto* x = reinterpret_cast<const float*>(a);
    const auto* z = reinterpret_cast<const float*>(b);
    auto* y = reinterpret_cast<float*>(out);
    if (slice != nullptr) {
      slice(std::span<const float>(x, n), std::span<const float>(z, n), std::span<float>(y, n));
    } else {
      for (std::size_t i = 0; i < n; ++i) y[i] = f(x[i], z[i]);
    }
    return;
  }
  switch (dtype) {
    case DTypeId::F16: return binary_elements<DTypeId::F16>(a, b, out, n, f);
    case DTypeId::BF16: return binary_elements<DTypeId::BF16>(a, b, out, n, f);
    default: return binary_elements<DTypeId::F32>(a, b, out, n, f);
  }
}

// f16/bf16 activation through its table. The caller has checked the dtype.
BackendResult<void> half_table_kernel(ActTable act, DTypeId dtype, const KernelInput& in, const KernelOutput& out,
                                      std::uint64_t n) {
  // This returns before check_buffers, so an empty call succeeds even with undersized or
  // overlapping buffers. unary_float_acc, by contrast, checks the buffers first.
  if (n == 0) return {};
  const KernelInput ins[] = {in};
  // Both half formats are 2 bytes wide.
  if (auto ok = check_buffers(ins, out, n, 2); !ok) return ok;
  const auto table = lut::table(act, dtype == DTypeId::BF16 ? HalfFormat::BF16 : HalfFormat::F16);
  const std::uint8_t* x = in.bytes.data();
  std::uint8_t* y = out.bytes.data();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t h;
    // memcpy keeps the reads and writes valid on unaligned byte buffers. The raw 16-bit pattern is
    // the table index, so NaNs and infinities need no special case.
    std::memcpy(&h, x + 2 * i, 2);
    h = table[h];
    std::memcpy(y + 2 * i, &h, 2);
  }
  return {};
}

bool is_half(DTypeId dtype) { return dtype == DTypeId::F16 || dtype == DTypeId::BF16; }

}  // namespace

BackendResult<void> unary_float_acc(DTypeId dtype, KernelInput in, KernelOutput out, std::uint64_t n, ScalarUnary f,
                                    F32Slice slice) {
  const auto width = float_width(dtype);
  if (!width) return std::unexpected(width.error());
  const KernelInput ins[] = {in};
  if (auto ok = check_buffers(ins, out, n, *width); !ok) return ok;
  if (n == 0) return {};
  run_unary(dtype, in.bytes.data(), out.bytes.data(), n, f, slice);
  return {};
}

BackendResult<void> binary_float_acc(DTypeId dtype, KernelInput a, KernelInput b, KernelOutput out, std::uint64_t n,
                                     ScalarBinary f, F32BinarySlice slice) {
  const auto width = float_width(dtype);
  if (!width) return std::unexpected(width.error());
  const KernelInput ins[] = {a, b};
  if (auto ok = check_buffers(ins, out, n, *width); !ok) return ok;
  if (n == 0) return {};
  run_binary(dtype, a.bytes.data(), b.bytes.data(), out.bytes.data(), n, f, slice);
  return {};
}

BackendResult<void> unary_act(ActTable act, DTypeId dtype, KernelInput in, KernelOutput out, std::uint64_t n,
                              ScalarUnary f, F32Slice slice) {
  // f16 and bf16 never reach the scalar function here. Every other dtype, including refused ones,
  // gets its error from unary_float_acc.
  if (is_half(dtype)) return half_table_kernel(act, dtype, in, out, n);
  return unary_float_acc(dtype, in, out, n, f, slice);
}

namespace {

// The element-wise family's list, as data: each operation's scalar
// function, its array form and its 16-bit table.
struct UnaryOpInfo {
  ScalarUnary scalar;
  F32Slice slice;
  std::optional<ActTable> half_table;
};
struct BinaryOpInfo {
  ScalarBinary scalar;
  F32BinarySlice slice;
};

// Rows follow registry.inc in order, the same list UnaryOp is generated from, so indexing by an
// op's value finds its own row. The static_assert below catches a count mismatch.
constexpr auto kUnaryOps = std::to_array<UnaryOpInfo>({
#define TESSARY_UNARY_OP(kind, scalar, slice, half_table) {scalar, slice, half_table},
#include "compute/cpu/elementwise/registry.inc"
});
constexpr auto kBinaryOps = std::to_array<BinaryOpInfo>({
#define TESSARY_BINARY_OP(kind, scalar, slice) {scalar, slice},
#include "compute/cpu/elementwise/registry.inc"
});
static_assert(kUnaryOps.size() == kUnaryOpCount && kBinaryOps.size() == kBinaryOpCount);

}  // namespace

template <UnaryOp Op>
BackendResult<void> unary_kernel(const KernelArgs<UnaryCall>& args) {
  constexpr UnaryOpInfo op = kUnaryOps[static_cast<std::size_t>(Op)];
  const DTypeId dtype = args.call.dtype;
  const std::uint64_t n = args.call.n;
  // The dtype is refused before the table branch, so f64 or an integer type never reaches
  // lut::table.
  const auto width = float_width(dtype);
  if (!width) return std::unexpected(width.error());
  // Operations without a table compile no half branch. For them, f16 and bf16 are converted
  // element by element and computed in binary32.
  if constexpr (op.half_table.has_value()) {
    if (is_half(dtype)) return half_table_kernel(*op.half_table, dtype, args.in[0], args.out, n);
  }
  const KernelInput ins[] = {args.in[0]};
  if (auto ok = check_buffers(ins, args.out, n, *width); !ok) return ok;
  if (n == 0) return {};
  // The function pointer is a constant here, so the call inlines.
  const auto f = [](float v) { return kUnaryOps[static_cast<std::size_t>(Op)].scalar(v); };
  run_unary(dtype, args.in[0].bytes.data(), args.out.bytes.data(), n, f, op.slice);
  return {};
}

template <BinaryOp Op>
BackendResult<void> binary_kernel(const KernelArgs<BinaryCall>& args) {
  constexpr BinaryOpInfo op = kBinaryOps[static_cast<std::size_t>(Op)];
  const DTypeId dtype = args.call.dtype;
  const std::uint64_t n = args.call.n;
  const auto width = float_width(dtype);
  if (!width) return std::unexpected(width.error());
  const KernelInput ins[] = {args.in[0], args.in[1]};
  if (auto ok = check_buffers(ins, args.out, n, *width); !ok) return ok;
  if (n == 0) return {};
  // As in unary_kernel, the lambda reads the function from the constexpr table instead of
  // capturing the pointer.
  const auto f = [](float a, float b) { return kBinaryOps[static_cast<std::size_t>(Op)].scalar(a, b); };
  run_binary(dtype, args.in[0].bytes.data(), args.in[1].bytes.data(), args.out.bytes.data(), n, f, op.slice);
  return {};
}

// The explicit instantiations emit one definition per listed operation. These are the definitions
// that the pointers in kUnaryKernels and kBinaryKernels refer to.
#define TESSARY_UNARY_OP(kind, scalar, slice, half_table) \
  template BackendResult<void> unary_kernel<UnaryOp::kind>(const KernelArgs<UnaryCall>&);
#define TESSARY_BINARY_OP(kind, scalar, slice) \
  template BackendResult<void> binary_kernel<BinaryOp::kind>(const KernelArgs<BinaryCall>&);
#include "compute/cpu/elementwise/registry.inc"

}  // namespace tessary::cpu
