#pragma once
// The one calling convention of the CPU kernels.
//
// Every call-level kernel is a function
//   BackendResult<void> kernel(const KernelArgs<Record>& args)
// where Record is the kernel-call record it computes (UnaryCall, NormCall,
// ...). args.in holds the bytes the workspace lent for the call's input
// references, in the operand order of buffers(call) (compute/kernel_call.h),
// each tagged with the id (the slot) that a buffer error names; args.out
// holds the output's bytes. Inputs past the call's own and absent optional
// operands are empty with id kSlotNone. Kernels never reach the workspace
// themselves, so a test can hand them any bytes, aligned or not.
#include <cstddef>
#include <cstdint>
#include <span>

#include "compute/buffer_ref.h"
#include "compute/kernel_call.h"

namespace tessary::cpu {

struct KernelInput {
  std::span<const std::uint8_t> bytes;
  std::uint32_t id = kSlotNone;
};

struct KernelOutput {
  std::span<std::uint8_t> bytes;
  std::uint32_t id = kSlotNone;
};

// The most inputs a call has (decode attention, and matmul_dequant with every
// optional operand): every reference of buffers(call) but the output.
inline constexpr std::size_t kMaxKernelInputs = CallBuffers::kCapacity - 1;

// A plain array member, so that {call, {{a, 1}, {b, 2}}, out} initializes it.
template <class Record>
struct KernelArgs {
  const Record& call;
  KernelInput in[kMaxKernelInputs]{};
  KernelOutput out{};
};

// Whether `bytes` holds n elements of `width` bytes (no overflow in n * width).
inline bool holds_elements(std::size_t bytes, std::uint64_t n, std::size_t width) {
  return n <= bytes / width;
}

// Whether the first `len` bytes at a and at b overlap without starting at the
// same address. Element-wise kernels read element i before writing element i,
// so an output that is exactly its input is fine; a shifted overlap is not.
inline bool overlaps_shifted(const void* a, const void* b, std::size_t len) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  if (len == 0 || pa == pb) return false;
  return pa < pb ? pb - pa < len : pa - pb < len;
}

// Whether [a, a + la) and [b, b + lb) share a byte.
inline bool overlaps(const void* a, std::size_t la, const void* b, std::size_t lb) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  if (la == 0 || lb == 0) return false;
  return pa < pb ? pb - pa < la : pa - pb < lb;
}

}  // namespace tessary::cpu
