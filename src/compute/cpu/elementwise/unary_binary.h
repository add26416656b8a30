#pragma once
// Float element-wise kernels: one-input and two-input operations over n
// elements of f32, f16 or bf16, computed in binary32.
//
// Checks, in order: the dtype (no fixed element width: "float kernel: dtype
// has no fixed element width (sub-byte or unknown)"; f64 and the integer
// types are refused too), then each input and then the output must hold n
// elements (else the buffer error naming it), and an input may be the output
// itself but must not overlap it shifted (buffer error naming the input).
// Nothing is written on failure.
//
// f32 buffers that start on a 4-byte boundary are processed as binary32
// arrays (through the slice function when there is one); other buffers go
// element by element through read_float/write_float. Both give the same
// values.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "compute/backend_error.h"
#include "compute/cpu/elementwise/activation_slices.h"
#include "compute/cpu/elementwise/op_ids.h"
#include "compute/cpu/kernel_args.h"
#include "types/dtype.h"

namespace tessary::cpu {

// Refusal of the fixed-width types that are not compute types.
inline constexpr std::string_view kMsgFloatKernelComputeOnly =
    "float kernel: only f32/f16/bf16 are supported compute dtypes";
// A call of a kind the kernel does not serve (a fault of the caller's routing).
inline constexpr std::string_view kMsgFloatKernelUnknownOp = "float kernel: unknown operation";

using ScalarUnary = float (*)(float);
using ScalarBinary = float (*)(float, float);
using F32BinarySlice = void (*)(std::span<const float> a, std::span<const float> b, std::span<float> out);

// The kernels of the unary and binary float calls, one per operation of the
// element-wise family's list (registry.inc). args.in[0] (and args.in[1]) and
// args.out hold call.n elements of call.dtype; the call's kind is not read.
template <UnaryOp Op>
BackendResult<void> unary_kernel(const KernelArgs<UnaryCall>& args);
template <BinaryOp Op>
BackendResult<void> binary_kernel(const KernelArgs<BinaryCall>& args);

// The same kernels indexed by operation.
using UnaryKernel = BackendResult<void> (*)(const KernelArgs<UnaryCall>&);
using BinaryKernel = BackendResult<void> (*)(const KernelArgs<BinaryCall>&);
inline constexpr auto kUnaryKernels = std::to_array<UnaryKernel>({
#define TESSARY_UNARY_OP(kind, scalar, slice, half_table) &unary_kernel<UnaryOp::kind>,
#include "compute/cpu/elementwise/registry.inc"
});
inline constexpr auto kBinaryKernels = std::to_array<BinaryKernel>({
#define TESSARY_BINARY_OP(kind, scalar, slice) &binary_kernel<BinaryOp::kind>,
#include "compute/cpu/elementwise/registry.inc"
});

// Generic forms for other kernels with a scalar function of their own.
// `slice` may be null.
BackendResult<void> unary_float_acc(DTypeId dtype, KernelInput in, KernelOutput out, std::uint64_t n,
                                    ScalarUnary f, F32Slice slice);
BackendResult<void> binary_float_acc(DTypeId dtype, KernelInput a, KernelInput b, KernelOutput out,
                                     std::uint64_t n, ScalarBinary f, F32BinarySlice slice);

// An activation with a 16-bit table: f16 and bf16 elements are mapped
// through lut::table (n = 0 returns at once); f32 is unary_float_acc with f
// and slice. Other dtypes are refused as by unary_float_acc.
BackendResult<void> unary_act(ActTable act, DTypeId dtype, KernelInput in, KernelOutput out, std::uint64_t n,
                              ScalarUnary f, F32Slice slice);

}  // namespace tessary::cpu
