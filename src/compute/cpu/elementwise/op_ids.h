#pragma once
// Identifiers of the float element-wise operations, from the element-wise
// family's list (registry.inc): each UnaryOp and BinaryOp is named after the
// call kind it computes, in the order of the list.
#include <array>
#include <cstdint>
#include <optional>

#include "compute/call_kind.h"

namespace tessary::cpu {

enum class UnaryOp : std::uint8_t {
#define TESSARY_UNARY_OP(kind, scalar, slice, half_table) kind,
#include "compute/cpu/elementwise/registry.inc"
};

enum class BinaryOp : std::uint8_t {
#define TESSARY_BINARY_OP(kind, scalar, slice) kind,
#include "compute/cpu/elementwise/registry.inc"
};

// The call kind of each operation, indexed by the operation.
inline constexpr auto kUnaryOpKinds = std::to_array<CallKind>({
#define TESSARY_UNARY_OP(kind, scalar, slice, half_table) CallKind::kind,
#include "compute/cpu/elementwise/registry.inc"
});
inline constexpr auto kBinaryOpKinds = std::to_array<CallKind>({
#define TESSARY_BINARY_OP(kind, scalar, slice) CallKind::kind,
#include "compute/cpu/elementwise/registry.inc"
});

inline constexpr unsigned kUnaryOpCount = kUnaryOpKinds.size();
inline constexpr unsigned kBinaryOpCount = kBinaryOpKinds.size();

// Index of the 16-bit lookup table of an activation.
enum class ActTable : std::uint8_t {
  Sigmoid = 0,
  Tanh = 1,
  Gelu = 2,
  Silu = 3,
  Exp = 4,
  Erf = 5,
};
inline constexpr unsigned kActTableCount = 6;

// The half_table column of an operation without a 16-bit table.
inline constexpr std::optional<ActTable> kNoHalfTable = std::nullopt;

}  // namespace tessary::cpu
